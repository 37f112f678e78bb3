#pragma once
// The protocol's state rules: which triplet is accepted in which state, and
// the state a source reaches after it answered.
//   2 manager loaded, 3 manager open, 4 source open, 5 source enabled,
//   6 transfer ready, 7 transferring.
#include "platform/twaindsm/TwainRecords.h"

struct DsmTripletRule {
    bool known = false;      // a triplet this manager serves
    bool toSource = false;   // needs an open source as destination
    int lowest = 0;          // accepted from this state ...
    int highest = 0;         // ... up to this one
};

DsmTripletRule DsmRuleFor(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg);

// State of a source after a triplet that was accepted in state `before`
// and answered `rc`; `data` is the triplet's record as the source left it.
int DsmSourceStateAfter(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, int before, TW_UINT16 rc,
                        const void* data);
