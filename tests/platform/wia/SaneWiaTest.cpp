// SANE's devices as a client of the service sees them, on SANE's test
// backend configured in a folder of the test's own; scanimage on the same
// configuration is the oracle for what the backend draws.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/platform/sane/SaneTesting.h"
#include "platform/wia/SaneWia.h"
#include "tests/platform/wia/WiaFixture.h"
#include "tests/Watchdog.h"

namespace {

// Reads count bytes at the given offset as a little-endian number, starting with the highest byte:
// 28 00 00 00 gives 40. An offset past the end throws instead of reading on. Four bytes are the
// most that the result can hold.
uint32_t LE(const std::vector<uint8_t>& bytes, size_t at, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes.at(at + size_t(i));
    return value;
}

// Runs a command and returns what it prints, error output included, since compare reports its
// count there. If the command cannot be started, the result is empty.
std::string Output(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char chunk[256];
        while (size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, got);
        pclose(pipe);
    }
    return output;
}

// The service's prefix followed by SANE's own name of the device, test:0, which scanimage is given
// in Differences.
constexpr const char* kTestId = "sane:test:0";

// The tests of one run share a configuration folder of their own and
// rewrite its files; every SANE worker reads them when it starts.
class SaneService : public WiaTest {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (std::filesystem::temp_directory_path() / "leafmint-sane-XXXXXX").string();
        // mkdtemp puts the real name into pattern, so folder is set only after it.
        ASSERT_TRUE(mkdtemp(pattern.data()));
        folder = pattern;
        // Processes started from here on inherit the variable, the SANE workers as well as
        // scanimage, so both work from the same configuration.
        setenv("SANE_CONFIG_DIR", pattern.c_str(), 1);
    }
    static void TearDownTestSuite() {
        std::filesystem::remove_all(folder);
        unsetenv("SANE_CONFIG_DIR");
    }
    void SetUp() override {
        WiaTest::SetUp();
        SaneWia::SetListed(true);
        // Each test starts from the plain configuration, whatever the one before it wrote.
        Configure("test", "");
    }
    void TearDown() override {
        // The device is let go before the base fixture takes down what it set up.
        Close();
        WiaTest::TearDown();
    }

    // Takes effect for the devices opened after it.
    void Configure(const std::string& backends, const std::string& testOptions) {
        // Both streams are temporaries and close at the end of their statement, so the files are
        // complete when the devices are listed again.
        std::ofstream(folder / "dll.conf") << backends << "\n";
        std::ofstream(folder / "test.conf") << "number_of_devices 1\nresolution 50\ngeometry_quant 0.0\n"
                                               "test-picture \"Color pattern\"\n"
                                            << testOptions;
        ListSaneAgain();
    }

    void Open(const std::string& id = kTestId) { OpenDevice(id, manager, root, image); }
    // Releases in the opposite order of opening: the item, its root, then the manager. Calling it
    // twice does no harm, since the references are empty by then.
    void Close() {
        image.Reset();
        root.Reset();
        manager.Reset();
    }

    struct TListed {
        std::string id;
        std::string name;
        LONG type;
        bool operator==(const TListed&) const = default;
    };
    // Enumerates through a manager of its own and leaves the members alone, so it can be called
    // with or without an open device.
    std::vector<TListed> Listed() {
        Ref<IWiaDevMgr> lister;
        EXPECT_EQ(WiaCreateInstance(CLSID_WiaDevMgr, CLSCTX_LOCAL_SERVER, IID_IWiaDevMgr, lister.Void()), S_OK);
        Ref<IEnumWIA_DEV_INFO> devices;
        EXPECT_EQ(lister->EnumDeviceInfo(WIA_DEVINFO_ENUM_LOCAL, &devices.p), S_OK);
        std::vector<TListed> listed;
        PROPSPEC specs[3];
        specs[0].propid = WIA_DIP_DEV_ID;
        specs[1].propid = WIA_DIP_DEV_NAME;
        specs[2].propid = WIA_DIP_DEV_TYPE;
        for (;;) {
            Ref<IWiaPropertyStorage> info;
            ULONG fetched = 0;
            // The enumerator returns something other than S_OK when no device is left, which is
            // the way out of the loop.
            if (devices->Next(1, &info.p, &fetched) != S_OK) break;
            PROPVARIANT values[3];
            EXPECT_EQ(info->ReadMultiple(3, specs, values), S_OK);
            // The strings are copied before the array is freed, because freeing it releases their
            // BSTRs.
            listed.push_back({Utf8FromBstr(values[0].bstrVal), Utf8FromBstr(values[1].bstrVal), values[2].lVal});
            FreePropVariantArray(3, values);
        }
        return listed;
    }

    HRESULT Write(IWiaItem* item, PROPID id, LONG value) { return WriteProperty(item, id, value); }
    // Returns the value as a LONG, so it serves numeric properties only.
    LONG Read(IWiaItem* item, PROPID id) {
        Ref<IWiaPropertyStorage> storage;
        EXPECT_EQ(item->QueryInterface(IID_IWiaPropertyStorage, storage.Void()), S_OK);
        PROPSPEC spec;
        spec.propid = id;
        PROPVARIANT value;
        EXPECT_EQ(storage->ReadMultiple(1, &spec, &value), S_OK);
        return value.lVal;
    }
    // Sets the scan window in pixels. The resolution is written first, because position and
    // extents are counted in its pixels.
    void Window(LONG dpi, LONG left, LONG top, LONG width, LONG height) {
        for (auto [id, value] : {std::pair{WIA_IPS_XRES, dpi}, {WIA_IPS_YRES, dpi}, {WIA_IPS_XPOS, left},
                                 {WIA_IPS_YPOS, top}, {WIA_IPS_XEXTENT, width}, {WIA_IPS_YEXTENT, height}})
            ASSERT_EQ(Write(image.p, id, value), S_OK) << id << "=" << value;
    }
    // Selects the feeder and the number of pages, 0 meaning all that are left. The multipage
    // medium is needed to get more than one page from a single transfer.
    void UseFeeder(LONG pages) {
        ASSERT_EQ(Write(root.p, WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER), S_OK);
        ASSERT_EQ(Write(root.p, WIA_DPS_PAGES, pages), S_OK);
        ASSERT_EQ(Write(image.p, WIA_IPA_TYMED, TYMED_MULTIPAGE_CALLBACK), S_OK);
    }

    // Runs one banded transfer on the image item and returns its result. What the callbacks
    // received stays in the recorder.
    HRESULT Scan(TBandRecorder& recorder) {
        Ref<IWiaDataTransfer> transfer;
        EXPECT_EQ(image->QueryInterface(IID_IWiaDataTransfer, transfer.Void()), S_OK);
        WIA_DATA_TRANSFER_INFO info;
        info.ulSize = sizeof info;
        // Beyond the worker's own deadlines, which end a hung backend first.
        Watchdog watchdog(std::chrono::seconds(120));
        return transfer->idtGetBandedData(&info, &recorder);
    }

    // Pixels that differ between the page and what scanimage scans with
    // the given options, as ImageMagick counts them.
    std::string Differences(const std::vector<uint8_t>& page, const std::string& options) {
        // A page arrives without the 14-byte file header of a BMP, so one is put in front of it
        // for ImageMagick.
        std::vector<uint8_t> file(14 + page.size());
        std::copy(page.begin(), page.end(), file.begin() + 14);
        file[0] = 'B';
        file[1] = 'M';
        const uint32_t size = uint32_t(file.size());
        // The field at offset 32 is the number of palette colours, 4 bytes each. Two colours put
        // the pixels at 14 + 40 + 8 = 62.
        const uint32_t pixels = 14 + 40 + LE(page, 32, 4) * 4;
        // Fills in the file size at offset 2 and the pixel offset at 10, low byte first.
        for (int i = 0; i < 4; ++i) {
            file[2 + size_t(i)] = uint8_t(size >> (8 * i));
            file[10 + size_t(i)] = uint8_t(pixels >> (8 * i));
        }
        const std::string ours = (folder / "page.bmp").string();
        const std::string oracle = (folder / "oracle.pnm").string();
        std::ofstream(ours, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        Watchdog watchdog(std::chrono::seconds(90));
        // The result of scanimage is checked here, so that a failed oracle is not mistaken for a
        // difference between pictures.
        EXPECT_EQ(RunScanimage("-d test:0 --format=pnm " + options + " > " + oracle + " 2>/dev/null"), 0);
        return Output("compare -metric AE " + ours + " " + oracle + " null:");
    }

    // Static, because the suite's set-up and tear-down run without a test object, and every test
    // of the suite uses the same folder.
    static inline std::filesystem::path folder;
    Ref<IWiaDevMgr> manager;
    Ref<IWiaItem> root;
    Ref<IWiaItem> image;
};

TEST_F(SaneService, TheTestDeviceIsListedAfterTheVirtualOneAndCanBeChosen) {
    const TVirtualWiaDevice virtualDevice;
    // The device type is kept in the high word of the property, hence the shift.
    const std::vector<TListed> expected = {{virtualDevice.Id, virtualDevice.Name, StiDeviceTypeScanner << 16},
                                           {kTestId, "Noname frontend-tester", StiDeviceTypeScanner << 16}};
    // Compares the entire list, so the order and the absence of further devices are checked as
    // well.
    EXPECT_EQ(Listed(), expected);

    // The answer that the test's dialogs give when the service asks for a device.
    dialogs.selectId = kTestId;
    Ref<IWiaDevMgr> chooser;
    ASSERT_EQ(WiaCreateInstance(CLSID_WiaDevMgr, CLSCTX_LOCAL_SERVER, IID_IWiaDevMgr, chooser.Void()), S_OK);
    BSTR chosen = nullptr;
    // WIA_SELECT_DEVICE_NODEFAULT asks for the dialog in any case, so the id really comes from the
    // choice.
    EXPECT_EQ(chooser->SelectDeviceDlgID(0, 0, WIA_SELECT_DEVICE_NODEFAULT, &chosen), S_OK);
    EXPECT_EQ(Utf8FromBstr(chosen), kTestId);
    // The returned string belongs to the caller.
    SysFreeString(chosen);
}

TEST_F(SaneService, WithoutSaneDevicesOnlyTheVirtualOneIsListed) {
    // An empty dll.conf names no backend, so SANE finds no devices.
    Configure("", "");
    const TVirtualWiaDevice virtualDevice;
    EXPECT_EQ(Listed(), (std::vector<TListed>{{virtualDevice.Id, virtualDevice.Name, StiDeviceTypeScanner << 16}}));
}

// 127 dpi is 5 pixels a millimetre, so the window is whole millimetres
// for scanimage: from (10, 5) mm, 8 by 6 mm.
TEST_F(SaneService, ScansAreTheBackendsPictureInTheWindowAsked) {
    struct Case {
        LONG dataType;
        const char* options;
        uint32_t bits;
    };
    const Case cases[] = {
        {WIA_DATA_COLOR, "--mode Color --depth 8", 24},
        {WIA_DATA_GRAYSCALE, "--mode Gray --depth 8", 8},
        {WIA_DATA_THRESHOLD, "--mode Gray --depth 1", 1},
    };
    // Taken before the first device is opened and compared after the last is closed: a reference
    // that a scan fails to drop would keep an object alive.
    const int objectsBefore = VirtualWia::LiveObjects();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        Open();
        ASSERT_EQ(Write(image.p, WIA_IPA_DATATYPE, c.dataType), S_OK);
        // At 5 pixels a millimetre, 50 and 25 are 10 and 5 mm, 40 by 30 are 8 by 6 mm. These are
        // the numbers given to scanimage below.
        Window(127, 50, 25, 40, 30);
        TBandRecorder recorder;
        ASSERT_EQ(Scan(recorder), S_OK);
        EXPECT_EQ(recorder.sequence, "SHDNT");  // how far the device is, then the page
        ASSERT_EQ(recorder.pages.size(), 1u);
        const std::vector<uint8_t>& page = recorder.pages[0];
        // Offsets in the bitmap header: 4 is the width, 8 the height, 14 the bits a pixel, 24 the
        // horizontal resolution.
        EXPECT_EQ(LE(page, 4, 4), 40u);
        EXPECT_EQ(LE(page, 8, 4), 30u);
        EXPECT_EQ(LE(page, 14, 2), c.bits);
        EXPECT_EQ(LE(page, 24, 4), 5000u);  // pixels a metre at 127 dpi
        EXPECT_EQ(Differences(page, std::string(c.options) + " --resolution 127 -l 10 -t 5 -x 8 -y 6"), "0");
        Close();
    }
    EXPECT_EQ(VirtualWia::LiveObjects(), objectsBefore);
}

TEST_F(SaneService, WindowInPixelsKeepsItsSizeOrStopsAtTheScannersEdge) {
    struct Case {
        LONG dpi, left, width;
        uint32_t scannedWidth;
    };
    // At 127 dpi, 950 pixels are 190 mm, which leaves 10 mm or 50 pixels of the 100 asked for. At
    // 25 dpi the full 200 mm are 196.85 pixels, cut to 196.
    const Case cases[] = {
        {100, 0, 31, 31},    // 7.874 mm: rounded down, the backend would scan 30 pixels
        {127, 950, 100, 50}, // from 190 mm of a 200 mm wide area
        {25, 0, 2000000000, 196},  // far past the area, and past SANE's numbers in millimetres
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        Open();
        Window(c.dpi, c.left, 0, c.width, 31);
        TBandRecorder recorder;
        ASSERT_EQ(Scan(recorder), S_OK);
        ASSERT_EQ(recorder.pages.size(), 1u);
        EXPECT_EQ(LE(recorder.pages[0], 4, 4), c.scannedWidth);
        // The height is well inside the area in each case, so shortening the width must not touch
        // it.
        EXPECT_EQ(LE(recorder.pages[0], 8, 4), 31u);
    }
}

TEST_F(SaneService, FeederGivesThePagesAskedThenTheRest) {
    Open();
    Window(50, 0, 0, 20, 20);
    UseFeeder(3);
    TBandRecorder three;
    ASSERT_EQ(Scan(three), S_OK);
    // H comes once for the transfer, SDN with each page and T at the very end.
    EXPECT_EQ(three.sequence, "SHDNSDNSDNT");

    // 0 asks for all remaining sheets. Three of the ten are gone, so seven follow.
    ASSERT_EQ(Write(root.p, WIA_DPS_PAGES, 0), S_OK);
    TBandRecorder rest;
    ASSERT_EQ(Scan(rest), S_OK);
    EXPECT_EQ(rest.pages.size(), 7u);  // the backend's feeder holds ten sheets
    EXPECT_EQ(rest.sequence.back(), 'T');

    // The backend reloads its feeder once it reported it empty; a medium
    // of one page takes one sheet.
    ASSERT_EQ(Write(image.p, WIA_IPA_TYMED, TYMED_CALLBACK), S_OK);
    TBandRecorder single;
    ASSERT_EQ(Scan(single), S_OK);
    EXPECT_EQ(single.sequence, "SHDNT");
}

// A frame whose lines are too short for the pixels they announce is
// refused before a row of it is taken.
TEST_F(SaneService, ALineTooShortForItsPixelsFailsThePage) {
    SaneFaultScope faults;
    // Set before the device is opened, so that it is in place from the worker's first call.
    faults.Set("ppl:parameters:4000");
    Open();
    Window(50, 0, 0, 20, 20);
    TBandRecorder recorder;
    EXPECT_EQ(Scan(recorder), E_FAIL);
    EXPECT_TRUE(recorder.pages.empty());
    // The worker itself neither hung nor died, so the user gets no message about it; only the scan
    // fails.
    EXPECT_TRUE(faults.messages.empty());
}

TEST_F(SaneService, CancelledScanEndsAndTheNextOneStarts) {
    Open();
    Window(50, 0, 0, 20, 20);
    UseFeeder(0);
    TBandRecorder cancelled;
    cancelled.cancelAfterPages = 1;
    // S_FALSE distinguishes a client's cancel from success and from an error. The transfer still
    // ends with T after the page it had begun.
    EXPECT_EQ(Scan(cancelled), S_FALSE);
    EXPECT_EQ(cancelled.sequence, "SHDNT");
    TBandRecorder next;
    // Feeder and medium are still selected from before, and only the page count changes. The
    // cancelled scan must not leave the device busy.
    ASSERT_EQ(Write(root.p, WIA_DPS_PAGES, 2), S_OK);
    EXPECT_EQ(Scan(next), S_OK);
    EXPECT_EQ(next.sequence, "SHDNSDNT");
}

TEST_F(SaneService, BackendFailuresGiveTheVirtualDevicesCodesAndNoPage) {
    const std::pair<const char*, HRESULT> cases[] = {
        {"SANE_STATUS_JAMMED", WIA_ERROR_PAPER_JAM},
        {"SANE_STATUS_NO_DOCS", WIA_ERROR_PAPER_EMPTY},
        {"SANE_STATUS_IO_ERROR", WIA_ERROR_OFFLINE},
    };
    for (const auto& [status, expected] : cases) {
        SCOPED_TRACE(status);
        // A new configuration reaches only devices opened after it, so the one from the previous
        // round is closed first.
        Close();
        Configure("test", std::string("read-status-code \"") + status + "\"\n");
        Open();
        TBandRecorder recorder;
        EXPECT_EQ(Scan(recorder), expected);
        // The failure comes before the first callback, so the client never sees a page begin.
        EXPECT_EQ(recorder.sequence, "");
    }
}

// libsane and its backends run in the worker only: after a listing and a
// scan the program's process has loaded none of them.
TEST_F(SaneService, SaneNeverLoadsIntoTheProgram) {
    Open();
    Window(50, 0, 0, 20, 20);
    TBandRecorder recorder;
    EXPECT_EQ(Scan(recorder), S_OK);
    // The virtual device and the test device. This proves that SANE really was asked before the
    // process is examined.
    EXPECT_EQ(Listed().size(), 2u);
    // On Linux this file lists the libraries mapped into the running process.
    std::ifstream maps("/proc/self/maps");
    const std::string mapped{std::istreambuf_iterator<char>(maps), {}};
    EXPECT_EQ(mapped.find("libsane"), std::string::npos);
}

TEST_F(SaneService, WritesTheScannerCannotHonourAreRejected) {
    Open();
    struct Case {
        bool onRoot;
        PROPID id;
        LONG value;
        bool accepted;
    };
    // Accepted values stand beside refused ones, so rejecting everything would fail too. 1200 dpi
    // is taken and 1201 is not; a width of 0 would be an empty window.
    const Case cases[] = {
        {true, WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER, true},
        {true, WIA_DPS_DOCUMENT_HANDLING_SELECT, 7, false},
        {false, WIA_IPS_XRES, 1200, true},
        {false, WIA_IPS_XRES, 1201, false},
        {false, WIA_IPA_DATATYPE, WIA_DATA_THRESHOLD, true},
        {false, WIA_IPA_DATATYPE, 1, false},
        {false, WIA_IPS_XEXTENT, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Write(c.onRoot ? root.p : image.p, c.id, c.value) == S_OK, c.accepted) << c.id << "=" << c.value;
}

TEST_F(SaneService, DeviceDialogChangesTheResolutionNotTheArea) {
    Open();
    // 100 by 60 pixels at 50 dpi are 2 by 1.2 inches. The same area at 100 dpi is 200 by 120
    // pixels.
    Window(50, 0, 0, 100, 60);
    dialogs.answerDpi = 100;
    LONG count = 0;
    IWiaItem** items = nullptr;
    ASSERT_EQ(root->DeviceDlg(0, WIA_DEVICE_DIALOG_SINGLE_IMAGE, 0, &count, &items), S_OK);
    ASSERT_EQ(count, 1);
    Ref<IWiaItem> chosen;
    // Takes over the reference that the dialog returned, so it is not counted again. The array
    // around it is separate memory and is freed by itself.
    chosen.p = items[0];
    CoTaskMemFree(items);
    EXPECT_EQ(Read(chosen.p, WIA_IPS_XRES), 100);
    EXPECT_EQ(Read(chosen.p, WIA_IPS_XEXTENT), 200);
    EXPECT_EQ(Read(chosen.p, WIA_IPS_YEXTENT), 120);
    TBandRecorder recorder;
    // Scan works on the image item opened earlier, not on the chosen one, so this also shows that
    // the dialog's change reaches both.
    ASSERT_EQ(Scan(recorder), S_OK);
    EXPECT_EQ(LE(recorder.pages.at(0), 4, 4), 200u);
    EXPECT_EQ(LE(recorder.pages.at(0), 8, 4), 120u);
}

// A device that does not know its page length (lines -1, here a hand
// scanner) gives pages of the height it delivers, also on the dialog road,
// where the client writes no extents: scanimage reads the same page.
TEST_F(SaneService, PagesOfUnknownLengthTakeTheHeightTheDeviceDelivers) {
    Configure("test", "hand-scanner true\n");
    Open();
    dialogs.answerDpi = 50;
    LONG count = 0;
    IWiaItem** items = nullptr;
    ASSERT_EQ(root->DeviceDlg(0, WIA_DEVICE_DIALOG_SINGLE_IMAGE, 0, &count, &items), S_OK);
    ASSERT_EQ(count, 1);
    // Only the settings made by the dialog matter here. The returned item is released and its
    // array freed, and the scan runs on the item already open.
    items[0]->Release();
    CoTaskMemFree(items);
    TBandRecorder recorder;
    ASSERT_EQ(Scan(recorder), S_OK);
    ASSERT_EQ(recorder.pages.size(), 1u);
    EXPECT_EQ(LE(recorder.pages[0], 4, 4), 216u);
    EXPECT_EQ(LE(recorder.pages[0], 8, 4), 334u);
    // scanimage gets no window either, so both sides scan the device's default area.
    EXPECT_EQ(Differences(recorder.pages[0], "--mode Gray --resolution 50"), "0");
}

// One fault in the worker and what must follow from it: the stage at which the client notices, how
// many pages it keeps, and the message that the user sees.
struct TFaultCase {
    const char* fault;  // the worker's fault switch
    // AtOpen fails creating the device, AtScan fails the transfer, and AtRelease shows up only
    // when the device is closed, after a scan that succeeded.
    enum { AtOpen, AtScan, AtRelease } where;
    size_t pagesKept;
    const char* message;
};

// googletest finds this by argument lookup and prints the fault's name instead of the raw bytes of
// the structure.
void PrintTo(const TFaultCase& fault, std::ostream* out) { *out << fault.fault; }

class SaneServiceFault : public SaneService, public ::testing::WithParamInterface<TFaultCase> {
protected:
    void TearDown() override {
        // The switch is cleared first, so that closing the device in the base fixture is not done
        // with a fault still set.
        faults.Clear();
        SaneService::TearDown();
    }

    // Does the first steps of Open, but hands back the result of CreateDevice, because here a
    // failure is the expected outcome.
    HRESULT Create() {
        manager.Reset();
        EXPECT_EQ(WiaCreateInstance(CLSID_WiaDevMgr, CLSCTX_LOCAL_SERVER, IID_IWiaDevMgr, manager.Void()), S_OK);
        BSTR name = BstrFromUtf8(kTestId);
        const HRESULT created = manager->CreateDevice(name, &root.p);
        SysFreeString(name);
        return created;
    }

    // The whole feeder, ten sheets, in small pages.
    HRESULT ScanFeeder(TBandRecorder& recorder) {
        Window(50, 0, 0, 20, 20);
        UseFeeder(0);
        return Scan(recorder);
    }

    SaneFaultScope faults;
};

// A worker that hangs or crashes in any call fails what it was in with the
// message, the pages sent before stay with the client, and the next scan
// runs in a fresh worker.
TEST_P(SaneServiceFault, FailsWithTheMessageKeepsThePagesAndTheNextScanWorks) {
    const TFaultCase& fault = GetParam();
    faults.Set(fault.fault);
    if (fault.where == TFaultCase::AtOpen) {
        EXPECT_EQ(Create(), WIA_ERROR_OFFLINE);
        // A failed open must not leave a half-made item with the client.
        EXPECT_EQ(root.p, nullptr);
    } else {
        Open();
        TBandRecorder recorder;
        EXPECT_EQ(ScanFeeder(recorder), fault.where == TFaultCase::AtScan ? WIA_ERROR_OFFLINE : S_OK);
        EXPECT_EQ(recorder.pages.size(), fault.pagesKept);
        // The message is due during the close, so the device has to be closed before the messages
        // are compared.
        if (fault.where == TFaultCase::AtRelease) Close();
    }
    // Exactly one message: a fault must be neither reported twice nor passed over.
    EXPECT_EQ(faults.messages, std::vector<std::string>{fault.message});

    faults.Clear();
    faults.messages.clear();
    if (fault.where == TFaultCase::AtOpen)  // the device rests a while
        std::this_thread::sleep_for(std::chrono::milliseconds(SaneFaultScope::kRestMs + 100));
    // After a failed scan the item is still open and is used again, which shows that it gets a new
    // worker by itself. In the other two cases there is no item, so the device is opened anew.
    if (!image.p) Open();
    TBandRecorder next;
    EXPECT_EQ(ScanFeeder(next), S_OK);
    EXPECT_EQ(next.pages.size(), 10u);
    // Closed before the messages are checked, so that trouble while releasing the second worker
    // would be caught as well.
    Close();
    EXPECT_TRUE(faults.messages.empty());
}

constexpr const char* kHung = kSaneHung;
constexpr const char* kDied = kSaneDied;

// A number at the end of a fault says how far the batch gets first: crash:start:3 leaves two pages
// with the client, the faults ending in read:2 leave one. The cancel faults strike when all ten
// sheets are already delivered, so the scan fails but every page is kept. Each test instance is
// named after its fault.
INSTANTIATE_TEST_SUITE_P(
    Calls, SaneServiceFault,
    ::testing::Values(TFaultCase{"hang:open", TFaultCase::AtOpen, 0, kHung},
                      TFaultCase{"crash:open", TFaultCase::AtOpen, 0, kDied},
                      TFaultCase{"hang:get", TFaultCase::AtOpen, 0, kHung},
                      TFaultCase{"hang:set", TFaultCase::AtScan, 0, kHung},
                      TFaultCase{"crash:set", TFaultCase::AtScan, 0, kDied},
                      TFaultCase{"hang:start", TFaultCase::AtScan, 0, kHung},
                      TFaultCase{"crash:start:3", TFaultCase::AtScan, 2, kDied},
                      TFaultCase{"hang:read:2", TFaultCase::AtScan, 1, kHung},
                      TFaultCase{"crash:read:2", TFaultCase::AtScan, 1, kDied},
                      TFaultCase{"hang:cancel", TFaultCase::AtScan, 10, kHung},
                      TFaultCase{"crash:cancel", TFaultCase::AtScan, 10, kDied},
                      TFaultCase{"hang:close", TFaultCase::AtRelease, 10, kHung},
                      TFaultCase{"crash:close", TFaultCase::AtRelease, 10, kDied},
                      TFaultCase{"hang:exit", TFaultCase::AtRelease, 10, kHung},
                      TFaultCase{"crash:exit", TFaultCase::AtRelease, 10, kDied},
                      TFaultCase{"orphan:read:2", TFaultCase::AtScan, 1, kDied},
                      TFaultCase{"endless:read", TFaultCase::AtScan, 0, kDied},
                      TFaultCase{"overlong:read", TFaultCase::AtScan, 0, kDied}),
    [](const ::testing::TestParamInfo<TFaultCase>& info) { return SaneFaultName(info.param.fault); });

}  // namespace
