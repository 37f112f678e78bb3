// The SANE worker's life and each way it ends, as the program sees it: a
// worker killed from outside, one that hangs (killed with its process
// group), one that lingers on Exit, and one whose program goes away.
#include "platform/sane/SaneProtocol.h"
#include "platform/sane/SaneWorker.h"
#include "tests/Watchdog.h"
#include "tests/platform/sane/SaneTesting.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// An empty listing answered in time: the worker is alive and serving.
bool Lists(SaneWorker& worker) {
    SaneProtocol::Writer request(SaneProtocol::Kind::List);
    const auto body = worker.Call(request.Frame(), CurrentSaneDeadlines().list);
    return body && SaneProtocol::Reader(body->data(), body->size()).Int() == SANE_STATUS_GOOD;
}

// Dead but not yet reaped: its end of the socket is closed.
bool Zombie(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t name = text.rfind(')');
    return name != std::string::npos && text.compare(name + 1, 2, " Z") == 0;
}

// A child of this process that has ended and been reaped (by whoever
// reaps it, soon), leaving no zombie. Looks without reaping it.
bool Reaped(pid_t child) {
    for (int wait = 0; wait < 500; ++wait) {
        siginfo_t info{};
        if (waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A process in the worker's group, as a driver's helper would be: it ends
// only when something kills it. Answers its id.
pid_t HelperInGroupOf(pid_t worker) {
    const pid_t helper = fork();
    if (helper == 0) {
        setpgid(0, worker);
        alarm(30);  // never outlives a failed test for long
        for (;;) pause();
    }
    return helper;
}

// Reaped within the limit, and killed rather than ended by its alarm.
bool KilledWithin(pid_t child, std::chrono::milliseconds limit) {
    int status = 0;
    for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
        if (waitpid(child, &status, WNOHANG) == child) return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        std::this_thread::sleep_for(20ms);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return false;
}

class SaneWorkerLife : public ::testing::Test {
protected:
    Watchdog watchdog{std::chrono::seconds(60)};
    SaneFaultScope faults;
};

TEST_F(SaneWorkerLife, AWorkerKilledFromOutsideDiedAndTheNextIsFresh) {
    SaneWorker worker;
    ASSERT_TRUE(worker.Start());
    const pid_t first = worker.Pid();
    ASSERT_TRUE(Lists(worker));
    kill(first, SIGKILL);
    for (int wait = 0; wait < 500 && !Zombie(first); ++wait) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(Zombie(first));
    EXPECT_FALSE(Lists(worker)) << "the request cannot even be sent";
    EXPECT_FALSE(worker.Running());
    EXPECT_EQ(worker.TakeFault(), SaneFault::Died);
    EXPECT_EQ(worker.TakeFault(), SaneFault::None) << "told once";
    EXPECT_TRUE(Reaped(first));

    ASSERT_TRUE(worker.Start());
    EXPECT_NE(worker.Pid(), first);
    EXPECT_TRUE(Lists(worker));
    worker.Stop();
    EXPECT_EQ(worker.TakeFault(), SaneFault::None);
}

// Hung in a call or on Exit: the deadline passes, and the worker and its
// whole process group are killed.
TEST_F(SaneWorkerLife, AHungWorkerIsKilledWithItsProcessGroup) {
    for (const char* fault : {"hang:list", "hang:exit"}) {
        SCOPED_TRACE(fault);
        faults.Set(fault);
        SaneWorker worker;
        ASSERT_TRUE(worker.Start());
        const pid_t pid = worker.Pid();
        const pid_t helper = HelperInGroupOf(pid);
        ASSERT_GT(helper, 0);
        for (int wait = 0; wait < 200 && getpgid(helper) != pid; ++wait) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(getpgid(helper), pid) << "the worker leads a process group of its own";
        if (std::string(fault) == "hang:list")
            EXPECT_FALSE(Lists(worker));
        else
            worker.Stop();
        EXPECT_FALSE(worker.Running());
        EXPECT_EQ(worker.TakeFault(), SaneFault::Hung);
        EXPECT_TRUE(Reaped(pid));
        EXPECT_TRUE(KilledWithin(helper, 5000ms));
        faults.Clear();
    }
}

TEST_F(SaneWorkerLife, ExitEndsTheWorkerWithoutAFault) {
    SaneWorker worker;
    ASSERT_TRUE(worker.Start());
    const pid_t pid = worker.Pid();
    ASSERT_TRUE(Lists(worker));
    worker.Stop();
    EXPECT_FALSE(worker.Running());
    EXPECT_EQ(worker.TakeFault(), SaneFault::None);
    EXPECT_TRUE(Reaped(pid));

    faults.Set("crash:exit");
    ASSERT_TRUE(worker.Start());
    worker.Stop();
    EXPECT_EQ(worker.TakeFault(), SaneFault::Died);
}

// The program goes away without stopping its worker: killed, or ended in
// the middle; the worker goes too, idle or hung in the driver.
TEST_F(SaneWorkerLife, TheWorkerEndsWithItsProgram) {
    // Orphans come to this process, so a worker that outlives its program
    // can still be seen and reaped.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const struct {
        const char* name;
        const char* fault;  // the worker hangs in the listing the program asked for
        int signal;         // that ends the program; 0: it ends by itself
    } cases[] = {
        {"killed, worker idle", "", SIGKILL},
        {"killed, worker hung", "hang:list", SIGKILL},
        {"ended, worker idle", "", 0},
        {"ended, worker hung", "hang:list", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        faults.Set(c.fault);
        int pipe_[2];
        ASSERT_EQ(pipe(pipe_), 0);
        const pid_t program = fork();
        ASSERT_GE(program, 0);
        if (program == 0) {
            close(pipe_[0]);
            SaneWorker worker;
            // A first answer: the worker has set itself up to end with
            // this process. (A request that needs a device it has not opened
            // is answered at once.)
            SaneProtocol::Writer first(SaneProtocol::Kind::Options);
            if (!worker.Start() || !worker.Call(first.Frame(), 3000)) _exit(1);
            SaneProtocol::Writer request(SaneProtocol::Kind::List);
            worker.Send(request.Frame(), 3000);
            const pid_t pid = worker.Pid();
            (void)!write(pipe_[1], &pid, sizeof pid);
            if (c.signal == 0) _exit(0);
            for (;;) pause();
        }
        close(pipe_[1]);
        pid_t worker = -1;
        ASSERT_EQ(read(pipe_[0], &worker, sizeof worker), ssize_t(sizeof worker));
        close(pipe_[0]);
        std::this_thread::sleep_for(200ms);  // the request reaches the worker
        if (c.signal) kill(program, c.signal);
        waitpid(program, nullptr, 0);
        int status = 0;
        bool ended = false;
        for (const auto until = std::chrono::steady_clock::now() + 10s; !ended && std::chrono::steady_clock::now() < until;) {
            ended = waitpid(worker, &status, WNOHANG) == worker;
            if (!ended) std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(ended);
        if (!ended) {
            kill(worker, SIGKILL);
            waitpid(worker, nullptr, 0);
        }
        faults.Clear();
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A worker whose program closes its end of the socket, but lives on,
// releases libsane and ends by itself.
TEST_F(SaneWorkerLife, AWorkerWhoseSocketClosesEndsByItself) {
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        alarm(20);
        SaneWorker worker;
        if (!worker.Start()) _exit(2);
        const pid_t pid = worker.Pid();
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) _exit(3);
        _exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
