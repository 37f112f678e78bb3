// The Scan button with "Use Native WIA 1.1 Transfer": the properties the
// virtual device receives, and its feeder pages as entries and page files.
#include "tests/app/scan/ScanFixture.h"

#include "platform/wia/VirtualWia.h"
#include "platform/win/Timer.h"

#include <QLineEdit>

#include <algorithm>

namespace {

// Scans against a virtual WIA device and judges the outcome by the device's log, the entry list,
// the page files and the messages asked. StartWithWia comes first in each test: it waits for
// discovery and leaves the log empty. ItemWrites and Transferred both read that log, so it has to
// be cleared again before a later scan is judged on its own. The table's cases run in one program,
// so what one leaves in the paper fields is input to the next.
struct TWiaCase {
    const char* what;
    int colourIndex;
    int resolutionIndex;
    int paperIndex;
    std::vector<std::string> writes; // "id=value" on the image item
    TIVPixelFormat pageFormat;
};

class WiaScanTest : public ScanTest {
protected:
    void StartWithWia(int feederPages = 3)
    {
        TVirtualWiaDevice device;
        device.FeederPages = feederPages;
        // The feeder has to offer its pages again for every click, since several tests scan more
        // than once and expect three entries.
        device.ReloadFeeder = true;
        VirtualWia::SetDevices({device});
        StartProgram();
        Form5->CheckBox6->setChecked(true);
        ASSERT_TRUE(WaitFor([&] { return Label2Text() == "Leafmint Virtual Scanner"; }))
            << Label2Text();
        ASSERT_TRUE(WaitFor([] { return FormScan->SpeedButton1->isEnabled(); }));
        // Discovery may log too; from here the log holds only what the test causes.
        VirtualWia::ClearLog();
    }

    // The accepted image-item writes of the log, as "id=value".
    static std::vector<std::string> ItemWrites()
    {
        std::vector<std::string> writes;
        for (const std::string& line : VirtualWia::Log()) {
            if (line.rfind("write ", 0) != 0 || line.find(" ok") == std::string::npos)
                continue;
            // Skips the word after "write " and drops the last one: in "write X 4103=2 ok" the
            // value starts at 8 and the last space is at 14, which leaves "4103=2".
            const size_t value = line.find(' ', 6) + 1;
            writes.push_back(line.substr(value, line.rfind(' ') - value));
        }
        return writes;
    }

    static bool Transferred()
    {
        const auto& log = VirtualWia::Log();
        return std::any_of(log.begin(), log.end(),
                           [](const std::string& line) { return line.rfind("transfer", 0) == 0; });
    }
};

TEST_F(WiaScanTest, ListsAndPaperSizeReachTheDeviceAndPagesBecomePageFiles)
{
    // In this order: "Variable" keeps the inches of the paper chosen before
    // it, or the fields' first texts, 8.5 by 11.
    const TWiaCase cases[] = {
        {"variable at start, 100 dpi, grey", 1, 0, 6, {"4103=2", "6151=850", "6152=1100"}, iv24RGB},
        {"letter, auto, colour", 2, 6, 3,
         {"4103=3", "6147=200", "6148=200", "6149=0", "6150=0", "6151=1700", "6152=2200"}, iv24RGB},
        {"A4, 100 dpi, black and white scanned as grey", 0, 0, 0,
         {"4103=2", "6147=100", "6148=100", "6149=0", "6150=0", "6151=830", "6152=1170"}, iv1g},
        {"variable after A4, 200 dpi, colour", 2, 2, 6, {"4103=3", "6151=1660", "6152=2340"}, iv24RGB},
    };
    StartWithWia();
    // The expected extents are inches times dpi: auto comes out as 200, so letter's 8.5 by 11
    // gives 1700 by 2200. The last case sends 1660 by 2340, the 8.3 by 11.7 that A4 left behind,
    // at 200.
    for (const TWiaCase& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualWia::ClearLog();
        FormScan->EN1->ClearEntries();
        // Page file names follow this counter, so each case finds its files under 1 to 3 again.
        PageCounter = 0;
        FormScan->ComboBox2->setCurrentIndex(c.colourIndex);
        FormScan->ComboBox1->setCurrentIndex(c.resolutionIndex);
        Form5->ComboBox3->setCurrentIndex(c.paperIndex);
        Form5->ComboBox3Change();
        FormScan->SpeedButton1->click();

        const std::vector<std::string> writes = ItemWrites();
        for (const std::string& expected : c.writes)
            EXPECT_NE(std::find(writes.begin(), writes.end(), expected), writes.end()) << expected;
        ASSERT_EQ(FormScan->EN1->EntryCount(), 3);
        for (int page = 1; page <= 3; ++page) {
            EXPECT_EQ(FormScan->EN1->EntryFileName(page - 1), PageFile(page));
            // Only the file is reduced to the chosen colours: black and white is acquired as grey
            // (4103=2), and its page file is iv1g while the entry's bitmap is not.
            EXPECT_EQ(LoadPage(PageFile(page)).PixelFormat(), c.pageFormat) << page;
            EXPECT_NE(FormScan->EN1->EntryBitmap(page - 1)->PixelFormat(), iv1g)
                << "the thumbnail stays as acquired";
        }
        EXPECT_EQ(FormScan->Label3->text(), "3 Page PDF");
    }
}

TEST_F(WiaScanTest, APaperTextThatIsNoNumberReachesTheExceptionEventAndNothingIsScanned)
{
    StartWithWia();
    Form5->Edit2->setText("8,5");
    FormScan->SpeedButton1->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].text.find("8,5"), std::string::npos) << asked[0].text;
    // The text is refused before the device is asked for a page, not after a transfer that is then
    // thrown away.
    EXPECT_FALSE(Transferred());
    EXPECT_EQ(FormScan->EN1->EntryCount(), 0);
}

TEST_F(WiaScanTest, APageFileThatCannotBeWrittenIsReportedAndItsEntryRemoved)
{
    StartWithWia();
    FormScan->ComboBox1->setCurrentIndex(0);
    WorkFolder = Path("no such folder");
    FormScan->SpeedButton1->click();
    EXPECT_EQ(FormScan->EN1->EntryCount(), 0);
    EXPECT_EQ(FormScan->Label3->text(), "0 Page PDF");
    // Three pages are waiting in the feeder, so a transfer that went on would ask once for each.
    ASSERT_EQ(asked.size(), 1u) << "the transfer ends at the first failure";
    EXPECT_EQ(ReadRegistryValue("lasterror"), asked[0].text);
}

TEST_F(WiaScanTest, AnEntryWithoutImageGetsNoPageFileAndGoesUnlessItsImageArrives)
{
    // With a device found: without one, the second discovery tick tells the
    // user that no scanner is there.
    StartWithWia();
    for (const bool imageArrives : {false, true}) {
        SCOPED_TRACE(imageArrives);
        FormScan->EN1->ClearEntries();
        FormScan->EN1->AppendEntry();
        FormScan->IO1AfterAcquireBitmap(nullptr, 0);
        EXPECT_TRUE(FormScan->Timer3->Enabled());
        EXPECT_EQ(PageCounter, 0);
        // The image has to be there before WaitFor runs the event loop, because the entry is
        // judged when Timer3 fires.
        if (imageArrives)
            FormScan->EN1->SetEntryBitmap(0, TIVBitmap(4, 4, iv24RGB));
        ASSERT_TRUE(WaitFor([] { return !FormScan->Timer3->Enabled(); }));
        EXPECT_EQ(FormScan->EN1->EntryCount(), imageArrives ? 1 : 0);
    }
    EXPECT_TRUE(asked.empty());
}

// The device's own dialog stands in for the main window's lists.
class TAcceptingDialogs final : public TWiaDialogs {
public:
    int SelectDevice(WiaWindowHandle, const std::vector<WiaDeviceChoice>&) override { return 0; }
    // Both values are filled in even when the answer is no; the result alone decides whether the
    // scan goes ahead.
    bool AcquireSettings(WiaWindowHandle, const std::string&, LONG& dataType, LONG& dpi) override
    {
        dataType = WIA_DATA_GRAYSCALE;
        dpi = 50;
        return accept;
    }
    bool accept = true;
};

TEST_F(WiaScanTest, WithTheDevicesDialogNothingOfTheListsIsSent)
{
    TAcceptingDialogs dialogs;
    SetWiaDialogs(&dialogs);
    StartWithWia();
    FormScan->CheckBox2->setChecked(true);
    FormScan->SpeedButton1->click();
    const std::vector<std::string> writes = ItemWrites();
    EXPECT_TRUE(std::none_of(writes.begin(), writes.end(), [](const std::string& write) {
        return write.rfind("6151=", 0) == 0 || write.rfind("6147=", 0) == 0;
    }));
    EXPECT_EQ(FormScan->EN1->EntryCount(), 3);

    dialogs.accept = false;
    // The first scan's transfer lines would otherwise make Transferred true.
    VirtualWia::ClearLog();
    FormScan->SpeedButton1->click();
    EXPECT_FALSE(Transferred());
    EXPECT_EQ(FormScan->EN1->EntryCount(), 3);
    // The program holds a pointer to the local dialogs, so it must be taken back before they go
    // out of scope.
    SetWiaDialogs(nullptr);
}

} // namespace
