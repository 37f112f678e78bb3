#pragma once
// Text helpers shared across the layers; inline, so layers that link no
// platform library (the class library's) can use them too.
#include <algorithm>
#include <cctype>
#include <string>

// The text with each byte lowered by the C library (so UTF-8 sequences keep
// their bytes), for case-insensitive keys and comparisons.
inline std::string LowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}
