// The front's per-page records follow the view's entries.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "acquire/ivmio.h"

namespace {

// Labels an entry and its record alike, so a record that drifted away from
// its entry shows.
void Label(TImvaneMView& view, TImvaneMIO& front, int index, int id) {
    view.SetEntryFileName(index, "e" + std::to_string(id));
    // PageParams gives nullptr for an index out of range, so the view's insertion must already
    // have created the record.
    front.PageParams(index)->InfoTitle = "e" + std::to_string(id);
}

void ExpectAligned(const TImvaneMView& view, const TImvaneMIO& front) {
    // Ends the check when the counts differ, before the loop could dereference a missing record.
    ASSERT_EQ(front.PageParamsCount(), view.EntryCount());
    for (int i = 0; i < view.EntryCount(); ++i) EXPECT_EQ(front.PageParams(i)->InfoTitle, view.EntryFileName(i)) << i;
}

TEST(PageParams, StayAlignedUnderRandomEdits) {
    TImvaneMView view;
    TImvaneMIO front;
    front.SetAttachedMView(&view);
    // The fixed seed gives the same numbers on every run, so a failure can be repeated.
    std::mt19937 random(20261221);
    int nextId = 0;
    for (int step = 0; step < 2000; ++step) {
        const int count = view.EntryCount();
        // Yields -1 up to count + spread - 1, so indices on both sides of the valid range occur: 5
        // entries and a spread of 3 give -1 to 7.
        auto any = [&](int spread) { return int(random() % unsigned(count + spread + 1)) - 1; };
        switch (random() % 10) {
        case 0:
        case 1:
        case 2: {
            // The index asked for may be out of range, so the label goes to the one returned.
            const int index = view.InsertEntry(any(3));
            Label(view, front, index, nextId++);
            break;
        }
        case 3:
        case 4: view.DeleteEntry(any(2)); break;
        case 5:
        case 6: view.MoveEntry(any(1), any(4)); break;
        case 7:
        case 8: view.SwapEntries(any(1), any(1)); break;
        default:
            // Clearing comes up about once in 200 steps, which lets the list grow in between.
            if (random() % 20 == 0) view.ClearEntries();
            break;
        }
        ExpectAligned(view, front);
        // Stops at the first misalignment, as later steps would only repeat it.
        if (HasFailure()) FAIL() << "after step " << step;
    }
}

TEST(PageParams, MoveBeyondTheEndAppends) {
    TImvaneMView view;
    TImvaneMIO front;
    front.SetAttachedMView(&view);
    for (int i = 0; i < 8; ++i) Label(view, front, view.AppendEntry(), i);
    // With eight entries, target 10 means the last place, index 7.
    view.MoveEntry(3, 10);
    ExpectAligned(view, front);
    EXPECT_EQ(front.PageParams(7)->InfoTitle, "e3");
    view.DeleteEntry(0);
    ExpectAligned(view, front);
    EXPECT_EQ(front.PageParams(0)->InfoTitle, "e1");
}

TEST(PageParams, NewRecordCopiesItsNeighbour) {
    TImvaneMIO front;
    front.InsertPageParams(0);
    front.PageParams(0)->JpegQuality = 33;
    front.InsertPageParams(5);  // beyond the end: copies the last record, appended
    // Changed after the copy was made; record 0 keeping 33 shows that the two share nothing.
    front.PageParams(1)->JpegQuality = 44;
    front.InsertPageParams(1);  // copies the record now at 1
    ASSERT_EQ(front.PageParamsCount(), 3);
    EXPECT_EQ(front.PageParams(0)->JpegQuality, 33);
    EXPECT_EQ(front.PageParams(1)->JpegQuality, 44);
    // The record copied from has moved up to 2, giving 33, 44, 44.
    EXPECT_EQ(front.PageParams(2)->JpegQuality, 44);
    EXPECT_EQ(front.PageParams(-1), nullptr);
    EXPECT_EQ(front.PageParams(3), nullptr);
    // Deleting, swapping or moving with an index out of range must change nothing.
    front.DeletePageParams(3);
    front.SwapPageParams(0, 3);
    front.MovePageParams(-1, 0);
    EXPECT_EQ(front.PageParamsCount(), 3);
    EXPECT_EQ(front.PageParams(0)->JpegQuality, 33);
}

TEST(PageParams, AttachingMatchesTheViewsCount) {
    TImvaneMView three, one;
    for (int i = 0; i < 3; ++i) three.AppendEntry();
    one.AppendEntry();
    TImvaneMIO front;
    front.SetAttachedMView(&three);
    EXPECT_EQ(front.PageParamsCount(), 3);
    // Attaching a smaller view drops the surplus records, from 3 to 1.
    front.SetAttachedMView(&one);
    EXPECT_EQ(front.PageParamsCount(), 1);
    three.AppendEntry();  // the old view is no longer followed
    EXPECT_EQ(front.PageParamsCount(), 1);
    one.AppendEntry();
    EXPECT_EQ(front.PageParamsCount(), 2);
}

TEST(PageParams, ViewDestroyedFirstIsForgotten) {
    TImvaneMIO front;
    {
        TImvaneMView view;
        view.AppendEntry();
        // The view dies at the end of this block while still attached, so the front has to let go
        // of its pointer.
        front.SetAttachedMView(&view);
    }
    EXPECT_EQ(front.AttachedMView(), nullptr);
    // Detaching afterwards must not reach for the destroyed view.
    front.SetAttachedMView(nullptr);
}

}  // namespace

namespace {

// The members that serve only the pack's own dialogs start as the pack has them.
TEST(PageParams, TheDialogValuesStartAtThePacksDefaults) {
    const TImvaneMIO front;
    EXPECT_EQ(front.MsgLanguage, msSystem);
    EXPECT_EQ(front.PreviewsParams, 0u);
    EXPECT_EQ(front.PreviewFont, QFont());
    EXPECT_TRUE(front.SimplifiedParamsDialogs);
    EXPECT_EQ(front.DialogsMeasureUnit, ivduInches);
    // No handler is set at the start.
    EXPECT_FALSE(front.OnDoPreviews);
    EXPECT_TRUE(front.PrintPreviewParams.FitToPage);
    EXPECT_FALSE(front.ContinueOnError);
}

}  // namespace
