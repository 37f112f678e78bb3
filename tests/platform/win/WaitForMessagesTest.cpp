// The wait loop's step: it blocks until a message is posted, dispatches the
// messages itself so their exceptions reach it, lets modal loops above it
// dispatch as usual, and ends when the application quits.
#include "platform/win/MessageWindows.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <thread>
#include <vector>

#include "platform/win/Exception.h"
#include "tests/Watchdog.h"

namespace {

// Filled by the window procedure, which has no access to the fixture, and cleared in SetUp so that
// tests do not see each other's messages.
std::vector<UINT> received;

// WM_USER + 9 is reserved for the exception test. Creation and destruction messages are not
// recorded, so tests can compare the list with exactly what they posted.
LRESULT ReceivingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_USER + 9)
        throw Exception("from the window procedure");
    if (message != WM_CREATE && message != WM_DESTROY)
        received.push_back(message);
    return DefWindowProc(window, message, wParam, lParam);
}

// Gives each test a registered class and one window, with no Qt application. TearDown destroys the
// window before its class is unregistered, and the class name is then free for the next test to
// register.
class WaitForMessagesTest : public testing::Test {
protected:
    void SetUp() override
    {
        received.clear();
        WNDCLASS windowClass;
        windowClass.lpfnWndProc = ReceivingProc;
        windowClass.lpszClassName = "Waiting Window Class";
        ASSERT_NE(RegisterClass(&windowClass), 0);
        window = CreateWindow("Waiting Window Class", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(window);
        UnregisterClass("Waiting Window Class", nullptr);
    }

    Watchdog watchdog{std::chrono::seconds(30)};
    HWND window = nullptr;
};

// The application is a member, so it exists before SetUp creates the window and is still there
// when TearDown destroys it.
class WithApplication : public WaitForMessagesTest {
protected:
    int argc = 1;
    char name[5] = "test";
    char* argv[1] = {name};
    QCoreApplication application{argc, argv};
};

TEST_F(WithApplication, BlocksUntilAMessageComesThenDispatchesIt)
{
    int wakeups = 0;
    // Each wake-up of the event dispatcher is counted. A blocked wait wakes a few times in the 200
    // ms, while a polling one would soon pass the limit of 50.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                     [&wakeups] { ++wakeups; });
    bool timerRan = false;
    QTimer::singleShot(200, [&] {
        timerRan = true;
        PostMessage(window, WM_USER + 1, 0, 0);
    });
    EXPECT_TRUE(WaitForMessages());
    EXPECT_TRUE(timerRan) << "other events run while it waits";
    EXPECT_EQ(received, std::vector<UINT>{WM_USER + 1});
    EXPECT_LT(wakeups, 50) << "the wait spins";

    // Nothing else is due to arrive, so the wait has to look at the queue before it blocks.
    PostMessage(window, WM_USER + 2, 0, 0);
    EXPECT_TRUE(WaitForMessages()) << "a queued message needs no wait";
    EXPECT_EQ(received.back(), WM_USER + 2u);
}

TEST_F(WithApplication, AProcedureExceptionReachesTheWaitLoop)
{
    QTimer::singleShot(50, [this] { PostMessage(window, WM_USER + 9, 0, 0); });
    EXPECT_THROW(WaitForMessages(), Exception);
}

TEST_F(WithApplication, AThreadMessageWakesItAndReachesNoWindow)
{
    // Without a target window there is no procedure to run, yet the wait must still return true.
    QTimer::singleShot(50, [] { EXPECT_TRUE(PostMessage(nullptr, WM_NULL, 0, 0)); });
    EXPECT_TRUE(WaitForMessages());
    EXPECT_TRUE(received.empty());
}

TEST_F(WithApplication, AModalLoopAboveTheWaitDispatchesAsUsual)
{
    // The callback runs inside the outer wait and opens a nested loop. WM_USER + 3 must be
    // delivered before that loop quits at 100 ms; WM_USER + 4 is posted after it, so the list
    // holds both in that order when the outer wait returns.
    QTimer::singleShot(50, [this] {
        QEventLoop modal;
        QTimer::singleShot(0, [this] { PostMessage(window, WM_USER + 3, 0, 0); });
        QTimer::singleShot(100, &modal, &QEventLoop::quit);
        modal.exec();
        EXPECT_EQ(received, std::vector<UINT>{WM_USER + 3}) << "dispatched inside the modal loop";
        PostMessage(window, WM_USER + 4, 0, 0);
    });
    EXPECT_TRUE(WaitForMessages());
    EXPECT_EQ(received, (std::vector<UINT>{WM_USER + 3, WM_USER + 4}));
}

TEST_F(WithApplication, EndsWhenTheApplicationQuits)
{
    // The waits run from a timer inside exec, because exit has an effect only on an event loop
    // that is already running.
    QTimer::singleShot(0, [this] {
        QTimer::singleShot(100, [] { QCoreApplication::exit(0); });
        EXPECT_FALSE(WaitForMessages());
        // A message is now queued, but the second wait must return false without dispatching it,
        // which the empty list confirms.
        PostMessage(window, WM_USER + 1, 0, 0);
        EXPECT_FALSE(WaitForMessages()) << "and at once while the application ends";
        EXPECT_TRUE(received.empty());
    });
    EXPECT_EQ(application.exec(), 0);
}

// This uses the base fixture, so no application object exists and the message has to come from a
// second thread.
TEST_F(WaitForMessagesTest, WithoutAnApplicationItWaitsForAnotherThread)
{
    std::thread poster([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        PostMessage(window, WM_USER + 5, 0, 0);
    });
    EXPECT_TRUE(WaitForMessages());
    // Destroying a std::thread that is still joinable terminates the program, so the join comes
    // before the end of the test.
    poster.join();
    EXPECT_EQ(received, std::vector<UINT>{WM_USER + 5});
}

}  // namespace
