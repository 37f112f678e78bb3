/*
 * Reads 16- and 32-bit numbers by fetching raw bytes into zeroed buffers and shifting each into
 * place by the order flag: bytes 12 34 give 0x1234 big-endian and 0x3412 little-endian.
 */
#include "scancontrol/bestream.h"

namespace {

uint32_t Combine(const uint8_t* bytes, int count, bool bigEndian)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        const int shift = 8 * (bigEndian ? count - 1 - i : i);
        value |= uint32_t(bytes[i]) << shift;
    }
    return value;
}

}  // namespace

uint16_t TBEMemoryStream::ReadWord()
{
    uint8_t bytes[2] = {0, 0};
    Read(bytes, 2);
    return uint16_t(Combine(bytes, 2, BigEndian));
}

uint32_t TBEMemoryStream::ReadDWord()
{
    uint8_t bytes[4] = {0, 0, 0, 0};
    Read(bytes, 4);
    return Combine(bytes, 4, BigEndian);
}
