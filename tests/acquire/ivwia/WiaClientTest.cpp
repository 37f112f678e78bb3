// The client's device list, item tree, dialogs, property writes and events.
#include <QApplication>
#include <QWidget>

#include "acquire/ivwia.h"
#include "tests/platform/wia/WiaFixture.h"

namespace {

using WiaClient = WiaTest;

// Builds the Id from the name in braces, one backslash and four zeros, so "scanner" gives
// {scanner}\0000. ListsDevicesWithTheirKind builds the same text to compare with DevID, so the two
// must change together.
TVirtualWiaDevice Kind(const std::string& name, LONG kind) {
    TVirtualWiaDevice device;
    device.Name = name;
    device.Id = "{" + name + "}\\0000";
    device.Kind = kind;
    return device;
}

TEST_F(WiaClient, ListsDevicesWithTheirKind) {
    TVirtualWiaDevice unreadable = Device("unreadable");
    unreadable.FailInfoRead = true;
    // The unreadable device stands in the middle on purpose: five devices give a count of 4, and
    // "video" is expected at index 2, so a device that is left out must not leave a gap in the
    // indexes.
    VirtualWia::SetDevices({Kind("scanner", 1), Kind("camera", 2), unreadable, Kind("video", 3), Kind("other", 4)});
    TIVWia wia(nullptr);
    ASSERT_EQ(wia.WiaDeviceCount(), 4);
    // Kinds 1, 2 and 3 come back as types 0, 1 and 2. Kind 4 has no type of its own and is
    // reported as 0, the same as a scanner.
    const struct {
        const char* name;
        uint8_t type;
    } expected[] = {{"scanner", 0}, {"camera", 1}, {"video", 2}, {"other", 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(wia.WiaDeviceAt(i)->DevName, expected[i].name);
        EXPECT_EQ(wia.WiaDeviceAt(i)->DevID, std::string("{") + expected[i].name + "}\\0000");
        EXPECT_EQ(wia.WiaDeviceAt(i)->DevType, expected[i].type) << expected[i].name;
    }
    EXPECT_EQ(wia.WiaDeviceAt(0)->VendorDesc, "Leafmint");
    // An index equal to the count and a negative one both give null, so callers may probe without
    // checking the range first.
    EXPECT_EQ(wia.WiaDeviceAt(4), nullptr);
    EXPECT_EQ(wia.WiaDeviceAt(-1), nullptr);
}

TEST_F(WiaClient, OpeningAMissingIndexStillRecordsIt) {
    VirtualWia::SetDevices({Device("a"), Device("b")});
    TIVWia wia(nullptr);
    EXPECT_FALSE(wia.OpenWiaDevice(5));
    EXPECT_EQ(wia.RootItem, nullptr);
    // The failed open still stores the 5 it was asked for. Reading the count afterwards puts the
    // index back to 0 and leaves that device's root item in place, so the order of these checks
    // matters: the count has a side effect on both fields.
    EXPECT_EQ(wia.CurrentDeviceIndex, 5);
    EXPECT_EQ(wia.WiaDeviceCount(), 2);
    EXPECT_EQ(wia.CurrentDeviceIndex, 0);
    ASSERT_NE(wia.RootItem, nullptr);
    EXPECT_TRUE(wia.RootItem->TypeSet[ivwRoot]);
    EXPECT_TRUE(wia.OpenWiaDevice(1));
    EXPECT_FALSE(wia.CommandBeforeTransfer);
    TIVWiaItem* image = TIVWia::FirstImageItem(wia.RootItem.get());
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->TypeSet[ivwImage] && image->TypeSet[ivwFile] && image->TypeSet[ivwMask]);
    EXPECT_FALSE(image->TypeSet[ivwFree]);
}

TEST_F(WiaClient, WithoutTheServiceEverythingIsANoOp) {
    VirtualWia::SetServiceAvailable(false);
    TIVWia wia(nullptr);
    EXPECT_EQ(wia.DeviceManager, nullptr);
    EXPECT_EQ(wia.WiaDeviceCount(), 0);
    EXPECT_FALSE(wia.OpenWiaDevice(0));
    EXPECT_FALSE(wia.PickWiaDeviceDialog());
    EXPECT_FALSE(wia.RunWiaDeviceDialog(true));
    EXPECT_FALSE(wia.WriteWiaDeviceProperty(WIA_DPS_PAGES, 0));
    EXPECT_FALSE(wia.RunWiaTransfer(nullptr, true));
    // The sum is zero only when neither dialog was called, so the two false results above come
    // from the client itself and not from a dialog that was shown and cancelled.
    EXPECT_EQ(dialogs.selectCalls + dialogs.acquireCalls, 0);
}

TEST_F(WiaClient, FailedCreationLeavesNoDeviceOpen) {
    TVirtualWiaDevice broken = Device("broken");
    broken.FailCreateDevice = true;
    VirtualWia::SetDevices({broken});
    TIVWia wia(nullptr);
    EXPECT_FALSE(wia.OpenWiaDevice(0));
    EXPECT_EQ(wia.RootItem, nullptr);
    // With no root item there is nothing to write to; the call has to report false instead of
    // reaching through the null RootItem.
    EXPECT_FALSE(wia.WriteWiaItemProperty(WIA_IPS_XRES, 300));
}

TEST_F(WiaClient, TextBeginningWithAGuidIsWrittenAsAClassIdOnlyWhenValid) {
    const std::string memoryBmp = "{B96B3CAA-0728-11D3-9D7B-0000F81EF32E}";
    struct Case {
        TIVWiaValue value;
        std::string logged;
    };
    // A narrow string is read as a class id when its first 38 characters form one, and the log
    // then shows it bare and in upper case, whichever case was given. Otherwise it stays text,
    // logged in single quotes and rejected: a G is no hex digit, 37 characters lack the closing
    // brace, and a leading x shifts the braces. UTF-16 text is not converted even when it is a
    // valid id, and is logged in double quotes.
    const Case cases[] = {
        {memoryBmp, "4106=" + memoryBmp + " ok"},
        {std::string("{b96b3caa-0728-11d3-9d7b-0000f81ef32e}"), "4106=" + memoryBmp + " ok"},
        {Utf16FromUtf8(memoryBmp), "4106=\"" + memoryBmp + "\" rejected"},
        {std::string("{B96B3CAA-0728-11D3-9D7B-0000F81EF32G}"), "4106='{B96B3CAA-0728-11D3-9D7B-0000F81EF32G}' rejected"},
        {memoryBmp + " (memory bitmap)", "4106=" + memoryBmp + " ok"},  // longer text: its first 38 characters
        {memoryBmp.substr(0, 37), "4106='" + memoryBmp.substr(0, 37) + "' rejected"},
        {"x" + memoryBmp, "4106='x" + memoryBmp + "' rejected"},
    };
    TIVWia wia(nullptr);
    for (const Case& c : cases) {
        wia.WriteWiaItemProperty(WIA_IPA_FORMAT, c.value);
        // Only the newest log entry is compared, so each case must log its write, also when the
        // device rejects it.
        EXPECT_EQ(VirtualWia::Log().back(), "write Root\\Scan " + c.logged);
    }
}

TEST_F(WiaClient, DevicePropertiesGoToTheRootAndItemPropertiesToTheFirstImage) {
    // No device is opened by hand here; the property writes have to work on a newly made client.
    TIVWia wia(nullptr);
    EXPECT_TRUE(wia.WriteWiaDeviceProperty(WIA_DPS_PAGES, TIVWiaValue(std::string("4"))));
    // "4a" only starts with a number, so it is refused as a whole. The read below still finds 4,
    // which shows that a refused write leaves the earlier value; the 0 written after 150 is
    // checked in the same way.
    EXPECT_FALSE(wia.WriteWiaDeviceProperty(WIA_DPS_PAGES, TIVWiaValue(std::string("4a"))));
    EXPECT_TRUE(wia.WriteWiaItemProperty(WIA_IPS_YRES, 150));
    EXPECT_FALSE(wia.WriteWiaItemProperty(WIA_IPS_YRES, 0));
    // The empty path addresses the root item, while "Root\Scan" is the image item below it.
    EXPECT_EQ(VirtualWia::Property(0, "", WIA_DPS_PAGES), 4);
    EXPECT_EQ(VirtualWia::Property(0, "Root\\Scan", WIA_IPS_YRES), 150);
}

TEST_F(WiaClient, DeviceWithOnlyFoldersTakesNoItemWrite) {
    TVirtualWiaDevice folders = Device("folders");
    folders.HasImageItem = false;
    VirtualWia::SetDevices({folders});
    TIVWia wia(nullptr);
    EXPECT_FALSE(wia.WriteWiaItemProperty(WIA_IPS_XRES, 300));
    // An empty log shows that the write was not attempted at all, not even on the root or on a
    // folder.
    EXPECT_TRUE(VirtualWia::Log().empty());
    EXPECT_FALSE(wia.RunWiaTransfer(nullptr, true));
}

TEST_F(WiaClient, CancelledDeviceDialogLeavesNoItems) {
    TIVWia wia(nullptr);
    dialogs.acquireOk = false;
    EXPECT_FALSE(wia.RunWiaDeviceDialog(true));
    // Cancelling keeps the root item but leaves it without children, so FirstImageItem finds
    // nothing and the item write fails. Opening the device again rebuilds the tree, and the same
    // write then succeeds.
    ASSERT_NE(wia.RootItem, nullptr);
    EXPECT_TRUE(wia.RootItem->SubItems.empty());
    EXPECT_EQ(TIVWia::FirstImageItem(wia.RootItem.get()), nullptr);
    EXPECT_FALSE(wia.WriteWiaItemProperty(WIA_IPS_XRES, 300));
    EXPECT_TRUE(wia.OpenWiaDevice(0));
    EXPECT_TRUE(wia.WriteWiaItemProperty(WIA_IPS_XRES, 300));
}

TEST_F(WiaClient, DeviceDialogKeepsOnlyRealItemsAndReleasesEveryElement) {
    TVirtualWiaDevice device = Device("stale");
    device.FailDialogItemQuery = true;
    VirtualWia::SetDevices({device});
    // Counted before the client exists and compared after the inner block has destroyed it, so a
    // reference that the dialog handling keeps by mistake shows up as a higher count.
    const int before = VirtualWia::LiveObjects();
    {
        TIVWia wia(nullptr);
        dialogs.answerDataType = WIA_DATA_GRAYSCALE;
        dialogs.answerDpi = 200;
        EXPECT_TRUE(wia.RunWiaDeviceDialog(true));
        ASSERT_EQ(wia.RootItem->SubItems.size(), 1u);
        EXPECT_TRUE(wia.RootItem->SubItems[0]->TypeSet[ivwImage]);
        EXPECT_EQ(VirtualWia::Property(0, "Root\\Scan", WIA_IPS_XRES), 200);
        EXPECT_EQ(VirtualWia::Property(0, "Root\\Scan", WIA_IPA_DATATYPE), WIA_DATA_GRAYSCALE);
        // The extent has to suit the resolution chosen in the dialog: 425 * 4 is 1700 pixels,
        // which is 8.5 inches at 200 dpi.
        EXPECT_EQ(VirtualWia::Property(0, "Root\\Scan", WIA_IPS_XEXTENT), 425 * 4);
    }
    EXPECT_EQ(VirtualWia::LiveObjects(), before);
}

TEST_F(WiaClient, PickedDeviceIsOpenedAlsoWhenPluggedInLater) {
    VirtualWia::SetDevices({Device("first")});
    TIVWia wia(nullptr);
    // Reading the count first makes the client list its devices while there is only one. The later
    // index 1 is then possible only if picking an unknown id makes it list them again.
    ASSERT_EQ(wia.WiaDeviceCount(), 1);
    VirtualWia::AddDevice(Device("late"));
    dialogs.selectId = "{late}\\0000";
    EXPECT_TRUE(wia.PickWiaDeviceDialog());
    EXPECT_EQ(wia.CurrentDeviceIndex, 1);
    ASSERT_NE(wia.RootItem, nullptr);
    // With no id selected the pick fails, and it also drops the device that the first pick had
    // opened.
    dialogs.selectId.clear();
    EXPECT_FALSE(wia.PickWiaDeviceDialog());
    EXPECT_EQ(wia.RootItem, nullptr);
}

TEST_F(WiaClient, DialogsAreParentedToAnExistingWindowOnly) {
    int argc = 0;
    QApplication app(argc, nullptr);
    QWidget window;
    // Declared after its parent, so it is destroyed first and removes itself from the window; in
    // the opposite order the window would delete an object on the stack.
    QObject owned(&window);
    // This has to run before winId(), which creates the native window. Until then the lookup must
    // answer 0 and must not create a handle itself.
    EXPECT_EQ(FindOwnerWindowHandle(&owned), 0u);
    EXPECT_EQ(FindOwnerWindowHandle(nullptr), 0u);
    const WiaWindowHandle handle = WiaWindowHandle(window.winId());
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(FindOwnerWindowHandle(&owned), handle);
    TIVWia wia(&owned);
    dialogs.selectId = TVirtualWiaDevice{}.Id;
    EXPECT_TRUE(wia.PickWiaDeviceDialog());
    EXPECT_EQ(dialogs.lastParent, handle);
}

TEST_F(WiaClient, EventsReachTheClientUntilItIsGone) {
    VirtualWia::SetDevices({Kind("camera", StiDeviceTypeDigitalCamera)});
    // Held by pointer so that the client can be destroyed below while an event is still waiting.
    auto wia = std::make_unique<TIVWia>(nullptr);
    int changes = 0;
    wia->ItemsChangedCallback = [&] { ++changes; };
    ASSERT_TRUE(wia->OpenWiaDevice(0));
    IWiaItem* picture = nullptr;
    wia->RootItem->WiaItem->DeviceCommand(0, &WIA_CMD_TAKE_PICTURE, &picture);
    // DeviceCommand hands back a reference to the new picture, which belongs to the caller and
    // must be released here.
    picture->Release();
    // Events are queued and reach the callback only when this runs, which is why the second half
    // can stop between the two steps.
    WiaProcessEvents();
    EXPECT_EQ(wia->LastEvent, 2);
    EXPECT_EQ(changes, 1);

    wia->RootItem->WiaItem->DeviceCommand(0, &WIA_CMD_TAKE_PICTURE, &picture);
    picture->Release();
    ASSERT_EQ(VirtualWia::PendingEvents(), 1);
    wia.reset();
    WiaProcessEvents();  // the queued event finds no client
    EXPECT_EQ(changes, 1);
}

TEST(GuidText, RoundTripsInEitherCase) {
    EXPECT_EQ(GuidToText(WiaImgFmt_JPEG), "{B96B3CAE-0728-11D3-9D7B-0000F81EF32E}");
    EXPECT_EQ(TextToGuid("{b96b3cae-0728-11d3-9d7b-0000f81ef32e}"), WiaImgFmt_JPEG);
    EXPECT_EQ(TextToGuid(GuidToText(WIA_CMD_SYNCHRONIZE)), WIA_CMD_SYNCHRONIZE);
    // The last group has 11 digits instead of 12, and malformed text gives GUID_NULL rather than
    // an exception.
    EXPECT_EQ(TextToGuid("{B96B3CAE-0728-11D3-9D7B-0000F81EF32}"), GUID_NULL);
}

}  // namespace
