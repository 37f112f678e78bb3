// The virtual service as a client sees it through the interfaces.
#include <string>

#include "tests/platform/wia/WiaFixture.h"

namespace {

// Each test scripts the virtual devices first and then calls Open, so that the root and image
// items belong to the device just scripted. The three references live in the fixture and are
// released at its end, or earlier when Open is called again.
class VirtualService : public WiaTest {
protected:
    // The lookup uses the Id of a default-constructed device, so a scripted device must keep that
    // Id to be found here.
    void Open() { OpenDevice(TVirtualWiaDevice{}.Id, manager, root, image); }
    HRESULT Write(IWiaItem* item, PROPID id, LONG value) { return WriteProperty(item, id, value); }
    // Runs one banded transfer on the image item and returns its messages as letters, from a new
    // recorder each time. The checks are EXPECT because a fatal ASSERT can't be used in a function
    // that returns a value.
    std::string Transfer() {
        Ref<IWiaDataTransfer> transfer;
        EXPECT_EQ(image->QueryInterface(IID_IWiaDataTransfer, transfer.Void()), S_OK);
        WIA_DATA_TRANSFER_INFO info;
        info.ulSize = sizeof info;
        TBandRecorder recorder;
        EXPECT_EQ(transfer->idtGetBandedData(&info, &recorder), S_OK);
        return recorder.sequence;
    }

    Ref<IWiaDevMgr> manager;
    Ref<IWiaItem> root;
    Ref<IWiaItem> image;
};

TEST_F(VirtualService, NewPageMessagesWhereTheScriptPutsThem) {
    struct Case {
        TVirtualNewPage placement;
        bool status;
        const char* expected;
    };
    // A page of 360 bytes comes in bands of 200 and 160, hence DD for each page. After puts N
    // behind both pages, even the last; Between puts a single N between them; Before puts N ahead
    // of each page's data. With status on, S stands between the two bands of a page: DSD.
    const Case cases[] = {
        {TVirtualNewPage::After, false, "HDDNDDNT"},
        {TVirtualNewPage::Between, false, "HDDNDDT"},
        {TVirtualNewPage::Before, false, "HNDDNDDT"},
        {TVirtualNewPage::After, true, "HDSDNDSDNT"},
    };
    for (const Case& c : cases) {
        TVirtualWiaDevice device;
        device.XExtent = 10;
        device.YExtent = 10;
        device.DataType = WIA_DATA_COLOR;
        device.BandSizes = {200};  // 40 + 10 * 32 bytes: two bands
        device.NewPage = c.placement;
        device.StatusBetweenBands = c.status;
        VirtualWia::SetDevices({device});
        // Open drops the references held from the previous case before it looks up the new device.
        Open();
        ASSERT_EQ(Write(root.p, WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER), S_OK);
        ASSERT_EQ(Write(root.p, WIA_DPS_PAGES, 2), S_OK);
        ASSERT_EQ(Write(image.p, WIA_IPA_TYMED, TYMED_MULTIPAGE_CALLBACK), S_OK);
        EXPECT_EQ(Transfer(), c.expected);
        // The scan takes the two pages asked for and leaves one sheet in the feeder.
        EXPECT_EQ(VirtualWia::FeederPagesLeft(0), 1);
    }
}

TEST_F(VirtualService, PropertyWritesAreCheckedAndLogged) {
    TVirtualWiaDevice flatbedOnly;
    flatbedOnly.HasFeeder = false;
    flatbedOnly.AcceptsMultipage = false;
    VirtualWia::SetDevices({flatbedOnly});
    Open();
    struct Case {
        bool onRoot;
        PROPID id;
        LONG value;
        bool accepted;
    };
    // The device has no feeder and no multipage support, so those two values are refused. The
    // resolution is refused on the root but accepted on the image item. The order matters: 5000
    // comes after the accepted 300, so the check after the loop can show that a refused write
    // leaves the old value alone.
    const Case cases[] = {
        {true, WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER, false},
        {true, WIA_DPS_DOCUMENT_HANDLING_SELECT, FLATBED, true},
        {true, WIA_IPS_XRES, 300, false},
        {false, WIA_IPS_XRES, 300, true},
        {false, WIA_IPS_XRES, 5000, false},
        {false, WIA_IPA_DATATYPE, 1, false},
        {false, WIA_IPA_DATATYPE, WIA_DATA_GRAYSCALE, true},
        {false, WIA_IPA_TYMED, TYMED_MULTIPAGE_CALLBACK, false},
        {false, WIA_IPA_TYMED, TYMED_CALLBACK, true},
    };
    for (const Case& c : cases) {
        const HRESULT result = Write(c.onRoot ? root.p : image.p, c.id, c.value);
        EXPECT_EQ(result == S_OK, c.accepted) << c.id << "=" << c.value;
        // A refused write is logged too, and the line must be the newest one, so nothing may touch
        // the service between the write and this check.
        EXPECT_EQ(VirtualWia::Log().back(), std::string("write ") + (c.onRoot ? "Root " : "Root\\Scan ") +
                                                std::to_string(c.id) + "=" + std::to_string(c.value) +
                                                (c.accepted ? " ok" : " rejected"));
    }
    EXPECT_EQ(VirtualWia::Property(0, "Root\\Scan", WIA_IPS_XRES), 300);
    EXPECT_EQ(VirtualWia::Property(0, "Root\\Scan", WIA_IPA_DATATYPE), WIA_DATA_GRAYSCALE);
}

TEST_F(VirtualService, EmptyFeederFailsBeforeAnyMessage) {
    TVirtualWiaDevice empty;
    empty.FeederPages = 0;
    VirtualWia::SetDevices({empty});
    Open();
    ASSERT_EQ(Write(root.p, WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER), S_OK);
    Ref<IWiaDataTransfer> transfer;
    // The transfer is spelled out here because Transfer() expects S_OK, while this one must fail
    // with no header sent.
    ASSERT_EQ(image->QueryInterface(IID_IWiaDataTransfer, transfer.Void()), S_OK);
    WIA_DATA_TRANSFER_INFO info;
    info.ulSize = sizeof info;
    TBandRecorder recorder;
    EXPECT_EQ(transfer->idtGetBandedData(&info, &recorder), WIA_ERROR_PAPER_EMPTY);
    EXPECT_EQ(recorder.sequence, "");
}

TEST_F(VirtualService, ReloadedFeederServesEveryScan) {
    TVirtualWiaDevice reloaded;
    reloaded.FeederPages = 2;
    reloaded.ReloadFeeder = true;
    VirtualWia::SetDevices({reloaded});
    Open();
    ASSERT_EQ(Write(root.p, WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER), S_OK);
    // Zero pages means scan until the feeder is empty: two sheets give DN twice. The second
    // transfer gives the same letters only because the feeder is filled again after the first.
    ASSERT_EQ(Write(root.p, WIA_DPS_PAGES, 0), S_OK);
    ASSERT_EQ(Write(image.p, WIA_IPA_TYMED, TYMED_MULTIPAGE_CALLBACK), S_OK);
    EXPECT_EQ(Transfer(), "HDNDNT");
    EXPECT_EQ(Transfer(), "HDNDNT");
}

TEST_F(VirtualService, EveryObjectGoesWithItsLastReference) {
    // The count is taken before Open and compared at the end, so the test doesn't depend on how
    // many objects were alive at the start. Transfer releases its own interface on return, which
    // leaves just the three fixture references to reset.
    const int before = VirtualWia::LiveObjects();
    Open();
    Transfer();
    manager.Reset();
    root.Reset();
    image.Reset();
    EXPECT_EQ(VirtualWia::LiveObjects(), before);
}

}  // namespace
