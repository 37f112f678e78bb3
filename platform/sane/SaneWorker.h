#pragma once
// One SANE worker process as the program sees it: started on demand with a
// socket pair, in a process group of its own. Every request waits at most
// its deadline for the driver's next word, so a driver that is slow but
// delivers is never cut off; on the window's thread the windows stay alive
// while it waits. A worker that misses a deadline, or dies, has its whole
// process group killed and is reported as a fault; the next request needs a
// fresh worker. While the program ends, waits end at once and a worker is
// let go quietly.
#include "platform/sane/SaneChannel.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

enum class SaneFault { None, Hung, Died };

// What the user is told for a fault ("" for none).
const char* SaneFaultText(SaneFault fault);

// How long, in milliseconds, each request may go without a word from the
// driver: generous while a page comes, short for ending things.
struct SaneDeadlines {
    int list = 60000;
    int open = 30000;
    int option = 15000;
    int start = 60000;
    int read = 30000;    // silence while a page comes in
    int cancel = 2000;   // for the driver to stop after a cancel
    int close = 2000;    // closing the device and ending the worker
    int reopen = 5000;   // a device whose worker failed to open rests this long
};
SaneDeadlines CurrentSaneDeadlines();
// Tests shorten them so a hang is seen in seconds.
void SetSaneDeadlines(const SaneDeadlines& deadlines);

class SaneWorker : private SaneProtocol::Waiter {
public:
    SaneWorker() = default;
    ~SaneWorker();
    SaneWorker(const SaneWorker&) = delete;
    SaneWorker& operator=(const SaneWorker&) = delete;

    // Starts a worker unless one runs; false when none could be started.
    bool Start();
    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // One request and the body of its answer; none when the worker did not
    // answer in time or died, and then it was killed.
    std::optional<std::vector<uint8_t>> Call(const std::vector<uint8_t>& request, int deadlineMs);

    // The pieces of a streamed answer; each failure kills the worker.
    bool Send(const std::vector<uint8_t>& request, int deadlineMs);
    std::optional<SaneProtocol::Header> NextHeader(int deadlineMs);
    bool ReadBody(void* into, size_t length, int deadlineMs);

    // Runs when a wait of this worker is interrupted (InterruptWaits): it
    // may send a request and Hurry the worker.
    std::function<void()> OnInterrupt;
    // Every wait from now on ends within milliseconds; a worker that does
    // not answer by then (a driver that ignores a user's cancel) is killed
    // quietly. Cleared by the next Start.
    void Hurry(int milliseconds);
    // The last worker was ended on purpose (a user's cancel it ignored, the
    // program's end): nobody's fault, nothing to tell.
    bool EndedQuietly() const { return endedQuietly_; }

    // Asks the worker to end, waits for it within the close deadline, then
    // kills what is left; a worker that did not end in time is a fault.
    // While the program ends it is let go: it closes its device by itself,
    // and is killed past the close deadline without anyone waiting.
    void Stop();

    // The fault that ended the last worker, once.
    SaneFault TakeFault() { return std::exchange(fault_, SaneFault::None); }

private:
    SaneProtocol::Io Wait(int fd, bool write, SaneProtocol::Deadline deadline) override;
    SaneProtocol::Channel Channel() { return SaneProtocol::Channel(fd_, *this); }
    bool EndsBy(SaneProtocol::Deadline deadline);
    void Kill(SaneFault fault);
    void LetGo();
    void Forget();
    bool Failed(SaneProtocol::Io io);

    pid_t pid_ = -1;
    int fd_ = -1;
    int pidfd_ = -1;
    SaneFault fault_ = SaneFault::None;
    SaneProtocol::Deadline hurryUntil_;
    bool endedQuietly_ = false;
};
