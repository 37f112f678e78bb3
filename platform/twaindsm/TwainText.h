#pragma once
// The fixed-size text fields of the TWAIN records (TW_STR32, TW_STR255).
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

// Fills the field with text, zero-padded; the last two bytes stay zero, as
// the records' fields keep room for their terminator. A longer text is cut
// at a character boundary.
inline void CopyTwainText(char* field, std::size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::size_t length = std::min(text.size(), size - 2);
    // A cut never splits a UTF-8 character: no continuation byte is left behind.
    while (length > 0 && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    std::memcpy(field, text.data(), length);
}

// The text of a field, up to its first zero byte or its end.
inline std::string TwainText(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }
