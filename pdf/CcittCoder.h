#pragma once
// CCITT fax coding of packed one-bit rows (first pixel in the most significant
// bit): T.4 one-dimensional rows, T.4 two-dimensional rows (Group 3, EOL and
// tag bit before every row) and T.6 rows (Group 4). A 0 bit is coded as a
// white run, a 1 bit as a black run. The caller owns the coding state, so
// several images can be coded one after another.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/vcl/Streams.h"

// Fill order 1 puts a code's first bit into the most significant free bit of a
// byte, 2 into the least significant one; any other value behaves as 1.
enum : int { ccittFillMsbFirst = 1, ccittFillLsbFirst = 2 };

struct TCcittState {
    int32_t CarriedBits = 0; // 0 to 7 valid bits of CarriedByte, carried to the next call
    uint8_t CarriedByte = 0; // in output bit order; valid bits come first in the fill order
    // The previous row; none before the first row of an image and after the final call.
    std::optional<std::vector<uint8_t>> ReferenceRow;
    std::vector<uint8_t> WorkBuffer; // reused between calls
};

// Each row routine writes only complete bytes, in one write per call. When the
// stream takes fewer bytes, aborting is set and EWriteError is raised.
//
// Group 4: a row is coded against the reference row (all white above the
// first row); row == nullptr is the final call (EOFB, bits padded to a byte).
void EncodeRowG4(const uint8_t* row, int width, TStream& out, int fillOrder, bool& aborting, TCcittState& state);
// Group 3 two-dimensional: EOL and tag bit 1 with the first row coded
// one-dimensionally, EOL and tag 0 with every later row coded against the
// previous one; row == nullptr is the final call (one EOL, padded to a byte).
void EncodeRowG3(const uint8_t* row, int width, TStream& out, int fillOrder, bool& aborting, TCcittState& state);
// One row one-dimensionally without EOL, the last incomplete byte carried.
void WriteRow1DCarry(const uint8_t* row, int width, TStream& out, int fillOrder, bool& aborting,
                     int32_t& carriedBits, uint8_t& carriedByte);
// One row one-dimensionally without EOL, ending on a byte boundary.
void WriteRow1D(const uint8_t* row, int width, TStream& out, int fillOrder, bool& aborting);

// Building blocks. Bits are gathered most significant first in a 64-bit
// accumulator and stored into a buffer the caller sizes for the worst case.
// The row coders find a row's changing pixels a 64-bit word at a time and
// read only its (width + 7) / 8 bytes: bits past the width are never coded.
class TCcittBitWriter {
public:
    explicit TCcittBitWriter(uint8_t* buffer) : buffer_(buffer) {}
    // Appends a code of 1 to 25 bits given right-aligned.
    void WriteCodeBits(int bitCount, uint32_t code)
    {
        accumulator_ |= uint64_t(code) << (64 - used_ - bitCount);
        used_ += bitCount;
        if (used_ >= 32)
            Spill();
    }
    // 0 bits up to the next byte boundary.
    void PadToByte()
    {
        if (used_ % 8)
            WriteCodeBits(8 - used_ % 8, 0);
    }
    // Stores the pending bits (the last byte possibly incomplete); returns the bit position.
    int64_t Finish();

private:
    void Spill();

    uint8_t* buffer_;
    int64_t bytes_ = 0;
    uint64_t accumulator_ = 0;
    int used_ = 0;
};

// Bytes of work buffer that one call may need for a row of the width.
int64_t CcittWorstCaseBytes(int width);

void WriteRunCodes(TCcittBitWriter& bits, int64_t runLength, bool black);
void EncodeRow1D(const uint8_t* row, int width, TCcittBitWriter& bits);
void EncodeRow2D(const uint8_t* row, const uint8_t* referenceRow, int width, TCcittBitWriter& bits);
