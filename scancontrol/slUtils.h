#pragma once
// Bit and nibble access for packed rows, and the PackBits row coder used by
// the TIFF writer, the Group 4 coder and the blank-page test.
#include <cstdint>

#include "platform/vcl/Streams.h"

// Masks by bit position 1 (most significant, the leftmost pixel) to 8;
// index 0 is unused so that positions index the table directly.
inline constexpr uint8_t BitMaskTable[9] = {0, 0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

// The bit at position 1..8 counted from the most significant; 0 outside.
int GetBit(uint8_t value, int position);
// value 1 sets the bit at position 1..8, any other value clears it.
void SetBit(uint8_t& byte, int position, int value);
// which 0: high nibble (the left pixel of a 4-bit row), 1: low nibble, else 0.
uint8_t GetNibble(uint8_t value, int which);
// Appends the PackBits coding of length (at least 1) bytes of row; no
// end-of-data code is written and nothing beyond the row is read.
void PackBitsRow(TStream& stream, const uint8_t* row, int length);
