/*
 * Parses with std::from_chars and adds the rule that the text must be used up. The integer
 * functions all rest on TryStrToInt64 and differ in range and in how they report failure.
 */
#include "platform/vcl/Conversions.h"

#include <charconv>

namespace {

[[noreturn]] void NotAnInteger(const std::string& text)
{
    throw EConvertError("'" + text + "' is not a valid integer value");
}

}  // namespace

bool TryStrToInt64(const std::string& text, int64_t& value, int base)
{
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+')
        ++first;
    // from_chars takes a minus but no plus, hence the skip above. On false, value may still have
    // changed: "12x" stores 12.
    const auto [end, error] = std::from_chars(first, last, value, base);
    return error == std::errc() && end == last && first != last;
}

int64_t StrToInt64(const std::string& text, int base)
{
    int64_t value = 0;
    if (!TryStrToInt64(text, value, base))
        NotAnInteger(text);
    return value;
}

int32_t StrToInt(const std::string& text, int base)
{
    const int64_t value = StrToInt64(text, base);
    // Text that fits 64 bits but not 32, such as "3000000000", gets the same error as malformed
    // text.
    if (value < INT32_MIN || value > INT32_MAX)
        NotAnInteger(text);
    return int32_t(value);
}

int32_t StrToIntDef(const std::string& text, int32_t fallback)
{
    int64_t value = 0;
    return TryStrToInt64(text, value) && value >= INT32_MIN && value <= INT32_MAX ? int32_t(value) : fallback;
}

bool TryStrToFloat(const std::string& text, double& value)
{
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, value);
    return !text.empty() && error == std::errc() && end == last;
}
