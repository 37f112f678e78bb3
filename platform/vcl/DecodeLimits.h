#pragma once
// The most pixels any of our readers decodes from a file, the image pack's
// and the control's alike: a damaged header must not make one claim
// gigabytes before a single row is read.
#include <cstdint>

inline constexpr int64_t MaxDecodedPixels = int64_t(1) << 28;
