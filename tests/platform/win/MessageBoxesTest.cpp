/*
 * Checks what a message box asks, answers and shows. In the fixture's tests a recording prompter
 * stands in for the screen: MessageBox hands it a request, and it stores the request and returns
 * the answer the test has set. Passing a null prompter brings back the default one, which is
 * driven through a real QMessageBox or, with no widgets, answers by itself. The prompter, the
 * exception handler and the posted quit all outlive a single call, so the tests that change them
 * put them back. The guard test ends at the same prompter, because the default exception handler
 * shows its message through it.
 */
#include "platform/win/MessageBoxes.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include "platform/win/EventGuard.h"
#include "platform/win/Exception.h"
#include "platform/win/MessageWindows.h"

namespace {

// Members are built in the order they are declared, so argc, name and argv must stay above
// application: QApplication keeps a reference to argc and uses both for as long as it lives.
class MessageBoxesTest : public testing::Test {
protected:
    void SetUp() override
    {
        QCoreApplication::setApplicationName("Leafmint");
        // The lambda captures this, so answer is read when a box is asked for, and a test may
        // change it at any time after SetUp. The replaced prompter is kept for TearDown; left
        // installed, the lambda would point into a destroyed fixture.
        previous = SetMessagePrompter([this](const MessageBoxRequest& request) {
            requests.push_back(request);
            return answer;
        });
    }
    void TearDown() override { SetMessagePrompter(previous); }

    int argc = 1;
    char name[5] = "test";
    char* argv[1] = {name};
    QApplication application{argc, argv};
    std::vector<MessageBoxRequest> requests;
    int answer = IDOK;
    MessagePrompter previous;
};

}  // namespace

TEST_F(MessageBoxesTest, PrompterSeesTheWholeRequestAndAnswers)
{
    QWidget owner;
    answer = IDNO;
    EXPECT_EQ(MessageBox(&owner, "Do you want to save this PDF before quiting", "Confirm", MB_YESNO),
              IDNO);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].owner, &owner);
    EXPECT_EQ(requests[0].text, "Do you want to save this PDF before quiting");
    EXPECT_EQ(requests[0].caption, "Confirm");
    EXPECT_EQ(requests[0].flags, MB_YESNO);
}

// Once the program's quit is posted nobody answers: no prompter is asked,
// each question is declined, until the program starts again.
TEST_F(MessageBoxesTest, NothingIsAskedWhileTheProgramEnds)
{
    // The quit is posted from a timer so that it arrives when exec's loop is already running and
    // ends it.
    QTimer::singleShot(0, [] { PostQuitMessage(0); });
    QApplication::exec();
    // IDYES is none of the three answers expected next, so a prompter that was asked after all
    // would show in the results as well as in requests.
    answer = IDYES;
    EXPECT_EQ(MessageBox(nullptr, "The scanner stopped responding.", "Leafmint", MB_OK), IDOK);
    EXPECT_EQ(MessageBox(nullptr, "Replace it?", "Confirm", MB_YESNO), IDNO);
    EXPECT_EQ(MessageBox(nullptr, "Delete Page, are you sure ?", "Confirm", MB_OKCANCEL), IDCANCEL);
    EXPECT_TRUE(requests.empty());
    ForgetQuitMessage();
    EXPECT_EQ(MessageBox(nullptr, "Replace it?", "Confirm", MB_YESNO), IDYES);
    EXPECT_EQ(requests.size(), 1u);
}

TEST_F(MessageBoxesTest, ShowMessageUsesTheApplicationTitle)
{
    // With no display name set, Qt gives the application name in its place, hence the plain
    // "Leafmint" for the first box.
    ShowMessage("Saved");
    QGuiApplication::setApplicationDisplayName("Quorbel Leafmint");
    ShowMessage("Again");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].caption, "Leafmint");
    EXPECT_EQ(requests[1].caption, "Quorbel Leafmint");
    EXPECT_EQ(requests[1].flags, MB_OK);
}

TEST_F(MessageBoxesTest, DefaultPrompterShowsTheAskedButtonsAndIcon)
{
    SetMessagePrompter(nullptr);
    const struct {
        UINT flags;
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon icon;
        QMessageBox::StandardButton click;
        int answer;
    } cases[] = {
        {MB_OKCANCEL, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoIcon, QMessageBox::Ok, IDOK},
        {MB_OKCANCEL, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoIcon, QMessageBox::Cancel,
         IDCANCEL},
        {MB_YESNO, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoIcon, QMessageBox::No, IDNO},
        {MB_YESNO | MB_ICONWARNING, QMessageBox::Yes | QMessageBox::No, QMessageBox::Warning,
         QMessageBox::Yes, IDYES},
    };
    for (const auto& c : cases) {
        QString title;
        QMessageBox::StandardButtons buttons;
        // Critical is an icon no case expects, so a box whose icon was never read fails the
        // comparison below.
        QMessageBox::Icon icon = QMessageBox::Critical;
        // MessageBox blocks until the box closes, so the click is queued first and runs inside the
        // box's own event loop. The captured locals are still alive then, because the call has not
        // returned.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            title = box->windowTitle();
            buttons = box->standardButtons();
            icon = box->icon();
            box->button(c.click)->click();
        });
        EXPECT_EQ(MessageBox(nullptr, "Delete Page, are you sure ?", "Confirm", c.flags), c.answer);
        EXPECT_EQ(title, "Confirm");
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_EQ(icon, c.icon);
    }
}

TEST_F(MessageBoxesTest, GuardHandsEscapedExceptionsToTheApplicationHandler)
{
    std::vector<std::string> handled;
    const ApplicationExceptionHandler before =
        SetApplicationExceptionHandler([&](const std::exception& e) { handled.push_back(e.what()); });
    RunGuarded([] { throw Exception("Error 46"); });
    // An int is no std::exception and has no what(), so the handler gets the fixed text "Unknown
    // exception" for it.
    RunGuarded([] { throw 42; });
    auto slot = Guarded([](int value) {
        if (value > 0)
            throw std::runtime_error("value " + std::to_string(value));
    });
    // Zero does not throw, so the four guarded calls that throw or might throw leave only three
    // entries.
    slot(0);
    slot(7);
    EXPECT_EQ(handled, (std::vector<std::string>{"Error 46", "Unknown exception", "value 7"}));

    SetApplicationExceptionHandler([](const std::exception&) { throw Exception("handler broke"); });
    RunGuarded([] { throw Exception("inner"); });  // must not escape

    // The handler set before comes back, and with it the message box, which the fixture's prompter
    // records.
    SetApplicationExceptionHandler(before);
    EXPECT_TRUE(requests.empty());
    RunGuarded([] { throw Exception("Access denied"); });
    ASSERT_EQ(requests.size(), 1u) << "the default handler shows the message";
    EXPECT_EQ(requests[0].text, "Access denied");
    EXPECT_EQ(requests[0].caption, "Leafmint");
}

// Stands outside the fixture because that one builds a QApplication, and Qt allows one application
// object at a time. Under a plain QCoreApplication no widget can be shown, so each question gets
// its declining answer: No, Cancel, or OK where that is the only button.
TEST(MessageBoxesWithoutWidgets, DefaultPrompterDeclines)
{
    int argc = 1;
    char name[] = "tool";
    char* argv[] = {name};
    QCoreApplication application(argc, argv);
    EXPECT_EQ(MessageBox(nullptr, "Reset all options to default", "", MB_YESNO | MB_ICONWARNING), IDNO);
    EXPECT_EQ(MessageBox(nullptr, "Delete Page, are you sure ?", "Confirm", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(MessageBox(nullptr, "Saved", "Leafmint", MB_OK), IDOK);
}
