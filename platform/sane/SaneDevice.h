#pragma once
// A SANE device opened in a worker process of its own, with libsane's
// calls as requests that each wait at most their deadline. When the worker
// hangs or dies, the call fails (SANE_STATUS_IO_ERROR), the worker is gone
// and TakeFault says why; the next Open starts a fresh worker. While a call
// waits on the window's thread the windows stay alive; a call made from
// inside such a wait (a timer, a click) finds the device busy.
#include "platform/sane/SaneWorker.h"

#include <sane/sane.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class SaneDevice {
public:
    explicit SaneDevice(std::string name);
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

    // The user's cancel, looked at whenever a wait is interrupted
    // (InterruptWaits). Once it answers true, the call in progress ends
    // within the cancel deadline: a frame that streams is stopped
    // (SANE_STATUS_CANCELLED), and a worker that does not answer in time is
    // killed without a fault.
    void SetCancelled(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

    // The option table, index as in libsane (0 is the option count); read
    // again after a change that makes the backend reload it. A table that
    // cannot be read is a fault of the driver.
    const std::vector<SaneProtocol::OptionInfo>& Options();
    // value holds the option's size in bytes.
    SANE_Status Get(SANE_Int index, void* value);
    SANE_Status Set(SANE_Int index, void* value, SANE_Int* info = nullptr);
    SANE_Status Parameters(SANE_Parameters& parameters);
    SANE_Status Start();
    // Streams the frame to its end: each chunk is read straight into the
    // bytes room(length) gives, and progress hears the bytes so far. The
    // frame must end within most bytes (its announced length, else the page
    // cap): a driver that goes on is a fault. SANE_STATUS_GOOD at the
    // frame's end, SANE_STATUS_CANCELLED after the user's cancel, else the
    // backend's or the worker's failure.
    using Room = std::function<uint8_t*(size_t length)>;
    using Progress = std::function<void(size_t received)>;
    SANE_Status ReadFrame(const Room& room, size_t most, const Progress& progress = {});
    // Streams the frame onto the end of bytes, which keep at most keep of
    // it: the rest is read and dropped.
    SANE_Status ReadFrameInto(std::vector<uint8_t>& bytes, size_t keep, size_t most, const Progress& progress = {});
    void Cancel();
    // Closes the device and ends its worker, waiting at most the close
    // deadline for both.
    void Close();

    // The fault since the last call of this, cleared.
    SaneFault TakeFault();
    bool FaultPending() const { return fault_ != SaneFault::None; }

private:
    class Busy;
    std::optional<std::vector<uint8_t>> Call(SaneProtocol::Writer& request, int deadline);
    SANE_Status Status(SaneProtocol::Writer& request, int deadline);
    SANE_Status StreamFrame(const Room& room, size_t most, const Progress& progress);
    SANE_Status FrameEnd();
    void Interrupted();
    bool Cancelled() const { return cancelled_ && cancelled_(); }
    void Lost();

    std::string name_;
    SaneWorker worker_;
    bool open_ = false;
    bool busy_ = false;
    bool streaming_ = false;
    bool cancelSent_ = false;
    bool optionsRead_ = false;
    std::vector<SaneProtocol::OptionInfo> options_;
    std::function<bool()> cancelled_;
    SaneFault fault_ = SaneFault::None;
};
