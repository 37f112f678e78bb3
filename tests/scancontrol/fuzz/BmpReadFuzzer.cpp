/*
 * Hands the fuzzer's bytes unchanged to the BMP reading body.
 */
#include "tests/scancontrol/fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzBmpRead(data, size);
}
