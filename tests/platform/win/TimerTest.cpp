/*
 * Checks TTimer against a real Qt event loop: when it runs, which setters restart it, how
 * LEAFMINT_TIME_SCALE changes its waits and where an exception from its handler ends up. The
 * fixture owns the application object that timers need. Tests that depend on ticks pump events
 * through RunUntil, while schedule tests sleep and then compare the remaining time.
 */
#include "platform/win/Timer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <thread>

#include "platform/win/EventGuard.h"
#include "platform/win/Exception.h"

namespace {

class TimerTest : public testing::Test {
protected:
    // A scale left by an earlier test or by the caller's environment would change the expected
    // times.
    void SetUp() override { unsetenv("LEAFMINT_TIME_SCALE"); }

    // Runs the event loop until the condition holds; the limit only guards
    // against a hang and is far above any interval used here.
    template <typename Condition>
    bool RunUntil(Condition condition)
    {
        QElapsedTimer clock;
        clock.start();
        while (!condition() && clock.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return condition();
    }

    // QCoreApplication keeps references to argc and argv, so they are members declared before it
    // and outlive it.
    int argc = 1;
    char name[5] = "test";
    char* argv[1] = {name};
    QCoreApplication application{argc, argv};
};

void Pause()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

}  // namespace

TEST_F(TimerTest, RunsOnlyWhenEnabledWithHandlerAndInterval)
{
    TTimer timer;
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000u);
    EXPECT_FALSE(timer.Running()) << "no handler yet";
    timer.SetOnTimer([] {});
    EXPECT_TRUE(timer.Running());
    timer.SetInterval(0);
    EXPECT_FALSE(timer.Running());
    // The timer is still enabled here, but a zero interval stops it, and a stopped timer reports
    // -1.
    EXPECT_EQ(timer.RemainingTime(), -1);
    timer.SetInterval(500);
    EXPECT_TRUE(timer.Running());
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.Running());
}

TEST_F(TimerTest, EnablingARunningTimerKeepsItsScheduleANewIntervalRestartsIt)
{
    TTimer timer;
    timer.SetInterval(10000);
    timer.SetOnTimer([] {});
    Pause();
    timer.SetEnabled(true);
    // After the 300 ms pause about 9700 ms remain; a restart would bring the value back near
    // 10000.
    EXPECT_LE(timer.RemainingTime(), 9800) << "Enabled := True restarted the timer";
    timer.SetInterval(10000);
    EXPECT_LE(timer.RemainingTime(), 9800) << "the same interval restarted the timer";
    timer.SetInterval(20000);
    EXPECT_GT(timer.RemainingTime(), 19000);

    Pause();
    timer.SetEnabled(false);
    timer.SetEnabled(true);
    EXPECT_GT(timer.RemainingTime(), 19500) << "off and on again starts afresh";
}

TEST_F(TimerTest, IntervalsFollowTheTimeScale)
{
    const struct {
        const char* scale;
        UINT interval;
        int waited;
    } cases[] = {
        {"0.01", 5500, 55}, {"0.5", 4500, 2250}, {"0.0001", 100, 1}, {"2", 100, 200},
        {"0", 100, 100},    {"-1", 100, 100},    {"abc", 100, 100},  {"0,5", 100, 100},
    };
    // 5500 at scale 0.01 waits 55 ms. 100 at 0.0001 would be 0.01 ms and is raised to 1. Zero,
    // negative and unreadable scales leave the interval unchanged, and so does "0,5" with its
    // decimal comma.
    for (const auto& c : cases) {
        setenv("LEAFMINT_TIME_SCALE", c.scale, 1);
        EXPECT_EQ(TTimer::ScaledInterval(c.interval), c.waited) << c.scale;
    }
    setenv("LEAFMINT_TIME_SCALE", "0.5", 1);
    TTimer timer;
    timer.SetInterval(10000);
    timer.SetOnTimer([] {});
    EXPECT_LE(timer.RemainingTime(), 5000);
    EXPECT_EQ(timer.Interval(), 10000u) << "the property keeps the unscaled value";
}

TEST_F(TimerTest, TicksRunTheHandlerAndAHandlerCanSwitchItsTimerOff)
{
    setenv("LEAFMINT_TIME_SCALE", "0.01", 1);
    TTimer timer;
    int ticks = 0;
    // Switching off first keeps the setters below from starting the timer; SetEnabled(true) then
    // starts it with a scaled wait of 55 ms.
    timer.SetEnabled(false);
    timer.SetInterval(5500);
    timer.SetOnTimer([&] {
        ++ticks;
        timer.SetEnabled(false);
    });
    timer.SetEnabled(true);
    ASSERT_TRUE(RunUntil([&] { return ticks == 1; }));
    EXPECT_FALSE(timer.Running());
    // One more pass over the event queue would reveal a tick that was still pending when the
    // handler switched the timer off.
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks, 1);
}

TEST_F(TimerTest, AnExceptionInTheHandlerGoesToTheApplicationHandler)
{
    setenv("LEAFMINT_TIME_SCALE", "0.01", 1);
    std::string escaped;
    const ApplicationExceptionHandler previous =
        SetApplicationExceptionHandler([&](const std::exception& e) { escaped = e.what(); });
    TTimer timer;
    timer.SetInterval(100);
    timer.SetOnTimer([&] {
        // Switching off before the throw keeps the timer from ticking and failing again.
        timer.SetEnabled(false);
        throw Exception("tick failed");
    });
    EXPECT_TRUE(RunUntil([&] { return !escaped.empty(); }));
    // The installed handler refers to the local string, so it must be replaced before the test
    // returns.
    SetApplicationExceptionHandler(previous);
    EXPECT_EQ(escaped, "tick failed");
}
