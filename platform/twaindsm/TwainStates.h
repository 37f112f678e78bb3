#pragma once
// The protocol's state table, as the client and the data source manager
// both follow it: the states a triplet is accepted in, and the state a
// source reaches after it answered one.
//   2 manager loaded, 3 manager open, 4 source open, 5 source enabled,
//   6 transfer ready, 7 transferring.
#include "platform/twaindsm/TwainRecords.h"

struct TwainTripletRule {
    bool known = false;     // a triplet the table names; others are the source's own
    bool toSource = false;  // needs an open source as destination
    int lowest = 0;         // accepted from this state ...
    int highest = 0;        // ... up to this one
};

namespace twain_states {

constexpr TwainTripletRule Manager(int lowest, int highest) { return {true, false, lowest, highest}; }
constexpr TwainTripletRule Source(int lowest, int highest) { return {true, true, lowest, highest}; }

constexpr bool IsGet(TW_UINT16 msg) { return msg == MSG_GET || msg == MSG_GETCURRENT || msg == MSG_GETDEFAULT; }

constexpr TwainTripletRule ControlRule(TW_UINT16 dat, TW_UINT16 msg) {
    switch (dat) {
    case DAT_PARENT:
        if (msg == MSG_OPENDSM) return Manager(2, 2);
        if (msg == MSG_CLOSEDSM) return Manager(3, 3);
        break;
    case DAT_IDENTITY:
        if (msg == MSG_GETFIRST || msg == MSG_GETNEXT || msg == MSG_USERSELECT || msg == MSG_OPENDS)
            return Manager(3, 7);
        if (msg == MSG_CLOSEDS) return Source(4, 4);
        break;
    case DAT_STATUS:
        if (msg == MSG_GET) return Manager(3, 7);
        break;
    case DAT_CAPABILITY:
        if (IsGet(msg)) return Source(4, 7);
        // While enabled only the source's extended capabilities may be set;
        // which those are is the source's to know and to enforce.
        if (msg == MSG_SET) return Source(4, 6);
        if (msg == MSG_RESET) return Source(4, 4);
        break;
    case DAT_USERINTERFACE:
        if (msg == MSG_ENABLEDS) return Source(4, 4);
        if (msg == MSG_DISABLEDS) return Source(5, 5);
        break;
    case DAT_EVENT:
        if (msg == MSG_PROCESSEVENT) return Source(5, 7);
        break;
    case DAT_PENDINGXFERS:
        if (msg == MSG_GET) return Source(4, 7);
        if (msg == MSG_ENDXFER) return Source(6, 7);
        if (msg == MSG_RESET) return Source(6, 6);
        break;
    case DAT_SETUPFILEXFER:
        if (IsGet(msg) || msg == MSG_SET) return Source(4, 6);
        break;
    }
    return {};
}

constexpr TwainTripletRule ImageRule(TW_UINT16 dat, TW_UINT16 msg) {
    switch (dat) {
    case DAT_IMAGELAYOUT:
        if (IsGet(msg)) return Source(4, 6);
        if (msg == MSG_SET || msg == MSG_RESET) return Source(4, 4);
        break;
    case DAT_IMAGENATIVEXFER:
    case DAT_IMAGEFILEXFER:
        if (msg == MSG_GET) return Source(6, 6);
        break;
    case DAT_EXTIMAGEINFO:
        if (msg == MSG_GET) return Source(7, 7);
        break;
    }
    return {};
}

constexpr int AfterTransfer(int before, TW_UINT16 rc) {
    return rc == TWRC_XFERDONE || rc == TWRC_CANCEL ? 7 : before;
}

inline int AfterPending(TW_UINT16 msg, int before, TW_UINT16 rc, const void* data) {
    if (rc != TWRC_SUCCESS) return before;
    if (msg == MSG_RESET) return 5;
    if (msg == MSG_ENDXFER) {
        const auto* pending = static_cast<const TW_PENDINGXFERS*>(data);
        return pending && pending->Count != 0 ? 6 : 5;
    }
    return before;
}

inline int AfterEvent(int before, TW_UINT16 rc, const void* data) {
    const auto* event = static_cast<const TW_EVENT*>(data);
    if (rc == TWRC_DSEVENT && event && event->TWMessage == MSG_XFERREADY) return 6;
    return before;
}

}  // namespace twain_states

constexpr TwainTripletRule TwainRuleFor(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) {
    if (dg == DG_CONTROL) return twain_states::ControlRule(dat, msg);
    if (dg == DG_IMAGE) return twain_states::ImageRule(dat, msg);
    return {};
}

// State of a source after a triplet that was accepted in state `before` and
// answered `rc`; `data` is the triplet's record as the source left it.
// Triplets the table does not name leave the state as it was.
inline int TwainStateAfter(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, int before, TW_UINT16 rc,
                           const void* data) {
    using namespace twain_states;
    if (dg == DG_IMAGE && (dat == DAT_IMAGENATIVEXFER || dat == DAT_IMAGEFILEXFER) && msg == MSG_GET)
        return AfterTransfer(before, rc);
    if (dg != DG_CONTROL) return before;
    switch (dat) {
    case DAT_USERINTERFACE:
        if (msg == MSG_ENABLEDS && (rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS)) return 5;
        if (msg == MSG_DISABLEDS && rc == TWRC_SUCCESS) return 4;
        return before;
    case DAT_PENDINGXFERS:
        return AfterPending(msg, before, rc, data);
    case DAT_EVENT:
        return AfterEvent(before, rc, data);
    case DAT_IDENTITY:
        if (msg == MSG_CLOSEDS && rc == TWRC_SUCCESS) return 3;
        return before;
    }
    return before;
}
