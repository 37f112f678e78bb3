// The virtual scanner through the manager: feeder batches, page outcomes,
// its dialog, the identity list and the source chooser.
#include "tests/platform/twaindsm/DsmSession.h"
#include "tests/platform/twaindsm/ScannerDialog.h"
#include "tests/platform/twaindsm/VirtualScannerFixture.h"

#include "platform/twaindsm/TwainOneValue.h"
#include "platform/win/GlobalMemory.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace {

// Three sheets at 20 dpi keep the bitmaps small. In a range, "current" is the value itself, so the
// source starts at 20.
constexpr const char* kFeeder =
    "pages = 3\nCAP_FEEDERENABLED = one BOOL 1\nICAP_XRESOLUTION = range FIX32 20 600 1 current 20\n";

// Fixture for one scripted source. A test calls Open with its script, walks through enable,
// transfers and end of transfer, and finishes with CloseAll, which also checks that no global
// memory handle was left behind.
class VirtualScanner : public ::testing::Test {
protected:
    void Open(const std::string& script) {
        folder.AddSource("scanner", script);
        // Counted before the manager opens, so that handles left by the manager, by the source or
        // by a transfer all show up in CloseAll.
        live = GlobalLiveHandleCount();
        ASSERT_EQ(session.OpenManager(), TWRC_SUCCESS);
        ASSERT_EQ(session.OpenSource(), TWRC_SUCCESS);
    }

    // One transfer: its return code, the DIB's header when one came.
    TW_UINT16 Transfer(TW_DIBHEADER* header = nullptr) {
        TW_HANDLE dib = nullptr;
        const TW_UINT16 rc = session.NativeTransfer(dib);
        // The comma puts both calls under the one condition: the block is locked, its header
        // copied out and the lock given back before the handle is freed.
        if (dib && header) std::memcpy(header, GlobalLock(dib), sizeof *header), GlobalUnlock(dib);
        // The bitmap belongs to the client once it is delivered. Kept, it would upset the handle
        // count in CloseAll.
        GlobalFree(dib);
        return rc;
    }

    // Confirms the page and returns how many are still pending. Count is an unsigned 16-bit field
    // in which 0xFFFF means "unknown"; the signed cast turns that into -1.
    int EndTransfer() {
        TW_PENDINGXFERS pending{};
        EXPECT_EQ(session.EndTransfer(pending), TWRC_SUCCESS);
        return static_cast<TW_INT16>(pending.Count);
    }

    // Takes the source down through the protocol states in order: pending pages are dropped, then
    // the source is disabled and closed, then the manager. The reset's return code is not checked,
    // because some tests arrive here with no page left and others stop in mid-batch.
    void CloseAll() {
        TW_PENDINGXFERS pending{};
        session.ToSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
        EXPECT_EQ(session.Disable(), TWRC_SUCCESS);
        EXPECT_EQ(session.CloseSource(), TWRC_SUCCESS);
        EXPECT_EQ(session.CloseManager(), TWRC_SUCCESS);
        // Compared only after the manager is closed, when source and manager have had their chance
        // to free what they hold.
        EXPECT_EQ(GlobalLiveHandleCount(), live);
    }

    // Members are destroyed in reverse order, so the folder with the scripts outlives the session
    // that runs the source from it.
    VirtualScannerFolder folder;
    DsmSession session;
    size_t live = 0;
};

TEST_F(VirtualScanner, FeederOfThreePagesGivesThreeTransfers) {
    Open(kFeeder);
    ASSERT_EQ(session.Enable(false), TWRC_SUCCESS);
    // The ready message must be pumped before the first transfer. Comparing the whole vector also
    // rules out a second message.
    ASSERT_EQ(session.Pump(), std::vector<TW_UINT16>{MSG_XFERREADY});
    std::vector<int> counts;
    for (int page = 0; page < 3; ++page) {
        ASSERT_EQ(Transfer(), TWRC_XFERDONE);
        counts.push_back(EndTransfer());
    }
    // The count is what remains after the page just ended: three sheets give 2, 1 and 0.
    EXPECT_EQ(counts, (std::vector<int>{2, 1, 0}));
    // Position 0 means that the last log line starts with this text. Ending the last page goes
    // from state 7 straight to 5; with pages left it would be 6.
    EXPECT_EQ(folder.Log("scanner").back().find("DG_CONTROL/DAT_PENDINGXFERS/MSG_ENDXFER 7->5"), 0u);
    EXPECT_EQ(session.Enable(false), TWRC_FAILURE) << "the feeder is empty";
    CloseAll();
}

// Finds the progress window by its object name. A window that exists but is hidden counts as
// absent, so a null result means that the user sees none.
QWidget* ShownProgress() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "ScanProgress" && widget->isVisible()) return widget;
    return nullptr;
}

// The progress window shows for the batch unless the client switched the
// indicators off; its Cancel ends the batch after the page in hand.
TEST_F(VirtualScanner, ProgressWindowsCancelEndsTheBatch) {
    // QApplication keeps references to argc and argv, so both are declared before it and live
    // longer than it does.
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name};
    QApplication application(argc, argv);
    Open(kFeeder);
    ASSERT_EQ(session.Enable(false), TWRC_SUCCESS);
    ASSERT_EQ(session.Pump(), std::vector<TW_UINT16>{MSG_XFERREADY});
    QWidget* progress = ShownProgress();
    ASSERT_NE(progress, nullptr);
    ASSERT_EQ(Transfer(), TWRC_XFERDONE);
    // Clicked between the transfer and its end, so the page in hand is already delivered and the
    // cancel can only affect the sheets after it.
    progress->findChild<QPushButton*>("Cancel")->click();
    // Zero tells the client that the batch is over, although only one of three sheets has been
    // taken.
    EXPECT_EQ(EndTransfer(), 0) << "two sheets are left in the feeder";
    EXPECT_EQ(ShownProgress(), nullptr);
    // Capabilities are negotiated while the source is open but not enabled, so it is disabled
    // before the indicators are switched off.
    ASSERT_EQ(session.Disable(), TWRC_SUCCESS);

    SendOneValueCapability(CAP_INDICATORS, TWTY_BOOL, 0, [&](TW_CAPABILITY& capability) {
        ASSERT_EQ(session.ToSource(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability), TWRC_SUCCESS);
    });
    ASSERT_EQ(session.Enable(false), TWRC_SUCCESS);
    ASSERT_EQ(session.Pump(), std::vector<TW_UINT16>{MSG_XFERREADY});
    EXPECT_EQ(ShownProgress(), nullptr);
    ASSERT_EQ(Transfer(), TWRC_XFERDONE);
    // The feeder kept its two sheets over the cancelled batch. This batch takes one of them, which
    // leaves 1, and the earlier cancel no longer counts. CloseAll then drops the last sheet.
    EXPECT_EQ(EndTransfer(), 1) << "a new batch goes on";
    CloseAll();
}

// With an unknown count the client learns only whether to go on: -1 while sheets remain and a
// plain 0 after the third.
TEST_F(VirtualScanner, UnknownPendingCountStaysMinusOneWhilePagesRemain) {
    Open(std::string(kFeeder) + "pending = unknown\n");
    ASSERT_EQ(session.Enable(false), TWRC_SUCCESS);
    session.Pump();
    std::vector<int> counts;
    for (int page = 0; page < 3; ++page) {
        Transfer();
        counts.push_back(EndTransfer());
    }
    EXPECT_EQ(counts, (std::vector<int>{-1, -1, 0}));
    CloseAll();
}

TEST_F(VirtualScanner, CancelAndJamLeaveTheProtocolStates) {
    Open(std::string(kFeeder) + "page.1 = cancel\npage.2 = jam\n");
    ASSERT_EQ(session.Enable(false), TWRC_SUCCESS);
    session.Pump();
    EXPECT_EQ(Transfer(), TWRC_CANCEL);
    // Sheet 1 of three is gone, so 2 remain.
    EXPECT_EQ(EndTransfer(), 2);  // a cancelled page leaves the feeder
    EXPECT_EQ(Transfer(), TWRC_FAILURE);
    // The condition code describes the last failed call, so it is fetched before anything else is
    // sent to the source.
    EXPECT_EQ(session.Condition(&session.source), TWCC_PAPERJAM);
    EXPECT_EQ(EndTransfer(), 2);  // a jammed page stays
    // Sheet 2 is still first in the feeder, so its scripted outcome comes up again.
    EXPECT_EQ(Transfer(), TWRC_FAILURE) << "still jammed";
    const auto transfers = folder.LogWith("scanner", {"DAT_IMAGENATIVEXFER"});
    // One log line for each of the three Transfer calls. Asserted, because the lines below index
    // into the result.
    ASSERT_EQ(transfers.size(), 3u);
    // A cancelled page still reaches state 7 and has to be ended like a delivered one, while the
    // jammed one below stays in state 6.
    EXPECT_NE(transfers[0].find("6->7 TWRC_CANCEL"), std::string::npos);
    EXPECT_NE(transfers[1].find("6->6 TWRC_FAILURE TWCC_PAPERJAM"), std::string::npos);
    CloseAll();
}

TEST_F(VirtualScanner, PagesFollowResolutionFrameAndPixelType) {
    // Different resolutions for the two axes make a mix-up visible. In an enumeration "current" is
    // a position in the list, here the first entry, pixel type 0.
    Open("ICAP_XRESOLUTION = range FIX32 50 600 1 current 50\nICAP_YRESOLUTION = range FIX32 50 600 1 current 75\n"
         "ICAP_PIXELTYPE = enum UINT16 0 1 2 current 0\n");
    TW_IMAGELAYOUT layout{};
    layout.Frame.Right.Whole = 4;
    layout.Frame.Bottom.Whole = 2;
    // Frac counts 65536ths: 0x8000 is one half, so the frame is 4 by 2.5 inches with its corner at
    // zero.
    layout.Frame.Bottom.Frac = 0x8000;
    ASSERT_EQ(session.ToSource(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_SUCCESS);
    ASSERT_EQ(session.Enable(false), TWRC_SUCCESS);
    session.Pump();
    TW_DIBHEADER header{};
    ASSERT_EQ(Transfer(&header), TWRC_XFERDONE);
    // 4 inches at 50 dpi are 200 pixels. The height would be 187.5, hence 188 below.
    EXPECT_EQ(header.biWidth, 200);
    EXPECT_EQ(header.biHeight, 188);  // 2.5 inches at 75 dpi, rounded
    EXPECT_EQ(header.biBitCount, 1);
    // 50 dots an inch divided by 0.0254 metres an inch gives 1968.5, rounded up.
    EXPECT_EQ(header.biXPelsPerMeter, 1969);
    EXPECT_EQ(EndTransfer(), 0);
    CloseAll();
}

// The script plays the user's part, so the test needs no widgets. The close request arrives only
// after the scanned page has been ended, not together with the ready message.
TEST_F(VirtualScanner, DialogScriptScansThenAsksToClose) {
    Open("dialog = scan close\n");
    ASSERT_EQ(session.Enable(true), TWRC_SUCCESS);
    ASSERT_EQ(session.Pump(), std::vector<TW_UINT16>{MSG_XFERREADY});
    ASSERT_EQ(Transfer(), TWRC_XFERDONE);
    EXPECT_EQ(EndTransfer(), 0);
    EXPECT_EQ(session.Pump(), std::vector<TW_UINT16>{MSG_CLOSEDSREQ});
    CloseAll();
}

TEST_F(VirtualScanner, DialogButtonsPostTheSourceEvents) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name};
    QApplication application(argc, argv);
    Open("");
    ASSERT_EQ(session.Enable(true), TWRC_SUCCESS);
    // A QPointer turns null when its widget is deleted, which the last check relies on. A plain
    // pointer would dangle there.
    QPointer<QWidget> dialog;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "VirtualScannerDialog") dialog = widget;
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    dialog->findChild<QPushButton*>("Scan")->click();
    ASSERT_EQ(session.Pump(), std::vector<TW_UINT16>{MSG_XFERREADY});
    ASSERT_EQ(Transfer(), TWRC_XFERDONE);
    EXPECT_EQ(EndTransfer(), 0);
    // The dialog is still there after the batch. With no page pending, its Cancel asks the client
    // to close the source and does not remove the dialog itself.
    dialog->findChild<QPushButton*>("Cancel")->click();
    EXPECT_EQ(session.Pump(), std::vector<TW_UINT16>{MSG_CLOSEDSREQ});
    CloseAll();
    EXPECT_TRUE(dialog.isNull()) << "closing the source removes its dialog";
}

// The dialog shows the source's current values, takes the ones the user
// picks for the scan, and stays up until the source is disabled.
TEST_F(VirtualScanner, DialogScansWithTheSettingsItShows) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name};
    QApplication application(argc, argv);
    Open(kFeeder);
    ASSERT_EQ(session.Enable(true), TWRC_SUCCESS);
    QWidget* dialog = ShownScannerDialog();
    ASSERT_NE(dialog, nullptr);
    // Resolution and feeder come from the script; colour mode and paper are the source's defaults.
    ExpectDialogShows(*dialog, "Color", 20, "Document Feeder", "Whole Area");
    // Each setting differs from what the dialog showed, so the header below proves that the
    // choices reached the scan.
    ChooseInDialog(*dialog, "Mode", "Greyscale");
    SetResolutionInDialog(*dialog, 60);
    ChooseInDialog(*dialog, "Source", "Flatbed");
    ChooseInDialog(*dialog, "Paper", "Letter");
    ClickInDialog(*dialog, "Scan");
    ASSERT_EQ(session.Pump(), std::vector<TW_UINT16>{MSG_XFERREADY});
    TW_DIBHEADER header{};
    ASSERT_EQ(Transfer(&header), TWRC_XFERDONE);
    EXPECT_EQ(header.biBitCount, 8);
    // Letter paper is 8.5 by 11 inches, which at 60 dpi gives 510 by 660 pixels.
    EXPECT_EQ(header.biWidth, 510);
    EXPECT_EQ(header.biHeight, 660);
    EXPECT_EQ(EndTransfer(), 0) << "one page from the flatbed";
    // The same widget as before the scan, not a new one opened in its place.
    EXPECT_EQ(ShownScannerDialog(), dialog);
    CloseAll();
    EXPECT_EQ(ShownScannerDialog(), nullptr);
}

// Kept enabled after its feeder ran dry, the dialog starts no batch.
TEST_F(VirtualScanner, DialogScanFromAnEmptyFeederStartsNothing) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name};
    QApplication application(argc, argv);
    Open("pages = 1\nCAP_FEEDERENABLED = one BOOL 1\n");
    ASSERT_EQ(session.Enable(true), TWRC_SUCCESS);
    QWidget* dialog = ShownScannerDialog();
    ASSERT_NE(dialog, nullptr);
    ClickInDialog(*dialog, "Scan");
    ASSERT_EQ(session.Pump(), std::vector<TW_UINT16>{MSG_XFERREADY});
    ASSERT_EQ(Transfer(), TWRC_XFERDONE);
    EXPECT_EQ(EndTransfer(), 0);
    // The only sheet went with the first scan. This click must not post a ready message, or the
    // client would start a transfer with no page behind it.
    ClickInDialog(*dialog, "Scan");
    EXPECT_TRUE(session.Pump().empty());
    EXPECT_EQ(dialog->findChild<QLabel*>("Status")->text(), "Feeder: 0 page(s)");
    CloseAll();
}

// The manager hands the source a hidden window; the dialog opens over the
// application's own.
TEST_F(VirtualScanner, DialogOpensCentredOverTheApplicationWindow) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name};
    QApplication application(argc, argv);
    // Created after the application object, without which no widget may exist, and destroyed
    // before it.
    QWidget window;
    window.setGeometry(300, 200, 900, 700);
    window.show();
    window.activateWindow();
    Open("");
    ASSERT_EQ(session.Enable(true), TWRC_SUCCESS);
    QWidget* dialog = ShownScannerDialog();
    ASSERT_NE(dialog, nullptr);
    // The horizontal and vertical distances between the centres add up to 2 pixels at most, which
    // leaves room for halves lost in rounding.
    EXPECT_LE((dialog->frameGeometry().center() - window.frameGeometry().center()).manhattanLength(), 2)
        << dialog->frameGeometry().x() << "," << dialog->frameGeometry().y();
    CloseAll();
}

// The first enable queues a ready message that nobody fetches. After the second one, which waits
// for the user, that message must not surface, or the client would transfer a page that was never
// scanned.
TEST_F(VirtualScanner, StaleEventsOfAnEarlierEnableAreDropped) {
    Open("");
    ASSERT_EQ(session.Enable(false), TWRC_SUCCESS);
    ASSERT_EQ(session.Disable(), TWRC_SUCCESS);  // its ready message is still queued
    ASSERT_EQ(session.Enable(true), TWRC_SUCCESS);
    EXPECT_TRUE(session.Pump().empty());
    CloseAll();
}

// Fixture for the calls that go to the manager alone: two sources are installed and the manager is
// open, but no source is.
class SourceList : public ::testing::Test {
protected:
    void SetUp() override {
        folder.AddSource("a", "name = Alpha\n");
        folder.AddSource("b", "name = Beta\n");
        ASSERT_EQ(session.OpenManager(), TWRC_SUCCESS);
    }

    // Walks the manager's list with one GETFIRST and then GETNEXT until a call returns something
    // other than success. An empty list gives an empty vector.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        TW_IDENTITY identity{};
        for (TW_UINT16 rc = session.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity);
             rc == TWRC_SUCCESS; rc = session.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &identity))
            names.push_back(identity.ProductName);
        return names;
    }

    TW_UINT16 UserSelect(TW_IDENTITY& chosen) {
        // Cleared first, so that an answer left from an earlier call cannot pass for a new one.
        chosen = TW_IDENTITY{};
        return session.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &chosen);
    }

    VirtualScannerFolder folder;
    DsmSession session;
};

TEST_F(SourceList, EnumeratesInstalledSourcesThenEndsTheList) {
    EXPECT_EQ(Names(), (std::vector<std::string>{"Alpha", "Beta"}));
    TW_IDENTITY identity{};
    // Asking again past the end gives the same answer and does not restart the list.
    EXPECT_EQ(session.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &identity), TWRC_ENDOFLIST);
    ASSERT_EQ(session.OpenSource("Beta"), TWRC_SUCCESS);
    EXPECT_STREQ(session.source.ProductName, "Beta");
    EXPECT_EQ(session.CloseSource(), TWRC_SUCCESS);
    EXPECT_EQ(session.OpenSource("Gamma"), TWRC_FAILURE);
    // No source was opened, so the reason is asked of the manager.
    EXPECT_EQ(session.Condition(nullptr), TWCC_NODS);
}

TEST_F(SourceList, ScriptedChooserAnswersWithTheListedIdentity) {
    TW_IDENTITY listed{};
    session.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &listed);
    // Overwrites the first identity, so that listed holds Beta.
    session.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &listed);
    setenv("LEAFMINT_TWAIN_CHOOSE", "Beta", 1);
    TW_IDENTITY chosen{};
    ASSERT_EQ(UserSelect(chosen), TWRC_SUCCESS);
    // Compares the whole structure, not just the name: the chooser must hand out exactly the
    // identity that the enumeration gives.
    EXPECT_EQ(std::memcmp(&chosen, &listed, sizeof chosen), 0);
    setenv("LEAFMINT_TWAIN_CHOOSE", "cancel", 1);
    EXPECT_EQ(UserSelect(chosen), TWRC_CANCEL);
}

TEST_F(SourceList, ChooserDialogReturnsTheRowTheUserPicks) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name};
    QApplication application(argc, argv);
    // Queued before UserSelect, which blocks in the dialog's own event loop. The timer fires
    // inside that loop, when the dialog is the active modal widget.
    QTimer::singleShot(0, [] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        // Rows count from 0, so this is the second source, Beta.
        dialog->findChild<QListWidget*>("Sources")->setCurrentRow(1);
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == "Select") button->click();
    });
    TW_IDENTITY chosen{};
    ASSERT_EQ(UserSelect(chosen), TWRC_SUCCESS);
    EXPECT_STREQ(chosen.ProductName, "Beta");
}

}  // namespace
