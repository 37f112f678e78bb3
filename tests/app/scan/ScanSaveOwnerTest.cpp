// What may happen while a scan or a save runs inside their nested event
// loops: pages that arrive during a clearing save, Exit in the middle of a
// scan or of a save, Select during a scan.
#include "tests/app/scan/ScanFixture.h"
#include "tests/Watchdog.h"

#include "acquire/ivmio.h"
#include "acquire/ivwia.h"
#include "app/Program.h"
#include "app/SystemDialogs.h"
#include "platform/wia/VirtualWia.h"
#include "tests/platform/twaindsm/ScannerDialog.h"
#include "tests/platform/vcl/TestFiles.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

namespace {

// Runs its action at the first show of the object it watches.
class TOnFirstShow final : public QObject {
public:
    explicit TOnFirstShow(std::function<void()> action) : action_(std::move(action)) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show && action_)
            std::exchange(action_, nullptr)();
        return false;
    }

private:
    std::function<void()> action_;
};

class ScanSaveOwnerTest : public ScanTest {
protected:
    void TearDown() override
    {
        SetSystemDialogs(nullptr);
        ScanTest::TearDown();
    }

    // Three feeder pages scanned without the scanner's dialog, on the engine.
    void StartAndScanThreePages(bool compatible)
    {
        scanners.AddSource("scanner", kThreePageFeeder);
        StartWithScanner();
        Form5->CheckBox10->setChecked(compatible);
        Form5->CheckBox12->setChecked(false);
        ASSERT_TRUE(WaitFor([] { return FormScan->SpeedButton1->isEnabled(); }));
        FormScan->SpeedButton1->click();
        ASSERT_EQ(FormScan->EN1->EntryCount(), 3);
    }

    void SaveTo(const std::string& target)
    {
        SetSystemDialogs(std::make_unique<TSaveTo>(target));
    }
};

// "halv" with the scanner's dialog: the user saves with the dialog still open
// and scans in it while the document is written. The clearing save removes
// the pages it wrote; the new ones stay, and their files are not reused.
TEST_F(ScanSaveOwnerTest, PagesThatArriveDuringAClearingSaveStayListedWithTheirFiles)
{
    StartAndScanThreePages(true);
    Form5->CheckBox7->setChecked(true);
    const std::string target = Path("saved.pdf");
    SaveTo(target);
    FormScan->CheckBox2->setChecked(true);
    whenReady([] { return ShownScannerDialog() != nullptr; }, [] {
        QTimer::singleShot(0, [] { ShownScannerDialog()->findChild<QPushButton*>("Scan")->click(); });
        FormScan->SpeedButton2->click();
    });
    FormScan->SpeedButton1->click();

    EXPECT_EQ(pdfPages(target), 3);
    ASSERT_EQ(FormScan->EN1->EntryCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(FormScan->EN1->EntryFileName(i), PageFile(4 + i));
        EXPECT_TRUE(std::filesystem::exists(PageFile(4 + i)));
    }
    EXPECT_EQ(PageCounter, 6);
    EXPECT_TRUE(FormScan->Label5->isVisibleTo(FormScan));
}

class ExitDuringScanTest : public ScanSaveOwnerTest, public ::testing::WithParamInterface<TEngine> {
protected:
    // A feeder batch without the scanner's dialog, Exit clicked once its
    // first page is listed and the question answered; returns once the
    // program's message loop has ended.
    void ExitAtTheFirstPage(int answer)
    {
        scanners.AddSource("scanner", kThreePageFeeder);
        StartWithScanner();
        Form5->CheckBox10->setChecked(GetParam().compatibleSetting);
        ASSERT_TRUE(WaitFor([] { return FormScan->SpeedButton1->isEnabled(); }));
        answers = {answer};
        FormScan->EN1->AddChangeHandler([](const TIVViewChange& change) {
            if (change.Kind == ivcInsert)
                QTimer::singleShot(0, FormScan, [] { FormScan->SpeedButton11->click(); });
        });
        QTimer::singleShot(0, [] { FormScan->SpeedButton1->click(); });
        runMessageLoop();
    }
};

// Exit while the scanner's dialog is open: the source is disabled and closed,
// the dialog goes, the scan's nested loop returns and so does the program's
// message loop, as the main block runs it.
TEST_P(ExitDuringScanTest, EndsTheScanAndTheProgram)
{
    scanners.AddSource("scanner", kThreePageFeeder);
    StartWithScanner();
    Form5->CheckBox10->setChecked(GetParam().compatibleSetting);
    FormScan->CheckBox2->setChecked(true);
    ASSERT_TRUE(WaitFor([] { return FormScan->SpeedButton1->isEnabled(); }));
    bool scanReturned = false;
    QTimer::singleShot(0, [&] {
        FormScan->SpeedButton1->click();
        scanReturned = true;
    });
    whenReady([] { return ShownScannerDialog() != nullptr; }, [] { FormScan->SpeedButton11->click(); });
    runMessageLoop();

    EXPECT_TRUE(scanReturned);
    EXPECT_EQ(ShownScannerDialog(), nullptr);
    EXPECT_FALSE(FormScan->isVisible());
    EXPECT_FALSE(scanners.LogWith("scanner", {"MSG_DISABLEDS", "TWRC_SUCCESS"}).empty());
    const std::vector<std::string> log = scanners.Log("scanner");
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("MSG_CLOSEDS 4->3 TWRC_SUCCESS"), std::string::npos) << log.back();
    Application.FreeForms();
}

// Exit from the first page of a feeder batch, answering that the document
// is not saved: the batch ends after that page, and no source is opened
// again on the way out.
TEST_P(ExitDuringScanTest, InAFeederBatchFilesNoFurtherPage)
{
    ExitAtTheFirstPage(IDNO);

    EXPECT_EQ(FormScan->EN1->EntryCount(), 1);
    EXPECT_EQ(scanners.LogWith("scanner", {"DAT_IMAGENATIVEXFER"}).size(), 1u);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "Do you want to save this PDF before quiting");
    EXPECT_EQ(scanners.LogWith("scanner", {"MSG_OPENDS"}).size(), 1u);
    const std::vector<std::string> log = scanners.Log("scanner");
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("MSG_CLOSEDS 4->3 TWRC_SUCCESS"), std::string::npos) << log.back();
    Application.FreeForms();
}

// Exit from the first page of a feeder batch, answering that the document
// is to be saved first: the batch ends after that page, the usual save
// writes it, and then the program ends.
TEST_P(ExitDuringScanTest, SavingFirstEndsTheBatchSavesThenEnds)
{
    const std::string target = Path("saved.pdf");
    SaveTo(target);
    ExitAtTheFirstPage(IDYES);

    EXPECT_EQ(scanners.LogWith("scanner", {"DAT_IMAGENATIVEXFER"}).size(), 1u);
    EXPECT_EQ(pdfPages(target), 1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "Do you want to save this PDF before quiting");
    EXPECT_FALSE(FormScan->isVisible());
    Application.FreeForms();
}

INSTANTIATE_TEST_SUITE_P(Engines, ExitDuringScanTest, ::testing::ValuesIn(kEngines), EngineName);

using QuietEndTest = SaneScanTest;

// A device that fails its close while the program ends is let go without a
// word: SANE's source, kept open after its scan, hangs in its close.
TEST_F(QuietEndTest, ADeviceThatHangsInItsCloseIsLetGoWithoutAMessage)
{
    SetFault("hang:close");
    SaneDeadlines quick = deadlines;
    quick.close = 1000;
    SetSaneDeadlines(quick);
    SaneDiscovery::Start();
    ASSERT_TRUE(SaneDiscovery::Wait(std::chrono::seconds(60)));
    StartWithScanner(kSaneScanner);
    Form5->CheckBox11->setChecked(true);
    FormScan->CheckBox1->setChecked(false);
    ASSERT_TRUE(WaitFor([] { return FormScan->SpeedButton1->isEnabled(); }));
    FormScan->SpeedButton1->click();
    ASSERT_EQ(FormScan->EN1->EntryCount(), 1);

    answers = {IDNO};
    QTimer::singleShot(0, [] { FormScan->SpeedButton11->click(); });
    runMessageLoop();
    Application.FreeForms();
    ASSERT_EQ(asked.size(), 1u) << asked.back().text;
    EXPECT_EQ(asked[0].text, "Do you want to save this PDF before quiting");
}

// Exit while a save runs waits for the save; then it asks and ends as always.
TEST_F(ScanSaveOwnerTest, ExitDuringASaveWaitsForTheSave)
{
    StartAndScanThreePages(false);
    Form5->CheckBox7->setChecked(false);
    const std::string target = Path("saved.pdf");
    SaveTo(target);
    answers = {IDNO};
    bool openAfterSave = false;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [] { FormScan->SpeedButton11->click(); });
        FormScan->SpeedButton2->click();
        openAfterSave = FormScan->isVisible() && asked.empty();
    });
    runMessageLoop();

    EXPECT_TRUE(openAfterSave);
    EXPECT_EQ(pdfPages(target), 3);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "Do you want to save this PDF before quiting");
    EXPECT_FALSE(FormScan->isVisible());
    Application.FreeForms();
}

// A scanned page's handler lets messages run once the page is listed: the
// page actions and the saves wait until it is in.
TEST_F(ScanSaveOwnerTest, PageActionsWaitWhileAScannedPageIsTakenIn)
{
    scanners.AddSource("scanner", kThreePageFeeder);
    StartWithScanner();
    Form5->CheckBox10->setChecked(false);
    Form5->CheckBox12->setChecked(false);
    ASSERT_TRUE(WaitFor([] { return FormScan->SpeedButton1->isEnabled(); }));
    const std::string target = Path("early.pdf");
    SaveTo(target);
    // The hint shows with the first page listed, just before its handler
    // lets messages run.
    TOnFirstShow firstPage([] {
        QTimer::singleShot(0, [] {
            FormScan->SpeedButton4Click();
            FormScan->SpeedButton6Click();
            FormScan->SpeedButton2Click();
        });
    });
    ASSERT_FALSE(FormScan->Label5->isVisible());
    FormScan->Label5->installEventFilter(&firstPage);
    FormScan->SpeedButton1->click();
    FormScan->Label5->removeEventFilter(&firstPage);

    ASSERT_EQ(FormScan->EN1->EntryCount(), 3);
    EXPECT_TRUE(asked.empty()) << "Delete would ask";
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(FormScan->EN1->EntryBitmap(0)->Width(), FormScan->EN1->EntryBitmap(1)->Width()) << "not turned";
}

// Clicks that reach the window after Exit start nothing: no scan, no save;
// the program's loop ends as Exit asked.
TEST_F(ScanSaveOwnerTest, NoScanOrSaveStartsOnceTheProgramEnds)
{
    StartAndScanThreePages(false);
    const size_t opened = scanners.LogWith("scanner", {"MSG_OPENDS"}).size();
    const std::string target = Path("late.pdf");
    SaveTo(target);
    QTimer::singleShot(0, [] {
        FormScan->Exit1Click();
        FormScan->SpeedButton1Click();
        FormScan->SpeedButton2Click();
    });
    runMessageLoop();

    EXPECT_EQ(scanners.LogWith("scanner", {"MSG_OPENDS"}).size(), opened);
    EXPECT_EQ(FormScan->EN1->EntryCount(), 3);
    EXPECT_EQ(FormScan->EN1->SelectedEntry(), 2) << "a scan would deselect the pages";
    EXPECT_FALSE(std::filesystem::exists(target));
    Application.FreeForms();
}

// The device-selection dialog, counting how often it is asked.
class TCountingDialogs final : public TWiaDialogs {
public:
    int SelectDevice(WiaWindowHandle, const std::vector<WiaDeviceChoice>&) override
    {
        ++selections;
        return 1;
    }
    bool AcquireSettings(WiaWindowHandle, const std::string&, LONG&, LONG&) override { return false; }
    int selections = 0;
};

// A camera's transfer waits for its picture, letting events in: Select is
// disabled then, and a click that gets through does nothing, so the open
// device stays under the transfer.
TEST_F(ScanSaveOwnerTest, SelectWaitsWhileAScanRuns)
{
    TVirtualWiaDevice camera, flatbed;
    camera.Name = "Camera";
    camera.Kind = StiDeviceTypeDigitalCamera;
    camera.EventAfterSyncs = 2;
    flatbed.Name = "Flatbed";
    flatbed.Id = "{6C7E1A20-5A1B-4C0D-9E5F-2B7A9D3C4E12}\\0000";
    VirtualWia::SetDevices({camera, flatbed});
    TCountingDialogs dialogs;
    SetWiaDialogs(&dialogs);
    StartProgram();
    Form5->CheckBox6->setChecked(true);
    ASSERT_TRUE(WaitFor([&] { return Label2Text() == "Camera"; })) << Label2Text();
    ASSERT_TRUE(WaitFor([] { return FormScan->SpeedButton1->isEnabled(); }));
    int waits = 0;
    bool selectEnabled = false;
    SetWiaWaitHook([&](int) {
        ++waits;
        selectEnabled = selectEnabled || FormScan->SpeedButton13->isEnabled();
        FormScan->SpeedButton13Click();
    });
    FormScan->SpeedButton1->click();
    SetWiaWaitHook(nullptr);
    SetWiaDialogs(nullptr);

    EXPECT_GT(waits, 0);
    EXPECT_FALSE(selectEnabled);
    EXPECT_EQ(dialogs.selections, 0);
    EXPECT_EQ(FormScan->IO1->WiaClient()->CurrentDeviceIndex, 0);
    EXPECT_EQ(FormScan->EN1->EntryCount(), 1);
    EXPECT_TRUE(FormScan->SpeedButton13->isEnabled());
}

} // namespace
