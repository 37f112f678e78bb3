/*
 * Codes bilevel rows as fax data: one-dimensional runs, two-dimensional Group 3 and Group 4, with
 * 0 bits as white and 1 bits as black. A row becomes a list of colour changes, the row encoders
 * turn that into codes, and the bit writer packs them into a work buffer whose complete bytes go
 * to the stream. Bits that do not fill a byte are carried in front of the next row, so the rows of
 * an image must come in order and share one carry or state. For Group 3 and Group 4 a null row
 * ends the image and readies the state for another.
 */
#include "pdf/CcittCoder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The code sits at the low end of bits, and length keeps its leading zeros: "0111" is bits 7 with
// length 4, "00110101" is bits 0x35 with length 8. The longest codes here have 13 digits, so 16
// bits are enough.
struct Code {
    uint16_t bits;
    uint8_t length;
};

// The codes as the Recommendations print them, read once at compile time.
constexpr Code C(const char* text)
{
    Code code{0, 0};
    for (; *text; ++text, ++code.length)
        code.bits = uint16_t(code.bits << 1 | (*text == '1'));
    return code;
}

// T.4 terminating codes, run lengths 0 to 63.
constexpr std::array<Code, 64> kWhiteTerminating = {
    C("00110101"), C("000111"),   C("0111"),     C("1000"),     C("1011"),     C("1100"),     C("1110"),
    C("1111"),     C("10011"),    C("10100"),    C("00111"),    C("01000"),    C("001000"),   C("000011"),
    C("110100"),   C("110101"),   C("101010"),   C("101011"),   C("0100111"),  C("0001100"),  C("0001000"),
    C("0010111"),  C("0000011"),  C("0000100"),  C("0101000"),  C("0101011"),  C("0010011"),  C("0100100"),
    C("0011000"),  C("00000010"), C("00000011"), C("00011010"), C("00011011"), C("00010010"), C("00010011"),
    C("00010100"), C("00010101"), C("00010110"), C("00010111"), C("00101000"), C("00101001"), C("00101010"),
    C("00101011"), C("00101100"), C("00101101"), C("00000100"), C("00000101"), C("00001010"), C("00001011"),
    C("01010010"), C("01010011"), C("01010100"), C("01010101"), C("00100100"), C("00100101"), C("01011000"),
    C("01011001"), C("01011010"), C("01011011"), C("01001010"), C("01001011"), C("00110010"), C("00110011"),
    C("00110100"),
};
// Indexed by run length like the white table, but with different codes: a black run of 2 is "11",
// where a white one is "0111".
constexpr std::array<Code, 64> kBlackTerminating = {
    C("0000110111"),   C("010"),          C("11"),           C("10"),           C("011"),
    C("0011"),         C("0010"),         C("00011"),        C("000101"),       C("000100"),
    C("0000100"),      C("0000101"),      C("0000111"),      C("00000100"),     C("00000111"),
    C("000011000"),    C("0000010111"),   C("0000011000"),   C("0000001000"),   C("00001100111"),
    C("00001101000"),  C("00001101100"),  C("00000110111"),  C("00000101000"),  C("00000010111"),
    C("00000011000"),  C("000011001010"), C("000011001011"), C("000011001100"), C("000011001101"),
    C("000001101000"), C("000001101001"), C("000001101010"), C("000001101011"), C("000011010010"),
    C("000011010011"), C("000011010100"), C("000011010101"), C("000011010110"), C("000011010111"),
    C("000001101100"), C("000001101101"), C("000011011010"), C("000011011011"), C("000001010100"),
    C("000001010101"), C("000001010110"), C("000001010111"), C("000001100100"), C("000001100101"),
    C("000001010010"), C("000001010011"), C("000000100100"), C("000000110111"), C("000000111000"),
    C("000000100111"), C("000000101000"), C("000001011000"), C("000001011001"), C("000000101011"),
    C("000000101100"), C("000001011010"), C("000001100110"), C("000001100111"),
};
// Make-up codes of 64 to 2560 in steps of 64 (index = run / 64 - 1); from
// 1792 on both colours share the extended codes.
constexpr std::array<Code, 40> kWhiteMakeUp = {
    C("11011"),        C("10010"),        C("010111"),       C("0110111"),      C("00110110"),
    C("00110111"),     C("01100100"),     C("01100101"),     C("01101000"),     C("01100111"),
    C("011001100"),    C("011001101"),    C("011010010"),    C("011010011"),    C("011010100"),
    C("011010101"),    C("011010110"),    C("011010111"),    C("011011000"),    C("011011001"),
    C("011011010"),    C("011011011"),    C("010011000"),    C("010011001"),    C("010011010"),
    C("011000"),       C("010011011"),    C("00000001000"),  C("00000001100"),  C("00000001101"),
    C("000000010010"), C("000000010011"), C("000000010100"), C("000000010101"), C("000000010110"),
    C("000000010111"), C("000000011100"), C("000000011101"), C("000000011110"), C("000000011111"),
};
// Index 0 stands for a run of 64. From index 27 (1792 / 64 - 1) the entries must equal those of
// the white table.
constexpr std::array<Code, 40> kBlackMakeUp = {
    C("0000001111"),    C("000011001000"),  C("000011001001"),  C("000001011011"),  C("000000110011"),
    C("000000110100"),  C("000000110101"),  C("0000001101100"), C("0000001101101"), C("0000001001010"),
    C("0000001001011"), C("0000001001100"), C("0000001001101"), C("0000001110010"), C("0000001110011"),
    C("0000001110100"), C("0000001110101"), C("0000001110110"), C("0000001110111"), C("0000001010010"),
    C("0000001010011"), C("0000001010100"), C("0000001010101"), C("0000001011010"), C("0000001011011"),
    C("0000001100100"), C("0000001100101"), C("00000001000"),   C("00000001100"),   C("00000001101"),
    C("000000010010"),  C("000000010011"),  C("000000010100"),  C("000000010101"),  C("000000010110"),
    C("000000010111"),  C("000000011100"),  C("000000011101"),  C("000000011110"),  C("000000011111"),
};

// Starts each Group 3 row; at the end of an image it is written once for Group 3 and twice for
// Group 4.
constexpr Code kEol = C("000000000001");
constexpr Code kPass = C("0001");
constexpr Code kHorizontal = C("001");
// Vertical codes by a1 - b1 from -3 to 3: VL3, VL2, VL1, V0, VR1, VR2, VR3.
constexpr std::array<Code, 7> kVertical = {C("0000010"), C("000010"), C("010"), C("1"),
                                           C("011"),     C("000011"), C("0000011")};

constexpr int64_t kLongestMakeUp = 2560;

void Put(TCcittBitWriter& bits, Code code)
{
    bits.WriteCodeBits(code.length, code.bits);
}

// Bit i moves to bit 7 - i, so 0x06 becomes 0x60. Reversing twice restores the byte, which lets
// one table convert in both directions.
constexpr std::array<uint8_t, 256> MakeReversedBytes()
{
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        int reversed = 0;
        for (int bit = 0; bit < 8; ++bit)
            reversed |= ((i >> bit) & 1) << (7 - bit);
        table[size_t(i)] = uint8_t(reversed);
    }
    return table;
}
constexpr std::array<uint8_t, 256> kReversed = MakeReversedBytes();

// Puts the leftmost pixel in the top bit, so counting leading zeros yields pixel positions. memcpy
// allows an address of any alignment; the swap presumes a little-endian host.
uint64_t LoadBigEndian64(const uint8_t* bytes)
{
    uint64_t word;
    std::memcpy(&word, bytes, 8);
    return __builtin_bswap64(word);
}

// A started byte counts in full: 2480 pixels take 310 bytes, 2481 take 311. A negative width
// counts as 0.
size_t RowBytes(int width)
{
    return (size_t(std::max(width, 0)) + 7) / 8;
}

// The common frame of the row routines: carried bits in front, the coded
// bits, the new carry, one write of the complete bytes.
template <typename Body>
void CodeIntoStream(int width, TStream& out, int fillOrder, bool& aborting, int32_t& carriedBits,
                    uint8_t& carriedByte, std::vector<uint8_t>& work, Body&& body)
{
    const bool lsbFirst = fillOrder == ccittFillLsbFirst;
    // The buffer grows but never shrinks. It must have its full size before the writer takes its
    // address, because the writer stores without a bounds check and a later resize could move the
    // memory.
    work.resize(size_t(std::max<int64_t>(int64_t(work.size()), CcittWorstCaseBytes(width))));
    TCcittBitWriter bits(work.data());
    if (carriedBits > 0) {
        // The carried byte is kept in the output's bit order, so it is turned back first if
        // needed. Its bits are at the top: 3 carried bits in 0xA0 give 0xA0 >> 5 = 5, the code
        // bits 101.
        const uint8_t msbFirst = lsbFirst ? kReversed[carriedByte] : carriedByte;
        bits.WriteCodeBits(carriedBits, uint32_t(msbFirst >> (8 - carriedBits)));
    }
    body(bits);
    // The position includes the carried bits: 19 bits make 2 complete bytes and a carry of 3. The
    // reversal below rounds up to 3 bytes, so the carry is stored in the output's order too.
    const int64_t bitPosition = bits.Finish();
    const int64_t complete = bitPosition / 8;
    if (lsbFirst)
        for (int64_t i = 0; i < (bitPosition + 7) / 8; ++i)
            work[size_t(i)] = kReversed[work[size_t(i)]];
    // The carry is updated before the write, and the body has already replaced any reference row.
    // After a failed write the state is past this row, so the row cannot be sent again with it.
    carriedBits = int32_t(bitPosition % 8);
    carriedByte = carriedBits ? work[size_t(complete)] : 0;
    if (complete > 0 && out.Write(work.data(), complete) != complete) {
        aborting = true;
        throw EWriteError();
    }
}

// The reference must already have the size for this width; PrepareReference sees to that.
void CopyIntoReference(TCcittState& state, const uint8_t* row, int width)
{
    std::memcpy(state.ReferenceRow->data(), row, RowBytes(width));
}

// Created all white for the first row; resized should a caller change the
// width between rows, so no read or copy leaves the buffer.
void PrepareReference(TCcittState& state, int width)
{
    // An empty ReferenceRow means that no row of the image has been coded yet, which EncodeRowG3
    // uses to recognise the first row. Bytes added by a resize are 0, that is white.
    if (!state.ReferenceRow)
        state.ReferenceRow.emplace(RowBytes(width), uint8_t(0));
    else
        state.ReferenceRow->resize(RowBytes(width), 0);
}

void EndImage(TCcittBitWriter& bits, TCcittState& state, int eolCount)
{
    for (int i = 0; i < eolCount; ++i)
        Put(bits, kEol);
    bits.PadToByte();
    // Dropping the reference makes the next row the first of a new image.
    state.ReferenceRow.reset();
}

} // namespace

// Moves the upper 32 bits of the accumulator to the buffer, first code bit first, and shifts the
// rest up. At least 32 bits must be in use: with 40, four bytes are written and 8 bits remain.
void TCcittBitWriter::Spill()
{
    const uint32_t high = __builtin_bswap32(uint32_t(accumulator_ >> 32));
    std::memcpy(buffer_ + bytes_, &high, 4);
    bytes_ += 4;
    accumulator_ <<= 32;
    used_ -= 32;
}

int64_t TCcittBitWriter::Finish()
{
    // Taken before the loop changes the counters. With 4 bytes stored and 11 bits pending the
    // position is 43; two more bytes are written, the second holding 3 bits.
    const int64_t position = bytes_ * 8 + used_;
    for (int shift = 56; used_ > 0; shift -= 8, used_ -= 8)
        buffer_[bytes_++] = uint8_t(accumulator_ >> shift);
    accumulator_ = 0;
    used_ = 0;
    bytes_ = 0;
    return position;
}

// The work buffer is sized by this alone, so a change that lengthens the codes must raise it as
// well. Two bytes a pixel cover the 14 bits; a row of 2480 gets 5024 bytes.
int64_t CcittWorstCaseBytes(int width)
{
    // At most 14 bits a pixel (a white run of 0 and a black run of 1 in
    // horizontal mode, 3 + 8 + 3), plus carry, EOL, tag, EOFB, padding and
    // the accumulator's last spill.
    return int64_t(std::max(width, 0)) * 2 + 64;
}

void WriteRunCodes(TCcittBitWriter& bits, int64_t runLength, bool black)
{
    const auto& makeUp = black ? kBlackMakeUp : kWhiteMakeUp;
    // A run of 200 becomes the code for 192 (index 2) and the terminating code for 8. A run of
    // 5200 takes 2560 twice, then 64 and 16. The terminating code is written even for a rest of 0,
    // since it ends the run.
    while (runLength >= 64) {
        const int64_t step = runLength > kLongestMakeUp ? kLongestMakeUp : runLength / 64 * 64;
        Put(bits, makeUp[size_t(step / 64 - 1)]);
        runLength -= step;
    }
    Put(bits, (black ? kBlackTerminating : kWhiteTerminating)[size_t(runLength)]);
}

namespace {

// The positions where a row changes colour, found a 64-bit word at a time.
void FindChanges(const uint8_t* row, int width, std::vector<int32_t>& changes)
{
    changes.clear();
    const size_t rowBytes = RowBytes(width);
    uint64_t previous = 0; // the imaginary white pixel before the row
    for (size_t byte = 0; byte < rowBytes; byte += 8) {
        uint64_t word;
        // The last bytes of a row may not fill a word; they are copied into a zeroed one so that
        // nothing past the row is read.
        if (byte + 8 <= rowBytes)
            word = LoadBigEndian64(row + byte);
        else {
            uint8_t tail[8] = {};
            std::memcpy(tail, row + byte, rowBytes - byte);
            word = LoadBigEndian64(tail);
        }
        // Bit i (from the top) is set where pixel i differs from pixel i - 1.
        uint64_t transitions = word ^ (word >> 1 | previous << 63);
        previous = word & 1;
        const int64_t base = int64_t(byte) * 8;
        while (transitions) {
            const int bit = __builtin_clzll(transitions);
            // Padding bits or the zeroed tail can differ from the last pixel; changes found there
            // are not part of the row.
            if (base + bit >= width)
                break;
            changes.push_back(int32_t(base + bit));
            transitions &= ~(uint64_t(1) << (63 - bit));
        }
    }
    // Sentinels: the imaginary changing position after the last pixel.
    changes.insert(changes.end(), 3, width);
}

} // namespace

void EncodeRow1D(const uint8_t* row, int width, TCcittBitWriter& bits)
{
    // Kept per thread, so the memory is reused from row to row and threads do not share it.
    thread_local std::vector<int32_t> changes;
    FindChanges(row, width, changes);
    bool black = false;
    // Runs alternate from white. A row of 8 that starts with 3 black pixels has changes at 0 and 3
    // and is coded as white 0, black 3, white 5.
    for (size_t k = 0, position = 0; int(position) < width; ++k, black = !black) {
        WriteRunCodes(bits, changes[k] - int64_t(position), black);
        position = size_t(changes[k]);
    }
}

// Change k of a list turns the row black when k is even, white when odd;
// the colour at a position is the parity of the changes at or before it.
void EncodeRow2D(const uint8_t* row, const uint8_t* referenceRow, int width, TCcittBitWriter& bits)
{
    thread_local std::vector<int32_t> coding, reference;
    FindChanges(row, width, coding);
    FindChanges(referenceRow, width, reference);
    int64_t a0 = -1; // before the first pixel: white, and a1 or b1 may be 0
    size_t k = 0, r = 0;
    for (;;) {
        while (coding[k] <= a0)
            ++k;
        const int64_t a1 = coding[k];
        const size_t colour = k & 1;
        // The last round may have gone one change too far for the new a0 while matching the
        // colour. As a0 only moves right, two steps back are enough, without searching from the
        // start again.
        r = r >= 2 ? r - 2 : 0;
        while (reference[r] <= a0)
            ++r;
        if ((r & 1) != colour) // b1 changes to the colour opposite a0's
            ++r;
        const int64_t b1 = reference[r];
        // This is why the list ends in three sentinels: r can stop on the first, move to the
        // second for the colour, and b2 then reads the third.
        const int64_t b2 = reference[r + 1];
        if (b2 < a1) {
            Put(bits, kPass);
            // The reference run ends before a1, so it is skipped. a0 moves below b2 but keeps its
            // colour, as no change of the coded row was passed.
            a0 = b2;
        } else if (const int64_t d = a1 - b1; d >= -3 && d <= 3) {
            // The table starts at -3: a1 = 10 and b1 = 12 give d = -2, index 1, the code VL2.
            Put(bits, kVertical[size_t(d + 3)]);
            a0 = a1;
        } else {
            const int64_t a2 = coding[k + 1];
            Put(bits, kHorizontal);
            // At the start of a row a0 is -1, but the run is counted from pixel 0: with a1 = 4 its
            // length is 4, not 5. Two runs are coded, so a0 has the same colour again at a2.
            WriteRunCodes(bits, a1 - std::max<int64_t>(a0, 0), colour);
            WriteRunCodes(bits, a2 - a1, !colour);
            a0 = a2;
        }
        // The imaginary change at the end is coded too: a white row below a white row has a1 = b1
        // = width and takes the single bit V0.
        if (a0 >= width)
            return;
    }
}

void EncodeRowG4(const uint8_t* row, int width, TStream& out, int fillOrder, bool& aborting, TCcittState& state)
{
    PrepareReference(state, width);
    CodeIntoStream(width, out, fillOrder, aborting, state.CarriedBits, state.CarriedByte, state.WorkBuffer,
                   [&](TCcittBitWriter& bits) {
                       if (!row) {
                           EndImage(bits, state, 2);
                           return;
                       }
                       EncodeRow2D(row, state.ReferenceRow->data(), width, bits);
                       // Copied after coding, because until then the reference must still be the
                       // row above.
                       CopyIntoReference(state, row, width);
                   });
}

void EncodeRowG3(const uint8_t* row, int width, TStream& out, int fillOrder, bool& aborting, TCcittState& state)
{
    CodeIntoStream(width, out, fillOrder, aborting, state.CarriedBits, state.CarriedByte, state.WorkBuffer,
                   [&](TCcittBitWriter& bits) {
                       if (!row) {
                           EndImage(bits, state, 1);
                           return;
                       }
                       // The first row of an image is one-dimensional (tag 1), every later one 2D.
                       const bool firstRow = !state.ReferenceRow;
                       PrepareReference(state, width);
                       Put(bits, kEol);
                       bits.WriteCodeBits(1, firstRow ? 1 : 0);
                       if (firstRow)
                           EncodeRow1D(row, width, bits);
                       else
                           EncodeRow2D(row, state.ReferenceRow->data(), width, bits);
                       CopyIntoReference(state, row, width);
                   });
}

// The caller keeps the carry between rows and starts it at 0. No end code is written here; after
// the last row up to 7 bits may remain in carriedByte for the caller to write.
void WriteRow1DCarry(const uint8_t* row, int width, TStream& out, int fillOrder, bool& aborting,
                     int32_t& carriedBits, uint8_t& carriedByte)
{
    if (!row && width == 0)
        return;
    std::vector<uint8_t> work;
    CodeIntoStream(width, out, fillOrder, aborting, carriedBits, carriedByte, work,
                   [&](TCcittBitWriter& bits) { EncodeRow1D(row, width, bits); });
}

void WriteRow1D(const uint8_t* row, int width, TStream& out, int fillOrder, bool& aborting)
{
    int32_t carriedBits = 0;
    uint8_t carriedByte = 0;
    WriteRow1DCarry(row, width, out, fillOrder, aborting, carriedBits, carriedByte);
    // Each row ends on a byte boundary here: the leftover bits, already in the output's order and
    // filled up with zeros, go out as one more byte.
    if (carriedBits > 0 && out.Write(&carriedByte, 1) != 1) {
        aborting = true;
        throw EWriteError();
    }
}
