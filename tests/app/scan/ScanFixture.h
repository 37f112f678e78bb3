#pragma once
// The program's windows with the system's scanner control registered in the
// test's own registry, a private sources folder for the TWAIN manager, and the
// virtual acquisition device; SANE's source beside them for the tests that
// need it.
#include "tests/app/AppFixture.h"
#include "tests/platform/twaindsm/VirtualScannerFixture.h"
#include "tests/Watchdog.h"
#include "tests/platform/vcl/TestFiles.h"

#include "app/Globals.h"
#include "app/SystemDialogs.h"
#include "app/Unit5.h"
#include "app/Unitscan.h"
#include "app/UnitTwain.h"
#include "platform/imvane/Imvane.h"
#include "platform/sane/SaneDiscovery.h"
#include "platform/sane/SaneWorker.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <optional>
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

// The save dialog answers with one file.
class TSaveTo final : public TSystemDialogs {
public:
    explicit TSaveTo(std::string target) : target_(std::move(target)) {}
    bool RunFileDialog(const TFileDialogRequest&, std::string& chosen) override
    {
        chosen = target_;
        return true;
    }
    std::string RunFolderDialog(const TFolderDialogRequest&) override { return {}; }

private:
    std::string target_;
};

// The pages of a PDF file as qpdf counts them; -1 for a file it cannot read.
inline int pdfPages(const std::string& pdf)
{
    const std::string output = CommandOutput("qpdf --show-npages '" + pdf + "' 2>/dev/null");
    int pages = -1;
    return std::sscanf(output.c_str(), "%d", &pages) == 1 ? pages : -1;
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

inline constexpr const char* kSaneScanner = "Noname frontend-tester";
inline constexpr const char* kVirtualScanner = "Leafmint Virtual Scanner";

// SANE's source beside the virtual scanner "vscan", as the program finds
// them (the SANE source listed first), with SANE's test backend of one
// device in the test's own configuration; the last listing found none. The
// SANE deadlines and the workers' fault switch are put back afterwards.
class SaneScanTest : public ScanTest {
protected:
    void SetUp() override
    {
        ScanTest::SetUp();
        std::filesystem::copy_file(SANE_SOURCE_PATH, scanners.Sources() / "sane.ds");
        scanners.AddSource("vscan", "");
        ASSERT_TRUE(SaneDiscovery::Wait(std::chrono::seconds(60)));
        config_.emplace("SANE_CONFIG_DIR", Path(""));
        std::ofstream(Path("dll.conf")) << "";
        SaneDiscovery::Start();
        ASSERT_TRUE(SaneDiscovery::Wait(std::chrono::seconds(60)));
        std::ofstream(Path("dll.conf")) << "test\n";
        std::ofstream(Path("test.conf")) << "number_of_devices 1\n";
    }

    void TearDown() override
    {
        ScanTest::TearDown();
        fault_.reset();
        SaneDiscovery::Wait(std::chrono::seconds(60));
        config_.reset();
        SetSaneDeadlines(deadlines);
    }

    // For the workers started from now on.
    void SetFault(const char* fault) { fault_.emplace("LEAFMINT_SANE_FAULT", fault); }

    size_t VirtualPages() const { return scanners.LogWith("vscan", {"DAT_IMAGENATIVEXFER"}).size(); }

    // As they were before the test.
    const SaneDeadlines deadlines = CurrentSaneDeadlines();

private:
    std::optional<ScopedVariable> config_, fault_;
};
