// The control's wait for an acquisition: it sleeps between the source's
// messages, and ends with the scan when the application quits or the
// container unloads; a new Acquire starts once the source has closed and is
// refused with an error while a batch runs; a close the source refuses once
// is tried again.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QTimer>

#include "platform/win/MessageWindows.h"
#include "scancontrol/Scanlatch.h"
#include "scancontrol/TwainImpl1.h"
#include "scancontrol/slTwain.h"
#include "tests/ErrorInfoText.h"
#include "tests/Watchdog.h"
#include "tests/platform/twaindsm/ScannerDialog.h"
#include "tests/scancontrol/control/ControlFixture.h"

namespace {

// Runs scans against a scripted virtual scanner and checks how the control waits, stops and
// closes. Each test writes the scanner's script, selects device 0, lets the control act, then
// reads its state and the scanner's log, where each line names a message with its state change and
// result code. Scripts must be in place before the source is opened. The tests that wait on the
// dialog need a timer to end the scan, since nobody answers it.
constexpr const char* kLowResolution = "ICAP_XRESOLUTION = range FIX32 20 600 1 current 20\n";

class AcquireWait : public ControlTest {
protected:
    // The source's own dialog waits for a user who never comes.
    void WaitingDialog() {
        folder.SetScript("scanner", std::string(kFeederScript) + kLowResolution);
        control.SetCurrentDevice(0);
        control.SetUseInterface(true);
        control.SetMultiImage(true);
    }
    std::vector<std::string> Log(const std::vector<std::string>& words) const {
        return folder.LogWith("scanner", words);
    }
    std::string LastLogLine() const { return folder.Log("scanner").back(); }

    // Built before the control and so destroyed after it, which keeps the 30 second limit over the
    // control's destructor as well.
    Watchdog watchdog{std::chrono::seconds(30)};
    TScanlatch control;
};

TEST_F(AcquireWait, QuittingTheApplicationEndsTheScanAndItsDialog) {
    WaitingDialog();
    int wakeups = 0;
    bool returned = false, dialogWhileWaiting = false;
    // The zero timer fires once exec() runs, so Acquire waits inside a handler of the outer event
    // loop. quit() then has to end both: the inner wait first, so that Acquire returns, and then
    // exec() with 0.
    QTimer::singleShot(0, [&] {
        // Counts each time the event dispatcher wakes. A wait that sleeps gives few wakeups in the
        // 300 ms before the quit, while a polling loop would pass the limit of 100.
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                         [&wakeups] { ++wakeups; });
        QTimer::singleShot(300, [&] {
            dialogWhileWaiting = ShownScannerDialog() != nullptr;
            QCoreApplication::quit();
        });
        control.Acquire();
        returned = true;
    });
    EXPECT_EQ(application.exec(), 0);
    EXPECT_TRUE(returned);
    EXPECT_TRUE(dialogWhileWaiting);
    EXPECT_EQ(ShownScannerDialog(), nullptr);
    EXPECT_LT(wakeups, 100) << "the wait spins";
    EXPECT_FALSE(control.Busy());
    EXPECT_EQ(Log({"MSG_DISABLEDS 5->4"}).size(), 1u);
    EXPECT_EQ(LastLogLine(), "DG_CONTROL/DAT_IDENTITY/MSG_CLOSEDS 4->3 TWRC_SUCCESS");
}

TEST_F(AcquireWait, UnloadWhileWaitingEndsTheScan) {
    WaitingDialog();
    QTimer::singleShot(100, [this] { control.Unload(); });
    control.Acquire();
    EXPECT_FALSE(control.ClientExists());
    EXPECT_EQ(ShownScannerDialog(), nullptr);
    EXPECT_EQ(Log({"MSG_DISABLEDS 5->4"}).size(), 1u);
    EXPECT_EQ(LastLogLine(), "DG_CONTROL/DAT_IDENTITY/MSG_CLOSEDS 4->3 TWRC_SUCCESS");
}

// OnCancel comes after the source has closed: the retry runs, with its own wait.
TEST_F(AcquireWait, AcquireFromOnCancelScansAgain) {
    folder.SetScript("scanner", std::string(kLowResolution) + "page.1 = fail\n");
    control.SetCurrentDevice(0);
    control.SetUseInterface(false);
    std::string events;
    bool retried = false;
    control.OnAcquire = [&](void*) { events += 'A'; };
    control.OnFinish = [&](void*) { events += 'F'; };
    control.OnCancel = [&](void*) {
        events += 'C';
        // Only the first cancel retries; without this guard a second failure would call Acquire
        // from here again and again.
        if (retried) return;
        retried = true;
        folder.SetScript("scanner", kLowResolution);
        control.Acquire();
        events += '.';
    };
    control.Acquire();
    // The first scan fails its page, giving F then C. The nested Acquire delivers A and F before
    // it returns, and only then is the dot added.
    EXPECT_EQ(events, "FCAF.");
    EXPECT_EQ(control.ImageCount(), 1);
    EXPECT_EQ(Log({"MSG_ENABLEDS", "TWRC_SUCCESS"}).size(), 2u);
}

TEST_F(AcquireWait, AcquireWhileABatchRunsFailsWithADescription) {
    TTwain* twain = new TTwain;
    // Hides the fixture's control: this test drives the one inside the COM object, so that the
    // refusal shows up as an HRESULT with error text.
    TScanlatch& control = twain->Control();
    control.SetCurrentDevice(0);
    control.SetUseInterface(false);
    control.SetMultiImage(true);
    // Acquire now returns with the batch still running, so the second call meets a busy control.
    // The messages must then be pumped by hand until Busy() turns false.
    control.SetWaitForAcquire(false);
    ASSERT_EQ(twain->Acquire(), S_OK);
    EXPECT_TRUE(FAILED(twain->Acquire()));
    EXPECT_EQ(LastErrorText(), "Twain device is busy acquiring");
    while (control.Busy()) ProcessMessages();
    EXPECT_EQ(control.PageCount(), 3);
    // One enable and three pages show that the refused call neither reached the source nor
    // disturbed the batch.
    EXPECT_EQ(Log({"MSG_ENABLEDS"}).size(), 1u);
    twain->Release();
}

TEST_F(AcquireWait, ACloseRefusedOnceIsTriedAgainSoTheSourceIsFree) {
    folder.SetScript("scanner", std::string(kFeederScript) + kLowResolution + "fail.close = once\n");
    control.SetCurrentDevice(0);
    ASSERT_TRUE(control.Connected());
    EXPECT_NO_THROW(control.Unload());
    // One failed close followed by a successful last line means that Unload tried twice and kept
    // the first failure to itself.
    EXPECT_EQ(Log({"MSG_CLOSEDS", "TWRC_FAILURE"}).size(), 1u);
    EXPECT_EQ(LastLogLine(), "DG_CONTROL/DAT_IDENTITY/MSG_CLOSEDS 4->3 TWRC_SUCCESS");

    folder.SetScript("scanner", std::string(kFeederScript) + kLowResolution);
    TScanlatch next;
    next.SetCurrentDevice(0);
    next.SetUseInterface(false);
    next.SetMultiImage(true);
    int acquired = 0;
    next.OnAcquire = [&](void*) { ++acquired; };
    next.Acquire();
    EXPECT_EQ(acquired, 3) << "the source stayed locked";
}

TEST_F(AcquireWait, ACloseRefusedTwiceIsReported) {
    folder.SetScript("scanner", std::string(kFeederScript) + "fail.close = always\n");
    control.SetCurrentDevice(0);
    ASSERT_TRUE(control.Connected());
    try {
        control.Unload();
        FAIL() << "no error";
    } catch (const ETwainError& error) {
        EXPECT_STREQ(error.what(), "Error while unloading Twain device");
    }
    // After the second refusal the control still counts the source as open, in line with the
    // scanner, which never left that state.
    EXPECT_TRUE(control.ClientExists());
    EXPECT_TRUE(control.Connected());
}

}  // namespace
