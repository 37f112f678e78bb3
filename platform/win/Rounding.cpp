/*
 * Rounds through floor and the exact remaining fraction; NaN, infinities and results outside the
 * signed 64-bit range throw. The double and float overloads widen without loss and share that
 * path.
 */
#include "platform/win/Rounding.h"

#include <cmath>

#include "platform/win/Exception.h"

std::int64_t Round(long double value)
{
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr long double limit = 9223372036854775808.0L;
    if (!std::isfinite(value) || value >= limit || value < -limit)
        throw Exception("Invalid floating point operation");
    long double whole = std::floor(value);
    const long double fraction = value - whole;  // exact below 2^63
    // A tie moves up only from an odd floor: 2.5 stays 2, 3.5 becomes 4, and -2.5 has floor -3 and
    // becomes -2.
    if (fraction > 0.5L || (fraction == 0.5L && std::fmod(whole, 2.0L) != 0.0L))
        whole += 1.0L;
    if (whole >= limit)
        throw Exception("Invalid floating point operation");
    return static_cast<std::int64_t>(whole);
}

std::int64_t Round(double value)
{
    return Round(static_cast<long double>(value));
}

std::int64_t Round(float value)
{
    return Round(static_cast<long double>(value));
}
