// The thumbnail view: its notifications keep a subscriber's per-entry
// records in step; its widget draws and selects what the model holds.
#include <gtest/gtest.h>

#include <QApplication>

#include <QScrollBar>
#include <QTest>
#include <random>

#include "platform/imvane/Imvane.h"
#include "platform/imvane/ImvaneMView.h"
#include "platform/imvane/MViewWidget.h"
#include "platform/win/EventGuard.h"

namespace {

// What the acquisition front does with the notifications: one record per
// entry, changed by the kind and indexes of each change.
class Mirror {
public:
    explicit Mirror(TImvaneMView& view) : view_(view)
    {
        // The handler captures this and is removed by its id in the destructor, so the view has to
        // outlive the mirror; the tests declare the view first.
        id_ = view.AddChangeHandler([this](const TIVViewChange& change) { Apply(change); });
    }
    ~Mirror() { view_.RemoveChangeHandler(id_); }

    std::vector<std::string> records;
    std::vector<TIVViewChangeKind> kinds;

private:
    void Apply(const TIVViewChange& change)
    {
        kinds.push_back(change.Kind);
        const int count = int(records.size());
        switch (change.Kind) {
        case ivcInsert:
            records.insert(records.begin() + std::min(change.Index, count), view_.EntryFileName(change.Index));
            break;
        case ivcDelete:
            records.erase(records.begin() + change.Index);
            break;
        case ivcMove: {
            // A copy, as the erase below would shift another record into its place.
            const std::string moved = records[size_t(change.Index)];
            // Erasing first makes Index2 the final position: A B C D with 0 moved to 2 becomes B C
            // A D. A target past the end becomes the last place: 1 moved to 9 gives A C D B.
            if (change.Index2 < count) {
                records.erase(records.begin() + change.Index);
                records.insert(records.begin() + change.Index2, moved);
            } else {
                records.push_back(moved);
                records.erase(records.begin() + change.Index);
            }
            break;
        }
        case ivcSwap:
            std::swap(records[size_t(change.Index)], records[size_t(change.Index2)]);
            break;
        case ivcBitmap:
            // The random test inserts entries before naming them, so a name reaches its record
            // through this change; without it the records would stay blank.
            records[size_t(change.Index)] = view_.EntryFileName(change.Index);
            break;
        default:
            break;
        }
    }

    TImvaneMView& view_;
    int id_;
};

std::vector<std::string> Names(const TImvaneMView& view)
{
    std::vector<std::string> names;
    for (int i = 0; i < view.EntryCount(); ++i)
        names.push_back(view.EntryFileName(i));
    return names;
}

TEST(MViewTest, NotificationsKeepRecordsInStepUnderRandomChanges)
{
    TImvaneMView view;
    Mirror mirror(view);
    std::mt19937 random(2024);
    int made = 0;
    std::string selectedName;
    for (int step = 0; step < 3000; ++step) {
        const int count = view.EntryCount();
        const int pick = int(random() % 100);
        // Both indexes range from -1 to count + 1; with an empty view that is -1, 0 or 1.
        const int a = int(random() % uint32_t(count + 3)) - 1; // also out of range
        const int b = int(random() % uint32_t(count + 3)) - 1;
        if (pick < 35) {
            // The requested index may be out of range, so the name goes to the index returned. The
            // counter makes names unique, so that an entry in the wrong place shows.
            const int index = view.InsertEntry(a);
            view.SetEntryFileName(index, "page" + std::to_string(++made));
        } else if (pick < 55) {
            view.DeleteEntry(a);
        } else if (pick < 72) {
            view.MoveEntry(a, b);
        } else if (pick < 88) {
            view.SwapEntries(a, b);
        } else if (pick < 98) {
            view.SetSelectedEntry(a);
        } else {
            view.ClearEntries();
        }
        ASSERT_EQ(mirror.records, Names(view)) << "step " << step;
        // The name is read back from the view, since the index asked for may have been out of
        // range.
        if (pick >= 88 && pick < 98)
            selectedName = view.EntryFileName(view.SelectedEntry());
        // Names are unique, so this fails if deleting the selected entry hands the selection to a
        // neighbour; it has to become -1 instead.
        if (view.SelectedEntry() >= 0 && !selectedName.empty()) {
            ASSERT_EQ(view.EntryFileName(view.SelectedEntry()), selectedName) << "selection follows its entry, step " << step;
        }
        if (view.SelectedEntry() < 0)
            selectedName.clear();
    }
}

TEST(MViewTest, ClearingReportsOneDeletePerEntry)
{
    TImvaneMView view;
    for (int i = 0; i < 4; ++i)
        view.AppendEntry();
    view.SetSelectedEntry(2);
    Mirror mirror(view);
    // The mirror subscribed after the four entries were made, so it gets four blank records for
    // the deletes to erase.
    mirror.records.assign(4, "");
    view.ClearEntries();
    EXPECT_EQ(std::count(mirror.kinds.begin(), mirror.kinds.end(), ivcDelete), 4);
    EXPECT_EQ(view.EntryCount(), 0);
    EXPECT_EQ(view.SelectedEntry(), -1);
}

TEST(MViewTest, MoveToOrPastTheEnd)
{
    TImvaneMView view;
    for (int i = 0; i < 8; ++i)
        view.SetEntryFileName(view.AppendEntry(), std::to_string(i));
    // Index 10 is past the end, so "3" goes to the last place, 7, and "4" to "7" each move down by
    // one.
    view.MoveEntry(3, 10);
    EXPECT_EQ(view.EntryFileName(7), "3");
    EXPECT_EQ(view.EntryFileName(3), "4");
    view.MoveEntry(7, 0);
    EXPECT_EQ(view.EntryFileName(0), "3");
}

TEST(MViewTest, EntryImagesAreThumbnailsOrNone)
{
    TImvaneMView view;
    view.SetThumbWidth(100);
    view.SetThumbHeight(80);
    const int index = view.AppendEntry();
    view.SetSelectedEntry(index);
    EXPECT_EQ(view.SelectedEntryBitmap(), nullptr);

    view.SetEntryBitmap(index, TIVBitmap(2480, 3508, iv1g));
    ASSERT_NE(view.SelectedEntryBitmap(), nullptr);
    EXPECT_EQ(view.SelectedEntryBitmap()->PixelFormat(), iv1g);
    // The height sets the scale: 80 / 3508 is less than 100 / 2480, and 2480 * 80 / 3508 = 56.6 is
    // cut to 56.
    EXPECT_EQ(view.SelectedEntryBitmap()->Width(), 56);
    EXPECT_EQ(view.SelectedEntryBitmap()->Height(), 80);

    // An image that fits inside the 100 by 80 box keeps its size, and an empty one removes the
    // entry's image.
    view.SetEntryBitmap(index, TIVBitmap(50, 20, iv24RGB));
    EXPECT_EQ(view.SelectedEntryBitmap()->Width(), 50);
    view.SetEntryBitmap(index, TIVBitmap());
    EXPECT_EQ(view.SelectedEntryBitmap(), nullptr);
    EXPECT_EQ(view.EntryBitmap(5), nullptr);
    EXPECT_EQ(view.EntryFileName(-1), "");
}

TEST(MViewTest, ProcessorWorksOnTheSelectedEntry)
{
    TImvaneMView view;
    view.AppendEntry();
    view.AppendEntry();
    view.SetEntryBitmap(0, TIVBitmap(4, 4, iv24RGB));
    view.SetEntryBitmap(1, TIVBitmap(4, 4, iv24RGB));
    view.SetSelectedEntry(1);
    view.Proc().Negative();
    EXPECT_EQ(view.EntryBitmap(1)->ScanLine(0)[0], 255);
    EXPECT_EQ(view.EntryBitmap(0)->ScanLine(0)[0], 0);
    // The second inversion would turn the 255 back to 0 if it still reached entry 1.
    view.DeselectAll();
    view.Proc().Negative(); // nothing selected: nothing to do
    EXPECT_EQ(view.EntryBitmap(1)->ScanLine(0)[0], 255);
}

TEST(MViewTest, HolderRotatesAThumbnailInPlace)
{
    TImvaneMView view;
    view.SetSelectedEntry(view.AppendEntry());
    view.SetEntryBitmap(0, TIVBitmap(30, 20, iv1g));
    TImvane holder;
    // The holder works on a copy, and the result is assigned straight into the view's own bitmap.
    // The quarter turn makes 30 by 20 into 20 by 30.
    holder.Bitmap() = *view.SelectedEntryBitmap();
    holder.Proc().Rotate(270);
    *view.SelectedEntryBitmap() = holder.Bitmap();
    EXPECT_EQ(view.SelectedEntryBitmap()->Width(), 20);
    EXPECT_EQ(holder.IO().Bitmap(), &holder.Bitmap());
}

TEST(MViewTest, SubscribersHearTheViewGoAway)
{
    // Declared outside the block, as the handler writes to it while the view is being destroyed.
    bool gone = false;
    {
        TImvaneMView view;
        view.AddChangeHandler([&](const TIVViewChange& change) { gone = change.Kind == ivcDestroying; });
    }
    EXPECT_TRUE(gone);
}

QApplication& App()
{
    // QApplication keeps references to argc and argv, so they need to live as long as it does.
    static int argc = 1;
    static char name[] = "imvane_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own globals are gone by the time statics die.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

class MViewWidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TIVViewLook look;
        look.Background = 0x592D00; // red 0, green 45, blue 89
        look.ThumbnailsBackground = 0x00FF00;
        look.SelectionColor = 0xFF0000;
        look.SelectionWidth = 3;
        // 40-pixel thumbnails with gaps of 8 start at x = 8 + 48 * i; the pixel positions in the
        // tests below rest on this.
        look.HorizBorder = 8;
        look.VertBorder = 8;
        look.Flat = true;
        view.SetLook(look);
        view.SetThumbWidth(40);
        view.SetThumbHeight(30);
        for (int i = 0; i < 6; ++i)
            view.AppendEntry();
        TIVBitmap white(10, 10, iv24RGB);
        white.FillWhite();
        view.SetEntryBitmap(0, white);
        // Six entries need 8 + 6 * 48 = 296 pixels, so at a width of 150 there is something to
        // scroll.
        widget.resize(150, 50);
        widget.show();
    }

    QImage Shot() { return widget.viewport()->grab().toImage(); }

    // The order matters: Qt needs its application object before a widget is made, and the widget,
    // which is built on the view, is destroyed before it.
    QApplication& app = App();
    TImvaneMView view;
    TImvaneMViewWidget widget{view};
};

TEST_F(MViewWidgetTest, DrawsBackgroundThumbnailsAndSelection)
{
    view.SetSelectedEntry(1);
    const QImage shot = Shot();
    EXPECT_EQ(shot.pixelColor(2, 2), QColor(0, 45, 89));
    EXPECT_EQ(shot.pixelColor(8 + 20, 8 + 15), QColor(255, 255, 255)) << "entry 0's image";
    EXPECT_EQ(shot.pixelColor(8 + 48 + 5, 8 + 5), QColor(0, 255, 0)) << "entry 1 without image";
    // x = 54 lies in the 3-pixel frame just outside entry 1, whose left edge is at 56.
    EXPECT_EQ(shot.pixelColor(8 + 48 - 2, 8 + 15), QColor(0, 0, 255)) << "selection frame left of entry 1";
}

TEST_F(MViewWidgetTest, ClickSelectsAndScrollsHorizontally)
{
    QTest::mouseClick(widget.viewport(), Qt::LeftButton, {}, QPoint(8 + 48 + 10, 20));
    EXPECT_EQ(view.SelectedEntry(), 1);
    QTest::mouseClick(widget.viewport(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(view.SelectedEntry(), 1) << "the background selects nothing";

    EXPECT_EQ(widget.horizontalScrollBar()->maximum(), 8 + 6 * 48 - widget.viewport()->width());
    // Centring the last entry would scroll past the end, so the bar stops at its maximum.
    view.SetSelectedEntry(5);
    view.CenterSelected();
    EXPECT_EQ(widget.horizontalScrollBar()->value(), widget.horizontalScrollBar()->maximum());
    EXPECT_EQ(widget.EntryAt(widget.EntryRect(5).center()), 5);
}

TEST_F(MViewWidgetTest, ASubscriberErrorGoesToTheApplicationHandler)
{
    std::string reported;
    // The previous handler is put back below because this one refers to the local string.
    const auto previous = SetApplicationExceptionHandler([&](const std::exception& e) { reported = e.what(); });
    view.AddChangeHandler([](const TIVViewChange& change) {
        if (change.Kind == ivcSelection)
            throw Exception("record lost");
    });
    // The exception arises while Qt delivers the click and must not pass through Qt's event
    // handling, so it has to end up in the handler set above. The selection stands all the same,
    // as the last check expects.
    QTest::mouseClick(widget.viewport(), Qt::LeftButton, {}, QPoint(8 + 10, 20));
    SetApplicationExceptionHandler(previous);
    EXPECT_EQ(reported, "record lost");
    EXPECT_EQ(view.SelectedEntry(), 0);
}

} // namespace
