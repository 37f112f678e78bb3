#pragma once
// The class library's Round: to nearest, ties to even, whatever the current
// floating-point rounding mode. The one rounding helper of the project.
#include <cstdint>

std::int64_t Round(long double value);
std::int64_t Round(double value);
// A value stored as a Single is rounded as that float value.
std::int64_t Round(float value);
