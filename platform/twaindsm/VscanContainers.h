#pragma once
// The virtual scanner's side of capability negotiation: containers built in
// global memory from a scripted answer, and values read from the client's
// one-value containers.
#include "platform/twaindsm/TwainRecords.h"
#include "platform/twaindsm/VscanScript.h"

#include <optional>

// Fills the capability record for MSG_GET; the return code of the answer.
TW_UINT16 VscanAnswerGet(const VscanCapAnswer& answer, TW_CAPABILITY& capability, TW_UINT16& condition);

// The value of a one-value container of the answer's item type, or none.
std::optional<double> VscanReadOneValue(const TW_CAPABILITY& capability, TW_UINT16 itemType);

// Takes a new current value; false when the answer does not allow it.
bool VscanSetCurrent(VscanCapAnswer& answer, double value);

// Restores the default; false when the answer has none to restore.
bool VscanResetCurrent(VscanCapAnswer& answer);

TW_UINT32 VscanEncodeItem(TW_UINT16 itemType, double value);
double VscanDecodeItem(TW_UINT16 itemType, TW_UINT32 item);
