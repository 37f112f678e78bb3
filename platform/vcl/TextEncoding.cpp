/*
 * Tests text for pure ASCII and converts UTF-8 to UTF-16 through QString, high byte first; a
 * character beyond U+FFFF takes two units and so four bytes.
 */
#include "platform/vcl/TextEncoding.h"

#include <algorithm>

#include <QString>

bool IsAscii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string Utf16BigEndian(const std::string& utf8)
{
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    std::string bytes;
    bytes.reserve(size_t(text.size()) * 2);
    for (const QChar unit : text) {
        bytes.push_back(char(unit.unicode() >> 8));
        bytes.push_back(char(unit.unicode() & 0xFF));
    }
    return bytes;
}
