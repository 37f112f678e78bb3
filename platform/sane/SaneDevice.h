#pragma once
// A SANE device opened in a worker process of its own, with libsane's
// calls as requests that each wait at most their deadline. When the worker
// hangs or dies, the call fails (SANE_STATUS_IO_ERROR), the worker is gone
// and TakeFault says why; the next Open starts a fresh worker.
#include "platform/sane/SaneWorker.h"

#include <sane/sane.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class SaneDevice {
public:
    explicit SaneDevice(std::string name) : name_(std::move(name)) {}
    ~SaneDevice() { Close(); }
    SaneDevice(const SaneDevice&) = delete;
    SaneDevice& operator=(const SaneDevice&) = delete;

    const std::string& Name() const { return name_; }
    // Opens the device in a fresh worker unless it is open, or fails at once
    // while the device rests.
    SANE_Status Open();
    // A device whose worker failed while it was being opened is not tried
    // again for a while (CurrentSaneDeadlines().reopen): a client that
    // opens lazily for every setting would wait each deadline again. Open
    // rests the device itself; a user that counts a failure just after the
    // open as part of it calls Rest.
    void Rest();
    bool IsOpen() const { return open_ && worker_.Running(); }

    // The option table, index as in libsane (0 is the option count); read
    // again after a change that makes the backend reload it.
    const std::vector<SaneProtocol::OptionInfo>& Options();
    // value holds the option's size in bytes.
    SANE_Status Get(SANE_Int index, void* value);
    SANE_Status Set(SANE_Int index, void* value, SANE_Int* info = nullptr);
    SANE_Status Parameters(SANE_Parameters& parameters);
    SANE_Status Start();
    // Streams the frame to its end: each chunk is read straight into the
    // bytes room(length) gives. SANE_STATUS_GOOD at the frame's end (the
    // backend's EOF), else the backend's or the worker's failure.
    using Room = std::function<uint8_t*(size_t length)>;
    SANE_Status ReadFrame(const Room& room);
    // Streams the frame onto the end of bytes, which never keep more than
    // most: chunks past that are read and dropped (cut then says so), so
    // the stream still ends where the backend ends it.
    SANE_Status ReadFrameInto(std::vector<uint8_t>& bytes, size_t most, bool& cut);
    void Cancel();
    // Closes the device and ends its worker, waiting at most the close
    // deadline for both.
    void Close();

    // The fault since the last call of this, cleared.
    SaneFault TakeFault();
    bool FaultPending() const { return fault_ != SaneFault::None; }

private:
    std::optional<std::vector<uint8_t>> Call(SaneProtocol::Writer& request, int deadline);
    SANE_Status Status(SaneProtocol::Writer& request, int deadline);
    void Lost();

    std::string name_;
    SaneWorker worker_;
    bool open_ = false;
    bool optionsRead_ = false;
    std::vector<SaneProtocol::OptionInfo> options_;
    SaneFault fault_ = SaneFault::None;
};
