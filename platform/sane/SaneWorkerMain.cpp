// The SANE worker: the one process that loads libsane and its backends. The
// program starts it with its socket as descriptor 3 and sends one request
// at a time; a backend that hangs or crashes takes only this process with
// it, and the program kills it and starts another. A backend that reports
// what cannot be true ends this process too, so the program hears of it as
// a driver that stopped. The fault switch (SaneFaultSwitch.h) lets tests
// play such a backend.
#include "platform/sane/SaneChannel.h"
#include "platform/sane/SaneFaultSwitch.h"

#include <fcntl.h>
#include <poll.h>
#include <sane/sane.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace SaneProtocol;

constexpr int kSocket = 3;
constexpr int kMostChunk = 1 << 22;
constexpr auto kForwardEvery = std::chrono::milliseconds(250);
// A driver gets this long to let go of its device once the program is gone.
constexpr unsigned kReleaseSeconds = 2;

[[noreturn]] void DriverFault() { _exit(2); }

// Ends this process soon after the program ends, however the program ends
// and whichever of its threads started this one: the socket closing lets
// the device go, and a driver stuck in a call is not waited for long.
void WatchProgram() {
    const pid_t program = getppid();
    const int pidfd = int(syscall(SYS_pidfd_open, program, 0));
    if (pidfd < 0 || getppid() != program) _exit(0);
    std::thread([pidfd] {
        pollfd ended{pidfd, POLLIN, 0};
        while (poll(&ended, 1, -1) < 0) {
        }
        sleep(kReleaseSeconds);
        _exit(0);
    }).detach();
}

class Worker {
public:
    int Run();

private:
    void Serve(const Header& header, Reader& request);
    void Answer(Writer& answer) { channel_.Send(answer.Frame()); }
    void AnswerStatus(SANE_Status status) {
        Writer answer(Kind::Answer);
        Answer(answer.Int(status));
    }
    void End(SANE_Status status, bool cancelTaken) {
        Writer end(Kind::End);
        Answer(end.Int(status).Int(cancelTaken ? 1 : 0));
    }
    bool Init();
    void List();
    void Open(const std::string& name);
    void Options();
    bool Describe(const SANE_Option_Descriptor& descriptor, OptionInfo& option);
    void GetValue(SANE_Int index, SANE_Int size);
    void SetValue(SANE_Int index, std::vector<uint8_t> value);
    void ReadFrame(SANE_Int chunk, SANE_Int most);
    bool CancelArrived();
    [[noreturn]] void Release();
    [[noreturn]] void Exit();

    Channel channel_{kSocket};
    SaneFaultSwitch fault_;
    bool initialised_ = false;
    SANE_Int version_ = 0;
    SANE_Handle handle_ = nullptr;
    long pages_ = 0;
};

// libsane is initialised by the first listing or opening. After a failure initialised_ stays
// false, so the next request tries again.
bool Worker::Init() {
    if (!initialised_) initialised_ = sane_init(&version_, nullptr) == SANE_STATUS_GOOD;
    return initialised_;
}

void Worker::List() {
    fault_.At("list");
    Listing listing;
    const SANE_Device** devices = nullptr;
    SANE_Status status = Init() ? sane_get_devices(&devices, SANE_FALSE) : SANE_STATUS_IO_ERROR;
    listing.version = version_;
    for (size_t i = 0; status == SANE_STATUS_GOOD && devices && devices[i] && i < kMostItems; ++i) {
        const SANE_Device& device = *devices[i];
        auto text = [](SANE_String_Const value) { return std::string(value ? value : ""); };
        listing.devices.push_back({text(device.name), text(device.vendor), text(device.model), text(device.type)});
    }
    Writer answer(Kind::Answer);
    answer.Int(status);
    Put(answer, listing);
    Answer(answer);
}

void Worker::Open(const std::string& name) {
    fault_.At("open");
    // A second sane_open would overwrite handle_ and lose the device that is already open.
    if (handle_) return AnswerStatus(SANE_STATUS_DEVICE_BUSY);
    if (!Init()) return AnswerStatus(SANE_STATUS_IO_ERROR);
    const SANE_Status status = sane_open(name.c_str(), &handle_);
    // A backend may have written to the handle before failing. Null keeps Serve and Exit from
    // using it.
    if (status != SANE_STATUS_GOOD) handle_ = nullptr;
    AnswerStatus(status);
}

// One descriptor as the protocol carries it; false when it describes what
// the protocol cannot hold.
bool Worker::Describe(const SANE_Option_Descriptor& descriptor, OptionInfo& option) {
    if (descriptor.size < 0 || descriptor.size > kMostOptionBytes) return false;
    option.name = descriptor.name ? descriptor.name : "";
    option.type = descriptor.type;
    option.unit = descriptor.unit;
    option.size = descriptor.size;
    option.cap = descriptor.cap;
    option.constraint = descriptor.constraint_type;
    if (option.constraint == SANE_CONSTRAINT_RANGE && descriptor.constraint.range) {
        option.range = *descriptor.constraint.range;
    } else if (option.constraint == SANE_CONSTRAINT_WORD_LIST && descriptor.constraint.word_list) {
        const SANE_Word count = descriptor.constraint.word_list[0];
        if (count < 0 || uint32_t(count) > kMostItems) return false;
        option.words.assign(descriptor.constraint.word_list + 1, descriptor.constraint.word_list + 1 + count);
    } else if (option.constraint == SANE_CONSTRAINT_STRING_LIST && descriptor.constraint.string_list) {
        for (const SANE_String_Const* item = descriptor.constraint.string_list; *item; ++item) {
            if (option.strings.size() == kMostItems) return false;
            option.strings.emplace_back(*item);
        }
    } else {
        option.constraint = SANE_CONSTRAINT_NONE;
    }
    return true;
}

// A table the protocol cannot carry is a driver fault, not an empty table.
void Worker::Options() {
    fault_.At("get");
    std::vector<OptionInfo> options;
    for (SANE_Int i = 0;; ++i) {
        const SANE_Option_Descriptor* descriptor = fault_.Descriptor(handle_, i);
        if (!descriptor) break;
        OptionInfo option;
        if (options.size() == kMostItems || !Describe(*descriptor, option)) DriverFault();
        options.push_back(std::move(option));
    }
    Writer answer(Kind::Answer);
    answer.Int(SANE_STATUS_GOOD);
    Put(answer, options);
    Answer(answer);
}

void Worker::GetValue(SANE_Int index, SANE_Int size) {
    fault_.At("get");
    if (size < 0 || size > kMostOptionBytes) return AnswerStatus(SANE_STATUS_INVAL);
    std::vector<uint8_t> value(size_t(size) + sizeof(SANE_Word), 0);
    const SANE_Status status = sane_control_option(handle_, index, SANE_ACTION_GET_VALUE, value.data(), nullptr);
    Writer answer(Kind::Answer);
    Answer(answer.Int(status).Bytes(value.data(), size_t(size)));
}

void Worker::SetValue(SANE_Int index, std::vector<uint8_t> value) {
    fault_.At("set");
    const size_t length = value.size();
    value.resize(length + sizeof(SANE_Word), 0);  // a text always ends within the buffer
    SANE_Int info = 0;
    const SANE_Status status = sane_control_option(handle_, index, SANE_ACTION_SET_VALUE, value.data(), &info);
    Writer answer(Kind::Answer);
    // The backend may round the value it was given, so the buffer goes back along with the info
    // flags. A value of 10 bytes is passed in a buffer of 14 and returned as 10.
    Answer(answer.Int(status).Int(info).Bytes(value.data(), length));
}

// A Cancel from the program between two reads; anything else from it in the
// middle of a frame means it is gone or broken.
bool Worker::CancelArrived() {
    pollfd ready{kSocket, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0) return false;
    Header header;
    std::vector<uint8_t> body;
    if (channel_.ReadHeader(header, std::nullopt) != Io::Done ||
        channel_.ReadBody(header, body, std::nullopt) != Io::Done || header.kind != Kind::Cancel)
        Release();
    return true;
}

// Bytes go on as they come, so the program hears from a slow driver at
// least every quarter second; the frame ends at the driver's end, which
// must come by its most bytes.
void Worker::ReadFrame(SANE_Int chunk, SANE_Int most) {
    fault_.At("read", pages_);
    std::vector<SANE_Byte> buffer(size_t(std::clamp<SANE_Int>(chunk, 1, kMostChunk)));
    const size_t limit = size_t(std::max<SANE_Int>(most, 0));
    size_t filled = 0, total = 0;
    auto sent = std::chrono::steady_clock::now();
    auto forward = [&] {
        if (filled > 0 && channel_.SendData(buffer.data(), filled) != Io::Done) Release();
        filled = 0;
        sent = std::chrono::steady_clock::now();
    };
    for (;;) {
        if (CancelArrived()) {
            fault_.At("cancel", pages_);
            sane_cancel(handle_);
            return End(SANE_STATUS_CANCELLED, true);
        }
        // Past the frame's bytes one more read must find its end.
        SANE_Byte beyond = 0;
        const bool past = total >= limit;
        SANE_Byte* into = past ? &beyond : buffer.data() + filled;
        const SANE_Int asked = past ? 1 : SANE_Int(std::min(buffer.size() - filled, limit - total));
        SANE_Int length = 0;
        const SANE_Status status = fault_.Read(handle_, into, asked, &length);
        if (length < 0 || length > asked || (past && status == SANE_STATUS_GOOD && length > 0)) DriverFault();
        filled += size_t(length);
        total += size_t(length);
        if (status != SANE_STATUS_GOOD) {
            forward();
            return End(status, false);
        }
        if (filled == buffer.size() || (filled > 0 && std::chrono::steady_clock::now() - sent >= kForwardEvery))
            forward();
    }
}

// The program went away: the device is let go, but never waited for long.
void Worker::Release() {
    alarm(kReleaseSeconds);
    if (handle_) sane_close(handle_);
    if (initialised_) sane_exit();
    _exit(0);
}

// The device must be closed before sane_exit. The answer goes out after both, so SaneWorker::Stop
// learns that the release is complete and then waits for the process. _exit skips exit handlers
// and static destructors, those of loaded backends included.
void Worker::Exit() {
    if (handle_) {
        fault_.At("close");
        sane_close(handle_);
    }
    fault_.At("exit");
    if (initialised_) sane_exit();
    AnswerStatus(SANE_STATUS_GOOD);
    _exit(0);
}

void Worker::Serve(const Header& header, Reader& request) {
    const bool needsDevice = header.kind != Kind::List && header.kind != Kind::Open && header.kind != Kind::Exit;
    if (needsDevice && !handle_) return AnswerStatus(SANE_STATUS_INVAL);
    switch (header.kind) {
    case Kind::List: return List();
    case Kind::Open: return Open(request.Text());
    case Kind::Options: return Options();
    case Kind::GetValue: {
        const SANE_Int index = request.Int();
        return GetValue(index, request.Int());
    }
    case Kind::SetValue: {
        const SANE_Int index = request.Int();
        return SetValue(index, request.Bytes());
    }
    case Kind::Parameters: {
        SANE_Parameters parameters{};
        const SANE_Status status = fault_.Parameters(handle_, &parameters);
        Writer answer(Kind::Answer);
        answer.Int(status);
        Put(answer, parameters);
        return Answer(answer);
    }
    case Kind::Start:
        fault_.At("start", ++pages_);
        return AnswerStatus(sane_start(handle_));
    case Kind::ReadFrame: {
        const SANE_Int chunk = request.Int();
        return ReadFrame(chunk, request.Int());
    }
    case Kind::Cancel:
        fault_.At("cancel", pages_);
        sane_cancel(handle_);
        return AnswerStatus(SANE_STATUS_GOOD);
    case Kind::Exit: Exit();
    default: return AnswerStatus(SANE_STATUS_UNSUPPORTED);
    }
}

int Worker::Run() {
    std::vector<uint8_t> body;
    for (;;) {
        Header header;
        if (channel_.ReadHeader(header, std::nullopt) != Io::Done ||
            channel_.ReadBody(header, body, std::nullopt) != Io::Done)
            Release();
        Reader request(body.data(), body.size());
        Serve(header, request);
    }
}

}  // namespace

int main() {
    // The socket stays out of whatever a driver starts.
    fcntl(kSocket, F_SETFD, FD_CLOEXEC);
    signal(SIGPIPE, SIG_IGN);
    WatchProgram();
    Worker worker;
    return worker.Run();
}
