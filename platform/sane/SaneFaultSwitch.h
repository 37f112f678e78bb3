#pragma once
// The worker's fault switch, for tests: LEAFMINT_SANE_FAULT makes the worker
// behave like a driver that hangs, crashes, is slow or lies, as
// "ACTION:CALL[:NUMBER]", several separated by commas:
//   hang:CALL[:PAGE], crash:CALL[:PAGE]  the call hangs or crashes (on that
//                                        page only, pages counted by starts);
//                                        CALL is list, open, get, set,
//                                        start, read, cancel, close or exit
//   orphan:CALL[:PAGE]                   crashes, leaving a child that holds
//                                        the worker's socket
//   delay:list:MS                        the listing takes MS longer
//   slow:read:RATE                       pages come at RATE bytes a second
//   overlong:read                        a read reports a byte more than asked
//   endless:read                         a frame never ends
//   size:option:N                        option 1 says its value has N bytes
//   words:option:N                       a word list says it has N words
//   count:option:N                       the device describes N options
//   bpl:parameters:N, ppl:parameters:N   frames say N bytes, or N pixels, a line
#include <sane/sane.h>

#include <string>
#include <vector>

class SaneFaultSwitch {
public:
    SaneFaultSwitch();

    // Hangs, crashes or waits when the switch names this call (and page).
    void At(const char* call, long page = 0);
    // sane_read as the switched driver answers it.
    SANE_Status Read(SANE_Handle handle, SANE_Byte* data, SANE_Int most, SANE_Int* length);
    // sane_get_parameters as the switched driver answers it.
    SANE_Status Parameters(SANE_Handle handle, SANE_Parameters* parameters);
    // sane_get_option_descriptor as the switched driver answers it.
    const SANE_Option_Descriptor* Descriptor(SANE_Handle handle, SANE_Int index);

private:
    struct Rule {
        std::string action, call;
        long number = 0;
        bool fired = false;
    };
    // The rule for the action on the call; null when none.
    Rule* Find(const char* action, const char* call);

    std::vector<Rule> rules_;
    SANE_Option_Descriptor lie_{};
    SANE_Word lyingWords_[2] = {};
    const SANE_Option_Descriptor* last_ = nullptr;
};
