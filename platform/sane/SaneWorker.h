#pragma once
// One SANE worker process as the program sees it: started on demand with a
// socket pair, in a process group of its own; every request waits at most
// its deadline. A worker that misses a deadline, or dies, has its whole
// process group killed and is reported as a fault; the next request needs
// a fresh worker.
#include "platform/sane/SaneChannel.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <sys/types.h>
#include <vector>

enum class SaneFault { None, Hung, Died };

// What the user is told for a fault ("" for none).
const char* SaneFaultText(SaneFault fault);

// How long each request may take, in milliseconds: generous while a page
// comes, short for ending things.
struct SaneDeadlines {
    int list = 60000;
    int open = 30000;
    int option = 15000;
    int start = 60000;
    int read = 30000;    // for each chunk of a page
    int cancel = 2000;
    int close = 2000;    // closing the device and ending the worker
    int reopen = 5000;   // a device whose worker failed to open rests this long
};
SaneDeadlines CurrentSaneDeadlines();
// Tests shorten them so a hang is seen in seconds.
void SetSaneDeadlines(const SaneDeadlines& deadlines);

class SaneWorker {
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
    bool Send(const std::vector<uint8_t>& request);
    std::optional<SaneProtocol::Header> NextHeader(int deadlineMs);
    bool ReadBody(void* into, size_t length, int deadlineMs);

    // Asks the worker to end, waits for it within the close deadline, then
    // kills what is left. A worker that did not end in time is a fault.
    void Stop();

    // The fault that ended the last worker, once.
    SaneFault TakeFault() { return std::exchange(fault_, SaneFault::None); }

private:
    void Kill(SaneFault fault);
    void Forget();
    bool Failed(SaneProtocol::Io io);

    pid_t pid_ = -1;
    int fd_ = -1;
    int pidfd_ = -1;
    SaneFault fault_ = SaneFault::None;
};
