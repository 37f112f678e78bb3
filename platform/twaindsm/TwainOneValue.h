#pragma once
// A client's MSG_SET of a capability to one value: the one-value container
// lives in global memory for the length of the call only.
#include <cstring>

#include "platform/twaindsm/TwainRecords.h"
#include "platform/win/GlobalMemory.h"

// Hands send the capability record (its container filled and unlocked) and
// frees the container afterwards; does nothing when memory runs out.
template <class Send> void SendOneValueCapability(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 item, Send&& send) {
    HGLOBAL container = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
    if (!container) return;
    const TW_ONEVALUE one{itemType, item};
    std::memcpy(GlobalLock(container), &one, sizeof one);
    GlobalUnlock(container);
    TW_CAPABILITY capability{cap, TWON_ONEVALUE, container};
    send(capability);
    GlobalFree(container);
}
