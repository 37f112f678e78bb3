#pragma once
// Set-up for tests of the TWAIN client against the real manager and the
// virtual scanner: a private sources folder, a recorder of the client's
// notifications, a message pump with a bound, and a watchdog that ends a
// test process that hangs.
#include "scancontrol/slTwain.h"
#include "tests/platform/twaindsm/VirtualScannerFixture.h"
#include "tests/Watchdog.h"

#include "platform/win/GlobalMemory.h"
#include "platform/win/MessageWindows.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>


// Letters of the notifications in order: A(cquire), F(inish), C(ancel).
struct EventRecorder {
    std::string events;
    void Attach(TslTwain& client) {
        client.OnAcquire = [this](TslTwain*) { events += 'A'; };
        client.OnFinish = [this](TslTwain*) { events += 'F'; };
        client.OnCancel = [this](TslTwain*) { events += 'C'; };
    }
};

// Pumps messages until the client finishes, as the control's wait loop
// does; an exception of the batch ends the wait and is handed back.
inline std::exception_ptr PumpUntilFinished(TslTwain& client, int rounds = 20000) {
    for (int i = 0; i < rounds && !client.Finished; ++i) {
        try {
            ProcessMessages();
        } catch (...) {
            return std::current_exception();
        }
        if (!client.Finished) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return nullptr;
}

inline std::string MessageOf(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

class TwainClient : public ::testing::Test {
protected:
    // A client on one virtual scanner "scanner" with the script, made current.
    TslTwain& Client(const std::string& script) {
        folder.AddSource("scanner", script);
        return NewClient(0);
    }

    TslTwain& NewClient(int device) {
        client = std::make_unique<TslTwain>();
        recorder.Attach(*client);
        client->UseInterface = false;  // scans without the source's dialog unless a test asks
        client->SetCurrentDevice(device);
        return *client;
    }

    std::vector<std::string> Log(const std::vector<std::string>& words) const {
        return folder.LogWith("scanner", words);
    }
    std::string LastLogLine() const {
        const auto lines = folder.Log("scanner");
        return lines.empty() ? "" : lines.back();
    }

    void TearDown() override {
        client.reset();
        EXPECT_EQ(GlobalLiveHandleCount(), liveHandles) << "global handles left over";
    }

    Watchdog watchdog{std::chrono::seconds(60)};
    VirtualScannerFolder folder;
    size_t liveHandles = GlobalLiveHandleCount();
    EventRecorder recorder;
    std::unique_ptr<TslTwain> client;
};
