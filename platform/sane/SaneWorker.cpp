/*
 * Runs a helper process and trades framed requests and answers with it over a socket pair, with a
 * deadline on the reads. Start fills the pid, socket and pidfd; Send, NextHeader, ReadBody and
 * Call work on the socket. A failed exchange goes through Kill, which records the fault, signals
 * the process group and clears the three handles through Forget. A positive pid_ is therefore the
 * test for a running worker, and a caller has to call Start again after a failure.
 */
#include "platform/sane/SaneWorker.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

extern char** environ;

namespace {

using namespace SaneProtocol;

constexpr const char* kWorkerProgram = "leafmint-sane";
constexpr int kWorkerSocket = 3;
constexpr int kReapMs = 1000;

// A function-local static is built on first use, so the lock is ready even for a caller that runs
// during static initialisation.
std::mutex& DeadlinesLock() {
    static std::mutex lock;
    return lock;
}

SaneDeadlines& Deadlines() {
    static SaneDeadlines deadlines;
    return deadlines;
}

Deadline In(int milliseconds) { return Clock::now() + std::chrono::milliseconds(milliseconds); }

// The worker lives beside this library, which lives beside the program.
std::string WorkerPath() {
    Dl_info info{};
    // dladdr finds the file that holds SaneFaultText, which is this library and not necessarily
    // the main program.
    if (dladdr(reinterpret_cast<void*>(&SaneFaultText), &info) && info.dli_fname)
        return (std::filesystem::path(info.dli_fname).parent_path() / kWorkerProgram).string();
    return kWorkerProgram;
}

// Waits up to the time for the process to end; true once it is reaped.
bool Reap(pid_t pid, int pidfd, int milliseconds) {
    // A pidfd turns readable when its process ends. Without one there is no wait, just the single
    // check below.
    if (pidfd >= 0) {
        pollfd ended{pidfd, POLLIN, 0};
        while (poll(&ended, 1, milliseconds) < 0 && errno == EINTR) {
        }
    }
    return waitpid(pid, nullptr, WNOHANG) == pid;
}

}  // namespace

const char* SaneFaultText(SaneFault fault) {
    switch (fault) {
    case SaneFault::Hung: return "The scanner stopped responding.";
    case SaneFault::Died: return "The scanner driver stopped.";
    case SaneFault::None: break;
    }
    return "";
}

SaneDeadlines CurrentSaneDeadlines() {
    std::lock_guard<std::mutex> guard(DeadlinesLock());
    return Deadlines();
}

void SetSaneDeadlines(const SaneDeadlines& deadlines) {
    std::lock_guard<std::mutex> guard(DeadlinesLock());
    Deadlines() = deadlines;
}

SaneWorker::~SaneWorker() { Stop(); }

bool SaneWorker::Start() {
    if (Running()) return true;
    fault_ = SaneFault::None;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    // A dup2 of 3 onto 3 may leave close-on-exec set, and the worker would then lose its socket at
    // exec. The end moves to 4 or above first; a failed move leaves -1, which is tested before the
    // spawn.
    if (ends[1] == kWorkerSocket) {
        const int moved = fcntl(ends[1], F_DUPFD_CLOEXEC, kWorkerSocket + 1);
        close(ends[1]);
        ends[1] = moved;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], kWorkerSocket);
    // The actions run in order: the socket must reach 3 before everything from 4 up is closed, its
    // old number included.
    posix_spawn_file_actions_addclosefrom_np(&actions, kWorkerSocket + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Ignored signals and the blocked mask survive exec, so both are reset for the worker.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Group 0 means a new group with the worker's own pid as its id, which is what kill(-pid_)
    // relies on.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string path = WorkerPath();
    char* argv[] = {const_cast<char*>(kWorkerProgram), nullptr};
    pid_t pid = -1;
    const int spawned = ends[1] >= 0 ? posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ) : -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // With this copy closed, the worker's death shows as end of stream on ends[0].
    if (ends[1] >= 0) close(ends[1]);
    if (spawned != 0) {
        close(ends[0]);
        return false;
    }
    pid_ = pid;
    fd_ = ends[0];
    pidfd_ = int(syscall(SYS_pidfd_open, pid, 0));
    return true;
}

// Neither signals nor reaps, so callers do that first. fault_ stays for TakeFault.
void SaneWorker::Forget() {
    if (fd_ >= 0) close(fd_);
    if (pidfd_ >= 0) close(pidfd_);
    fd_ = pidfd_ = -1;
    pid_ = -1;
}

void SaneWorker::Kill(SaneFault fault) {
    if (!Running()) return;
    fault_ = fault;
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    // A process stuck in the kernel (a USB call) may take its time to go:
    // someone else waits for it then.
    if (!Reap(pid_, pidfd_, kReapMs)) std::thread([pid = pid_] { waitpid(pid, nullptr, 0); }).detach();
    Forget();
}

bool SaneWorker::Failed(Io io) {
    if (io == Io::Done) return false;
    Kill(io == Io::TimedOut ? SaneFault::Hung : SaneFault::Died);
    return true;
}

bool SaneWorker::Send(const std::vector<uint8_t>& request) {
    if (!Running()) return false;
    if (Channel(fd_).Send(request)) return true;
    Kill(SaneFault::Died);
    return false;
}

std::optional<Header> SaneWorker::NextHeader(int deadlineMs) {
    if (!Running()) return std::nullopt;
    Header header;
    if (Failed(Channel(fd_).ReadHeader(header, In(deadlineMs)))) return std::nullopt;
    return header;
}

bool SaneWorker::ReadBody(void* into, size_t length, int deadlineMs) {
    return Running() && !Failed(Channel(fd_).Read(into, length, In(deadlineMs)));
}

std::optional<std::vector<uint8_t>> SaneWorker::Call(const std::vector<uint8_t>& request, int deadlineMs) {
    // Taken before sending, so one deadline covers the whole exchange: if sending uses 2000 of
    // 15000 ms, header and body share the remaining 13000.
    const Deadline until = In(deadlineMs);
    if (!Send(request)) return std::nullopt;
    Header header;
    std::vector<uint8_t> body;
    if (Failed(Channel(fd_).ReadHeader(header, until)) || Failed(Channel(fd_).ReadBody(header, body, until)))
        return std::nullopt;
    if (header.kind != Kind::Answer) {
        Kill(SaneFault::Died);
        return std::nullopt;
    }
    return body;
}

void SaneWorker::Stop() {
    if (!Running()) return;
    const int deadline = CurrentSaneDeadlines().close;
    const auto started = Clock::now();
    Writer exit(Kind::Exit);
    // A failed Call has already killed the worker and set the fault.
    if (!Call(exit.Frame(), deadline)) return;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    // Waits for what the answer left over: 300 of 2000 ms spent leaves 1700. The floor of 0
    // matters because poll takes a negative time as no limit.
    if (Reap(pid_, pidfd_, int(std::max<long long>(deadline - spent, 0))))
        Forget();
    else
        Kill(SaneFault::Hung);
}
