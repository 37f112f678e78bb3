#pragma once
// Whole frames over one end of the worker's socket pair. Reads and writes
// wait at most until their deadline (none: for ever), through a waiter the
// owner of the channel chooses; writes never raise SIGPIPE, so a peer that
// died only makes them fail.
#include "platform/sane/SaneProtocol.h"

#include <chrono>
#include <optional>
#include <vector>

namespace SaneProtocol {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

enum class Io {
    Done,
    TimedOut,
    Closed,  // the peer is gone, or sent what cannot be trusted
    Quit,    // the waiter gave up: the program ends
};

// How a channel waits until its descriptor is ready: Done when it is.
class Waiter {
public:
    virtual Io Wait(int fd, bool write, Deadline deadline) = 0;

protected:
    ~Waiter() = default;
};

// Blocks in poll(), and nothing else happens meanwhile.
Waiter& PollWaiter();

class Channel {
public:
    explicit Channel(int fd, Waiter& waiter = PollWaiter()) : fd_(fd), waiter_(waiter) {}
    Io Send(const std::vector<uint8_t>& frame, Deadline deadline = std::nullopt) const;
    // A Data frame straight from the caller's bytes.
    Io SendData(const void* data, size_t length, Deadline deadline = std::nullopt) const;
    Io ReadHeader(Header& header, Deadline deadline) const;
    Io Read(void* into, size_t length, Deadline deadline) const;
    // A body of the length a header gave.
    Io ReadBody(const Header& header, std::vector<uint8_t>& body, Deadline deadline) const;

private:
    Io Write(const void* first, size_t firstLength, const void* second, size_t secondLength,
             Deadline deadline) const;
    int fd_;
    Waiter& waiter_;
};

}  // namespace SaneProtocol
