#pragma once
// Text helpers shared across the layers; inline, so layers that link no
// platform library (the class library's) can use them too.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

// The text with each byte lowered by the C library (so UTF-8 sequences keep
// their bytes), for case-insensitive keys and comparisons.
inline std::string LowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Names compared as automation and the class library's streaming compare
// them: ASCII case ignored, every other byte as it is.
inline bool SameNameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// At most the given number of bytes, cut where a UTF-8 character begins.
inline std::string FitUtf8(const std::string& text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}
