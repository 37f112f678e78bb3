/*
 * Starts, talks to and ends the separate scanner process. Start leaves a process id, a pidfd and
 * the near end of a socket; Call, or Send with NextHeader and ReadBody for a stream, then works
 * through a Channel that waits by way of Wait. Their outcomes pass through Failed, which kills the
 * worker and records why, so an empty or false result means that no worker is left. Stop asks
 * before it kills. Reaping is left to a detached thread, which takes over the pidfd.
 */
#include "platform/sane/SaneWorker.h"

#include "platform/win/DescriptorWait.h"
#include "platform/win/MessageWindows.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

extern char** environ;

namespace {

using namespace SaneProtocol;

constexpr const char* kWorkerProgram = "leafmint-sane";
constexpr int kWorkerSocket = 3;

std::mutex& DeadlinesLock() {
    static std::mutex lock;
    return lock;
}

// To be touched only with DeadlinesLock held; CurrentSaneDeadlines hands out a copy for use
// outside it.
SaneDeadlines& Deadlines() {
    static SaneDeadlines deadlines;
    return deadlines;
}

Deadline In(int milliseconds) { return Clock::now() + std::chrono::milliseconds(milliseconds); }

// Milliseconds left until the deadline, -1 for none, never below 0.
int Left(Deadline deadline) {
    if (!deadline) return -1;
    // Rounded up, so 0.4 ms left gives 1 and not 0, which Wait takes for a deadline already past.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 1 << 30));
}

bool ReadyNow(int fd, short events) {
    pollfd ready{fd, events, 0};
    return poll(&ready, 1, 0) > 0;
}

// The worker lives beside this library, which lives beside the program.
std::string WorkerPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&SaneFaultText), &info) && info.dli_fname)
        return (std::filesystem::path(info.dli_fname).parent_path() / kWorkerProgram).string();
    return kWorkerProgram;
}

// Someone else waits for the process to end: past the time given its group
// is killed, and it is reaped either way. A process stuck in the kernel (a
// USB call) may take its time to go.
void ReapLater(pid_t pid, int pidfd, int killAfterMs) {
    std::thread([pid, pidfd, killAfterMs] {
        pollfd ended{pidfd, POLLIN, 0};
        // Without a pidfd there is nothing to wait on, so the kill comes at once. The pid stays
        // taken until waitpid reaps it.
        if (pidfd < 0 || poll(&ended, 1, killAfterMs) <= 0) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
        }
        waitpid(pid, nullptr, 0);
        if (pidfd >= 0) close(pidfd);
    }).detach();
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
    // Left over from the last worker, an old hurry would end the new one's first wait at once.
    hurryUntil_.reset();
    endedQuietly_ = false;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    // A plain dup2 of 3 onto itself would leave close-on-exec set and lose the socket at exec, so
    // the far end moves to 4 or above.
    if (ends[1] == kWorkerSocket) {
        const int moved = fcntl(ends[1], F_DUPFD_CLOEXEC, kWorkerSocket + 1);
        close(ends[1]);
        ends[1] = moved;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], kWorkerSocket);
    // Must follow the dup2, as it closes the descriptor that is copied from.
    posix_spawn_file_actions_addclosefrom_np(&actions, kWorkerSocket + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Blocked and ignored signals outlast exec, so the worker gets an empty mask and default
    // handling of these two, whatever the program has set.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // 0 makes the worker leader of a group numbered by its own pid, which kill(-pid) relies on to
    // reach a driver's children.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string path = WorkerPath();
    char* argv[] = {const_cast<char*>(kWorkerProgram), nullptr};
    pid_t pid = -1;
    const int spawned = ends[1] >= 0 ? posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ) : -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Were this copy kept open, the socket would not show that the worker had closed its end.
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

void SaneWorker::Forget() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    pid_ = -1;
    // Not closed here: the thread of ReapLater owns it, so ReapLater has to be called first.
    pidfd_ = -1;
}

void SaneWorker::Kill(SaneFault fault) {
    if (!Running()) return;
    fault_ = fault;
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    ReapLater(pid_, pidfd_, 0);
    Forget();
}

// The worker closes its device and ends by itself once its request is in
// and the socket closed.
void SaneWorker::LetGo() {
    Writer exit(Kind::Exit);
    // Made without this object as waiter, so the send bypasses Wait. Its outcome is not looked at,
    // since ReapLater kills what remains either way.
    SaneProtocol::Channel(fd_).Send(exit.Frame(), Clock::now());
    ReapLater(pid_, pidfd_, CurrentSaneDeadlines().close);
    Forget();
}

void SaneWorker::Hurry(int milliseconds) {
    const Deadline until = In(milliseconds);
    // Only brings the end nearer: Hurry(5000) straight after Hurry(2000) changes nothing.
    if (!hurryUntil_ || *until < *hurryUntil_) hurryUntil_ = until;
}

// A worker that ignored a user's cancel, or was ended for the program's
// end, is nobody's fault.
bool SaneWorker::Failed(Io io) {
    if (io == Io::Done) return false;
    // Once Hurry was called, even a worker that dies counts as ended quietly.
    endedQuietly_ = io == Io::Quit || hurryUntil_.has_value();
    Kill(endedQuietly_ ? SaneFault::None : io == Io::TimedOut ? SaneFault::Hung : SaneFault::Died);
    return true;
}

// Waits for the socket and for the worker's end together: a worker that died
// is seen at once, even while a child of its driver still holds the socket.
Io SaneWorker::Wait(int fd, bool write, Deadline deadline) {
    const short events = write ? POLLOUT : POLLIN;
    for (;;) {
        // Worked out anew each round, since OnInterrupt may have called Hurry: a wait with 25000
        // ms left then gets 2000 after Hurry(2000).
        Deadline until = deadline;
        if (hurryUntil_ && (!until || *hurryUntil_ < *until)) until = hurryUntil_;
        const int left = Left(until);
        if (left == 0) return Io::TimedOut;
        std::vector<TWaitFor> descriptors{{fd, write}};
        if (pidfd_ >= 0) descriptors.push_back({pidfd_, false});
        switch (WaitForDescriptors(descriptors, left)) {
        case TWaitResult::Ready:
            // The socket is looked at first, so an answer written just before the worker ended is
            // still read.
            if (ReadyNow(fd, events)) return Io::Done;
            if (pidfd_ >= 0 && ReadyNow(pidfd_, POLLIN)) return Io::Closed;
            break;
        case TWaitResult::TimedOut: return Io::TimedOut;
        case TWaitResult::Quit: return Io::Quit;
        case TWaitResult::Interrupted:
            if (OnInterrupt) OnInterrupt();
            break;
        }
    }
}

bool SaneWorker::Send(const std::vector<uint8_t>& request, int deadlineMs) {
    return Running() && !Failed(Channel().Send(request, In(deadlineMs)));
}

std::optional<Header> SaneWorker::NextHeader(int deadlineMs) {
    if (!Running()) return std::nullopt;
    Header header;
    if (Failed(Channel().ReadHeader(header, In(deadlineMs)))) return std::nullopt;
    return header;
}

bool SaneWorker::ReadBody(void* into, size_t length, int deadlineMs) {
    return Running() && !Failed(Channel().Read(into, length, In(deadlineMs)));
}

std::optional<std::vector<uint8_t>> SaneWorker::Call(const std::vector<uint8_t>& request, int deadlineMs) {
    // One deadline covers sending, header and body together, while the stream calls start a new
    // one for each piece.
    const Deadline until = In(deadlineMs);
    if (!Running() || Failed(Channel().Send(request, until))) return std::nullopt;
    Header header;
    std::vector<uint8_t> body;
    if (Failed(Channel().ReadHeader(header, until)) || Failed(Channel().ReadBody(header, body, until)))
        return std::nullopt;
    // Another kind means the two sides are out of step, and later answers could not be matched to
    // their requests.
    if (header.kind != Kind::Answer) {
        Kill(SaneFault::Died);
        return std::nullopt;
    }
    return body;
}

void SaneWorker::Stop() {
    if (!Running()) return;
    if (QuitPosted()) return LetGo();
    const int deadline = CurrentSaneDeadlines().close;
    // Taken before the call, so answer and exit share it: after an answer at 1500 of 2000 ms, the
    // process has 500 left to end.
    const Deadline until = In(deadline);
    Writer exit(Kind::Exit);
    // A failed Call has already killed and forgotten the worker.
    if (!Call(exit.Frame(), deadline)) return;
    if (!EndsBy(until)) return Kill(QuitPosted() ? SaneFault::None : SaneFault::Hung);
    ReapLater(pid_, pidfd_, deadline);
    Forget();
}

// Whether the worker's process ends by the deadline (without its pidfd,
// the answer to Exit is taken for it).
bool SaneWorker::EndsBy(Deadline deadline) {
    while (pidfd_ >= 0) {
        const int left = Left(deadline);
        // A last look, so a worker that ended just as time ran out is not called hung.
        if (left == 0) return ReadyNow(pidfd_, POLLIN);
        switch (WaitForDescriptors({{pidfd_, false}}, left)) {
        case TWaitResult::Ready: return true;
        case TWaitResult::Interrupted: break;
        default: return ReadyNow(pidfd_, POLLIN);
        }
    }
    return true;
}
