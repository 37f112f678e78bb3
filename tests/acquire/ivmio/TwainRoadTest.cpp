// The image pack's own TWAIN road through the front: the data source manager
// with copies of the virtual scanner, whose triplet logs show what was asked.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "acquire/ivmio.h"
#include "tests/Watchdog.h"
#include "tests/platform/twaindsm/VirtualScannerFixture.h"

namespace {

// QApplication keeps references to argc and argv, so they are static and outlive this call. The
// application is created once per process and left alive for the tests that follow.
void EnsureApplication() {
    static int argc = 1;
    static char name[] = "ivmio_tests";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QApplication(argc, argv);
}

// The sizes are compared first because std::equal takes its length from a alone and would read
// past a shorter b.
bool SameImage(const TIVBitmap& a, const TIVBitmap& b) {
    return a.ByteCount() == b.ByteCount() && std::equal(a.Bits(), a.Bits() + a.ByteCount(), b.Bits());
}

// Three pages with the feeder switched on. The text ends in a newline so that a test can append
// further settings.
constexpr const char* kFeeder = "pages = 3\nCAP_FEEDERENABLED = one BOOL 1\n";

class TwainRoad : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        // Two named entries stand in the view beforehand, so a test can see where new pages go in
        // and which entries move.
        for (int i = 0; i < 2; ++i) view.SetEntryFileName(view.AppendEntry(), "old" + std::to_string(i));
        front.SetAttachedMView(&view);
        // The dialog is on by default and would wait for an answer, so it is switched off for the
        // tests that do not deal with it.
        front.TwainParams.VisibleDialog = false;
        front.OnAfterAcquireBitmap = [this](void*, int index) { after.push_back(index); };
    }
    // The environment belongs to the whole process; a choice left in it would reach the tests that
    // run later.
    void TearDown() override { unsetenv("LEAFMINT_TWAIN_CHOOSE"); }

    std::vector<std::string> Log(const std::string& source, const std::string& what) const {
        return scanners.LogWith(source, {what});
    }

    VirtualScannerFolder scanners;
    TImvaneMView view;
    TImvaneMIO front;
    std::vector<int> after;
};

TEST_F(TwainRoad, PagesGoInAtTheSelectionInTransferOrderAndTheSourceIsClosed) {
    scanners.AddSource("scanner", kFeeder);
    // With entry 1 selected the three pages take indexes 1 to 3, and "old1" moves from 1 to 4.
    view.SetSelectedEntry(1);
    EXPECT_TRUE(front.AcquirePages(saTwain));
    ASSERT_EQ(view.EntryCount(), 5);
    // The handler runs once per page with the index of the entry just filled, in ascending order.
    EXPECT_EQ(after, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(view.EntryFileName(4), "old1");
    for (int entry = 1; entry <= 3; ++entry) {
        ASSERT_NE(view.EntryBitmap(entry), nullptr);
        EXPECT_GT(front.PageParams(entry)->Width, 0);
        EXPECT_EQ(front.PageParams(entry)->Width, front.PageParams(1)->Width);
    }
    // Each feeder page looks different: three transfers, three pages.
    EXPECT_FALSE(SameImage(*view.EntryBitmap(1), *view.EntryBitmap(2)));
    EXPECT_FALSE(SameImage(*view.EntryBitmap(2), *view.EntryBitmap(3)));
    // Three transfers share a single enabling of the source, which is then disabled and closed
    // once.
    EXPECT_EQ(Log("scanner", "MSG_ENABLEDS").size(), 1u);
    EXPECT_NE(Log("scanner", "MSG_ENABLEDS")[0].find("ShowUI=0"), std::string::npos);
    EXPECT_EQ(Log("scanner", "DAT_IMAGENATIVEXFER/MSG_GET").size(), 3u);
    EXPECT_EQ(Log("scanner", "MSG_DISABLEDS").size(), 1u);
    EXPECT_EQ(Log("scanner", "DAT_IDENTITY/MSG_CLOSEDS ").size(), 1u);
}

// Each case has its own scanner folder, view and front. This keeps the logs and entry counts apart
// and leaves VisibleDialog at its default, which SetUp has switched off in the fixture's front.
TEST_F(TwainRoad, TheDialogIsShownAsTheParametersSay) {
    struct Case {
        const char* dialog;
        bool acquired;
        int entries;
    };
    // Answering "scan" adds three pages to the two entries; "close" adds none and makes the call
    // return false. In both cases the source is enabled once with its dialog and closed again.
    for (const Case& c : {Case{"scan", true, 5}, Case{"close", false, 2}}) {
        SCOPED_TRACE(c.dialog);
        VirtualScannerFolder folder;
        folder.AddSource("scanner", std::string(kFeeder) + "dialog = " + c.dialog + "\n");
        TImvaneMView pages;
        for (int i = 0; i < 2; ++i) pages.AppendEntry();
        TImvaneMIO acquiring;
        acquiring.SetAttachedMView(&pages);
        EXPECT_TRUE(acquiring.TwainParams.VisibleDialog) << "the default";
        EXPECT_EQ(acquiring.AcquirePages(saTwain), c.acquired);
        EXPECT_EQ(pages.EntryCount(), c.entries);
        const auto enabled = folder.LogWith("scanner", {"MSG_ENABLEDS"});
        ASSERT_EQ(enabled.size(), 1u);
        EXPECT_NE(enabled[0].find("ShowUI=1"), std::string::npos);
        EXPECT_EQ(folder.LogWith("scanner", {"DAT_IDENTITY/MSG_CLOSEDS "}).size(), 1u);
    }
}

TEST_F(TwainRoad, TheChosenSourceIsTheOneAcquiredFrom) {
    scanners.AddSource("first", "name = First Scanner\npages = 1\n");
    scanners.AddSource("second", "name = Second Scanner\npages = 1\n");
    // The variable takes the place of a user's choice in the selection dialog.
    setenv("LEAFMINT_TWAIN_CHOOSE", "Second Scanner", 1);
    EXPECT_TRUE(front.PickAcquireSource(saTwain));
    // The pick stores the name in SelectedSource, and the following acquisition goes by that name.
    EXPECT_EQ(front.TwainParams.SelectedSource, "Second Scanner");
    EXPECT_TRUE(front.AcquirePages(saTwain));
    EXPECT_EQ(Log("second", "DAT_IMAGENATIVEXFER/MSG_GET").size(), 1u);
    EXPECT_TRUE(Log("first", "MSG_ENABLEDS").empty());

    setenv("LEAFMINT_TWAIN_CHOOSE", "No Such Scanner", 1);
    // A pick that fails keeps the earlier selection.
    EXPECT_FALSE(front.PickAcquireSource(saTwain));
    EXPECT_EQ(front.TwainParams.SelectedSource, "Second Scanner");
    // Written directly, past the pick: a name that matches no source makes the acquisition fail
    // and does not fall back to another scanner. The count stays at 3, two old entries and the one
    // page from before.
    front.TwainParams.SelectedSource = "No Such Scanner";
    EXPECT_FALSE(front.AcquirePages(saTwain));
    EXPECT_EQ(view.EntryCount(), 3);
}

TEST_F(TwainRoad, AHandlerFailureEndsTheBatchKeepingEarlierPages) {
    scanners.AddSource("scanner", kFeeder);
    front.OnAfterAcquireBitmap = [](void*, int index) {
        // Without a selection the pages are appended as entries 2, 3 and 4, so this fails on the
        // second page.
        if (index == 3) throw Exception("disk full");
    };
    // The exception does not leave AcquirePages but becomes a false result. The page whose handler
    // threw is kept too: two old entries and two pages make 4.
    EXPECT_FALSE(front.AcquirePages(saTwain));
    EXPECT_EQ(view.EntryCount(), 4);
    EXPECT_EQ(front.PageParamsCount(), 4);
    // MSG_RESET discards the transfers still pending in the source; it must come before the source
    // is disabled and closed.
    EXPECT_EQ(Log("scanner", "MSG_RESET").size(), 1u);
    EXPECT_EQ(Log("scanner", "MSG_DISABLEDS").size(), 1u);
    EXPECT_EQ(Log("scanner", "DAT_IDENTITY/MSG_CLOSEDS ").size(), 1u);
}

TEST_F(TwainRoad, AScanWaitingOnTheDialogSleepsAndEndsWhenTheApplicationQuits) {
    // Bounds the test if the wait should not end by itself.
    Watchdog watchdog(std::chrono::seconds(30));
    scanners.AddSource("scanner", kFeeder);
    front.TwainParams.VisibleDialog = true;
    int wakeups = 0;
    // acquired starts as true, so the false checked below must come from the call itself.
    bool returned = false, acquired = true;
    // Started from a timer so that AcquirePages runs inside the application's event loop and
    // quitting can reach its wait.
    QTimer::singleShot(0, [&] {
        // The dispatcher emits awake when it comes back from waiting for events, so the count
        // shows whether the wait sleeps or polls.
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                         [&wakeups] { ++wakeups; });
        // The scripted scanner has no answer for the dialog here, so quitting after 300 ms is what
        // ends the wait.
        QTimer::singleShot(300, [] { QCoreApplication::quit(); });
        acquired = front.AcquirePages(saTwain);
        returned = true;
    });
    // quit() leaves the loop with exit code 0.
    EXPECT_EQ(qApp->exec(), 0);
    EXPECT_TRUE(returned);
    EXPECT_FALSE(acquired);
    EXPECT_LT(wakeups, 100) << "the wait spins";
    EXPECT_EQ(view.EntryCount(), 2);
    EXPECT_EQ(Log("scanner", "MSG_DISABLEDS").size(), 1u);
    EXPECT_EQ(Log("scanner", "DAT_IDENTITY/MSG_CLOSEDS ").size(), 1u);
}

// A blocked front reports success without doing anything, even for the interface number 7. The
// empty log shows that the source was not contacted at all.
TEST_F(TwainRoad, ABlockedFrontAcquiresNothingUntilTheBlockIsCleared) {
    scanners.AddSource("scanner", kFeeder);
    EXPECT_EQ(front.AcquireBlock(), 0);
    front.SetAcquireBlock(1);
    EXPECT_TRUE(front.AcquirePages(saTwain));
    EXPECT_TRUE(front.AcquirePages(TScanApi(7)));
    EXPECT_EQ(view.EntryCount(), 2);
    EXPECT_TRUE(scanners.Log("scanner").empty());
    front.ClearAcquireBlock();
    EXPECT_TRUE(front.AcquirePages(saTwain));
    // Once the block is cleared, the same call adds its three pages to the two entries.
    EXPECT_EQ(view.EntryCount(), 5);
}

}  // namespace
