/*
 * Reads and writes single bits and nibbles, and codes a row as PackBits. PackBitsRow walks the row
 * once, asking RunLength for a repeat at each position and LiteralEnd for the stretch up to the
 * next repeat, then writes the collected bytes in one call.
 */
#include "scancontrol/slUtils.h"

#include <vector>

int GetBit(uint8_t value, int position)
{
    if (position < 1 || position > 8)
        return 0;
    // Moves the wanted bit to the top, and the cast drops those before it.
    return uint8_t(value << (position - 1)) >= 0x80 ? 1 : 0;
}

void SetBit(uint8_t& byte, int position, int value)
{
    if (value == 1)
        byte = uint8_t(byte | BitMaskTable[position]);
    else
        byte = uint8_t(byte & (0xFF - BitMaskTable[position]));
}

uint8_t GetNibble(uint8_t value, int which)
{
    switch (which) {
    case 0: return uint8_t(value >> 4);
    case 1: return uint8_t(value & 0x0F);
    default: return 0;
    }
}

namespace {

int RunLength(const uint8_t* row, int length, int p)
{
    if (p + 1 >= length)
        return 1;
    int run = 1;
    while (p + run < length && run < 128 && row[p + run] == row[p])
        ++run;
    return run;
}

// Last index of the literal block starting at p: it ends before an equal
// pair (which starts the next block), at the row's end, or at 128 bytes.
int LiteralEnd(const uint8_t* row, int length, int p)
{
    for (int e = p;; ++e) {
        // Never true at e = p, because the caller has already ruled out a run there.
        if (e + 1 < length && row[e + 1] == row[e])
            return e - 1;
        if (e == length - 1 || e == p + 127)
            return e;
    }
}

} // namespace

void PackBitsRow(TStream& stream, const uint8_t* row, int length)
{
    std::vector<uint8_t> packed;
    packed.reserve(size_t(length) + size_t(length) / 128 + 1);
    for (int p = 0; p < length;) {
        const int run = RunLength(row, length, p);
        if (run >= 2) {
            // A run of 2 gives 0xFF and one of 128 gives 0x81.
            packed.push_back(uint8_t(1 - run));
            packed.push_back(row[p]);
            p += run;
            continue;
        }
        const int end = LiteralEnd(row, length, p);
        // Count minus one: 128 literals give 127.
        packed.push_back(uint8_t(end - p));
        packed.insert(packed.end(), row + p, row + end + 1);
        p = end + 1;
    }
    stream.WriteBuffer(packed.data(), int64_t(packed.size()));
}
