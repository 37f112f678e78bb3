#pragma once
// A fresh SANE listing once a test has rewritten SANE's configuration: the
// readers take the last finished listing, so the test waits for one that
// started after the change.
#include "platform/sane/SaneDiscovery.h"
#include "platform/sane/SaneWorker.h"
#include "platform/win/MessageBoxes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

inline void ListSaneAgain() {
    ASSERT_TRUE(SaneDiscovery::Wait(std::chrono::seconds(60)));
    SaneDiscovery::Start();
    ASSERT_TRUE(SaneDiscovery::Wait(std::chrono::seconds(60)));
}

// A test of worker faults: short deadlines, message boxes answered and
// recorded, the worker's fault switch set for the workers started meanwhile
// and cleared at the end.
class SaneFaultScope {
public:
    static constexpr int kRestMs = 500;

    SaneFaultScope() : deadlines_(CurrentSaneDeadlines()) {
        SaneDeadlines quick;
        // Short enough to see a hang soon, long enough for a busy machine.
        quick.list = quick.open = quick.option = quick.start = quick.read = 3000;
        quick.cancel = quick.close = 1500;
        quick.reopen = kRestMs;
        SetSaneDeadlines(quick);
        prompter_ = SetMessagePrompter([this](const MessageBoxRequest& request) {
            messages.push_back(request.text);
            return IDOK;
        });
    }
    ~SaneFaultScope() {
        Clear();
        SetMessagePrompter(prompter_);
        SetSaneDeadlines(deadlines_);
    }
    SaneFaultScope(const SaneFaultScope&) = delete;
    SaneFaultScope& operator=(const SaneFaultScope&) = delete;

    void Set(const char* fault) { setenv("LEAFMINT_SANE_FAULT", fault, 1); }
    void Clear() { unsetenv("LEAFMINT_SANE_FAULT"); }

    std::vector<std::string> messages;

private:
    SaneDeadlines deadlines_;
    MessagePrompter prompter_;
};

inline constexpr const char* kSaneHung = "The scanner stopped responding.";
inline constexpr const char* kSaneDied = "The scanner driver stopped.";

// A test name for a fault switch ("hang:read:2" gives "hang_read_2").
inline std::string SaneFaultName(std::string fault) {
    for (char& c : fault)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return fault;
}

// Runs scanimage, the tests' independent oracle, with its arguments and
// redirections given; scanimage itself hangs now and then (its test backend
// can deadlock on a cancel), so each try is bounded and a hung one is tried
// again. The shell's status of the last try.
inline int RunScanimage(const std::string& arguments) {
    int status = -1;
    for (int attempt = 0; attempt < 3 && status != 0; ++attempt)
        status = std::system(("timeout 20 scanimage " + arguments).c_str());
    return status;
}
