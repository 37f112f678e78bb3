#pragma once
// A fuzz target's own checks: a broken promise aborts, so the fuzzer (or the
// corpus replay under ctest) reports the input that broke it.
#include <cstdlib>

inline void Require(bool condition)
{
    if (!condition)
        std::abort();
}
