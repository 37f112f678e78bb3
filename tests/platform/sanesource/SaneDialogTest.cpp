// The SANE source's own dialog, driven as a user would, through both of the
// program's TWAIN engines: the control library's client (the source's
// dialog, all pages in one batch) and the outside control (the dialog,
// disabled after the scan). Pages are compared with what scanimage reads
// with the same settings; the choices are read back by a fresh source from
// the test's own registry.
#include "tests/platform/sanesource/SaneSourceFixture.h"
#include "tests/platform/twaindsm/ScannerDialog.h"

#include "platform/outertwain/OuterTwainScanner.h"
#include "platform/registry/Registry.h"
#include "platform/vcl/Streams.h"
#include "platform/win/MessageBoxes.h"
#include "platform/win/MessageWindows.h"
#include "scancontrol/bmpimage.h"
#include "scancontrol/slTwain.h"

#include <QTimer>

#include <functional>
#include <iterator>

namespace {

constexpr const char* kDialog = "SaneSourceDialog";
constexpr size_t kBmpFileHeader = 14;

using DialogAction = std::function<void(QWidget& dialog)>;

RgbImage DecodeBmp(const std::vector<uint8_t>& file) {
    if (file.size() <= kBmpFileHeader) return {};
    return DecodeDib(std::vector<uint8_t>(file.begin() + kBmpFileHeader, file.end()));
}

// The control library's client as engine "halv" drives it; the dialog
// is gone when the acquisition ends.
std::vector<RgbImage> AcquireWithClient(const DialogAction& inDialog) {
    TslTwain client;
    client.UseInterface = true;
    client.MultiImage = true;
    client.KeepImages = true;
    client.SetCurrentDevice(0);
    client.Acquire();  // returns with the dialog up
    QWidget* dialog = ShownScannerDialog(kDialog);
    if (!dialog) {
        ADD_FAILURE() << "the source shows no dialog";
        return {};
    }
    inDialog(*dialog);
    while (!client.Finished) WaitForMessages();
    EXPECT_EQ(ShownScannerDialog(kDialog), nullptr);
    std::vector<RgbImage> pages;
    for (int i = 0; i < client.ImageCount; ++i) {
        client.SetSelectedImage(i);
        TMemoryStream stream;
        client.SelectedBitmap()->SaveToStream(stream);
        pages.push_back(DecodeBmp(std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size())));
    }
    return pages;
}

// The outside control as engine "vs" drives it: its scan runs its own
// wait and leaves the source open, with the dialog gone.
std::vector<RgbImage> AcquireWithOuterControl(const DialogAction& inDialog) {
    OuterTwainScanner scanner([](int) {});
    scanner.showUI = true;
    scanner.disableAfterAcquire = true;
    scanner.maxImages = 0;
    bool acted = false;
    WhenScannerDialogShows(
        [&](QWidget& dialog) {
            acted = true;
            inDialog(dialog);
        },
        kDialog);
    scanner.StartAcquire();
    EXPECT_TRUE(acted) << "the source shows no dialog";
    EXPECT_EQ(ShownScannerDialog(kDialog), nullptr) << "the source stays open, its dialog goes";
    std::vector<RgbImage> pages;
    const std::string file =
        std::filesystem::temp_directory_path() / ("sanedialog-" + std::to_string(getpid()) + ".bmp");
    for (size_t i = 0; i < scanner.ImageCount(); ++i) {
        scanner.WriteImage(static_cast<int>(i), file);
        std::ifstream in(file, std::ios::binary);
        pages.push_back(DecodeBmp(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})));
    }
    std::filesystem::remove(file);
    scanner.CloseSource();
    return pages;
}

struct Engine {
    const char* name;
    std::vector<RgbImage> (*acquire)(const DialogAction& inDialog);
};

constexpr Engine kEngines[] = {{"halv", AcquireWithClient}, {"vs", AcquireWithOuterControl}};

void PrintTo(const Engine& engine, std::ostream* out) { *out << engine.name; }

class SaneDialogTest : public ::testing::Test {
protected:
    SaneDialogTest() {
        // The device's own values: grey at 75 dpi.
        folder.SetBackend("test-picture \"Color pattern\"\nresolution 75.0\n");
    }
    ~SaneDialogTest() override { SetMessagePrompter(prompter_); }

    // scanimage, the oracle, may take three tries of 20 s.
    Watchdog watchdog{std::chrono::seconds(180)};
    SaneSourceFolder folder;
    int argc = 1;
    char name[5] = "test";
    char* argv[1] = {name};
    QApplication application{argc, argv};
    // The test backend now and then hangs in its cancel at a batch's end:
    // the source tells the user, and a box nobody answers would hang the
    // test. The pages are what the tests look at.
    std::vector<std::string> messages;
    MessagePrompter prompter_ = SetMessagePrompter([this](const MessageBoxRequest& request) {
        messages.push_back(request.text);
        return IDOK;
    });
};

struct ScanCase {
    const char* name;
    const char* mode;
    int dpi;
    const char* paper;
    const char* scanimage;  // the same scan for scanimage
};

void PrintTo(const ScanCase& scan, std::ostream* out) { *out << scan.name; }

class SaneDialogScan : public SaneDialogTest, public ::testing::WithParamInterface<std::tuple<Engine, ScanCase>> {};

// Scan takes what the dialog shows.
TEST_P(SaneDialogScan, GivesThePageScanimageGivesWithTheSameSettings) {
    const auto& [engine, scan] = GetParam();
    const std::vector<RgbImage> pages = engine.acquire([&](QWidget& dialog) {
        ChooseInDialog(dialog, "Mode", scan.mode);
        SetResolutionInDialog(dialog, scan.dpi);
        ChooseInDialog(dialog, "Paper", scan.paper);
        ClickInDialog(dialog, "Scan");
    });
    ASSERT_EQ(pages.size(), 1u);
    const RgbImage expected = folder.ScanImage(scan.scanimage);
    EXPECT_EQ(pages[0].width, expected.width);
    EXPECT_EQ(pages[0].height, expected.height);
    EXPECT_TRUE(pages[0].pixels == expected.pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Engines, SaneDialogScan,
    ::testing::Combine(::testing::ValuesIn(kEngines),
                       ::testing::Values(ScanCase{"ColourWholeArea", "Color", 30, "Whole Area",
                                                  "--mode Color --depth 8 --test-picture 'Color pattern' "
                                                  "--resolution 30 -x 200 -y 200"},
                                         ScanCase{"LineartA6", "Black & White", 40, "A6",
                                                  "--mode Gray --depth 1 --test-picture 'Color pattern' "
                                                  "--resolution 40 -x 105 -y 148"})),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

struct CancelCase {
    const char* name;
    void (*cancel)(QWidget& dialog);
};

void PrintTo(const CancelCase& cancel, std::ostream* out) { *out << cancel.name; }

class SaneDialogCancel : public SaneDialogTest, public ::testing::WithParamInterface<std::tuple<Engine, CancelCase>> {};

// Cancel, or closing the dialog, ends the acquisition without a page.
TEST_P(SaneDialogCancel, ScansNothingAndEndsTheAcquisition) {
    const auto& [engine, cancel] = GetParam();
    const std::vector<RgbImage> pages = engine.acquire(cancel.cancel);
    EXPECT_TRUE(pages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Engines, SaneDialogCancel,
    ::testing::Combine(::testing::ValuesIn(kEngines),
                       ::testing::Values(CancelCase{"Cancel", [](QWidget& dialog) { ClickInDialog(dialog, "Cancel"); }},
                                         CancelCase{"Closed", [](QWidget& dialog) { dialog.close(); }})),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

// Cancel clicked while the first sheet starts, which takes its time: the
// source takes it once the start is over, and no page comes.
TEST_F(SaneDialogTest, CancelWhileTheSheetStartsEndsTheAcquisition) {
    SaneFaultScope faults;
    faults.Set("delay:start:1000");
    const std::vector<RgbImage> pages = AcquireWithClient([](QWidget& dialog) {
        QTimer::singleShot(200, [] { ClickInDialog(*ShownScannerDialog(kDialog), "Cancel"); });
        ClickInDialog(dialog, "Scan");
    });
    EXPECT_TRUE(pages.empty());
}

// A client that keeps the source enabled scans batch after batch from the
// dialog until the user cancels.
TEST_F(SaneDialogTest, KeptOpenItScansBatchAfterBatchUntilCancelled) {
    TslTwain client;
    std::string events;
    client.OnAcquire = [&](TslTwain*) { events += 'A'; };
    client.OnFinish = [&](TslTwain*) { events += 'F'; };
    client.OnCancel = [&](TslTwain*) { events += 'C'; };
    client.UseInterface = client.MultiImage = client.KeepImages = client.KeepInterfaceOpen = true;
    client.SetCurrentDevice(0);
    client.Acquire();
    for (int batch = 1; batch <= 2; ++batch) {
        QWidget* dialog = ShownScannerDialog(kDialog);
        ASSERT_NE(dialog, nullptr) << "batch " << batch;
        ClickInDialog(*dialog, "Scan");
        while (client.ImageCount < batch) WaitForMessages();
    }
    ClickInDialog(*ShownScannerDialog(kDialog), "Cancel");
    while (!client.Finished) WaitForMessages();
    EXPECT_EQ(events, "AAFC");
    EXPECT_EQ(client.ImageCount, 2);
    EXPECT_EQ(ShownScannerDialog(kDialog), nullptr);
}

// The dialog first shows the device's own values; what the user scanned
// with is there when the device is opened again, from the registry.
TEST_F(SaneDialogTest, ChoicesAreThereAtTheNextOpen) {
    const std::vector<RgbImage> pages = AcquireWithClient([&](QWidget& dialog) {
        ExpectDialogShows(dialog, "Greyscale", 75, "Flatbed", "Whole Area");
        ChooseInDialog(dialog, "Mode", "Color");
        SetResolutionInDialog(dialog, 20);
        ChooseInDialog(dialog, "Source", "Document Feeder");
        ChooseInDialog(dialog, "Paper", "A6");
        ClickInDialog(dialog, "Scan");
    });
    EXPECT_EQ(pages.size(), 10u) << "the test backend's feeder holds ten sheets";

    AcquireWithClient([&](QWidget& dialog) {
        ExpectDialogShows(dialog, "Color", 20, "Document Feeder", "A6");
        ClickInDialog(dialog, "Cancel");
    });
    TRegistry registry;
    EXPECT_TRUE(registry.KeyExists("\\Software\\Leafmint\\SANE Source\\test:0"));

    std::filesystem::remove_all(folder.Root() / "registry");
    AcquireWithClient([&](QWidget& dialog) {
        ExpectDialogShows(dialog, "Greyscale", 75, "Flatbed", "Whole Area");
        ClickInDialog(dialog, "Cancel");
    });
}

}  // namespace
