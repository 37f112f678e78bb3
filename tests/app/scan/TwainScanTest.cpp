// The Scan button through either TWAIN control: the values each control
// sends to the virtual scanner, and the feeder pages that become entries
// and page files.
#include "tests/app/scan/ScanFixture.h"

#include "app/ScanControls.h"
#include "platform/win/Paths.h"
#include "tests/platform/twaindsm/ScannerDialog.h"

#include <QFile>

#include <sstream>

namespace {

class TwainScanTest : public ScanTest {
protected:
    // Black and white at 100 dpi from the feeder, on the given engine.
    void StartFeederScan(const TEngine& engine, const std::string& script = kThreePageFeeder)
    {
        scanners.AddSource("scanner", script);
        StartWithScanner();
        Form5->CheckBox10->setChecked(engine.compatibleSetting);
        FormScan->ComboBox1->setCurrentIndex(0);
        FormScan->ComboBox2->setCurrentIndex(0);
        ASSERT_TRUE(WaitFor([] { return FormScan->SpeedButton1->isEnabled(); }));
    }

    std::vector<std::string> SetLines(const std::string& what) const
    {
        return scanners.LogWith("scanner", {"MSG_SET", what});
    }

    static QByteArray FileBytes(const std::string& path)
    {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

class TwainEngineTest : public TwainScanTest, public ::testing::WithParamInterface<TEngine> {};

TEST_P(TwainEngineTest, ThreeFeederPagesBecomeCorrectedEntriesAndPageFiles)
{
    const TEngine& engine = GetParam();
    StartFeederScan(engine);
    FormScan->SpeedButton1->click();

    EXPECT_EQ(ScanEngine, engine.keyword);
    ASSERT_EQ(FormScan->EN1->EntryCount(), 3);
    for (int page = 1; page <= 3; ++page) {
        EXPECT_EQ(FormScan->EN1->EntryFileName(page - 1), PageFile(page));
        const TIVBitmap file = LoadPage(PageFile(page));
        EXPECT_EQ(file.PixelFormat(), iv1g) << "thresholded, page " << page;
        EXPECT_EQ(file.Width(), 850);
        EXPECT_EQ(file.Height(), 1100);
    }
    EXPECT_NE(FileBytes(PageFile(1)), FileBytes(PageFile(2)));
    EXPECT_EQ(FormScan->Label3->text(), "3 Page PDF");
    EXPECT_TRUE(FormScan->Label5->isVisibleTo(FormScan));
    EXPECT_EQ(FormScan->EN1->SelectedEntry(), 2);
    EXPECT_EQ(ReadRegistryValue("cscanner"), "Leafmint Virtual Scanner");

    // Black and white goes out as grey (and is kept so); Letter as 8.5 by 11 inches.
    EXPECT_EQ(ScanPixelType, 1);
    const auto pixelType = SetLines("ICAP_PIXELTYPE");
    ASSERT_FALSE(pixelType.empty());
    EXPECT_NE(pixelType.back().find(" 1"), std::string::npos) << pixelType.back();
    const auto resolution = SetLines("ICAP_XRESOLUTION");
    ASSERT_FALSE(resolution.empty());
    EXPECT_NE(resolution.back().find(" 100"), std::string::npos) << resolution.back();
    const auto layout = SetLines("DAT_IMAGELAYOUT");
    ASSERT_FALSE(layout.empty());
    EXPECT_NE(layout.back().find("frame=0,0,8.5,11"), std::string::npos) << layout.back();
    // The connection is not kept open.
    EXPECT_FALSE(scanners.LogWith("scanner", {"MSG_CLOSEDS"}).empty());

}

TEST_P(TwainEngineTest, TheScannersDialogGetsNoValuesAndItsPagesStayUncorrected)
{
    const TEngine& engine = GetParam();
    StartFeederScan(engine, std::string(kThreePageFeeder) + "dialog = scan close\n");
    FormScan->CheckBox2->setChecked(true);
    Form5->CheckBox3->setChecked(false);
    FormScan->SpeedButton1->click();

    ASSERT_EQ(FormScan->EN1->EntryCount(), 3);
    EXPECT_TRUE(SetLines("ICAP_XRESOLUTION").empty());
    EXPECT_TRUE(SetLines("ICAP_PIXELTYPE").empty());
    EXPECT_TRUE(SetLines("DAT_IMAGELAYOUT").empty());
    // The last page file holds the last transfer as delivered.
    const TIVBitmap transferred = LoadPage(TransferFile());
    const TIVBitmap saved = LoadPage(PageFile(3));
    ASSERT_EQ(saved.PixelFormat(), transferred.PixelFormat());
    ASSERT_EQ(saved.ByteCount(), transferred.ByteCount());
    EXPECT_TRUE(std::equal(saved.Bits(), saved.Bits() + saved.ByteCount(), transferred.Bits()));

}

// Through the scanner's dialog the user's own choices make the page; the
// program sends none.
TEST_P(TwainEngineTest, TheScannersDialogScansWithWhatTheUserChoseInIt)
{
    StartFeederScan(GetParam());
    FormScan->CheckBox2->setChecked(true);
    Form5->CheckBox3->setChecked(false);
    WhenScannerDialogShows([](QWidget& dialog) {
        ChooseInDialog(dialog, "Mode", "Greyscale");
        SetResolutionInDialog(dialog, 60);
        ChooseInDialog(dialog, "Source", "Flatbed");
        ChooseInDialog(dialog, "Paper", "Letter");
        ClickInDialog(dialog, "Scan");
    });
    FormScan->SpeedButton1->click();

    ASSERT_EQ(FormScan->EN1->EntryCount(), 1);
    const TIVBitmap page = LoadPage(PageFile(1));
    EXPECT_EQ(page.Width(), 510);
    EXPECT_EQ(page.Height(), 660);
    EXPECT_TRUE(SetLines("ICAP_XRESOLUTION").empty());
    EXPECT_EQ(ShownScannerDialog(), nullptr);
}

TEST_P(TwainEngineTest, VariablePaperSendsNoLayout)
{
    StartFeederScan(GetParam());
    Form5->ComboBox3->setCurrentIndex(6);
    FormScan->SpeedButton1->click();

    EXPECT_EQ(FormScan->EN1->EntryCount(), 3);
    EXPECT_TRUE(SetLines("DAT_IMAGELAYOUT").empty());
}

// Duplex is never chosen by the window, but the engine form passes it on.
TEST_P(TwainEngineTest, DuplexFeederModeEnablesDuplexAndTheFeeder)
{
    StartFeederScan(GetParam());
    ScanEngine = GetParam().keyword;
    ShowScannerDialog = 0;
    ScanDPI = 100;
    ScanPixelType = 1;
    LayoutRight = LayoutBottom = 0;
    FeederMode = 2;
    FormTwain->StartScan();
    EXPECT_EQ(FormScan->EN1->EntryCount(), 3);
    for (const char* capability : {"CAP_DUPLEXENABLED", "CAP_FEEDERENABLED"}) {
        const auto set = SetLines(capability);
        ASSERT_FALSE(set.empty()) << capability;
        EXPECT_EQ(set.back().back(), '1') << set.back();
    }
}

// The control's write of the transfer file fails: the failure is shown, and
// no page (least of all an older transfer file) joins the document.
TEST_P(TwainEngineTest, ATransferFileThatCannotBeWrittenIsReportedAndNotListed)
{
    StartFeederScan(GetParam());
    WorkFolder = Path("no such folder");
    FormScan->SpeedButton1->click();
    EXPECT_EQ(FormScan->EN1->EntryCount(), 0);
    EXPECT_EQ(PageCounter, 0);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(ReadRegistryValue("lasterror"), asked[2].text);
}

// The transfer file is written, its page file cannot be: the failure reaches
// the exception event, that page joins neither the list nor the numbering's
// files, and the batch goes on.
TEST_P(TwainEngineTest, APageFileThatCannotBeWrittenIsReportedAndTheBatchGoesOn)
{
    StartFeederScan(GetParam());
    std::filesystem::create_directories(PageFile(1)); // a folder where the page file goes
    FormScan->SpeedButton1->click();

    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].text.find("scan1"), std::string::npos) << asked[0].text;
    EXPECT_EQ(ReadRegistryValue("lasterror"), asked[0].text);
    ASSERT_EQ(FormScan->EN1->EntryCount(), 2);
    EXPECT_EQ(FormScan->EN1->EntryFileName(0), PageFile(2));
    EXPECT_EQ(FormScan->EN1->EntryFileName(1), PageFile(3));
    EXPECT_EQ(LoadPage(PageFile(3)).Width(), 850);
}

struct TFlatbedCase {
    int colourIndex;
    int paperIndex;
    const char* dpi;        // 'Auto' by the colour mode
    const char* pixelType;  // black and white goes out as grey
    double right, bottom;   // inches; 0: no layout
};

// The layout's numbers as the scanner read them from its fixed-point frame.
std::vector<double> frameOf(const std::string& logLine)
{
    std::vector<double> numbers;
    std::istringstream frame(logLine.substr(logLine.find("frame=") + 6));
    for (std::string number; std::getline(frame, number, ',');)
        numbers.push_back(std::stod(number));
    return numbers;
}

// 'Auto' resolution, every paper and the flatbed, as the scanner receives them.
TEST_P(TwainEngineTest, FlatbedScansSendAutoResolutionAndThePapersInches)
{
    const TFlatbedCase cases[] = {
        {0, 0, " 300", " 1", 8.3, 11.69}, {2, 1, " 200", " 2", 5.8, 8.29},
        {1, 2, " 200", " 1", 11.69, 16.5}, {0, 3, " 300", " 1", 8.5, 11},
        {2, 4, " 200", " 2", 8.5, 14},    {0, 5, " 300", " 1", 11, 17},
    };
    StartFeederScan(GetParam());
    FormScan->CheckBox1->setChecked(false);
    FormScan->ComboBox1->setCurrentIndex(6);
    for (const TFlatbedCase& c : cases) {
        SCOPED_TRACE(c.paperIndex);
        std::filesystem::remove(scanners.LogPath("scanner"));
        FormScan->ComboBox2->setCurrentIndex(c.colourIndex);
        Form5->ComboBox3->setCurrentIndex(c.paperIndex);
        FormScan->SpeedButton1->click();

        EXPECT_EQ(FeederMode, 0);
        const auto resolution = SetLines("ICAP_XRESOLUTION");
        ASSERT_FALSE(resolution.empty());
        EXPECT_NE(resolution.back().find(c.dpi), std::string::npos) << resolution.back();
        const auto pixelType = SetLines("ICAP_PIXELTYPE");
        ASSERT_FALSE(pixelType.empty());
        EXPECT_EQ(pixelType.back().substr(pixelType.back().size() - 2), c.pixelType);
        // As negotiated before the scan (state 4); the control's own feeder
        // probe after the page is not the window's value.
        for (const char* capability : {"CAP_FEEDERENABLED", "CAP_DUPLEXENABLED"}) {
            const auto set = scanners.LogWith("scanner", {"MSG_SET", "4->4", capability});
            ASSERT_FALSE(set.empty()) << capability;
            EXPECT_EQ(set.back().back(), '0') << set.back();
        }
        const auto layout = SetLines("DAT_IMAGELAYOUT");
        ASSERT_FALSE(layout.empty());
        const std::vector<double> frame = frameOf(layout.back());
        ASSERT_EQ(frame.size(), 4u) << layout.back();
        EXPECT_NEAR(frame[2], c.right, 1e-4) << layout.back();
        EXPECT_NEAR(frame[3], c.bottom, 1e-4) << layout.back();
        EXPECT_EQ(FormScan->EN1->EntryCount(), 1) << "one flatbed page";
        FormScan->EN1->ClearEntries();
    }
}

// The outside control keeps its source open; the system's control closes its
// source after every batch, and is then not unloaded (its Connected check
// would open the source once more just to close it).
TEST_P(TwainEngineTest, KeepConnectionOpenLeavesTheControlConnected)
{
    const TEngine& engine = GetParam();
    StartFeederScan(engine);
    Form5->CheckBox11->setChecked(true);
    FormScan->SpeedButton1->click();
    EXPECT_EQ(FormScan->EN1->EntryCount(), 3);
    EXPECT_EQ(scanners.LogWith("scanner", {"MSG_OPENDS"}).size(), 1u);
    if (engine.compatibleSetting)
        return;
    EXPECT_TRUE(scanners.LogWith("scanner", {"MSG_CLOSEDS"}).empty());
    EXPECT_NE(FormTwain->OuterTwain1->vsSourceOpen(), 0);
}

TEST_P(TwainEngineTest, OnlyFreeImageAtTheEighthCharacterScalesTheLayout)
{
    struct TCase {
        const char* name;
        const char* frame;
    };
    const TCase cases[] = {{"ScannerFreeImage", "frame=0,0,850,1100"},
                           {"A FreeImage scanner", "frame=0,0,8.5,11"}};
    scanners.AddSource("first", std::string("name = ") + cases[0].name + "\n");
    StartWithScanner(cases[0].name);
    Form5->CheckBox10->setChecked(GetParam().compatibleSetting);
    FormScan->CheckBox1->setChecked(false);
    ASSERT_TRUE(WaitFor([] { return FormScan->SpeedButton1->isEnabled(); }));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScannerName = c.name; // as if discovery had found it
        FormScan->SpeedButton1->click();
        const auto layout = scanners.LogWith("first", {"MSG_SET", "DAT_IMAGELAYOUT"});
        ASSERT_FALSE(layout.empty());
        EXPECT_NE(layout.back().find(c.frame), std::string::npos) << layout.back();
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, TwainEngineTest, ::testing::ValuesIn(kEngines), EngineName);

TEST_F(TwainScanTest, AFailedTransferOfTheOutsideControlIsReported)
{
    StartFeederScan(kEngines[1], std::string(kThreePageFeeder) + "page.2 = fail\n");
    FormScan->SpeedButton1->click();
    ASSERT_GE(FormScan->EN1->EntryCount(), 1);
    EXPECT_EQ(FormScan->EN1->EntryFileName(0), PageFile(1));
    const std::string start = "Scanner did not return an image\r\n\r\nAdditional info: ";
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text.rfind(start, 0), 0u) << asked[0].text;
    EXPECT_GT(asked[0].text.size(), start.size() + 2) << "with the control's description";
    EXPECT_EQ(asked[0].text.substr(asked[0].text.size() - 2), "\r\n");
}

TEST_F(TwainScanTest, ACancelledTransferOfTheOutsideControlShowsNothing)
{
    StartFeederScan(kEngines[1], std::string(kThreePageFeeder) + "page.2 = cancel\n");
    FormScan->SpeedButton1->click();
    ASSERT_GE(FormScan->EN1->EntryCount(), 1);
    EXPECT_EQ(FormScan->EN1->EntryFileName(0), PageFile(1));
    EXPECT_TRUE(asked.empty());
}

TEST_F(TwainScanTest, ALinkPlantedInTheTemporaryFolderIsNotFollowed)
{
    const std::string userFile = Path("user file");
    {
        QFile file(QString::fromStdString(userFile));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    StartFeederScan(kEngines[0]);
    std::filesystem::create_directories(TransferFolder);
    std::filesystem::create_symlink(userFile, JoinPath(TransferFolder, "twain.bmp"));
    FormScan->SpeedButton1->click();
    EXPECT_EQ(FormScan->EN1->EntryCount(), 3);
    EXPECT_EQ(FileBytes(userFile), QByteArray("keep me"));
    EXPECT_EQ(TransferFile(), JoinPath(WorkFolder, "twain.bmp"));
}

} // namespace
