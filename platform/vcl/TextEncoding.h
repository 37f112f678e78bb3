#pragma once
// Conversions of the program's UTF-8 texts for file formats that want
// another encoding.
#include <string>

bool IsAscii(const std::string& text);
// The text as UTF-16 code units, big-endian, without a byte-order mark;
// bytes that are not UTF-8 become U+FFFD.
std::string Utf16BigEndian(const std::string& utf8);
