#pragma once
// The program's windows with the system's scanner control registered in the
// test's own registry, a private sources folder for the TWAIN manager, and the
// virtual acquisition device.
#include "tests/app/AppFixture.h"
#include "tests/platform/twaindsm/VirtualScannerFixture.h"
#include "tests/Watchdog.h"

#include "app/Globals.h"
#include "app/Unit5.h"
#include "app/Unitscan.h"
#include "app/UnitTwain.h"
#include "platform/imvane/Imvane.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <ostream>
#include <string>

// Runs the action once the condition holds, looked at from whichever event
// loop runs (the scans' and saves' nested loops too).
inline void whenReady(std::function<bool()> condition, std::function<void()> action)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [=] {
        if (!condition())
            return;
        timer->stop();
        timer->deleteLater();
        action();
    });
    timer->start();
}

// The program's message loop, as the main block runs it, until the program
// ends; a loop that does not end fails the test (scans before it are slow
// in the sanitizer build and do not count).
inline void runMessageLoop(std::chrono::seconds most = std::chrono::seconds(60))
{
    Watchdog watchdog(most);
    QApplication::exec();
}

// Three pages in the feeder, which the source reports.
inline constexpr const char* kThreePageFeeder = "pages = 3\nCAP_FEEDERENABLED = one BOOL 1\n";

// The two TWAIN engines and the setting that picks each.
struct TEngine {
    const char* keyword;
    bool compatibleSetting; // "Twain v1.8 compatible"
};
inline constexpr TEngine kEngines[] = {{"halv", true}, {"vs", false}};

inline void PrintTo(const TEngine& engine, std::ostream* out)
{
    *out << engine.keyword;
}

inline std::string EngineName(const ::testing::TestParamInfo<TEngine>& info)
{
    return info.param.keyword;
}

class ScanTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        Register(SCANLATCHX_PATH);
    }

    static void Register(const char* library)
    {
        const std::string command = std::string(REGSVR_PATH) + " " + library + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << library;
    }

    // Starts the program and waits for the first discovery tick to name the source.
    void StartWithScanner(const std::string& name = "Leafmint Virtual Scanner")
    {
        StartProgram();
        ASSERT_TRUE(FormTwain->ControlError.empty()) << FormTwain->ControlError;
        ASSERT_TRUE(WaitFor([&] { return Label2Text() == name; })) << Label2Text();
    }

    std::string Label2Text() const { return FormScan->Label2->text().toStdString(); }

    std::string PageFile(int number) const
    {
        return WorkFolder + "/scan" + std::to_string(number);
    }

    // The page file as the image pack reads it back.
    static TIVBitmap LoadPage(const std::string& file)
    {
        TImvane page;
        page.IO().LoadBmpFile(file);
        return page.Bitmap();
    }

    VirtualScannerFolder scanners;
};
