// The SANE worker: the one process that loads libsane and its backends. The
// program starts it with its socket as descriptor 3 and sends one request
// at a time; a backend that hangs or crashes takes only this process with
// it, and the program kills it and starts another.
//
// LEAFMINT_SANE_FAULT (for tests) makes one call of this worker hang or
// crash: "hang:CALL" or "crash:CALL", optionally ":PAGE" for the page
// (counted by starts) it applies to; CALL is list, open, get, set, start,
// read, cancel, close or exit. "delay:list:MS" makes the listing take MS
// milliseconds longer.
#include "platform/sane/SaneChannel.h"

#include <sane/sane.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace SaneProtocol;

constexpr int kSocket = 3;

// Holds at most one fault, read from the environment. Without a usable setting call_ stays empty
// and matches none of the call names.
class FaultSwitch {
public:
    FaultSwitch() {
        const char* text = std::getenv("LEAFMINT_SANE_FAULT");
        if (!text || !*text) return;
        const std::string spec = text;
        const size_t first = spec.find(':');
        if (first == std::string::npos) return;
        const size_t second = spec.find(':', first + 1);
        action_ = spec.substr(0, first);
        // "hang:read:2" gives hang, read and 2; "hang:read" has no second colon, so the call runs
        // to the end of the text and number_ stays 0.
        call_ = spec.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        if (second != std::string::npos) number_ = std::atol(spec.c_str() + second + 1);
        if (action_ == "crash") {
            // A core limit of zero keeps the deliberate crash from leaving a core file.
            const rlimit none{0, 0};
            setrlimit(RLIMIT_CORE, &none);
        }
    }

    // Runs the fault when it names this call (and page).
    void At(const char* call, long page = 0) {
        if (fired_ || call_ != call) return;
        // Here number_ is a time, not a page. fired_ stays false, so the delay applies to each
        // listing.
        if (action_ == "delay") {
            std::this_thread::sleep_for(std::chrono::milliseconds(number_));
            return;
        }
        // 0 fits whatever page is passed. Calls without a page pass 0, so "hang:list:2" does not
        // fire.
        if (number_ != 0 && number_ != page) return;
        fired_ = true;
        if (action_ == "hang")
            for (;;) pause();
        if (action_ == "crash") {
            // Restores the default action first, so a handler installed by a loaded library cannot
            // catch the signal.
            signal(SIGSEGV, SIG_DFL);
            raise(SIGSEGV);
        }
    }

private:
    std::string action_, call_;
    long number_ = 0;
    bool fired_ = false;
};

// Serves requests one after another for a single open device. A request gets one Answer, except
// that ReadFrame sends data frames followed by an End frame. handle_ is null exactly while no
// device is open, and the other methods depend on that.
class Worker {
public:
    int Run();

private:
    void Serve(const Header& header, Reader& request);
    // The result of the send is not looked at; a closed socket ends the loop in Run at its next
    // read.
    void Answer(Writer& answer) { channel_.Send(answer.Frame()); }
    void AnswerStatus(SANE_Status status) {
        Writer answer(Kind::Answer);
        Answer(answer.Int(status));
    }
    bool Init();
    void List();
    void Open(const std::string& name);
    void Options();
    void GetValue(SANE_Int index, SANE_Int size);
    void SetValue(SANE_Int index, std::vector<uint8_t> value);
    void ReadFrame(SANE_Int chunk);
    [[noreturn]] void Exit();

    Channel channel_{kSocket};
    FaultSwitch fault_;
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
    // The array ends with a null pointer and belongs to libsane, so the texts are copied out. A
    // null text becomes empty, since std::string cannot be built from null.
    for (size_t i = 0; status == SANE_STATUS_GOOD && devices && devices[i]; ++i) {
        const SANE_Device& device = *devices[i];
        auto text = [](SANE_String_Const value) { return std::string(value ? value : ""); };
        listing.devices.push_back({text(device.name), text(device.vendor), text(device.model), text(device.type)});
    }
    Writer answer(Kind::Answer);
    // The status leads the answer even after a failure; the listing behind it is then empty.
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

void Worker::Options() {
    fault_.At("get");
    std::vector<OptionInfo> options;
    // Options are numbered without gaps up to the first null descriptor. Each one is pushed,
    // whatever its type, so a position in the vector equals the SANE option index.
    for (SANE_Int i = 0;; ++i) {
        const SANE_Option_Descriptor* descriptor = sane_get_option_descriptor(handle_, i);
        if (!descriptor) break;
        OptionInfo option;
        option.name = descriptor->name ? descriptor->name : "";
        option.type = descriptor->type;
        option.unit = descriptor->unit;
        option.size = descriptor->size;
        option.cap = descriptor->cap;
        option.constraint = descriptor->constraint_type;
        // constraint_type tells which member of the union is valid. A word list starts with its
        // own length: {3, 75, 150, 300} yields 75, 150 and 300. A string list ends with a null
        // pointer. A constraint with a null pointer is reported as no constraint.
        if (option.constraint == SANE_CONSTRAINT_RANGE && descriptor->constraint.range)
            option.range = *descriptor->constraint.range;
        else if (option.constraint == SANE_CONSTRAINT_WORD_LIST && descriptor->constraint.word_list)
            option.words.assign(descriptor->constraint.word_list + 1,
                                descriptor->constraint.word_list + 1 + descriptor->constraint.word_list[0]);
        else if (option.constraint == SANE_CONSTRAINT_STRING_LIST && descriptor->constraint.string_list)
            for (const SANE_String_Const* item = descriptor->constraint.string_list; *item; ++item)
                option.strings.emplace_back(*item);
        else
            option.constraint = SANE_CONSTRAINT_NONE;
        options.push_back(std::move(option));
    }
    Writer answer(Kind::Answer);
    answer.Int(SANE_STATUS_GOOD);
    Put(answer, options);
    Answer(answer);
}

void Worker::GetValue(SANE_Int index, SANE_Int size) {
    fault_.At("get");
    // The extra zeroed word follows the value and keeps the buffer non-empty for size 0; just size
    // bytes are sent back. A negative size counts as 0.
    std::vector<uint8_t> value(size_t(std::max<SANE_Int>(size, 0)) + sizeof(SANE_Word), 0);
    const SANE_Status status = sane_control_option(handle_, index, SANE_ACTION_GET_VALUE, value.data(), nullptr);
    Writer answer(Kind::Answer);
    Answer(answer.Int(status).Bytes(value.data(), size_t(std::max<SANE_Int>(size, 0))));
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

void Worker::ReadFrame(SANE_Int chunk) {
    fault_.At("read", pages_);
    // Each chunk is filled from as many reads as it takes, so the program
    // gets few large frames.
    std::vector<SANE_Byte> buffer(size_t(std::clamp<SANE_Int>(chunk, 1, 1 << 22)));
    // One pass makes one data frame. If the backend gives 32768 bytes per read and the chunk is
    // 65536, two reads fill it. The chunk size was clamped to between 1 byte and 4 MiB.
    for (;;) {
        size_t filled = 0;
        SANE_Status status = SANE_STATUS_GOOD;
        while (status == SANE_STATUS_GOOD && filled < buffer.size()) {
            SANE_Int length = 0;
            status = sane_read(handle_, buffer.data() + filled, SANE_Int(buffer.size() - filled), &length);
            filled += size_t(std::max<SANE_Int>(length, 0));
        }
        // Bytes read before an end or an error are sent ahead of the End frame, so a short last
        // chunk is not lost. A failed send means the reader is gone, and the process ends at once
        // without closing the device.
        if (filled > 0 && !channel_.SendData(buffer.data(), filled)) _exit(0);
        // A normal end of frame arrives here too, as SANE_STATUS_EOF; the receiver tells it from
        // an error by the status in the End frame.
        if (status != SANE_STATUS_GOOD) {
            Writer end(Kind::End);
            Answer(end.Int(status));
            return;
        }
    }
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
    // Without an open device an unknown kind also ends here, with INVAL rather than UNSUPPORTED.
    const bool needsDevice = header.kind != Kind::List && header.kind != Kind::Open && header.kind != Kind::Exit;
    if (needsDevice && !handle_) return AnswerStatus(SANE_STATUS_INVAL);
    switch (header.kind) {
    case Kind::List: return List();
    case Kind::Open: return Open(request.Text());
    case Kind::Options: return Options();
    case Kind::GetValue: {
        // Read into a local first: C++ does not fix the order in which arguments are evaluated,
        // and two request.Int() calls in one argument list could swap index and size.
        const SANE_Int index = request.Int();
        return GetValue(index, request.Int());
    }
    case Kind::SetValue: {
        const SANE_Int index = request.Int();
        return SetValue(index, request.Bytes());
    }
    case Kind::Parameters: {
        // Zeroed, so the answer has defined contents even when the call fails.
        SANE_Parameters parameters{};
        const SANE_Status status = sane_get_parameters(handle_, &parameters);
        Writer answer(Kind::Answer);
        answer.Int(status);
        Put(answer, parameters);
        return Answer(answer);
    }
    case Kind::Start:
        // Counted before the check, so the first start is page 1 and "hang:start:2" stops at the
        // second. Later reads and cancels use the same number. A colour page scanned in three
        // frames counts three starts.
        fault_.At("start", ++pages_);
        return AnswerStatus(sane_start(handle_));
    case Kind::ReadFrame: return ReadFrame(request.Int());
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
            break;
        // The reader is given the body's address, so the request must be finished before the next
        // round refills the body.
        Reader request(body.data(), body.size());
        Serve(header, request);
    }
    // The program went away: release the device, but never hang on it.
    alarm(2);
    // If these calls take more than two seconds, the default action of SIGALRM ends the process.
    if (handle_) sane_close(handle_);
    if (initialised_) sane_exit();
    return 0;
}

}  // namespace

int main() {
    // Ends with the program, whichever way the program ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // With SIGPIPE ignored, sending to a closed socket returns a failure that ReadFrame can test
    // instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    Worker worker;
    return worker.Run();
}
