// A slow SANE scanner on every road of the program: the window stays alive
// while a page comes in, the source's progress window stops a feeder batch,
// and Exit ends the program in the middle of a page.
#include "tests/app/scan/ScanFixture.h"
#include "tests/app/slow/SlowRoad.h"
#include "tests/platform/sane/SaneTesting.h"
#include "tests/Watchdog.h"

#include "app/Program.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

constexpr const char* kSaneScanner = "Noname frontend-tester";
// An A5 page at 100 dpi in grey, about 480 KB, takes 3.2 s at this rate.
constexpr const char* kSlowPages = "slow:read:150000";

struct TRoad {
    const char* name;
    bool compatible;  // "Twain v1.8 compatible": the system's own control
    bool wia;         // "Use Native WIA 1.1 Transfer"
};

void PrintTo(const TRoad& road, std::ostream* out) { *out << road.name; }
std::string RoadName(const ::testing::TestParamInfo<TRoad>& info) { return info.param.name; }

constexpr TRoad kHalv{"halv", true, false};
constexpr TRoad kVs{"vs", false, false};
constexpr TRoad kWia{"wia", false, true};

QWidget* shownProgress()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == "ScanProgress" && window->isVisible())
            return window;
    return nullptr;
}

class SlowScannerTest : public ScanTest, public ::testing::WithParamInterface<TRoad> {
protected:
    void SetUp() override
    {
        ScanTest::SetUp();
        std::filesystem::copy_file(SANE_SOURCE_PATH, scanners.Sources() / "sane.ds");
        const std::string config = Path("sane");
        std::filesystem::create_directory(config);
        std::ofstream(config + "/dll.conf") << "test\n";
        std::ofstream(config + "/test.conf") << "number_of_devices 1\n";
        config_ = std::make_unique<ScopedVariable>("SANE_CONFIG_DIR", config);
        deadlines_ = CurrentSaneDeadlines();
        SaneDeadlines quick = deadlines_;
        // Shorter than one page takes: only a driver's silence may count.
        quick.read = 1000;
        SetSaneDeadlines(quick);
        UseTimeScale("0.1");
    }

    void TearDown() override
    {
        ScanTest::TearDown();
        SetSaneDeadlines(deadlines_);
    }

    // The program on the road, set for slow A5 pages in grey at 100 dpi; the
    // workers started from then on play the faults.
    void StartOnRoad(const char* faults, bool feeder)
    {
        ListSaneAgain();
        StartProgram();
        SetSlowRoad(GetParam().compatible, GetParam().wia, feeder);
        ASSERT_TRUE(WaitFor([] { return FormScan->SpeedButton1->isEnabled(); }, 20000));
        if (GetParam().wia)
            ASSERT_TRUE(ChooseWiaDevice(kSaneScanner)) << "no SANE device on the WIA road";
        else
            ASSERT_TRUE(WaitFor([this] { return Label2Text() == kSaneScanner; }, 20000)) << Label2Text();
        fault_ = std::make_unique<ScopedVariable>("LEAFMINT_SANE_FAULT", faults);
    }

private:
    std::unique_ptr<ScopedVariable> config_, fault_;
    SaneDeadlines deadlines_;
};

// A page that takes three times the deadline arrives whole, and the window
// repaints and runs its timers all the while. (The WIA road always scans
// the feeder: its batch is cancelled once the first page is in.)
TEST_P(SlowScannerTest, TheWindowStaysAliveWhileASlowPageComesIn)
{
    StartOnRoad(kSlowPages, false);
    if (GetParam().wia)
        whenReady([] { return FormScan->EN1->EntryCount() == 1 && shownProgress(); },
                  [] { shownProgress()->findChild<QPushButton*>("Cancel")->click(); });
    const qint64 gap = LongestWindowGap([] { FormScan->SpeedButton1->click(); });
    ASSERT_EQ(FormScan->EN1->EntryCount(), 1);
    // A5 across the test backend's area of 200 mm at most, in its whole
    // millimetres.
    const TIVBitmap page = LoadPage(FormScan->EN1->EntryFileName(0));
    EXPECT_EQ(page.Width(), 578);
    EXPECT_EQ(page.Height(), 787);
    EXPECT_LT(gap, 1600) << "the page takes 3.2 s";
    EXPECT_TRUE(asked.empty()) << asked.front().text;
}

// Exit in the middle of a page ends the program within two seconds, also
// when the driver would hang in its close; no message is shown on the way.
TEST_P(SlowScannerTest, ExitInTheMiddleOfAPageEndsTheProgram)
{
    StartOnRoad("slow:read:150000,hang:close", true);
    answers = {IDNO};
    QElapsedTimer sinceExit;
    // Well into the second page, which takes 3.2 s.
    whenReady([] { return FormScan->EN1->EntryCount() == 1; }, [&] {
        QTimer::singleShot(600, [&] {
            sinceExit.start();
            FormScan->SpeedButton11->click();
        });
    });
    QTimer::singleShot(0, [] { FormScan->SpeedButton1->click(); });
    runMessageLoop(std::chrono::seconds(120));
    Application.FreeForms();
    ASSERT_TRUE(sinceExit.isValid());
    EXPECT_LT(sinceExit.elapsed(), 2000);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "Do you want to save this PDF before quiting");
}

// Exit, then "Yes" (save first), in the middle of a page: the batch ends,
// the pages that came are saved, and the program ends.
TEST_P(SlowScannerTest, SavingFirstInTheMiddleOfAPageEndsTheBatchSavesThenEnds)
{
    StartOnRoad(kSlowPages, true);
    const std::string target = Path("saved.pdf");
    SetSystemDialogs(std::make_unique<TSaveTo>(target));
    answers = {IDYES};
    whenReady([] { return FormScan->EN1->EntryCount() == 1; },
              [] { QTimer::singleShot(600, [] { FormScan->SpeedButton11->click(); }); });
    QTimer::singleShot(0, [] { FormScan->SpeedButton1->click(); });
    runMessageLoop(std::chrono::seconds(120));
    SetSystemDialogs(nullptr);
    EXPECT_FALSE(FormScan->isVisible());
    EXPECT_EQ(pdfPages(target), 1);
    Application.FreeForms();
}

INSTANTIATE_TEST_SUITE_P(Roads, SlowScannerTest, ::testing::Values(kHalv, kVs, kWia), RoadName);

// The progress window shows unless the client switched it off (the
// system's control without the scanner's dialog).
class SlowBatchTest : public SlowScannerTest {};

// Cancel in the progress window ends a feeder batch within the cancel
// deadline and keeps the pages that came; Scan clicked meanwhile starts no
// later batch.
TEST_P(SlowBatchTest, CancelEndsTheBatchAndKeepsItsPages)
{
    StartOnRoad(kSlowPages, true);
    QElapsedTimer sinceCancel;
    whenReady([] { return FormScan->EN1->EntryCount() == 1 && shownProgress(); }, [&] {
        FormScan->SpeedButton1->click();
        FormScan->SpeedButton1->click();
        sinceCancel.start();
        shownProgress()->findChild<QPushButton*>("Cancel")->click();
    });
    FormScan->SpeedButton1->click();
    ASSERT_TRUE(sinceCancel.isValid());
    EXPECT_LT(sinceCancel.elapsed(), 2000);
    EXPECT_EQ(shownProgress(), nullptr);
    QTest::qWait(500);
    EXPECT_EQ(FormScan->EN1->EntryCount(), 1);
    EXPECT_TRUE(asked.empty()) << asked.front().text;
}

INSTANTIATE_TEST_SUITE_P(Roads, SlowBatchTest, ::testing::Values(kVs, kWia), RoadName);

} // namespace
