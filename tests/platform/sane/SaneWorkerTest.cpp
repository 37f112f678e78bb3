// The worker process as the program holds it: requests bounded by their
// deadline even when the worker stops reading, a worker that lives as long
// as the program whichever thread started it, and a driver's crash seen at
// once while a child of it still holds the worker's socket.
#include "tests/platform/sane/SaneTesting.h"
#include "tests/Watchdog.h"

#include "platform/sane/SaneDevice.h"

#include <signal.h>

#include <chrono>
#include <thread>

namespace {

using namespace SaneProtocol;
using Milliseconds = std::chrono::milliseconds;

Milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<Milliseconds>(Clock::now() - start);
}

class SaneWorkerTest : public ::testing::Test {
protected:
    std::optional<std::vector<uint8_t>> List(int deadline = 10000) {
        Writer list(Kind::List);
        return worker.Call(list.Frame(), deadline);
    }

    Watchdog watchdog{std::chrono::seconds(60)};
    SaneWorker worker;
};

// A request larger than the socket holds, to a worker that stopped: the send
// gives up at its deadline, and the worker is ended as one that hung.
TEST_F(SaneWorkerTest, ASendToAStoppedWorkerEndsAtItsDeadline) {
    ASSERT_TRUE(worker.Start());
    ASSERT_EQ(kill(worker.Pid(), SIGSTOP), 0);
    Writer large(Kind::SetValue);
    const std::vector<uint8_t> value(8 << 20);
    large.Int(1).Bytes(value.data(), value.size());
    const auto start = Clock::now();
    EXPECT_FALSE(worker.Call(large.Frame(), 500));
    EXPECT_LT(Since(start), Milliseconds(5000));
    EXPECT_FALSE(worker.Running());
    EXPECT_EQ(worker.TakeFault(), SaneFault::Hung);
}

// The thread that started the worker may end; the worker goes on serving.
TEST_F(SaneWorkerTest, OutlivesTheThreadThatStartedIt) {
    std::thread([this] { ASSERT_TRUE(worker.Start()); }).join();
    std::this_thread::sleep_for(Milliseconds(300));
    EXPECT_TRUE(List());
    EXPECT_EQ(worker.TakeFault(), SaneFault::None);
}

// A driver that crashes while a child of it holds the socket is a driver
// that stopped, seen at once, not a hang seen at the deadline.
TEST_F(SaneWorkerTest, ACrashIsSeenWhileADriversChildHoldsTheSocket) {
    SaneFaultScope faults;
    faults.Set("orphan:open");
    SaneDevice device("test:0");
    const auto start = Clock::now();
    EXPECT_NE(device.Open(), SANE_STATUS_GOOD);
    EXPECT_LT(Since(start), Milliseconds(CurrentSaneDeadlines().open));
    EXPECT_EQ(device.TakeFault(), SaneFault::Died);
}

}  // namespace
