#pragma once
// The fixed-size text fields of the TWAIN records (TW_STR32, TW_STR255).
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/win/Text.h"

// Fills the field with text, zero-padded; the last two bytes stay zero, as
// the records' fields keep room for their terminator. A longer text is cut
// at a character boundary.
inline void CopyTwainText(char* field, std::size_t size, const std::string& text) {
    std::memset(field, 0, size);
    const std::string fitted = FitUtf8(text, size - 2);
    std::memcpy(field, fitted.data(), fitted.size());
}

// The text of a field, up to its first zero byte or its end.
inline std::string TwainText(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }
