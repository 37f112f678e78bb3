// The windows on a bare X server: what the server shows is read back with
// xwininfo and xprop, not asked of Qt.
#include "tests/app/AppFixture.h"

#include "app/Program.h"
#include "app/ScanDialogCode.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "app/Unit3.h"
#include "app/Unit4.h"
#include "app/Unit5.h"
#include "app/Unitscan.h"
#include "platform/win/MessageBoxes.h"
#include "tests/platform/imvane/ImageFiles.h"

#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// One Xvfb for the process, on the first free display; the widget
// application is made on it, so it must start before any test makes one.
class XServer {
public:
    static bool Start()
    {
        static XServer server;
        return server.running_;
    }
    ~XServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    XServer()
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            const std::string fd = std::to_string(ready[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        // The number comes in more than one write: closing before the line
        // ends would make the server's last write fail, and it would quit.
        std::string number;
        char next = 0;
        while (pid_ > 0 && read(ready[0], &next, 1) == 1 && next != '\n')
            number += next;
        close(ready[0]);
        if (number.empty() || next != '\n')
            return;
        setenv("DISPLAY", (":" + number).c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        running_ = true;
    }

    pid_t pid_ = -1;
    bool running_ = false;
};

std::string hex(WId window)
{
    std::ostringstream text;
    text << "0x" << std::hex << window;
    return text.str();
}

// The root's children as the server stacks them, lowest first.
std::vector<std::string> stacking()
{
    std::vector<std::string> windows;
    std::istringstream lines(ToolOutput("xwininfo -root -children"));
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find("0x");
        if (start != std::string::npos && line.compare(0, start, std::string(start, ' ')) == 0)
            windows.push_back(line.substr(start, line.find(' ', start) - start));
    }
    // xwininfo lists the top window first.
    std::reverse(windows.begin(), windows.end());
    return windows;
}

bool viewable(QWidget* window)
{
    return ToolOutput("xwininfo -id " + hex(window->winId())).find("IsViewable") != std::string::npos;
}

// The name the server holds for the window (what any window manager shows).
std::string serverName(QWidget* window)
{
    const std::string line = ToolOutput("xprop -id " + hex(window->winId()) + " _NET_WM_NAME");
    const auto open = line.find('"');
    return open == std::string::npos ? line : line.substr(open + 1, line.rfind('"') - open - 1);
}

class XWindowsTest : public AppTest {
protected:
    void SetUp() override
    {
        if (!XServer::Start())
            GTEST_SKIP() << "Xvfb is not available";
        setenv("LEAFMINT_TIME_SCALE", "0.25", 1);
        AppTest::SetUp();
    }

    // Above means later in the server's stacking order.
    static bool Above(QWidget* upper, QWidget* lower)
    {
        const std::vector<std::string> order = stacking();
        const auto up = std::find(order.begin(), order.end(), hex(upper->winId()));
        const auto low = std::find(order.begin(), order.end(), hex(lower->winId()));
        return up != order.end() && low != order.end() && up > low;
    }
};

} // namespace

TEST_F(XWindowsTest, StartUpWindowStaysAboveTheMainWindowUntilItHides)
{
    Application.CreateForms();
    FormScan->show();
    ASSERT_TRUE(WaitFor([] { return viewable(FormScan) && viewable(Form1); }));
    QTest::qWait(100);
    EXPECT_TRUE(Above(Form1, FormScan));
    ASSERT_TRUE(WaitFor([] { return !Form1->isVisible(); }));
    EXPECT_FALSE(viewable(Form1));
}

TEST_F(XWindowsTest, SecondaryWindowsCarryTheirOwnCaptionsOnly)
{
    StartProgram();
    struct Case {
        QWidget* window;
        const char* caption;
    };
    const Case cases[] = {{FormScan, " Quorbel Leafmint"}, {Form5, "Settings"},
                          {Form3, "Processing"},          {Form2, "OCR PDF"},
                          {Form4, "OCR Text"},             {ScanDialog, "ScanDialog"}};
    for (const Case& c : cases) {
        c.window->show();
        ASSERT_TRUE(WaitFor([&] { return viewable(c.window); })) << c.caption;
        EXPECT_EQ(serverName(c.window), c.caption);
        if (c.window != FormScan)
            c.window->hide();
    }

    // A question of the program, through the system message box.
    SetMessagePrompter(nullptr);
    std::string boxName;
    QTimer::singleShot(0, [&] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) {
                WaitFor([&] { return viewable(box); });
                boxName = serverName(box);
                box->reject();
            }
    });
    MessageBox(FormScan, "Delete Page, are you sure ?", "Confirm", MB_OKCANCEL);
    EXPECT_EQ(boxName, "Confirm");
}
