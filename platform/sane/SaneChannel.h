#pragma once
// Whole frames over one end of the worker's socket pair. Reads wait at most
// until their deadline (none: for ever); writes never raise SIGPIPE, so a
// peer that died only makes them fail.
#include "platform/sane/SaneProtocol.h"

#include <chrono>
#include <optional>
#include <vector>

namespace SaneProtocol {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

enum class Io { Done, TimedOut, Closed };

class Channel {
public:
    explicit Channel(int fd) : fd_(fd) {}
    bool Send(const std::vector<uint8_t>& frame) const;
    // A Data frame straight from the caller's bytes.
    bool SendData(const void* data, size_t length) const;
    Io ReadHeader(Header& header, Deadline deadline) const;
    Io Read(void* into, size_t length, Deadline deadline) const;
    // A body of the length a header gave.
    Io ReadBody(const Header& header, std::vector<uint8_t>& body, Deadline deadline) const;

private:
    bool Write(const void* first, size_t firstLength, const void* second, size_t secondLength) const;
    int fd_;
};

}  // namespace SaneProtocol
