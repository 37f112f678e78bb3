// Pages acquired through the front arrive as entries of the view.
#include <utility>
#include <vector>

#include "acquire/ivmio.h"
#include "acquire/ivwia.h"
#include "tests/platform/wia/WiaFixture.h"

namespace {

// Runs whole acquisitions against a virtual WIA device and checks what reaches the view. SetUp
// gives the device a feeder with three grey pages and the view four entries, old0 to old3, and
// after collects the index reported for each page added. Tests compare Mark, the first pixel the
// device drew on a page, with EntryMark, the same pixel of an entry, to tell which page landed
// where.
class Acquire : public WiaTest {
protected:
    void SetUp() override {
        WiaTest::SetUp();
        TVirtualWiaDevice device;
        device.DataType = WIA_DATA_GRAYSCALE;
        device.XExtent = 12;
        device.YExtent = 10;
        device.Dpi = 300;
        device.FeederPages = 3;
        VirtualWia::SetDevices({device});
        for (int i = 0; i < 4; ++i) view.SetEntryFileName(view.AppendEntry(), "old" + std::to_string(i));
        front.SetAttachedMView(&view);
        front.OnAfterAcquireBitmap = [this](void*, int index) { after.push_back(index); };
    }
    // The grey level the device drew at (0, 0) of a page.
    static uint8_t Mark(int page) { return VirtualWia::PagePixel(page, WIA_DATA_GRAYSCALE, 0, 0)[0]; }
    uint8_t EntryMark(int index) const { return view.EntryBitmap(index)->ScanLine(0)[0]; }
    // Used after a successful and after a failed acquisition: either way the client must keep no
    // bitmap or callback.
    void ExpectClientDetached() {
        EXPECT_EQ(front.WiaClient()->TargetBitmap, nullptr);
        EXPECT_FALSE(front.WiaClient()->PageCallback);
    }

    TImvaneMView view;
    TImvaneMIO front;
    std::vector<int> after;
};

TEST_F(Acquire, PagesGoInAtTheSelectionInTransferOrder) {
    view.SetSelectedEntry(2);
    EXPECT_TRUE(front.AcquirePages(saWia));
    ASSERT_EQ(view.EntryCount(), 7);
    // The insert position moves on with each page, so the order is kept and old2 ends up at 5.
    EXPECT_EQ(after, (std::vector<int>{2, 3, 4}));
    for (int page = 0; page < 3; ++page) {
        EXPECT_EQ(EntryMark(2 + page), Mark(page)) << page;
        EXPECT_EQ(view.EntryState(2 + page), ivEntryComplete);
        const TIOParamsVals& params = *front.PageParams(2 + page);
        EXPECT_EQ(params.Width, 12);
        EXPECT_EQ(params.HorzDPI, 300);
    }
    EXPECT_EQ(view.EntryFileName(5), "old2");
    // Each setting is written once for the whole acquisition, not once per page.
    EXPECT_EQ(LogCount("write Root 3088=1 ok"), 1);
    EXPECT_EQ(LogCount("write Root 3096=0 ok"), 1);
    ExpectClientDetached();
}

TEST_F(Acquire, WithoutSelectionPagesAreAppended) {
    EXPECT_TRUE(front.AcquirePages(saWia));
    EXPECT_EQ(after, (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(EntryMark(6), Mark(2));
    EXPECT_EQ(front.PageParamsCount(), 7);
}

TEST_F(Acquire, HandledPagesStayOutOfTheView) {
    int offered = 0;
    front.OnAcquireBitmap = [&](void*, TIVBitmap& bitmap, bool& handled) {
        EXPECT_EQ(bitmap.Width(), 12);
        // False only for the second page, so that one alone enters the view, at index 4.
        handled = ++offered != 2;
    };
    EXPECT_TRUE(front.AcquirePages(saWia));
    EXPECT_EQ(offered, 3);
    ASSERT_EQ(view.EntryCount(), 5);
    EXPECT_EQ(front.PageParamsCount(), 5);
    EXPECT_EQ(EntryMark(4), Mark(1));
}

TEST_F(Acquire, OtherInterfacesDoNothing) {
    view.SetSelectedEntry(1);
    // Set beforehand to show that a call which acquires nothing still resets it.
    front.Aborting() = true;
    EXPECT_FALSE(front.AcquirePages(saTwain));
    EXPECT_FALSE(front.AcquirePages(TScanApi(7)));
    EXPECT_EQ(view.EntryCount(), 4);
    EXPECT_EQ(front.InsertPosition(), 1);
    EXPECT_FALSE(front.Aborting());
    EXPECT_TRUE(VirtualWia::Log().empty());
    EXPECT_FALSE(front.PickAcquireSource(saTwain));
    EXPECT_EQ(dialogs.selectCalls, 0);
}

TEST_F(Acquire, HandlerExceptionEndsTheAcquisitionKeepingEarlierPages) {
    front.OnAfterAcquireBitmap = [](void*, int index) {
        // Index 5 is the second page. Its entry is already in the view when the handler throws and
        // stays there, giving 4 + 2 entries.
        if (index == 5) throw Exception("disk full");
    };
    EXPECT_FALSE(front.AcquirePages(saWia));
    EXPECT_EQ(view.EntryCount(), 6);
    EXPECT_EQ(front.PageParamsCount(), 6);
    ExpectClientDetached();
}

TEST_F(Acquire, HandlerMayDeleteTheNewEntry) {
    bool deleted = false;
    front.OnAfterAcquireBitmap = [&](void*, int index) {
        // The exchange returns the old value, so only the first page is deleted. The second then
        // takes index 4 again, and 4 + 3 - 1 entries remain.
        if (!std::exchange(deleted, true)) view.DeleteEntry(index);
    };
    EXPECT_TRUE(front.AcquirePages(saWia));
    ASSERT_EQ(view.EntryCount(), 6);
    EXPECT_EQ(front.PageParamsCount(), 6);
    EXPECT_EQ(EntryMark(4), Mark(1));
}

TEST_F(Acquire, AbortingStopsTheTransfer) {
    // Raised after the first page, so just that one is added and the call returns false.
    front.OnAfterAcquireBitmap = [this](void*, int) { front.Aborting() = true; };
    int reported = 0;
    front.OnProgress = [&](void*, int) { ++reported; };
    EXPECT_FALSE(front.AcquirePages(saWia));
    EXPECT_EQ(view.EntryCount(), 5);
    EXPECT_GT(reported, 0);
}

TEST_F(Acquire, PickingASourceOpensTheChosenDevice) {
    // SetUp leaves Id at its default, so a fresh device carries the same one.
    dialogs.selectId = TVirtualWiaDevice{}.Id;
    EXPECT_TRUE(front.PickAcquireSource(saWia));
    EXPECT_EQ(dialogs.selectCalls, 1);
    EXPECT_NE(front.WiaClient()->RootItem, nullptr);
    EXPECT_EQ(front.WiaClient(), front.WiaClient());
}

}  // namespace
