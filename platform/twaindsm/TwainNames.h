#pragma once
// Readable names of the protocol's codes, for the sources' triplet logs and
// for test scripts that name capabilities and return codes.
#include "platform/twaindsm/TwainRecords.h"

#include <optional>
#include <string>

// "DG_CONTROL/DAT_CAPABILITY/MSG_GET"; unknown codes as hexadecimal numbers.
std::string TwainTripletName(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg);
std::string TwainMessageName(TW_UINT16 msg);
std::string TwainReturnName(TW_UINT16 rc);
std::string TwainConditionName(TW_UINT16 cc);
std::string TwainCapabilityName(TW_UINT16 cap);
std::string TwainContainerName(TW_UINT16 conType);
std::string TwainItemTypeName(TW_UINT16 itemType);

std::optional<TW_UINT16> TwainCapabilityByName(const std::string& name);
std::optional<TW_UINT16> TwainItemTypeByName(const std::string& name);
std::optional<TW_UINT16> TwainReturnByName(const std::string& name);
std::optional<TW_UINT16> TwainConditionByName(const std::string& name);
