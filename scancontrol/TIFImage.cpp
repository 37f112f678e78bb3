/*
 * Turns bitmaps into single-strip TIFF pages and builds TIFF files from them, either fresh or by
 * adding a page to an existing file. Assign picks a storage form from the bitmap's depth and
 * palette and encodes it into ImageData, colour map first and pixels after, with the two lengths
 * in DataSizes. WriteTIFFDirectory later wraps that data in a directory at the end of a stream and
 * returns where its link to the next page lies, so callers chain pages by patching that link.
 * Files are put together in memory and saved only once complete.
 */
#include "scancontrol/TIFImage.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_set>

#include "platform/vcl/ByteOrder.h"
#include "platform/win/Paths.h"
#include "platform/win/Text.h"
#include "scancontrol/slUtils.h"
#include "scancontrol/sxUtils.h"

// ---- Group 4 coder ----

namespace {

// One variable-length code, right-aligned in bits. The length also counts leading zeros, so {0x07,
// 6} stands for 000111.
struct Code {
    uint16_t bits;
    uint8_t length;
};

// ITU-T T.4 terminating codes (runs 0 to 63).
constexpr Code WhiteTerminating[64] = {
    {0x35, 8}, {0x07, 6}, {0x07, 4}, {0x08, 4}, {0x0B, 4}, {0x0C, 4}, {0x0E, 4}, {0x0F, 4},
    {0x13, 5}, {0x14, 5}, {0x07, 5}, {0x08, 5}, {0x08, 6}, {0x03, 6}, {0x34, 6}, {0x35, 6},
    {0x2A, 6}, {0x2B, 6}, {0x27, 7}, {0x0C, 7}, {0x08, 7}, {0x17, 7}, {0x03, 7}, {0x04, 7},
    {0x28, 7}, {0x2B, 7}, {0x13, 7}, {0x24, 7}, {0x18, 7}, {0x02, 8}, {0x03, 8}, {0x1A, 8},
    {0x1B, 8}, {0x12, 8}, {0x13, 8}, {0x14, 8}, {0x15, 8}, {0x16, 8}, {0x17, 8}, {0x28, 8},
    {0x29, 8}, {0x2A, 8}, {0x2B, 8}, {0x2C, 8}, {0x2D, 8}, {0x04, 8}, {0x05, 8}, {0x0A, 8},
    {0x0B, 8}, {0x52, 8}, {0x53, 8}, {0x54, 8}, {0x55, 8}, {0x24, 8}, {0x25, 8}, {0x58, 8},
    {0x59, 8}, {0x5A, 8}, {0x5B, 8}, {0x4A, 8}, {0x4B, 8}, {0x32, 8}, {0x33, 8}, {0x34, 8}};
constexpr Code BlackTerminating[64] = {
    {0x37, 10}, {0x02, 3},  {0x03, 2},  {0x02, 2},  {0x03, 3},  {0x03, 4},  {0x02, 4},  {0x03, 5},
    {0x05, 6},  {0x04, 6},  {0x04, 7},  {0x05, 7},  {0x07, 7},  {0x04, 8},  {0x07, 8},  {0x18, 9},
    {0x17, 10}, {0x18, 10}, {0x08, 10}, {0x67, 11}, {0x68, 11}, {0x6C, 11}, {0x37, 11}, {0x28, 11},
    {0x17, 11}, {0x18, 11}, {0xCA, 12}, {0xCB, 12}, {0xCC, 12}, {0xCD, 12}, {0x68, 12}, {0x69, 12},
    {0x6A, 12}, {0x6B, 12}, {0xD2, 12}, {0xD3, 12}, {0xD4, 12}, {0xD5, 12}, {0xD6, 12}, {0xD7, 12},
    {0x6C, 12}, {0x6D, 12}, {0xDA, 12}, {0xDB, 12}, {0x54, 12}, {0x55, 12}, {0x56, 12}, {0x57, 12},
    {0x64, 12}, {0x65, 12}, {0x52, 12}, {0x53, 12}, {0x24, 12}, {0x37, 12}, {0x38, 12}, {0x27, 12},
    {0x28, 12}, {0x58, 12}, {0x59, 12}, {0x2B, 12}, {0x2C, 12}, {0x5A, 12}, {0x66, 12}, {0x67, 12}};
// Make-up codes for 64 to 1728 in steps of 64 (index run / 64 - 1).
constexpr Code WhiteMakeUp[27] = {
    {0x1B, 5}, {0x12, 5}, {0x17, 6}, {0x37, 7}, {0x36, 8}, {0x37, 8}, {0x64, 8}, {0x65, 8}, {0x68, 8},
    {0x67, 8}, {0xCC, 9}, {0xCD, 9}, {0xD2, 9}, {0xD3, 9}, {0xD4, 9}, {0xD5, 9}, {0xD6, 9}, {0xD7, 9},
    {0xD8, 9}, {0xD9, 9}, {0xDA, 9}, {0xDB, 9}, {0x98, 9}, {0x99, 9}, {0x9A, 9}, {0x18, 6}, {0x9B, 9}};
constexpr Code BlackMakeUp[27] = {
    {0x0F, 10}, {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, {0x33, 12}, {0x34, 12}, {0x35, 12},
    {0x6C, 13}, {0x6D, 13}, {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, {0x4D, 13}, {0x72, 13},
    {0x73, 13}, {0x74, 13}, {0x75, 13}, {0x76, 13}, {0x77, 13}, {0x52, 13}, {0x53, 13},
    {0x54, 13}, {0x55, 13}, {0x5A, 13}, {0x5B, 13}, {0x64, 13}, {0x65, 13}};
// Extended make-up codes 1792 to 2560, shared by both colours.
constexpr Code ExtendedMakeUp[13] = {{0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12},
                                     {0x14, 12}, {0x15, 12}, {0x16, 12}, {0x17, 12}, {0x1C, 12},
                                     {0x1D, 12}, {0x1E, 12}, {0x1F, 12}};

constexpr Code PassCode{0x1, 4};
constexpr Code HorizontalCode{0x1, 3};
// Vertical codes by a1 - b1 + 3.
constexpr Code VerticalCodes[7] = {{0x02, 7}, {0x02, 6}, {0x02, 3}, {0x1, 1}, {0x03, 3}, {0x03, 6}, {0x03, 7}};

// Packs codes into bytes, most significant bit first. Between calls fewer than 8 bits are pending,
// so with codes of at most 13 bits the accumulator never holds more than 20 unwritten ones.
class BitWriter {
public:
    void Put(Code code)
    {
        // Bits already written stay above the pending ones. They do no harm, because the cast to
        // uint8_t cuts them off and they drop out at the top in time.
        accumulator_ = accumulator_ << code.length | code.bits;
        filled_ += code.length;
        while (filled_ >= 8) {
            filled_ -= 8;
            bytes_.push_back(uint8_t(accumulator_ >> filled_));
        }
    }
    // The last partial byte, its unused bits 0.
    std::vector<uint8_t>& Finish()
    {
        if (filled_ > 0)
            bytes_.push_back(uint8_t(accumulator_ << (8 - filled_)));
        filled_ = 0;
        return bytes_;
    }

private:
    uint64_t accumulator_ = 0;
    int filled_ = 0;
    std::vector<uint8_t> bytes_;
};

// Writes a run as make-up codes for its multiples of 64 and then one terminating code for the
// rest. A run of 5200 becomes 2560, 2560, 64 and 16.
void PutRun(BitWriter& out, int run, bool black)
{
    while (run >= 2560) {
        out.Put(ExtendedMakeUp[12]);
        run -= 2560;
    }
    if (run >= 64) {
        const int makeUp = run / 64;
        // Multiples from 28 (1792 pixels) up use the shared table, so 1792 / 64 = 28 takes its
        // entry 0, while 27 (1728 pixels) is the last entry of the colour's own table.
        out.Put(makeUp >= 28 ? ExtendedMakeUp[makeUp - 28] : black ? BlackMakeUp[makeUp - 1] : WhiteMakeUp[makeUp - 1]);
        run -= makeUp * 64;
    }
    // The terminating code is written even when nothing is left, because it is what ends the run:
    // 64 is make-up 64 followed by the code for 0.
    out.Put(black ? BlackTerminating[run] : WhiteTerminating[run]);
}

// First position from x on (below width) whose bit is 0 (wantZero) or 1;
// width when there is none. The row has 8 readable bytes beyond its end.
int FindBit(const uint8_t* row, int x, int width, bool wantZero)
{
    // Looks at up to 64 pixels per pass. The load begins at the byte holding x and may reach 7
    // bytes past the row, which is why callers need the spare bytes.
    while (x < width) {
        const uint8_t* p = row + (x >> 3);
        uint64_t word = 0;
        for (int i = 0; i < 8; ++i)
            word = word << 8 | p[i];
        if (wantZero)
            word = ~word;
        // Drops the pixels before x. This has to follow the inversion, or the zeros shifted in at
        // the bottom would turn into false matches.
        word <<= (x & 7);
        // __builtin_clzll is undefined for 0, hence the test. The minimum discards a match found
        // in the padding bits or spare bytes after the last pixel.
        if (word != 0)
            return std::min(width, x + __builtin_clzll(word));
        // The next x is a multiple of 8, so later passes cover a full 64 pixels. From x = 5 the
        // step is 59, giving 64.
        x += 64 - (x & 7);
    }
    return width;
}

// Positions where the colour changes along the row; before pixel 0 is
// white, so even entries start black runs and odd entries white ones.
void ChangingPixels(const uint8_t* row, int width, std::vector<int>& changes)
{
    changes.clear();
    bool black = false;
    for (int x = FindBit(row, 0, width, true); x < width; x = FindBit(row, x, width, !black)) {
        changes.push_back(x);
        black = !black;
    }
}

// Used as b1 and b2 to make both the pass and the vertical test fail, which leaves horizontal
// mode. Bitmap widths must stay well below it.
constexpr int BeyondReach = INT_MAX / 2;

// Codes one row against the row above by the two-dimensional scheme of ITU-T T.6. a0 is the
// position coded so far and black its colour; a1 and a2 are the next changes in this row, b1 and
// b2 those in the reference row. Each pass moves a0 to the right until it reaches width. A white
// row below a white one has a1 = b1 = width and costs a single bit.
void EncodeRow(BitWriter& out, const std::vector<int>& reference, const std::vector<int>& coding, int width)
{
    const size_t nr = reference.size(), nc = coding.size();
    size_t ia = 0, ib = 0;
    // Starts before pixel 0, so that a change at position 0 still counts as lying to the right of
    // a0.
    int a0 = -1;
    bool black = false;
    while (a0 < width) {
        while (ia < nc && coding[ia] <= a0)
            ++ia;
        const int a1 = ia < nc ? coding[ia] : width;
        while (ib < nr && reference[ib] <= a0)
            ++ib;
        // b1 must start a run of the opposite colour: black runs start at even entries.
        size_t k = ib;
        // Skipping one entry is enough because colours alternate. While coding white, k must be
        // even; with reference changes 3 and 8 and a0 at 5, entry 1 starts a white run, so k moves
        // on to 2.
        if (k < nr && (k % 2 == 1) != black)
            ++k;
        int b1, b2;
        if (k < nr) {
            b1 = reference[k];
            b2 = k + 1 < nr ? reference[k + 1] : width;
        } else {
            // An odd number of changes means the reference row ends in black. If that matches the
            // current colour, the edge of the row serves as b1; otherwise the lengths are spelled
            // out in horizontal mode, which needs no b1.
            const bool lastBlack = nr % 2 == 1;
            b1 = b2 = lastBlack == black ? width : BeyondReach;
        }
        // The reference run from b1 to b2 ends before this row changes colour, so a0 jumps past it
        // and the colour stays as it is.
        if (b2 < a1) {
            out.Put(PassCode);
            a0 = b2;
        } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
            // With a1 = 10 and b1 = 12 the index is 1, which gives 000010. Only this mode codes a
            // single change, so only here does the colour flip.
            out.Put(VerticalCodes[a1 - b1 + 3]);
            a0 = a1;
            black = !black;
        } else {
            const int a2 = ia + 1 < nc ? coding[ia + 1] : width;
            out.Put(HorizontalCode);
            // The first run counts from pixel 0 and not from -1. With a1 = 5 and a2 = 9 at the
            // start of a row, the runs are 5 white and 4 black. Two runs bring the colour back to
            // where it was.
            PutRun(out, a1 - std::max(a0, 0), black);
            PutRun(out, a2 - a1, !black);
            a0 = a2;
        }
    }
}

} // namespace

// Expects bit 0 to be black, so Assign normalizes the bitmap first. The rows form one continuous
// bit stream with no byte alignment between them.
void EncodeCCITTG4(const TBitmap& bitmap, TStream& stream)
{
    const int width = bitmap.Width(), height = bitmap.Height();
    const size_t rowBytes = size_t(width + 7) / 8;
    // The 8 extra bytes are the readable tail that FindBit relies on.
    std::vector<uint8_t> row(rowBytes + 8, 0);
    // An empty reference stands for the imaginary white row above the first one, as T.6 requires.
    std::vector<int> reference, coding;
    reference.reserve(size_t(width) + 1);
    coding.reserve(size_t(width) + 1);
    BitWriter out;
    for (int y = 0; y < height; ++y) {
        std::memcpy(row.data(), bitmap.ScanLine(y), rowBytes);
        ChangingPixels(row.data(), width, coding);
        EncodeRow(out, reference, coding, width);
        // The row just coded becomes the reference for the next. The old reference is left in
        // coding, where ChangingPixels clears it before use.
        std::swap(reference, coding);
    }
    // Two end-of-line codes in a row mark the end of a Group 4 block.
    const Code eol{0x001, 12};
    out.Put(eol);
    out.Put(eol);
    std::vector<uint8_t>& bytes = out.Finish();
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

// ---- bitmap tests ----

namespace {

const TPaletteEntry Black{0, 0, 0, 0};
const TPaletteEntry White{255, 255, 255, 0};

// The first `count` palette entries, missing ones black.
TPalette PaletteOf(const TBitmap& bitmap, size_t count)
{
    TPalette palette = bitmap.Palette();
    palette.resize(count, Black);
    return palette;
}

} // namespace

// True only for pure black and white, in either order. A 1-bit bitmap with other colours fails
// here, and Assign then stores it as a palette page.
bool IsBilevelBitmap(const TBitmap& bitmap)
{
    if (bitmap.PixelFormat() != TPixelFormat::pf1bit)
        return false;
    const TPalette palette = PaletteOf(bitmap, 2);
    return (palette[0] == Black && palette[1] == White) || (palette[0] == White && palette[1] == Black);
}

// Palette entries the bitmap lacks are filled in as black and so pass as grey. 1-bit bitmaps are
// turned away whatever their palette.
bool IsGrayBitmap(const TBitmap& bitmap)
{
    const TPixelFormat format = bitmap.PixelFormat();
    if (format != TPixelFormat::pf4bit && format != TPixelFormat::pf8bit)
        return false;
    const TPalette palette = PaletteOf(bitmap, size_t(PaletteSizeOf(format)));
    return std::all_of(palette.begin(), palette.end(),
                       [](const TPaletteEntry& e) { return e.peRed == e.peGreen && e.peGreen == e.peBlue; });
}

// Puts black at index 0 by inverting the pixels and swapping the palette together, so the picture
// looks the same. Bitmaps that are not bilevel, or already have black first, are left alone.
void NormalizeBilevelBitmap(TBitmap& bitmap)
{
    if (!IsBilevelBitmap(bitmap) || PaletteOf(bitmap, 2)[0] != White)
        return;
    const int rowBytes = (bitmap.Width() + 7) / 8;
    for (int y = 0; y < bitmap.Height(); ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        for (int i = 0; i < rowBytes; ++i)
            row[i] = uint8_t(~row[i]);
    }
    bitmap.SetPaletteEntries({Black, White});
}

// ---- pages ----

namespace {

// Room added to the image size when WriteTIFFDirectory sets the capacity. The directory, the
// resolutions and the padding take less than 200 bytes.
constexpr int64_t DirectoryReserve = 10000;

// Appends rows to the page data, packed or as they are.
class RowSink {
public:
    RowSink(TMemoryStream& data, bool packBits) : data_(data), packBits_(packBits) {}
    // Each call takes one whole row, because TIFF wants PackBits runs to end at row boundaries.
    // Empty rows add nothing.
    void Put(const uint8_t* row, int length)
    {
        if (length <= 0)
            return;
        if (packBits_)
            PackBitsRow(data_, row, length);
        else
            data_.WriteBuffer(row, length);
    }

private:
    TMemoryStream& data_;
    bool packBits_;
};

// TIFF keeps a colour map by channel: the reds first, then the greens, then the blues, 16 bits
// each. A palette of 16 entries takes 96 bytes.
void WriteColourMap(TMemoryStream& data, const TPalette& palette)
{
    std::vector<uint8_t> map;
    map.reserve(palette.size() * 6);
    for (int channel = 0; channel < 3; ++channel)
        for (const TPaletteEntry& e : palette) {
            const uint8_t value = channel == 0 ? e.peRed : channel == 1 ? e.peGreen : e.peBlue;
            // Multiplying by 257 repeats the byte, which stretches 0 to 255 over the full 16-bit
            // range: 0x80 becomes 0x8080 and 255 becomes 65535.
            const unsigned wide = value * 257u;
            map.push_back(uint8_t(wide));
            map.push_back(uint8_t(wide >> 8));
        }
    data.WriteBuffer(map.data(), int64_t(map.size()));
}

// A grey page carries no colour map, so each palette index is replaced by its grey level. With
// level 0x80 at index 5 and 0xF0 at index 10, the 4-bit byte 0x5A becomes 0x8F. Red stands in for
// the level since the three channels are equal.
void WriteGrayRows(const TBitmap& bitmap, RowSink& sink)
{
    const int width = bitmap.Width();
    const bool fourBits = bitmap.PixelFormat() == TPixelFormat::pf4bit;
    const TPalette palette = PaletteOf(bitmap, fourBits ? 16 : 256);
    std::vector<uint8_t> out(size_t(fourBits ? (width + 1) / 2 : width));
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* row = bitmap.ScanLine(y);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = fourBits ? uint8_t((palette[row[i] >> 4].peRed & 0xF0) | palette[row[i] & 0x0F].peRed >> 4)
                              : palette[row[i]].peRed;
        sink.Put(out.data(), int(out.size()));
    }
}

// Stores each 1-bit index in 4 bits, to suit the 16-entry colour map that Assign writes for such
// pages. The indexes 1 and 0 become the byte 0x10.
void WriteWidenedBilevelRows(const TBitmap& bitmap, RowSink& sink)
{
    const int width = bitmap.Width();
    std::vector<uint8_t> out(size_t(width + 1) / 2);
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const uint8_t bit = uint8_t(GetBit(row[x / 8], x % 8 + 1));
            uint8_t& byte = out[size_t(x / 2)];
            // The even pixel overwrites the whole byte, which clears what the previous row left
            // there. The odd pixel then fills the low half; for an odd width that half stays 0 in
            // the last byte.
            byte = x % 2 == 0 ? uint8_t(bit << 4) : uint8_t(byte | bit);
        }
        sink.Put(out.data(), int(out.size()));
    }
}

// Bitmap rows hold blue, green, red, while TIFF wants red first. Sizing the output from the width
// leaves out any padding at the end of a row.
void WriteRgbRows(const TBitmap& bitmap, RowSink& sink)
{
    const int width = bitmap.Width();
    std::vector<uint8_t> out(size_t(width) * 3);
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* row = bitmap.ScanLine(y);
        for (size_t i = 0; i < out.size(); i += 3) {
            out[i] = row[i + 2];
            out[i + 1] = row[i + 1];
            out[i + 2] = row[i];
        }
        sink.Put(out.data(), int(out.size()));
    }
}

void WriteRawRows(const TBitmap& bitmap, int rowBytes, RowSink& sink)
{
    for (int y = 0; y < bitmap.Height(); ++y)
        sink.Put(bitmap.ScanLine(y), rowBytes);
}

} // namespace

// Group 4 handles only bilevel pages (kind 0), so other kinds are stored plain and tagged 1.
// Compression has to keep the same value from Assign until the page is written, since the pixels
// are encoded under it and the tag is worked out from it again here.
uint16_t TTIFImage::StoredCompression() const
{
    return Compression == 4 && PageKind != 0 ? 1 : Compression;
}

// Replaces the page's contents with an encoded form of the bitmap. A source that is null or not a
// bitmap leaves the page as it was.
void TTIFImage::Assign(TPersistent* source)
{
    const auto* original = dynamic_cast<TBitmap*>(source);
    if (!original)
        return;
    // Depths the page cannot hold directly are stored as RGB.
    TBitmap bitmap;
    bitmap.Assign(const_cast<TBitmap*>(original));
    const int bits = BitsPerPixel(bitmap.PixelFormat());
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
        bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    NormalizeBilevelBitmap(bitmap);

    ImageData.Clear();
    DataSizes = {};
    const int width = bitmap.Width(), height = bitmap.Height();
    const TPixelFormat format = bitmap.PixelFormat();
    // The kinds are 0 bilevel, 1 grey, 2 palette and 3 RGB. The order of the tests matters only in
    // that palette is what remains when the others fail.
    PageKind = format == TPixelFormat::pf24bit ? 3 : IsBilevelBitmap(bitmap) ? 0 : IsGrayBitmap(bitmap) ? 1 : 2;
    PixelWidth = width;
    PixelHeight = height;
    BitsPerSample = {};
    if (PageKind == 3) {
        SampleCount = 3;
        BitsPerSample[1] = BitsPerSample[2] = BitsPerSample[3] = 8;
        SamplesPerPixel = 3;
    } else {
        SampleCount = 1;
        BitsPerSample[1] = uint16_t(BitsPerPixel(format));
        SamplesPerPixel = 1;
    }
    static const uint16_t photometric[4] = {1, 1, 3, 2};
    // Group 4 data decodes to 0 for white, so it needs photometric 0. Other bilevel pages keep
    // black as 0 and use 1, as grey pages do.
    Photometric = PageKind == 0 && Compression == 4 ? 0 : photometric[PageKind];
    StripCount = 1;
    RowsPerStrip = height;

    if (PageKind == 2) {
        TPalette palette = PaletteOf(bitmap, size_t(PaletteSizeOf(format)));
        // The map needs an entry for each value a sample can take. Since WriteWidenedBilevelRows
        // writes 4-bit samples, the two colours are extended to 16.
        if (format == TPixelFormat::pf1bit) {
            palette.resize(16, Black);
            BitsPerSample[1] = 4;
        }
        WriteColourMap(ImageData, palette);
        // Two bytes for each of three channels. The pixels start at this offset in ImageData, and
        // WriteTIFFDirectory counts on it.
        DataSizes[0] = int64_t(palette.size()) * 6;
    }
    RowSink sink(ImageData, Compression == 32773);
    // The size is known in advance only for plain RGB, so the memory is reserved once instead of
    // growing row by row.
    if (PageKind == 3 && Compression == 1)
        ImageData.SetCapacity(ImageData.Size() + int64_t(width) * 3 * height);
    if (PageKind == 0 && Compression == 4)
        EncodeCCITTG4(bitmap, ImageData);
    else if (PageKind == 0)
        WriteRawRows(bitmap, (width + 7) / 8, sink);
    else if (PageKind == 1)
        WriteGrayRows(bitmap, sink);
    else if (PageKind == 2 && format == TPixelFormat::pf1bit)
        WriteWidenedBilevelRows(bitmap, sink);
    else if (PageKind == 2)
        WriteRawRows(bitmap, format == TPixelFormat::pf8bit ? width : (width + 1) / 2, sink);
    else
        WriteRgbRows(bitmap, sink);
    // Measured afterwards, because packed and Group 4 data have no length known beforehand.
    DataSizes[1] = ImageData.Size() - DataSizes[0];
}

void TTIFImage::LoadFromClipboardFormat(uint16_t, uint32_t, HPALETTE)
{
    throw EInvalidGraphic("Clipboard functions not supported");
}

void TTIFImage::SaveToClipboardFormat(uint16_t&, uint32_t&, HPALETTE&)
{
    throw EInvalidGraphic("Clipboard functions not supported");
}

// ---- directories and files ----

namespace {

class TiffBytes {
public:
    explicit TiffBytes(bool bigEndian) : bigEndian_(bigEndian) {}
    void Put16(uint8_t* p, uint32_t v) const
    {
        p[bigEndian_ ? 1 : 0] = uint8_t(v);
        p[bigEndian_ ? 0 : 1] = uint8_t(v >> 8);
    }
    void Put32(uint8_t* p, uint32_t v) const
    {
        for (int i = 0; i < 4; ++i)
            p[bigEndian_ ? 3 - i : i] = uint8_t(v >> (8 * i));
    }

private:
    bool bigEndian_;
};

// Classic TIFF offsets have 32 bits, so a position past 4 GiB is refused rather than cut short.
uint32_t Offset32(int64_t offset)
{
    if (offset < 0 || offset > int64_t(UINT32_MAX))
        throw EInvalidGraphic("TIFF file too large");
    return uint32_t(offset);
}

// XDpi x 1000 over 1000; a resolution of 0 or less is none (0 over 1000),
// and one too large for the scaled form is written over 1.
void PutResolution(const TiffBytes& order, uint8_t* p, int32_t dpi)
{
    const int64_t value = std::max<int64_t>(dpi, 0);
    // The largest value that fits in scaled form is 4294967. So 300 is written as 300000 over
    // 1000, but 5000000 as 5000000 over 1.
    const bool scaled = value * 1000 <= int64_t(UINT32_MAX);
    order.Put32(p, uint32_t(scaled ? value * 1000 : value));
    order.Put32(p + 4, scaled ? 1000 : 1);
}

// Little-endian, with the first directory at offset 8. That directory must therefore be written
// directly after the header, into a stream that was empty before.
void WriteTiffHeader(TMemoryStream& stream)
{
    const uint8_t header[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
    stream.WriteBuffer(header, 8);
}

} // namespace

// Appends one page at the end of the stream: directory, RGB sample sizes, strip, resolutions,
// colour map. For an RGB page starting at 8, the link lies at 8 + 2 + 144 = 154, the sample sizes
// at 158 and the strip at 164. The link itself stays 0, meaning last page, until the caller
// patches the returned position.
int64_t WriteTIFFDirectory(const TTIFImage& page, TMemoryStream& stream, bool bigEndian)
{
    const TiffBytes order(bigEndian);
    const int64_t start = stream.Size();
    const bool palette = page.PageKind == 2;
    const bool rgb = page.SampleCount == 3;
    const int entries = palette ? 13 : 12;
    const int64_t linkPosition = start + 2 + 12 * entries;
    const int64_t bitsOffset = linkPosition + 4;
    const int64_t stripOffset = bitsOffset + (rgb ? 6 : 0);
    const int64_t stripSize = page.DataSizes[1];
    const int64_t xResolutionOffset = stripOffset + stripSize;
    const int64_t colourMapOffset = xResolutionOffset + 16;
    const int64_t colourMapSize = palette ? page.DataSizes[0] : 0;
    const int64_t end = colourMapOffset + colourMapSize;
    const int64_t paddedEnd = end + (end % 2);
    // Checks the largest offset before the stream is touched. The offsets below are smaller, so
    // their plain casts lose nothing.
    Offset32(paddedEnd);

    stream.SetCapacity(stream.Size() + page.ImageData.Size() + DirectoryReserve);
    std::vector<uint8_t> directory(size_t(stripOffset - start), 0);
    order.Put16(&directory[0], uint32_t(entries));
    uint8_t* entry = &directory[2];
    auto put = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        order.Put16(entry, tag);
        order.Put16(entry + 2, type);
        order.Put32(entry + 4, count);
        // TIFF wants a short value at the start of the 4-byte field. In big-endian order Put32
        // would put it in the last two bytes, where readers would see 0.
        if (type == 3 && count == 1)
            order.Put16(entry + 8, value);
        else
            order.Put32(entry + 8, value);
        entry += 12;
    };
    constexpr uint16_t Short = 3, Long = 4, Rational = 5;
    // TIFF requires the entries in ascending tag order, so a new tag has to go in at its sorted
    // place and be added to the entry count above.
    put(256, Long, 1, uint32_t(page.PixelWidth));
    put(257, Long, 1, uint32_t(page.PixelHeight));
    // Three shorts need 6 bytes and do not fit in the entry, so RGB pages point to them; a single
    // value is stored in place.
    put(258, Short, uint32_t(page.SampleCount), rgb ? uint32_t(bitsOffset) : page.BitsPerSample[1]);
    put(259, Short, 1, page.StoredCompression());
    put(262, Short, 1, page.Photometric);
    put(273, Long, 1, uint32_t(stripOffset));
    put(277, Short, 1, page.SamplesPerPixel);
    put(278, Long, 1, uint32_t(page.PixelHeight));
    put(279, Long, 1, uint32_t(stripSize));
    put(282, Rational, 1, uint32_t(xResolutionOffset));
    put(283, Rational, 1, uint32_t(xResolutionOffset + 8));
    put(296, Short, 1, 2);
    if (palette)
        put(320, Short, uint32_t(colourMapSize / 2), uint32_t(colourMapOffset));
    if (rgb)
        for (int i = 0; i < 3; ++i)
            order.Put16(&directory[size_t(bitsOffset - start) + 2 * size_t(i)], page.BitsPerSample[size_t(i) + 1]);

    stream.SetPosition(start);
    stream.WriteBuffer(directory.data(), int64_t(directory.size()));
    stream.WriteBuffer(page.ImageData.Memory() + page.DataSizes[0], stripSize);
    uint8_t tail[16];
    PutResolution(order, tail, page.XDpi);
    PutResolution(order, tail + 8, page.YDpi);
    stream.WriteBuffer(tail, 16);
    std::vector<uint8_t> colourMap(page.ImageData.Memory(), page.ImageData.Memory() + colourMapSize);
    // ImageData keeps the map low byte first, whatever the target. Each value is rewritten here in
    // the order of the file.
    for (size_t i = 0; i + 1 < colourMap.size(); i += 2)
        order.Put16(&colourMap[i], GetLE16(&colourMap[i]));
    stream.WriteBuffer(colourMap.data(), int64_t(colourMap.size()));
    // One filler byte after an odd length, so that padding this page does not shift the next
    // directory to an odd offset.
    if (paddedEnd != end)
        stream.WriteBuffer("", 1);
    return linkPosition;
}

namespace {

void WriteSinglePageTIFF(const TTIFImage& page, TMemoryStream& file)
{
    WriteTiffHeader(file);
    WriteTIFFDirectory(page, file);
}

} // namespace

// The file is built in its own stream because its offsets count from the start of that stream.
// They stay right even if the target already holds other data.
void TTIFImage::SaveToStream(TStream& stream)
{
    TMemoryStream file;
    WriteSinglePageTIFF(*this, file);
    stream.WriteBuffer(file.Memory(), file.Size());
}

// The stream must be empty at the start, as the header points to offset 8 and page offsets are
// taken from the stream's size. Pages are numbered from 1.
void WriteMultiPageTIFFStream(const TTIFList& list, TMemoryStream& stream)
{
    WriteTiffHeader(stream);
    for (int i = 1; i <= list.Count(); ++i) {
        const int64_t link = WriteTIFFDirectory(*list.Get(uint32_t(i)), stream);
        if (i < list.Count()) {
            uint8_t next[4];
            // The next directory will begin at the present end of the stream, so the link is known
            // as soon as this page is written. The last page is skipped and keeps its link of 0.
            PutLE32(next, Offset32(stream.Size()));
            stream.SetPosition(link);
            stream.WriteBuffer(next, 4);
        }
    }
    stream.SetPosition(stream.Size());
}

void WriteMultiPageTIFF(const TTIFList& list, const std::string& fileName)
{
    TMemoryStream stream;
    WriteMultiPageTIFFStream(list, stream);
    stream.SaveToFile(fileName);
}

// ---- page insertion ----

namespace {

[[noreturn]] void Corrupt()
{
    throw EInvalidGraphic("Source file is corrupt");
}

// Bounds-checked numbers of a TIFF file held in memory.
class TiffReader {
public:
    TiffReader(const uint8_t* data, int64_t size) : data_(data), size_(size) {}

    int64_t Size() const { return size_; }
    bool BigEndian() const { return bigEndian_; }
    void SetBigEndian(bool bigEndian) { bigEndian_ = bigEndian; }

    uint32_t U16(int64_t at) const
    {
        Need(at, 2);
        return bigEndian_ ? uint32_t(data_[at] << 8 | data_[at + 1]) : GetLE16(data_ + at);
    }
    uint32_t U32(int64_t at) const
    {
        Need(at, 4);
        return bigEndian_ ? uint32_t(U16(at) << 16 | U16(at + 2)) : GetLE32(data_ + at);
    }

private:
    void Need(int64_t at, int64_t count) const
    {
        if (at < 0 || at + count > size_)
            Corrupt();
    }

    const uint8_t* data_;
    int64_t size_;
    bool bigEndian_ = false;
};

// Where a new directory is to be linked in, and the offset that link held before. Position 4 is
// the header's own link, which is the one to patch when the new page comes first.
struct WalkResult {
    int64_t linkPosition = 4;
    uint32_t next = 0;
};

// Sum of the StripByteCounts values of one directory; false for a bad type.
bool AddStripCounts(const TiffReader& tiff, int64_t directory, uint32_t entries, uint64_t& sum)
{
    for (uint32_t i = 0; i < entries; ++i) {
        const int64_t entry = directory + 2 + 12 * int64_t(i);
        if (tiff.U16(entry) != 279)
            continue;
        const uint32_t type = tiff.U16(entry + 2);
        if (type != 3 && type != 4)
            return false;
        const int64_t count = tiff.U32(entry + 4);
        const int64_t size = type == 3 ? 2 : 4;
        // Values of up to 4 bytes in total sit inside the entry; larger ones are reached through
        // an offset. Two shorts fit in place, three do not.
        const int64_t values = count * size <= 4 ? entry + 8 : int64_t(tiff.U32(entry + 8));
        if (values + count * size > tiff.Size())
            Corrupt();
        // Adding stops once the sum reaches the file size, because WalkDirectories rejects the
        // file at that point anyway. This bounds the work for huge counts.
        for (int64_t k = 0; k < count && sum < uint64_t(tiff.Size()); ++k)
            sum += type == 3 ? tiff.U16(values + 2 * k) : tiff.U32(values + 4 * k);
        return true;
    }
    return true;
}

// Follows the IFD chain until p - 1 directories are passed (p > 0) or the
// chain ends, and checks what it passed.
WalkResult WalkDirectories(const TiffReader& tiff, int32_t position)
{
    WalkResult walk;
    walk.next = tiff.U32(4);
    const uint64_t fileSize = uint64_t(tiff.Size());
    uint64_t stripSum = 0;
    bool bad = false;
    std::unordered_set<uint32_t> visited;
    for (int64_t passed = 0; walk.next != 0 && !bad; ++passed) {
        if (stripSum >= fileSize || walk.next >= fileSize || (position > 0 && passed == int64_t(position) - 1))
            break;
        // A directory met twice means the chain is a loop, which would otherwise never end.
        if (!visited.insert(walk.next).second)
            Corrupt();
        const int64_t directory = walk.next;
        const uint32_t entries = tiff.U16(directory);
        bad = !AddStripCounts(tiff, directory, entries, stripSum);
        walk.linkPosition = directory + 2 + 12 * int64_t(entries);
        walk.next = tiff.U32(walk.linkPosition);
    }
    // The loop can stop on these conditions as well as on success, so they are tested again to
    // tell the two apart.
    if (bad || stripSum >= fileSize || walk.next >= fileSize)
        Corrupt();
    return walk;
}

bool HasTiffExtension(const std::string& name)
{
    // Searching for the slash as well keeps a dot in a folder name from counting: "scans.tif/page"
    // has no extension.
    const size_t dot = name.find_last_of("./");
    if (dot == std::string::npos || name[dot] != '.')
        return false;
    const std::string extension = LowerCase(name.substr(dot));
    return extension == ".tif" || extension == ".tiff";
}

// Adds the extension rather than replacing one, so "page.jpg" becomes "page.jpg.tif", while
// "page.TIFF" is kept.
std::string TiffName(const std::string& name)
{
    const std::string trimmed = TrimBlanks(name);
    return HasTiffExtension(trimmed) ? trimmed : trimmed + ".tif";
}

// The new IFD must sit in the chain of the result at the asked place.
void CheckInsertion(const TiffReader& tiff, uint32_t newDirectory, int32_t position)
{
    std::unordered_set<uint32_t> visited;
    int64_t index = 1;
    for (uint32_t next = tiff.U32(4); next != newDirectory; next = tiff.U32(next + 2 + 12 * int64_t(tiff.U16(next)))) {
        // With position 2, at most one directory may come before the new one. A position past the
        // end still passes, as the new page is then met early enough.
        if (next == 0 || !visited.insert(next).second || (position > 0 && index >= position))
            Corrupt();
        ++index;
    }
    // A position of 0 or less asks for appending, so nothing may follow the new page.
    const uint32_t after = tiff.U32(newDirectory + 2 + 12 * int64_t(tiff.U16(newDirectory)));
    if (position <= 0 && after != 0)
        Corrupt();
}

} // namespace

// Adds the page as number position, or at the end for 0 or less. An empty destination means the
// source is overwritten. The file is changed only in memory and saved after the last check, so an
// error found before then leaves the files on disk as they were.
void InsertTIFFPage(const std::string& sourceFile, const std::string& destinationFile, int32_t position,
                    const TTIFImage& page)
{
    const std::string source = TiffName(sourceFile);
    const std::string destination = TrimBlanks(destinationFile).empty() ? source : TiffName(destinationFile);
    // With no source there is nothing to insert into, so the page becomes a file of its own and
    // position is not used.
    if (!FileExistsByAttributes(source)) {
        TMemoryStream single;
        WriteSinglePageTIFF(page, single);
        single.SaveToFile(destination);
        return;
    }
    TMemoryStream file;
    file.LoadFromFile(source);
    // The byte-order mark is read directly below, without TiffReader's bounds check, so two bytes
    // must be there.
    if (file.Size() < 2)
        throw EReadError();
    const uint8_t* bytes = file.Memory();
    TiffReader tiff(bytes, file.Size());
    if ((bytes[0] != 'I' || bytes[1] != 'I') && (bytes[0] != 'M' || bytes[1] != 'M'))
        throw EInvalidGraphic("File is not TIFF format");
    tiff.SetBigEndian(bytes[0] == 'M');
    if (file.Size() < 4 || tiff.U16(2) != 42)
        throw EInvalidGraphic("File is not TIFF format");

    const WalkResult walk = WalkDirectories(tiff, position);
    const TiffBytes order(tiff.BigEndian());
    const uint32_t oldEnd = Offset32(file.Size());
    // Splices the page in as in a linked list. In a 5000-byte file with position 2, the first
    // page's link becomes 5000, where the new directory will start, and the new link takes the
    // second page's old offset.
    order.Put32(file.Memory() + walk.linkPosition, oldEnd);
    const int64_t newLink = WriteTIFFDirectory(page, file, tiff.BigEndian());
    // Memory() is called again because writing the directory may have moved the buffer, which also
    // leaves bytes and the first reader out of date.
    order.Put32(file.Memory() + newLink, walk.next);

    TiffReader result(file.Memory(), file.Size());
    result.SetBigEndian(tiff.BigEndian());
    CheckInsertion(result, oldEnd, position);
    file.SaveToFile(destination);
}
