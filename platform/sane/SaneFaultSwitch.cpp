/*
 * Makes SANE calls misbehave on request, following rules read from LEAFMINT_SANE_FAULT when the
 * object is made. At delays, hangs or kills the process at a named call, while Read, Parameters
 * and Descriptor ask libsane and then alter its answer. Without a matching rule the answers go
 * through unchanged.
 */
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
    std::string specs = text ? text : "";
    // Rules are split at commas and read as action:call:number, the number being optional:
    // slow:read:5000 gives action slow, call read and number 5000. A piece without a colon is
    // skipped.
    for (size_t from = 0; from < specs.size();) {
        const size_t comma = std::min(specs.find(',', from), specs.size());
        const std::string spec = specs.substr(from, comma - from);
        from = comma + 1;
        const size_t first = spec.find(':');
        if (first == std::string::npos) continue;
        const size_t second = spec.find(':', first + 1);
        Rule rule;
        rule.action = spec.substr(0, first);
        rule.call = spec.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        if (second != std::string::npos) rule.number = std::atol(spec.c_str() + second + 1);
        rules_.push_back(rule);
        if (rule.action == "crash") {
            const rlimit none{0, 0};
            setrlimit(RLIMIT_CORE, &none);
        }
    }
}

SaneFaultSwitch::Rule* SaneFaultSwitch::Find(const char* action, const char* call) {
    for (Rule& rule : rules_)
        if (rule.action == action && rule.call == call) return &rule;
    return nullptr;
}

void SaneFaultSwitch::At(const char* call, long page) {
    if (const Rule* delay = Find("delay", call)) std::this_thread::sleep_for(std::chrono::milliseconds(delay->number));
    for (const char* action : {"hang", "crash", "orphan"}) {
        Rule* rule = Find(action, call);
        // Each rule fires once; number 0 fits any page, while 3 waits for page 3.
        if (!rule || rule->fired || (rule->number != 0 && rule->number != page)) continue;
        rule->fired = true;
        if (rule->action == "hang")
            for (;;) pause();
        // The child stays behind with copies of the open descriptors, so a peer sees no end of
        // stream although the parent dies below.
        if (rule->action == "orphan" && fork() == 0)
            for (;;) pause();
        signal(SIGSEGV, SIG_DFL);
        raise(SIGSEGV);
    }
}

SANE_Status SaneFaultSwitch::Read(SANE_Handle handle, SANE_Byte* data, SANE_Int most, SANE_Int* length) {
    if (const Rule* slow = Find("slow", "read"); slow && slow->number > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kSlowStepsPerSecond));
        // Ten steps a second: 5000 gives at most 500 bytes per 100 ms, and a number below 10 still
        // gives 1 byte.
        most = std::clamp<SANE_Int>(SANE_Int(slow->number / kSlowStepsPerSecond), 1, most);
    }
    const SANE_Status status = sane_read(handle, data, most, length);
    if (Find("overlong", "read") && status == SANE_STATUS_GOOD) *length = most + 1;
    if (Find("endless", "read") && status == SANE_STATUS_EOF) {
        std::memset(data, 0x55, size_t(most));
        *length = most;
        return SANE_STATUS_GOOD;
    }
    return status;
}

SANE_Status SaneFaultSwitch::Parameters(SANE_Handle handle, SANE_Parameters* parameters) {
    const SANE_Status status = sane_get_parameters(handle, parameters);
    if (const Rule* bytes = Find("bpl", "parameters")) parameters->bytes_per_line = SANE_Int(bytes->number);
    if (const Rule* pixels = Find("ppl", "parameters")) parameters->pixels_per_line = SANE_Int(pixels->number);
    return status;
}

const SANE_Option_Descriptor* SaneFaultSwitch::Descriptor(SANE_Handle handle, SANE_Int index) {
    const SANE_Option_Descriptor* real = sane_get_option_descriptor(handle, index);
    if (real) last_ = real;
    // Indexes past the real end repeat the last descriptor seen: with 40 real options and count
    // 50, indexes 40 to 49 get it.
    if (const Rule* count = Find("count", "option"); count && !real && index < count->number) real = last_;
    if (!real) return nullptr;
    // Changes go into a copy, since the descriptor belongs to the backend; a later call overwrites
    // that copy.
    lie_ = *real;
    if (const Rule* size = Find("size", "option"); size && index == 1) {
        lie_.size = SANE_Int(size->number);
        return &lie_;
    }
    if (const Rule* words = Find("words", "option"); words && real->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
        // The first word of a SANE word list is its length, so this changes how many words the
        // list claims to have.
        lyingWords_[0] = SANE_Word(words->number);
        lie_.constraint.word_list = lyingWords_;
        return &lie_;
    }
    return real;
}
