// The SANE source through the manager, scanning from SANE's test backend:
// its identities, capabilities, pages compared with what scanimage reads
// from the same backend, the feeder, and backend failures.
#include "tests/platform/sanesource/SaneSourceFixture.h"

#include "platform/twaindsm/VscanContainers.h"

#include <dlfcn.h>

namespace {

// Drives the SANE source through a TWAIN session against SANE's test backend, which the fixture's
// folder object configures, and checks return codes, conditions and pixels. A typical test opens
// the source, negotiates capabilities, starts a batch, alternates Transfer and EndTransfer until
// the pending count is 0, then closes. That order matters, since TWAIN takes settings before the
// source is enabled and allows disabling once no transfer is pending. Page contents are judged
// against scanimage run on the same backend, so the expected picture is not stored here. One test
// bypasses the manager and calls the library's DS_Entry itself.
constexpr const char* kProduct = "Noname frontend-tester";

// Decodes by the item type the container itself carries, so one helper serves BOOL, integer and
// FIX32 capabilities. The bytes are copied into a struct rather than cast, as a byte vector holds
// no TW_ONEVALUE object. The container must be a complete one-value container, so this is not for
// enumerations, ranges or the empty result of an unsupported capability.
double OneValue(const std::vector<uint8_t>& container) {
    TW_ONEVALUE one;
    std::memcpy(&one, container.data(), sizeof one);
    return VscanDecodeItem(one.ItemType, one.Item);
}

// Each device is a source of its own, named by vendor and model.
TEST_F(SaneSourceTest, ManagerListsEveryDeviceAndOpensEach) {
    folder.SetBackend("");
    ASSERT_EQ(session.OpenManager(), TWRC_SUCCESS);
    std::vector<TW_IDENTITY> identities;
    TW_IDENTITY identity{};
    // GETFIRST restarts the enumeration and GETNEXT goes on from it. Any code other than success
    // ends the loop, so the size check below is what tells a full listing from one that broke off
    // early.
    for (TW_UINT16 msg = MSG_GETFIRST; session.Call(nullptr, DG_CONTROL, DAT_IDENTITY, msg, &identity) == TWRC_SUCCESS;
         msg = MSG_GETNEXT)
        identities.push_back(identity);
    ASSERT_EQ(identities.size(), 2u);
    EXPECT_STREQ(identities[0].ProductName, kProduct);
    EXPECT_EQ(identities[1].ProductName, std::string(kProduct) + " #2");
    EXPECT_NE(identities[0].Id, identities[1].Id);
    EXPECT_STREQ(identities[0].Manufacturer, "Noname");
    EXPECT_EQ(TW_UINT32(identities[0].SupportedGroups), TW_UINT32(DG_CONTROL | DG_IMAGE));  // packed: compare a copy
    for (const TW_IDENTITY& listed : identities) {
        // Opening by the listed name must lead back to the listed Id, which shows that the two
        // names are told apart. A page is scanned from each device to show that it works beyond
        // being opened.
        ASSERT_EQ(session.OpenSource(listed.ProductName), TWRC_SUCCESS);
        EXPECT_EQ(session.source.Id, listed.Id);
        StartBatch();
        ASSERT_EQ(Transfer(), TWRC_XFERDONE);
        EXPECT_EQ(EndTransfer(), 0);
        // With 0 transfers pending the source is merely enabled, so it can be disabled and then
        // closed before the next device is opened.
        ASSERT_EQ(session.Disable(), TWRC_SUCCESS);
        EXPECT_EQ(session.CloseSource(), TWRC_SUCCESS);
    }
    EXPECT_EQ(session.CloseManager(), TWRC_SUCCESS);
}

TEST_F(SaneSourceTest, NoDeviceMeansNoSource) {
    folder.RemoveBackends();
    ASSERT_EQ(session.OpenManager(), TWRC_SUCCESS);
    TW_IDENTITY identity{};
    // An empty listing is an ordinary end of list and not a failure; only the attempt to open a
    // source fails. The manager itself opens and closes as usual.
    EXPECT_EQ(session.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity), TWRC_ENDOFLIST);
    EXPECT_EQ(session.OpenSource(), TWRC_FAILURE);
    EXPECT_EQ(session.CloseManager(), TWRC_SUCCESS);
}

// The devices of a listing that comes in while a session is open show at
// that session's next enumeration.
TEST_F(SaneSourceTest, AnOpenSessionSeesTheDevicesOfTheNextListing) {
    folder.RemoveBackends();
    ASSERT_EQ(session.OpenManager(), TWRC_SUCCESS);
    TW_IDENTITY identity{};
    EXPECT_EQ(session.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity), TWRC_ENDOFLIST);
    folder.SetBackend("");
    // Asking for the first identity again is enough to pick up the new device; the manager is not
    // closed in between.
    ASSERT_EQ(session.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity), TWRC_SUCCESS);
    EXPECT_STREQ(identity.ProductName, kProduct);
    EXPECT_EQ(session.CloseManager(), TWRC_SUCCESS);
}

// The library opens the device an identity names, one per application.
TEST_F(SaneSourceTest, LibraryOpensTheDeviceAnIdentityNames) {
    void* library = dlopen((folder.Sources() / "sane.ds").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(library);
    auto entry = reinterpret_cast<DSENTRYPROC>(dlsym(library, "DS_Entry"));
    ASSERT_TRUE(entry);
    // Reads the condition code kept for the given application, straight after the call that
    // failed. The status starts zeroed, so a status call that wrote nothing would yield 0, which
    // is TWCC_SUCCESS, and the expectations below would fail.
    auto condition = [&](TW_IDENTITY& app) {
        TW_STATUS status{};
        entry(&app, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        return status.ConditionCode;
    };
    TW_IDENTITY app{};
    // The two callers differ by Id, 7 here and 8 below, and that is how the library can tell one
    // application's open device from another's.
    app.Id = 7;
    TW_IDENTITY second{};
    std::strcpy(second.ProductName, (std::string(kProduct) + " #2").c_str());
    ASSERT_EQ(entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &second), TWRC_SUCCESS);
    EXPECT_STREQ(second.Version.Info, "SANE test:1");
    TW_IDENTITY first{};
    // This application still has the second device open, so a further open is out of sequence,
    // whichever device is named.
    EXPECT_EQ(entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &first), TWRC_FAILURE);
    EXPECT_EQ(condition(app), TWCC_SEQERROR);

    TW_IDENTITY other{};
    other.Id = 8;
    TW_IDENTITY unknown{};
    std::strcpy(unknown.ProductName, "No such scanner");
    EXPECT_EQ(entry(&other, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &unknown), TWRC_FAILURE);
    EXPECT_EQ(condition(other), TWCC_NODS);
    // Application 8 can open a device while application 7 holds another, and its earlier failed
    // open does not stand in the way.
    EXPECT_EQ(entry(&other, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &first), TWRC_SUCCESS);  // empty: the first
    EXPECT_STREQ(first.Version.Info, "SANE test:0");
    EXPECT_EQ(entry(&other, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &first), TWRC_SUCCESS);
    EXPECT_EQ(entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &second), TWRC_SUCCESS);
}

TEST_F(SaneSourceTest, CapabilitiesFollowTheDeviceOptions) {
    OpenSource();
    TW_UINT16 conType = 0;
    std::vector<uint8_t> pixel = Get(ICAP_PIXELTYPE, conType);
    ASSERT_EQ(conType, TWON_ENUMERATION);
    TW_ENUMERATION header;
    // Copies just the fixed fields, up to where ItemList begins; the items follow with a length
    // that depends on their count and type.
    std::memcpy(&header, pixel.data(), offsetof(TW_ENUMERATION, ItemList));
    ASSERT_EQ(TW_UINT32(header.NumItems), 3u);  // packed: compare a copy
    std::vector<TW_UINT16> types(3);
    // Three items of two bytes each make the 6 bytes; the count was asserted above, so the copy
    // stays inside the list.
    std::memcpy(types.data(), pixel.data() + offsetof(TW_ENUMERATION, ItemList), 6);
    EXPECT_EQ(types, (std::vector<TW_UINT16>{TWPT_BW, TWPT_GRAY, TWPT_RGB}));
    // CurrentIndex is a position in the list, not a pixel type: grey is found at index 1.
    EXPECT_EQ(types[header.CurrentIndex], TWPT_GRAY);  // the backend's own mode

    std::vector<uint8_t> resolution = Get(ICAP_XRESOLUTION, conType);
    ASSERT_EQ(conType, TWON_RANGE);
    TW_RANGE range;
    std::memcpy(&range, resolution.data(), sizeof range);
    EXPECT_EQ(VscanDecodeItem(TWTY_FIX32, range.MinValue), 1);
    EXPECT_EQ(VscanDecodeItem(TWTY_FIX32, range.MaxValue), 1200);
    // 1300 lies above the maximum of 1200 just read, and is refused with a bad value rather than
    // clamped to the limit. The condition is read next, before another call can replace it.
    EXPECT_EQ(SetOne(ICAP_XRESOLUTION, TWTY_FIX32, VscanEncodeItem(TWTY_FIX32, 1300)), TWRC_FAILURE);
    EXPECT_EQ(session.Condition(&session.source), TWCC_BADVALUE);
    EXPECT_EQ(SetOne(ICAP_XRESOLUTION, TWTY_FIX32, VscanEncodeItem(TWTY_FIX32, 300)), TWRC_SUCCESS);
    std::memcpy(&range, Get(ICAP_YRESOLUTION, conType).data(), sizeof range);
    EXPECT_EQ(VscanDecodeItem(TWTY_FIX32, range.CurrentValue), 300);  // one resolution for both

    // The test backend's area is 200 mm square; sizes follow the units.
    EXPECT_NEAR(OneValue(Get(ICAP_PHYSICALWIDTH, conType)), 200 / 25.4, 1e-4);
    ASSERT_EQ(SetOne(ICAP_UNITS, TWTY_UINT16, TWUN_CENTIMETERS), TWRC_SUCCESS);
    EXPECT_EQ(OneValue(Get(ICAP_PHYSICALHEIGHT, conType)), 20);
    // The frame is in the units set just before. A right edge of 25 cm goes past the 20 cm area
    // and is cut while the call still succeeds, so a caller has to read the layout back to learn
    // the real frame.
    EXPECT_EQ(SetFrame(1, 2, 25, 5), TWRC_SUCCESS);
    TW_IMAGELAYOUT layout{};
    ASSERT_EQ(session.ToSource(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout), TWRC_SUCCESS);
    const TW_FIX32 cut[] = {layout.Frame.Left, layout.Frame.Top, layout.Frame.Right, layout.Frame.Bottom};
    const int wholes[] = {1, 2, 20, 5};  // the right edge cut at the paper's
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(cut[i].Whole, wholes[i]) << i;
        EXPECT_EQ(cut[i].Frac, 0) << i;
    }
    // Left 5 and right 1 leave no width, and such a frame is refused instead of being cut or
    // swapped.
    EXPECT_EQ(SetFrame(5, 2, 1, 5), TWRC_FAILURE);

    EXPECT_EQ(OneValue(Get(CAP_FEEDERENABLED, conType)), 0);
    EXPECT_EQ(OneValue(Get(CAP_UICONTROLLABLE, conType)), 1);
    // The capability can be read but not switched off.
    EXPECT_EQ(SetOne(CAP_UICONTROLLABLE, TWTY_BOOL, 0), TWRC_FAILURE);
    // No container comes back for a capability the source does not offer, and the condition says
    // why.
    EXPECT_TRUE(Get(ICAP_BRIGHTNESS, conType).empty());
    EXPECT_EQ(session.Condition(&session.source), TWCC_CAPUNSUPPORTED);
    EXPECT_EQ(session.CloseSource(), TWRC_SUCCESS);
    EXPECT_EQ(session.CloseManager(), TWRC_SUCCESS);
    // Containers travel in global handles, so a count other than the one in live would mean that a
    // handle was leaked or freed once too often.
    EXPECT_EQ(GlobalLiveHandleCount(), live);
}

// One scan described twice, as backend configuration for the source and as options for scanimage.
// Both must describe the same picture, or the comparison would fail for reasons outside the
// source.
struct PageCase {
    const char* name;
    TW_UINT16 pixelType;
    const char* backend;    // test.conf lines
    const char* scanimage;  // the same scan for scanimage
    int bits;
    int width, height;      // pixels; 0: the backend's to choose
};

// GoogleTest finds this by argument lookup and prints the case's name in place of the struct's raw
// bytes.
void PrintTo(const PageCase& page, std::ostream* out) { *out << page.name; }

// Adds the parameter interface to the existing fixture. TestWithParam would bring in a second Test
// base beside the fixture's own.
class SanePage : public SaneSourceTest, public ::testing::WithParamInterface<PageCase> {};

// A frame of 1, 2, 5, 5 cm at 50 dpi, pixel for pixel as scanimage reads it.
TEST_P(SanePage, MatchesScanimage) {
    const PageCase& page = GetParam();
    OpenSource(page.backend);
    ASSERT_EQ(SetOne(ICAP_PIXELTYPE, TWTY_UINT16, page.pixelType), TWRC_SUCCESS);
    ASSERT_EQ(SetOne(ICAP_XRESOLUTION, TWTY_FIX32, VscanEncodeItem(TWTY_FIX32, 50)), TWRC_SUCCESS);
    // Units must be set before the frame, or 1, 2, 5, 5 would be taken in whatever units were
    // current.
    ASSERT_EQ(SetOne(ICAP_UNITS, TWTY_UINT16, TWUN_CENTIMETERS), TWRC_SUCCESS);
    ASSERT_EQ(SetFrame(1, 2, 5, 5), TWRC_SUCCESS);
    StartBatch();
    std::vector<uint8_t> dib;
    ASSERT_EQ(Transfer(&dib), TWRC_XFERDONE);
    EXPECT_EQ(EndTransfer(), 0);
    // The bitmap is already in the test's own vector, so it can be examined after everything is
    // closed.
    CloseAll();

    TW_DIBHEADER header;
    ASSERT_GE(dib.size(), sizeof header);
    std::memcpy(&header, dib.data(), sizeof header);
    EXPECT_EQ(header.biBitCount, page.bits);
    EXPECT_GT(header.biHeight, 0);  // bottom-up
    // 50 dpi is 50 / 0.0254 = 1968.5 pixels per metre, rounded up to 1969.
    EXPECT_EQ(header.biXPelsPerMeter, 1969);
    if (page.width) {
        EXPECT_EQ(header.biWidth, page.width);
    }
    if (page.height) {
        EXPECT_EQ(header.biHeight, page.height);
    }
    if (page.bits == 1) {
        // The two four-byte palette entries that follow the 40-byte header: index 0 is black and
        // index 1 white, each with a zero reserved byte.
        const uint8_t blackThenWhite[8] = {0, 0, 0, 0, 255, 255, 255, 0};
        EXPECT_EQ(std::memcmp(dib.data() + 40, blackThenWhite, 8), 0);
    }
    // The frame's corners become an offset and a size in millimetres: left 10, top 20, width 5 - 1
    // = 4 cm or 40, height 5 - 2 = 3 cm or 30. At 50 dpi that is 78.7 by 59.05, giving the 78 by
    // 59 pixels of the table.
    const RgbImage expected =
        folder.ScanImage(std::string(page.scanimage) + " --resolution 50 -l 10 -t 20 -x 40 -y 30");
    const RgbImage got = DecodeDib(dib);
    EXPECT_EQ(got.width, expected.width);
    EXPECT_EQ(got.height, expected.height);
    EXPECT_TRUE(got.pixels == expected.pixels);
}

// ColourThreePass uses the same scanimage options as Colour, so planes delivered in GBR order must
// end up as the same picture. GreyOfUnknownHeight gives 0 for the height and leaves it to the
// comparison with scanimage.
INSTANTIATE_TEST_SUITE_P(
    Modes, SanePage,
    ::testing::Values(
        PageCase{"Colour", TWPT_RGB, "test-picture \"Color pattern\"\n",
                 "--mode Color --depth 8 --test-picture 'Color pattern'", 24, 78, 59},
        PageCase{"ColourThreePass", TWPT_RGB, "test-picture \"Color pattern\"\nthree-pass true\nthree-pass-order GBR\n",
                 "--mode Color --depth 8 --test-picture 'Color pattern'", 24, 78, 59},
        PageCase{"Grey", TWPT_GRAY, "test-picture \"Color pattern\"\n",
                 "--mode Gray --depth 8 --test-picture 'Color pattern'", 8, 78, 59},
        PageCase{"GreyOfUnknownHeight", TWPT_GRAY, "test-picture \"Grid\"\nhand-scanner true\n",
                 "--mode Gray --depth 8 --test-picture Grid --hand-scanner=yes", 8, 216, 0},
        PageCase{"Lineart", TWPT_BW, "test-picture \"Grid\"\n", "--mode Gray --depth 1 --test-picture Grid", 1, 78, 59},
        PageCase{"SolidBlack", TWPT_BW, "test-picture \"Solid black\"\n",
                 "--mode Gray --depth 1 --test-picture 'Solid black'", 1, 78, 59}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

TEST_F(SaneSourceTest, SolidBlackPageIsBlackInEveryPixelType) {
    OpenSource("test-picture \"Solid black\"\n");
    ASSERT_EQ(SetOne(ICAP_XRESOLUTION, TWTY_FIX32, VscanEncodeItem(TWTY_FIX32, 20)), TWRC_SUCCESS);
    for (TW_UINT16 type : {TWPT_BW, TWPT_GRAY, TWPT_RGB}) {
        ASSERT_EQ(SetOne(ICAP_PIXELTYPE, TWTY_UINT16, type), TWRC_SUCCESS);
        StartBatch();
        std::vector<uint8_t> dib;
        ASSERT_EQ(Transfer(&dib), TWRC_XFERDONE);
        EXPECT_EQ(EndTransfer(), 0);
        // Disabling takes the source back to where the next pixel type can be set.
        ASSERT_EQ(session.Disable(), TWRC_SUCCESS);
        const RgbImage image = DecodeDib(dib);
        // Without this an image with no pixels would pass the count below, as 0 equals 0.
        ASSERT_GT(image.pixels.size(), 0u);
        EXPECT_EQ(std::count(image.pixels.begin(), image.pixels.end(), 0), static_cast<long>(image.pixels.size()))
            << "pixel type " << type;
    }
    EXPECT_EQ(session.CloseSource(), TWRC_SUCCESS);
    EXPECT_EQ(session.CloseManager(), TWRC_SUCCESS);
    EXPECT_EQ(GlobalLiveHandleCount(), live);
}

// The test backend's feeder holds ten sheets; the count stays unknown until
// it runs dry.
TEST_F(SaneSourceTest, FeederScansUntilItRunsOutOfSheets) {
    OpenSource();
    ASSERT_EQ(SetOne(CAP_FEEDERENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
    ASSERT_EQ(SetOne(ICAP_XRESOLUTION, TWTY_FIX32, VscanEncodeItem(TWTY_FIX32, 10)), TWRC_SUCCESS);
    StartBatch();
    int pages = 0;
    // 0xFFFF is TWAIN's value for an unknown number of pending transfers. Starting with it enters
    // the loop, and the limit of 20 pages ends the test if the feeder never reports empty.
    TW_UINT16 pending = 0xFFFF;
    while (pending != 0 && pages < 20) {
        std::vector<uint8_t> dib;
        ASSERT_EQ(Transfer(&dib), TWRC_XFERDONE);
        ++pages;
        pending = EndTransfer();
        if (pending) {
            EXPECT_EQ(pending, 0xFFFF);
        }
    }
    // The first nine EndTransfer calls answer 0xFFFF and the tenth answers 0, so no extra transfer
    // is needed to find the feeder empty.
    EXPECT_EQ(pages, 10);
    ASSERT_EQ(session.Disable(), TWRC_SUCCESS);
    TW_UINT16 conType = 0;
    EXPECT_EQ(OneValue(Get(CAP_FEEDERLOADED, conType)), 0);
    EXPECT_EQ(session.CloseSource(), TWRC_SUCCESS);
    EXPECT_EQ(session.CloseManager(), TWRC_SUCCESS);
    EXPECT_EQ(GlobalLiveHandleCount(), live);
}

TEST_F(SaneSourceTest, TransferCountEndsAFeederBatch) {
    OpenSource();
    ASSERT_EQ(SetOne(CAP_FEEDERENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
    // A count of 0 is refused, while 2 is accepted.
    ASSERT_EQ(SetOne(CAP_XFERCOUNT, TWTY_INT16, 0), TWRC_FAILURE);
    ASSERT_EQ(SetOne(CAP_XFERCOUNT, TWTY_INT16, 2), TWRC_SUCCESS);
    ASSERT_EQ(SetOne(ICAP_XRESOLUTION, TWTY_FIX32, VscanEncodeItem(TWTY_FIX32, 10)), TWRC_SUCCESS);
    StartBatch();
    ASSERT_EQ(Transfer(), TWRC_XFERDONE);
    // Even with a limit of 2 the first page leaves the count at unknown, not 1. The second page
    // brings it to 0 although eight of the ten sheets are still in the feeder.
    EXPECT_EQ(EndTransfer(), 0xFFFF);
    ASSERT_EQ(Transfer(), TWRC_XFERDONE);
    EXPECT_EQ(EndTransfer(), 0);
    CloseAll();
}

// The condition is compared only when rc is TWRC_FAILURE; a cancelled scan has a return code of
// its own.
struct FailureCase {
    const char* status;
    TW_UINT16 rc;
    TW_UINT16 condition;
};

void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.status; }

class SaneFailure : public SaneSourceTest, public ::testing::WithParamInterface<FailureCase> {};

// A backend that fails while reading the page: no bitmap, the condition
// the virtual scanner gives for the same outcome, and a batch that ends
// cleanly even on a feeder.
TEST_P(SaneFailure, EndsTheBatchCleanly) {
    // The status name goes quoted into the backend's configuration, so the error arises in the
    // backend during the read and not in the test.
    OpenSource(std::string("read-status-code \"") + GetParam().status + "\"\n");
    ASSERT_EQ(SetOne(CAP_FEEDERENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
    ASSERT_EQ(SetOne(ICAP_XRESOLUTION, TWTY_FIX32, VscanEncodeItem(TWTY_FIX32, 10)), TWRC_SUCCESS);
    StartBatch();
    std::vector<uint8_t> dib;
    EXPECT_EQ(Transfer(&dib), GetParam().rc);
    EXPECT_TRUE(dib.empty());
    if (GetParam().rc == TWRC_FAILURE) {
        EXPECT_EQ(session.Condition(&session.source), GetParam().condition);
    }
    // EndTransfer is still called after a failed transfer, and it must report 0: a feeder that
    // answered 0xFFFF here would have the application ask for another page.
    EXPECT_EQ(EndTransfer(), 0);
    CloseAll();
}

INSTANTIATE_TEST_SUITE_P(Statuses, SaneFailure,
                         ::testing::Values(FailureCase{"SANE_STATUS_JAMMED", TWRC_FAILURE, TWCC_PAPERJAM},
                                           FailureCase{"SANE_STATUS_IO_ERROR", TWRC_FAILURE, TWCC_BUMMER},
                                           FailureCase{"SANE_STATUS_COVER_OPEN", TWRC_FAILURE, TWCC_BUMMER},
                                           FailureCase{"SANE_STATUS_NO_MEM", TWRC_FAILURE, TWCC_LOWMEMORY},
                                           FailureCase{"SANE_STATUS_NO_DOCS", TWRC_FAILURE, TWCC_OPERATIONERROR},
                                           FailureCase{"SANE_STATUS_CANCELLED", TWRC_CANCEL, TWCC_SUCCESS}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             // Drops the 12 characters of "SANE_STATUS_", so the first case is
                             // named JAMMED. What remains is letters and underscores, which
                             // GoogleTest accepts in a test name.
                             return std::string(info.param.status).substr(12);
                         });

// A line announced longer than the page cap is refused at once, before any
// of the frame is read.
TEST_F(SaneSourceTest, ALineLongerThanThePageCapIsRefused) {
    SaneFaultScope faults;
    // Set before the source is opened, so the fault is in place for the whole session. The number
    // is the largest a signed 32-bit integer holds.
    faults.Set("bpl:parameters:2147483647");
    OpenSource();
    ASSERT_EQ(SetOne(ICAP_XRESOLUTION, TWTY_FIX32, VscanEncodeItem(TWTY_FIX32, 10)), TWRC_SUCCESS);
    StartBatch();
    std::vector<uint8_t> dib;
    EXPECT_EQ(Transfer(&dib), TWRC_FAILURE);
    EXPECT_TRUE(dib.empty());
    // The same condition as for a backend that reports SANE_STATUS_NO_MEM.
    EXPECT_EQ(session.Condition(&session.source), TWCC_LOWMEMORY);
    EXPECT_EQ(EndTransfer(), 0);
    CloseAll();
    // Looked at after closing, so that messages from the shutdown count too.
    EXPECT_TRUE(faults.messages.empty());
}

// Asked for its dialog where none can show (no widget application), the
// source scans at once and asks to be closed when the batch is over.
TEST_F(SaneSourceTest, DialogRequestScansAndAsksToBeClosed) {
    OpenSource();
    ASSERT_EQ(SetOne(ICAP_XRESOLUTION, TWTY_FIX32, VscanEncodeItem(TWTY_FIX32, 10)), TWRC_SUCCESS);
    ASSERT_EQ(session.Enable(true), TWRC_SUCCESS);
    // The whole list is compared, so a close request arriving together with the ready message
    // would fail here.
    ASSERT_EQ(session.Pump(), std::vector<TW_UINT16>{MSG_XFERREADY});
    ASSERT_EQ(Transfer(), TWRC_XFERDONE);
    EXPECT_EQ(EndTransfer(), 0);
    // The request comes once the pending count has reached 0; closing is left to the application.
    EXPECT_EQ(session.Pump(), std::vector<TW_UINT16>{MSG_CLOSEDSREQ});
    CloseAll();
}

}  // namespace
