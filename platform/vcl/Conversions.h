#pragma once
// The class library's text-to-number conversions, in the C locale: the whole
// text must be the number, with an optional leading sign.
#include <cstdint>
#include <string>

#include "platform/vcl/Errors.h"

bool TryStrToInt64(const std::string& text, int64_t& value, int base = 10);
// Raise EConvertError "'<text>' is not a valid integer value".
int64_t StrToInt64(const std::string& text, int base = 10);
int32_t StrToInt(const std::string& text, int base = 10);
int32_t StrToIntDef(const std::string& text, int32_t fallback);
bool TryStrToFloat(const std::string& text, double& value);
