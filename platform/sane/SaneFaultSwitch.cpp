#include "platform/sane/SaneFaultSwitch.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr int kSlowStepsPerSecond = 10;

}  // namespace

SaneFaultSwitch::SaneFaultSwitch() {
    const char* text = std::getenv("LEAFMINT_SANE_FAULT");
    if (!text || !*text) return;
    const std::string spec = text;
    const size_t first = spec.find(':');
    if (first == std::string::npos) return;
    const size_t second = spec.find(':', first + 1);
    action_ = spec.substr(0, first);
    call_ = spec.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (second != std::string::npos) number_ = std::atol(spec.c_str() + second + 1);
    if (action_ == "crash") {
        const rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
    }
}

void SaneFaultSwitch::At(const char* call, long page) {
    if (fired_ || call_ != call) return;
    if (action_ == "delay") {
        std::this_thread::sleep_for(std::chrono::milliseconds(number_));
        return;
    }
    if (action_ != "hang" && action_ != "crash") return;
    if (number_ != 0 && number_ != page) return;
    fired_ = true;
    if (action_ == "hang")
        for (;;) pause();
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
}

SANE_Status SaneFaultSwitch::Read(SANE_Handle handle, SANE_Byte* data, SANE_Int most, SANE_Int* length) {
    if (Is("slow", "read") && number_ > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kSlowStepsPerSecond));
        most = std::clamp<SANE_Int>(SANE_Int(number_ / kSlowStepsPerSecond), 1, most);
    }
    const SANE_Status status = sane_read(handle, data, most, length);
    if (Is("overlong", "read") && status == SANE_STATUS_GOOD) *length = most + 1;
    if (Is("endless", "read") && status == SANE_STATUS_EOF) {
        std::memset(data, 0x55, size_t(most));
        *length = most;
        return SANE_STATUS_GOOD;
    }
    return status;
}

const SANE_Option_Descriptor* SaneFaultSwitch::Descriptor(SANE_Handle handle, SANE_Int index) {
    const SANE_Option_Descriptor* real = sane_get_option_descriptor(handle, index);
    if (call_ != "option") return real;
    if (real) last_ = real;
    if (action_ == "count" && !real && index < number_) real = last_;
    if (!real) return nullptr;
    lie_ = *real;
    if (action_ == "size" && index == 1) {
        lie_.size = SANE_Int(number_);
        return &lie_;
    }
    if (action_ == "words" && real->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
        lyingWords_[0] = SANE_Word(number_);
        lie_.constraint.word_list = lyingWords_;
        return &lie_;
    }
    return real;
}
