/*
 * Moves whole frames over a socket. The socket calls themselves do not block: sendmsg and recv run
 * with MSG_DONTWAIT, and when they cannot go on, the channel's waiter decides how to wait. Both
 * senders share one write loop, and header and body share one read loop. A body must be read right
 * after its header, since the stream has no other mark of where a frame starts.
 */
#include "platform/sane/SaneChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

namespace SaneProtocol {

namespace {

class Polling final : public Waiter {
public:
    Io Wait(int fd, bool write, Deadline deadline) override {
        for (;;) {
            int wait = -1;
            if (deadline) {
                // Rounded up, so 0.3 ms left waits 1 ms instead of counting as run out. It is
                // worked out again on each turn, so signals do not stretch the deadline.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
                if (left <= 0) return Io::TimedOut;
                wait = int(std::min<long long>(left, 1 << 30));
            }
            pollfd ready{fd, short(write ? POLLOUT : POLLIN), 0};
            const int polled = poll(&ready, 1, wait);
            // An error or hang-up also counts as ready; the send or recv that follows reports it.
            if (polled > 0) return Io::Done;
            if (polled < 0 && errno != EINTR) return Io::Closed;
            if (polled == 0) return Io::TimedOut;
        }
    }
};

bool Pending(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

Waiter& PollWaiter() {
    static Polling polling;
    return polling;
}

Io Channel::Send(const std::vector<uint8_t>& frame, Deadline deadline) const {
    return Write(frame.data(), frame.size(), nullptr, 0, deadline);
}

Io Channel::SendData(const void* data, size_t length, Deadline deadline) const {
    uint8_t header[kHeaderBytes];
    PutHeader(header, {uint32_t(length), Kind::Data});
    return Write(header, sizeof header, data, length, deadline);
}

Io Channel::Write(const void* first, size_t firstLength, const void* second, size_t secondLength,
                  Deadline deadline) const {
    iovec parts[2] = {{const_cast<void*>(first), firstLength}, {const_cast<void*>(second), secondLength}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = second ? 2 : 1;
    while (message.msg_iovlen > 0) {
        const ssize_t sent = sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (!Pending(errno)) return Io::Closed;
            // A full socket buffer waits for the peer, at most until the deadline.
            if (const Io io = waiter_.Wait(fd_, true, deadline); io != Io::Done) return io;
            continue;
        }
        size_t done = size_t(sent);
        // Drops the parts that went out whole, then moves into the one cut short: with parts of 8
        // and 100 bytes and 20 sent, 12 bytes of the second are done and 88 remain.
        while (message.msg_iovlen > 0 && done >= message.msg_iov->iov_len) {
            done -= message.msg_iov->iov_len;
            ++message.msg_iov;
            --message.msg_iovlen;
        }
        if (message.msg_iovlen > 0) {
            message.msg_iov->iov_base = static_cast<uint8_t*>(message.msg_iov->iov_base) + done;
            message.msg_iov->iov_len -= done;
        }
    }
    return Io::Done;
}

// Bytes taken before a timeout are gone from the socket, so a later read would not start at a
// frame's beginning.
Io Channel::Read(void* into, size_t length, Deadline deadline) const {
    auto* at = static_cast<uint8_t*>(into);
    while (length > 0) {
        // What has come already is taken without waiting.
        const ssize_t got = recv(fd_, at, length, MSG_DONTWAIT);
        if (got > 0) {
            at += got;
            length -= size_t(got);
            continue;
        }
        // A recv of 0 means the peer closed its end; errno counts only for a negative result.
        if (got == 0 || !Pending(errno)) return Io::Closed;
        if (const Io io = waiter_.Wait(fd_, false, deadline); io != Io::Done) return io;
    }
    return Io::Done;
}

Io Channel::ReadHeader(Header& header, Deadline deadline) const {
    uint8_t bytes[kHeaderBytes];
    if (const Io io = Read(bytes, sizeof bytes, deadline); io != Io::Done) return io;
    const std::optional<Header> parsed = ParseHeader(bytes);
    if (!parsed) return Io::Closed;  // nothing after a broken frame can be trusted
    header = *parsed;
    return Io::Done;
}

Io Channel::ReadBody(const Header& header, std::vector<uint8_t>& body, Deadline deadline) const {
    body.resize(header.length);
    return Read(body.data(), body.size(), deadline);
}

}  // namespace SaneProtocol
