/*
 * Drives one scanner through its worker: a public method builds a request with Writer, Call sends
 * it and returns the reply body, and a Reader picks the status and fields out of it. ReadFrame
 * goes round Call, since its reply is a series of frames. When the worker fails, Lost drops the
 * open state and the option table and keeps the fault for TakeFault; later requests then fail
 * until Open succeeds. Names put to rest are held in a map shared by the process, which Open asks
 * before it starts a worker.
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

void SaneDevice::Rest() { RestingDevices().Add(name_); }

SaneFault SaneDevice::TakeFault() { return std::exchange(fault_, SaneFault::None); }

// Takes over the worker's fault only if it has one, so a call without news does not wipe a fault
// nobody has taken yet. Clearing options_ also empties the table that Options handed out by
// reference.
void SaneDevice::Lost() {
    if (const SaneFault fault = worker_.TakeFault(); fault != SaneFault::None) fault_ = fault;
    open_ = false;
    optionsRead_ = false;
    options_.clear();
}

std::optional<std::vector<uint8_t>> SaneDevice::Call(Writer& request, int deadline) {
    if (!IsOpen()) return std::nullopt;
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
    if (IsOpen()) return SANE_STATUS_GOOD;
    Lost();
    if (RestingDevices().Has(name_) || !worker_.Start()) return SANE_STATUS_IO_ERROR;
    // Set before the request, because Call refuses to send while IsOpen is false.
    open_ = true;
    Writer request(Kind::Open);
    request.Text(name_);
    const SANE_Status status = Status(request, CurrentSaneDeadlines().open);
    if (status != SANE_STATUS_GOOD) {
        worker_.Stop();
        Lost();
        // A refusal by the backend sets no fault by itself, so it does not put the device to rest.
        if (FaultPending()) Rest();
    }
    return status;
}

const std::vector<OptionInfo>& SaneDevice::Options() {
    if (optionsRead_ || !IsOpen()) return options_;
    Writer request(Kind::Options);
    const std::optional<std::vector<uint8_t>> body = Call(request, CurrentSaneDeadlines().option);
    if (!body) return options_;
    Reader answer(body->data(), body->size());
    if (answer.Int() != SANE_STATUS_GOOD || !SaneProtocol::Get(answer, options_)) options_.clear();
    // Also set after a refused or malformed answer: the empty table then stands until Lost runs,
    // and meanwhile Get and Set answer SANE_STATUS_INVAL.
    optionsRead_ = true;
    return options_;
}

SANE_Status SaneDevice::Get(SANE_Int index, void* value) {
    const std::vector<OptionInfo>& options = Options();
    if (index < 0 || size_t(index) >= options.size()) return SANE_STATUS_INVAL;
    // Copied out now, since a failing Call clears the table that options refers to.
    const SANE_Int size = options[size_t(index)].size;
    Writer request(Kind::GetValue);
    request.Int(index).Int(size);
    const std::optional<std::vector<uint8_t>> body = Call(request, CurrentSaneDeadlines().option);
    if (!body) return SANE_STATUS_IO_ERROR;
    Reader answer(body->data(), body->size());
    const auto status = SANE_Status(answer.Int());
    const std::vector<uint8_t> bytes = answer.Bytes();
    // The smaller length wins: for a size of 4 and an answer of 2 bytes, 2 are copied and the rest
    // of value stays as it was.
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
    if (status == SANE_STATUS_GOOD) std::memcpy(value, bytes.data(), std::min(bytes.size(), size));
    // Only marks the table stale; the next Options call fetches it.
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
    // The six parameters have to follow even a failing status, or the caller sees
    // SANE_STATUS_IO_ERROR in its place.
    if (!SaneProtocol::Get(answer, parameters)) return SANE_STATUS_IO_ERROR;
    return status;
}

SANE_Status SaneDevice::Start() {
    Writer request(Kind::Start);
    return Status(request, CurrentSaneDeadlines().start);
}

SANE_Status SaneDevice::ReadFrame(const Room& room) {
    Writer request(Kind::ReadFrame);
    request.Int(kChunkBytes);
    if (!IsOpen() || !worker_.Send(request.Frame())) {
        Lost();
        return SANE_STATUS_IO_ERROR;
    }
    const int deadline = CurrentSaneDeadlines().read;
    for (;;) {
        const std::optional<Header> header = worker_.NextHeader(deadline);
        if (!header) break;
        if (header->kind == Kind::Data) {
            if (!worker_.ReadBody(room(header->length), header->length, deadline)) break;
            continue;
        }
        uint8_t bytes[4];
        if (header->kind != Kind::End || header->length != sizeof bytes ||
            !worker_.ReadBody(bytes, sizeof bytes, deadline))
            break;
        const int32_t status = Reader(bytes, sizeof bytes).Int();
        return status == SANE_STATUS_EOF ? SANE_STATUS_GOOD : SANE_Status(status);
    }
    if (worker_.Running()) worker_.Stop();  // a frame out of order: nothing more can be trusted
    Lost();
    // A frame out of order may leave the worker without a fault of its own, so one is set here for
    // TakeFault to explain the failure.
    if (fault_ == SaneFault::None) fault_ = SaneFault::Died;
    return SANE_STATUS_IO_ERROR;
}

SANE_Status SaneDevice::ReadFrameInto(std::vector<uint8_t>& bytes, size_t most, bool& cut) {
    cut = false;
    std::vector<uint8_t> spill;
    const SANE_Status status = ReadFrame([&](size_t length) {
        // The limit is tested before a chunk, not within it: with most 10, 8 bytes held and a
        // chunk of 4, bytes grows to 12 and is cut back to 10 after the stream. Further chunks
        // land in spill, each over the one before.
        if (bytes.size() >= most) {
            cut = true;
            spill.resize(length);
            return spill.data();
        }
        const size_t at = bytes.size();
        bytes.resize(at + length);
        return bytes.data() + at;
    });
    if (bytes.size() > most) {
        bytes.resize(most);
        cut = true;
    }
    return status;
}

// The status is dropped. If the worker does not answer, Call has run Lost and the device is no
// longer open afterwards.
void SaneDevice::Cancel() {
    Writer request(Kind::Cancel);
    if (IsOpen()) Status(request, CurrentSaneDeadlines().cancel);
}

void SaneDevice::Close() {
    worker_.Stop();
    Lost();
}
