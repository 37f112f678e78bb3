/*
 * Turns libsane calls into requests to a worker process, and the worker's answers into SANE
 * statuses. Single requests go through Call, which lets one out at a time; ReadFrame holds the
 * same guard but reads a stream of Data frames up to the End. A failure of the worker passes
 * through Lost, which drops the open state and the option table, so the device needs Open again.
 */
#include "platform/sane/SaneDevice.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace {

using namespace SaneProtocol;

constexpr int32_t kChunkBytes = 1 << 20;

// Resting devices of the process, by name, and until when.
class Resting {
public:
    // A second Add starts the time anew. An entry that has run out stays in the map and simply no
    // longer counts.
    void Add(const std::string& name) {
        std::lock_guard<std::mutex> guard(lock_);
        until_[name] = Clock::now() + std::chrono::milliseconds(CurrentSaneDeadlines().reopen);
    }
    bool Has(const std::string& name) {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = until_.find(name);
        return found != until_.end() && Clock::now() < found->second;
    }

private:
    std::mutex lock_;
    std::map<std::string, Clock::time_point> until_;
};

Resting& RestingDevices() {
    static Resting resting;
    return resting;
}

}  // namespace

// Held while a request is out: the worker answers one request at a time.
class SaneDevice::Busy {
public:
    // held_ takes the old flag before the body sets it. A guard made inside another one is not
    // held, and its end leaves the flag for the outer one to clear.
    explicit Busy(SaneDevice& device) : device_(device), held_(!device.busy_) { device_.busy_ = true; }
    ~Busy() {
        if (held_) device_.busy_ = false;
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    explicit operator bool() const { return held_; }

private:
    SaneDevice& device_;
    bool held_;
};

SaneDevice::SaneDevice(std::string name) : name_(std::move(name)) {
    worker_.OnInterrupt = [this] { Interrupted(); };
}

void SaneDevice::Rest() { RestingDevices().Add(name_); }

SaneFault SaneDevice::TakeFault() { return std::exchange(fault_, SaneFault::None); }

// Forgets what belonged to the worker that ended. A fault already noted stays unless the worker
// brings a newer one; references handed out by Options now see an empty table.
void SaneDevice::Lost() {
    if (const SaneFault fault = worker_.TakeFault(); fault != SaneFault::None) fault_ = fault;
    open_ = false;
    optionsRead_ = false;
    options_.clear();
}

// The user cancelled while the worker was being waited for: a frame that
// streams is told to stop, and the worker has the cancel deadline to answer.
void SaneDevice::Interrupted() {
    if (!Cancelled()) return;
    const int deadline = CurrentSaneDeadlines().cancel;
    if (streaming_ && !cancelSent_) {
        // Set before the send, so an interrupt during it sends no second Cancel. FrameEnd reads
        // the flag to know that an answer is due.
        cancelSent_ = true;
        Writer cancel(Kind::Cancel);
        worker_.Send(cancel.Frame(), deadline);
    }
    worker_.Hurry(deadline);
}

std::optional<std::vector<uint8_t>> SaneDevice::Call(Writer& request, int deadline) {
    Busy busy(*this);
    if (!busy || !IsOpen()) return std::nullopt;
    std::optional<std::vector<uint8_t>> body = worker_.Call(request.Frame(), deadline);
    if (!body) Lost();
    return body;
}

SANE_Status SaneDevice::Status(Writer& request, int deadline) {
    const std::optional<std::vector<uint8_t>> body = Call(request, deadline);
    if (!body) return SANE_STATUS_IO_ERROR;
    Reader answer(body->data(), body->size());
    return SANE_Status(answer.Int());
}

SANE_Status SaneDevice::Open() {
    if (busy_) return SANE_STATUS_DEVICE_BUSY;
    if (IsOpen()) return SANE_STATUS_GOOD;
    // A worker that ended by itself leaves open_ set; this clears the old table and takes over its
    // fault before a new worker starts.
    Lost();
    if (RestingDevices().Has(name_) || !worker_.Start()) return SANE_STATUS_IO_ERROR;
    // Call refuses a device that is not open, so the flag must be up before the Open request goes
    // out.
    open_ = true;
    Writer request(Kind::Open);
    request.Text(name_);
    const SANE_Status status = Status(request, CurrentSaneDeadlines().open);
    if (status != SANE_STATUS_GOOD) {
        worker_.Stop();
        Lost();
        if (FaultPending()) Rest();
    }
    return status;
}

const std::vector<OptionInfo>& SaneDevice::Options() {
    if (optionsRead_ || !IsOpen() || busy_) return options_;
    Writer request(Kind::Options);
    const std::optional<std::vector<uint8_t>> body = Call(request, CurrentSaneDeadlines().option);
    if (!body) return options_;
    Reader answer(body->data(), body->size());
    if (answer.Int() != SANE_STATUS_GOOD || !SaneProtocol::Get(answer, options_)) {
        // Nothing the worker says after a table it could not send is trusted.
        worker_.Stop();
        Lost();
        // Set after Lost, which could otherwise replace it with the worker's own fault.
        fault_ = SaneFault::Died;
        return options_;
    }
    optionsRead_ = true;
    return options_;
}

SANE_Status SaneDevice::Get(SANE_Int index, void* value) {
    const std::vector<OptionInfo>& options = Options();
    if (index < 0 || size_t(index) >= options.size()) return SANE_STATUS_INVAL;
    // Copied now, because a failed Call empties the table that options refers to.
    const SANE_Int size = options[size_t(index)].size;
    Writer request(Kind::GetValue);
    request.Int(index).Int(size);
    const std::optional<std::vector<uint8_t>> body = Call(request, CurrentSaneDeadlines().option);
    if (!body) return SANE_STATUS_IO_ERROR;
    Reader answer(body->data(), body->size());
    const auto status = SANE_Status(answer.Int());
    const std::vector<uint8_t> bytes = answer.Bytes();
    if (status == SANE_STATUS_GOOD) std::memcpy(value, bytes.data(), std::min(bytes.size(), size_t(size)));
    return status;
}

SANE_Status SaneDevice::Set(SANE_Int index, void* value, SANE_Int* info) {
    const std::vector<OptionInfo>& options = Options();
    if (index < 0 || size_t(index) >= options.size()) return SANE_STATUS_INVAL;
    const size_t size = size_t(options[size_t(index)].size);
    Writer request(Kind::SetValue);
    request.Int(index).Bytes(value, size);
    const std::optional<std::vector<uint8_t>> body = Call(request, CurrentSaneDeadlines().option);
    if (!body) return SANE_STATUS_IO_ERROR;
    Reader answer(body->data(), body->size());
    const auto status = SANE_Status(answer.Int());
    const SANE_Int changes = answer.Int();
    const std::vector<uint8_t> bytes = answer.Bytes();
    // SANE lets a backend round the value it is given, so the caller gets back what was really
    // set.
    if (status == SANE_STATUS_GOOD) std::memcpy(value, bytes.data(), std::min(bytes.size(), size));
    // Marks the table as old but keeps it; the next Options call fetches the new one.
    if (changes & SANE_INFO_RELOAD_OPTIONS) optionsRead_ = false;
    if (info) *info = changes;
    return status;
}

SANE_Status SaneDevice::Parameters(SANE_Parameters& parameters) {
    Writer request(Kind::Parameters);
    const std::optional<std::vector<uint8_t>> body = Call(request, CurrentSaneDeadlines().option);
    if (!body) return SANE_STATUS_IO_ERROR;
    Reader answer(body->data(), body->size());
    const auto status = SANE_Status(answer.Int());
    if (!SaneProtocol::Get(answer, parameters)) return SANE_STATUS_IO_ERROR;
    return status;
}

SANE_Status SaneDevice::Start() {
    Writer request(Kind::Start);
    return Status(request, CurrentSaneDeadlines().start);
}

SANE_Status SaneDevice::ReadFrame(const Room& room, size_t most, const Progress& progress) {
    // The guard lasts for the whole frame, so StreamFrame and FrameEnd talk to worker_ directly:
    // Call would find the device busy.
    Busy busy(*this);
    if (!busy) return SANE_STATUS_DEVICE_BUSY;
    if (Cancelled()) return SANE_STATUS_CANCELLED;
    streaming_ = true;
    cancelSent_ = false;
    const SANE_Status status = StreamFrame(room, most, progress);
    streaming_ = false;
    return status;
}

// Data until the End; past the deadline of silence, or when the worker dies
// or sends anything else, the frame fails.
SANE_Status SaneDevice::StreamFrame(const Room& room, size_t most, const Progress& progress) {
    Writer request(Kind::ReadFrame);
    request.Int(kChunkBytes).Int(int32_t(std::min<size_t>(most, INT32_MAX)));
    const SaneDeadlines deadlines = CurrentSaneDeadlines();
    if (IsOpen() && worker_.Send(request.Frame(), deadlines.option)) {
        size_t received = 0;
        for (;;) {
            const std::optional<Header> header = worker_.NextHeader(deadlines.read);
            if (!header) break;
            if (header->kind == Kind::End && header->length == kEndBytes) return FrameEnd();
            // The length is checked before room is asked for space: with most 100 and 80 received,
            // a chunk of 30 exceeds the 20 left and fails the frame. received never exceeds most,
            // so the subtraction cannot wrap.
            if (header->kind != Kind::Data || header->length > most - received ||
                !worker_.ReadBody(room(header->length), header->length, deadlines.read))
                break;
            received += header->length;
            if (progress) progress(received);
            // The one who hears the progress may have asked to stop.
            if (Cancelled()) Interrupted();
        }
    }
    // A frame out of order: nothing more can be trusted.
    if (worker_.Running()) worker_.Stop();
    // After a cancel the broken frame counts as cancelled, and no Died is noted.
    const bool quiet = cancelSent_ || worker_.EndedQuietly();
    Lost();
    if (quiet) return SANE_STATUS_CANCELLED;
    if (fault_ == SaneFault::None) fault_ = SaneFault::Died;
    return SANE_STATUS_IO_ERROR;
}

// The End's status; a cancel the frame did not take is answered on its own.
SANE_Status SaneDevice::FrameEnd() {
    const int deadline = CurrentSaneDeadlines().cancel;
    uint8_t bytes[kEndBytes];
    if (!worker_.ReadBody(bytes, sizeof bytes, deadline)) {
        Lost();
        return cancelSent_ ? SANE_STATUS_CANCELLED : SANE_STATUS_IO_ERROR;
    }
    Reader end(bytes, sizeof bytes);
    const auto status = SANE_Status(end.Int());
    const bool cancelTaken = end.Int() != 0;
    // The frame ended before the Cancel reached it, so the worker answers that Cancel as a request
    // of its own. The answer is read here, or the next call would take it for its reply.
    if (cancelSent_ && !cancelTaken) {
        const std::optional<Header> header = worker_.NextHeader(deadline);
        std::vector<uint8_t> answer(header ? header->length : 0);
        if (!header || header->kind != Kind::Answer || !worker_.ReadBody(answer.data(), answer.size(), deadline))
            Lost();
    }
    if (cancelSent_) return SANE_STATUS_CANCELLED;
    // SANE ends a good frame with EOF, which callers see as GOOD.
    return status == SANE_STATUS_EOF ? SANE_STATUS_GOOD : status;
}

SANE_Status SaneDevice::ReadFrameInto(std::vector<uint8_t>& bytes, size_t keep, size_t most,
                                      const Progress& progress) {
    const size_t kept = bytes.size() + std::min(keep, bytes.max_size() - bytes.size());
    std::vector<uint8_t> spill;
    const SANE_Status status = ReadFrame(
        [&](size_t length) {
            // Chunks go in whole while bytes is shorter than kept. With bytes empty, keep
            // 1,500,000 and chunks of 1,048,576, two chunks are stored, the third lands in spill,
            // and the final resize cuts 2,097,152 back to 1,500,000.
            if (bytes.size() >= kept) {
                spill.resize(length);
                return spill.data();
            }
            const size_t at = bytes.size();
            bytes.resize(at + length);
            return bytes.data() + at;
        },
        most, progress);
    bytes.resize(std::min(bytes.size(), kept));
    return status;
}

// During a frame this sends nothing, since Call finds the device busy; a frame is stopped through
// Interrupted. The status is dropped.
void SaneDevice::Cancel() {
    Writer request(Kind::Cancel);
    if (IsOpen()) Status(request, CurrentSaneDeadlines().cancel);
}

void SaneDevice::Close() {
    // A Close from inside a wait would end the worker under the call that is still using it.
    if (busy_) return;
    worker_.Stop();
    Lost();
}
