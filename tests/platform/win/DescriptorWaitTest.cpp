// A wait for a device's descriptor: on the application's thread its timers
// run meanwhile; it ends when the descriptor is ready, at its time, when a
// Cancel interrupts it, and at once for as long as the program ends, when
// no message box is shown either.
#include "platform/win/DescriptorWait.h"
#include "platform/win/MessageBoxes.h"
#include "platform/win/MessageWindows.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/Watchdog.h"

namespace {

class DescriptorWaitTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
    void TearDown() override
    {
        close(ends[0]);
        close(ends[1]);
        ForgetQuitMessage();
    }

    TWaitResult WaitToRead(int timeoutMs) { return WaitForDescriptors({{ends[0], false}}, timeoutMs); }

    Watchdog watchdog{std::chrono::seconds(30)};
    int argc = 1;
    char name[16] = "wait_test";
    char* argv[2] = {name, nullptr};
    QCoreApplication application{argc, argv};
    int ends[2] = {-1, -1};
};

TEST_F(DescriptorWaitTest, TimersRunWhileItWaits)
{
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    EXPECT_EQ(WaitToRead(300), TWaitResult::TimedOut);
    EXPECT_GE(ticks, 5);
}

TEST_F(DescriptorWaitTest, EndsWhenTheDescriptorIsReady)
{
    std::thread writer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(write(ends[1], "x", 1), 1);
    });
    EXPECT_EQ(WaitToRead(10000), TWaitResult::Ready);
    writer.join();
    EXPECT_EQ(WaitForDescriptors({{ends[1], true}}, 0), TWaitResult::Ready);
}

TEST_F(DescriptorWaitTest, ACancelInterruptsIt)
{
    QTimer::singleShot(20, [] { InterruptWaits(); });
    EXPECT_EQ(WaitToRead(10000), TWaitResult::Interrupted);
}

TEST_F(DescriptorWaitTest, WhileTheProgramEndsWaitsEndAtOnceAndNoBoxIsShown)
{
    bool shown = false;
    const MessagePrompter previous = SetMessagePrompter([&](const MessageBoxRequest&) {
        shown = true;
        return IDYES;
    });
    QTimer::singleShot(20, [] { PostQuitMessage(0); });
    QCoreApplication::exec();
    EXPECT_TRUE(QuitPosted());
    EXPECT_EQ(WaitToRead(10000), TWaitResult::Quit);
    EXPECT_EQ(MessageBox(nullptr, "Save?", "Leafmint", MB_YESNO), IDNO);
    EXPECT_FALSE(shown);

    ForgetQuitMessage();
    EXPECT_EQ(WaitToRead(0), TWaitResult::TimedOut);
    EXPECT_EQ(MessageBox(nullptr, "Save?", "Leafmint", MB_YESNO), IDYES);
    SetMessagePrompter(previous);
}

} // namespace
