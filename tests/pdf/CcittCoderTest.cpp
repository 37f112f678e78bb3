/*
 * Checks the CCITT fax coder against libtiff and against bit strings worked out by hand. MakePage
 * draws a page from a predicate, and CodeWith feeds its rows in order to a Group 3 or Group 4 row
 * coder, then ends the data with a null row. Group 4 output must equal the strip libtiff itself
 * encodes, while Group 3 output is wrapped in a TIFF and decoded by libtiff back to the source
 * rows. The remaining tests cover fill order, bits carried from row to row, padding bits and a
 * stream that refuses bytes.
 */
#include "pdf/CcittCoder.h"

#include <cstring>
#include <functional>
#include <random>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "tests/pdf/PdfTestSupport.h"

using namespace pdftest;

namespace {

// Packed rows, each ((width + 31) / 32) * 4 bytes as the coder's callers hold them.
struct Page {
    int width;
    int height;
    std::vector<uint8_t> bits;
    // Rounds up to whole 32-bit words: a width of 33 gives 64 / 32 = 2 words, so 8 bytes, although
    // the pixels need only 5.
    size_t RowBytes() const { return size_t(width + 31) / 32 * 4; }
    uint8_t* Row(int y) { return bits.data() + size_t(y) * RowBytes(); }
    // The leftmost pixel is the top bit of its byte: x = 10 falls in byte 1 under the mask 0x80 >>
    // 2 = 0x20. Bits are only ever turned on, so the row has to start out zeroed.
    void Set(int x, int y) { Row(y)[x >> 3] |= uint8_t(0x80 >> (x & 7)); }
};

// The predicate is called once for each pixel, row by row and left to right. Predicates that draw
// random numbers or keep state between calls depend on this order; changing it would change their
// pages.
Page MakePage(int width, int height, const std::function<bool(int, int)>& black)
{
    Page page{width, height, {}};
    page.bits.assign(page.RowBytes() * size_t(height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (black(x, y))
                page.Set(x, y);
    return page;
}

using RowCoder = void (*)(const uint8_t*, int, TStream&, int, bool&, TCcittState&);

// The state has to live across the whole page, because a two-dimensional row is coded against the
// one before it. The closing call with a null row writes the end of the data; after it no
// reference row and no carried bits may remain, so the same state could start another page.
std::string CodeWith(RowCoder coder, Page& page, int fillOrder = ccittFillMsbFirst)
{
    TMemoryStream out;
    bool aborting = false;
    TCcittState state;
    for (int y = 0; y < page.height; ++y)
        coder(page.Row(y), page.width, out, fillOrder, aborting, state);
    coder(nullptr, page.width, out, fillOrder, aborting, state);
    EXPECT_FALSE(aborting);
    EXPECT_FALSE(state.ReferenceRow.has_value());
    EXPECT_EQ(state.CarriedBits, 0);
    return Bytes(out);
}

// libtiff's own Group 4 encoder on the same rows: one strip, fill order 1.
std::string LibtiffGroup4(const TempDir& dir, Page& page)
{
    const std::string name = dir.File("g4.tif");
    TIFF* tif = TIFFOpen(name.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(page.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // With this photometric value a 1 bit is black, which is how the coder reads the rows too.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    // One strip as high as the page makes strip 0 hold all the coded data, including the end code.
    // With more strips each would be coded on its own and could not be compared with our single
    // run.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(page.height));
    for (int y = 0; y < page.height; ++y)
        TIFFWriteScanline(tif, page.Row(y), uint32_t(y), 0);
    TIFFClose(tif);
    // The file is opened again for reading so that the strip's coded size and its raw bytes can be
    // fetched without decoding them.
    tif = TIFFOpen(name.c_str(), "r");
    const tmsize_t size = TIFFRawStripSize(tif, 0);
    std::string raw(size_t(size), '\0');
    TIFFReadRawStrip(tif, 0, raw.data(), size);
    TIFFClose(tif);
    return raw;
}

// libtiff decodes our Group 3 two-dimensional data wrapped as a raw strip.
std::vector<std::string> LibtiffDecodeGroup3(const TempDir& dir, const std::string& data, int width, int height)
{
    const std::string name = dir.File("g3.tif");
    TIFF* tif = TIFFOpen(name.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    // Tells the decoder that a tag bit follows each EOL and says whether the row is coded in one
    // or two dimensions. Without it the tag would be taken for image code.
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, uint32_t(GROUP3OPT_2DENCODING));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    // The raw call stores the bytes as they are instead of encoding them. The cast is there
    // because libtiff takes a non-const pointer.
    TIFFWriteRawStrip(tif, 0, const_cast<char*>(data.data()), tmsize_t(data.size()));
    TIFFClose(tif);
    tif = TIFFOpen(name.c_str(), "r");
    std::vector<std::string> rows;
    std::string row(size_t(TIFFScanlineSize(tif)), '\0');
    for (int y = 0; y < height; ++y) {
        // Decoding ends at the first row libtiff cannot read, so fewer rows than the height come
        // back. The caller has to compare the count before it looks at the rows.
        if (TIFFReadScanline(tif, row.data(), uint32_t(y), 0) < 0)
            break;
        rows.push_back(row);
    }
    TIFFClose(tif);
    return rows;
}

// Cuts a row to the bytes libtiff returns and clears the bits past the width. A 13-pixel row keeps
// 2 of its 4 bytes, and the last is masked with 0xFF << 3, that is 0xF8, which leaves its five
// pixels.
std::string UsedBits(Page& page, int y)
{
    std::string row(reinterpret_cast<const char*>(page.Row(y)), size_t(page.width + 7) / 8);
    if (page.width % 8)
        row.back() = char(uint8_t(row.back()) & uint8_t(0xFF << (8 - page.width % 8)));
    return row;
}

struct PageCase {
    std::string name;
    Page page;
};

// The fixed seed makes the pages the same on each run, so a failure can be repeated by its case
// name. Cases share one generator, and inserting a random case changes the random pages after it.
std::vector<PageCase> OraclePages()
{
    std::vector<PageCase> cases;
    std::mt19937 random(7);
    // The small widths step through the byte boundaries at 8 and 16, and 31 to 33 straddle the
    // point where a row grows from one 32-bit word to two.
    for (int width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 31, 32, 33, 2481}) {
        cases.push_back({"random " + std::to_string(width),
                         MakePage(width, 40, [&](int, int) { return random() % 2 == 0; })});
        cases.push_back({"checkerboard " + std::to_string(width),
                         MakePage(width, 12, [](int x, int y) { return (x + y) % 2 == 0; })});
    }
    // Runs of random lengths, mostly similar from row to row: every mode, runs of every size.
    std::vector<int> edges;
    // The edges are captured by reference and kept from row to row. They are drawn afresh on row 0
    // and on about a quarter of the others; on the rest each moves by -4 to +4 pixels, so that the
    // row resembles the one above.
    cases.push_back({"random runs", MakePage(3001, 80, [&](int x, int y) {
                         if (x == 0) {
                             if (y == 0 || random() % 4 == 0) {
                                 edges.clear();
                                 // Each step is 1 to 9 pixels or 1 to 700, chosen evenly, which
                                 // mixes short runs with ones long enough to need make-up codes.
                                 for (int at = 0; at < 3001; at += 1 + int(random() % (random() % 2 ? 9 : 700)))
                                     edges.push_back(at);
                             } else
                                 for (int& edge : edges)
                                     edge += int(random() % 9) - 4;
                         }
                         // The colour is the parity of the edges at or left of x. With edges at 0
                         // and 5, x = 3 has passed one and is black, x = 6 has passed two and is
                         // white. Only the count matters, so edges may cross each other or leave
                         // the row after being moved.
                         int crossed = 0;
                         for (int edge : edges)
                             crossed += edge <= x;
                         return crossed % 2 == 1;
                     })});
    // Sparse noise gives long runs and pass modes.
    cases.push_back({"sparse noise", MakePage(1700, 60, [&](int, int) { return random() % 97 == 0; })});
    // Edges shifted by 1 to 4 pixels from row to row give every vertical code.
    for (int shift = 1; shift <= 4; ++shift)
        for (int sign : {1, -1})
            cases.push_back({"edges shifted " + std::to_string(sign * shift),
                             MakePage(300, 30, [=](int x, int y) {
                                 // The edge moves by the shift on each row and jumps back on every
                                 // eighth: with a shift of 4 it runs from 100 to 128 and returns
                                 // to 100. Vertical codes reach three pixels either way, so a
                                 // shift of 4 has to be coded in another mode.
                                 const int edge = 100 + sign * shift * (y % 8);
                                 return (x >= edge && x < edge + 40) || (x >= edge + 90 && x < edge + 93);
                             })});
    // 63 is the longest run a terminating code holds alone, 64 the first that needs a make-up
    // code, and 2560 the largest make-up code. 2624 is 2560 + 64, so it needs a second make-up
    // code before its terminating code.
    for (int run : {63, 64, 2560, 2561, 2624, 3000})
        for (bool blackRun : {false, true})
            cases.push_back({"run " + std::to_string(run) + (blackRun ? " black" : " white"),
                             MakePage(run + 20, 3, [=](int x, int y) {
                                 // Row 1 holds the long run in the chosen colour with the other
                                 // colour on both sides. The rows around it have a black pixel at
                                 // every seventh place, so the run is coded against many changes,
                                 // and they against it.
                                 const bool inRun = x >= 10 && x < 10 + run;
                                 return y == 1 ? (inRun == blackRun) : (x % 7 == 0);
                             })});
    // Row y holds a black run of y + 1 pixels and a white one of 2 * y + 1: every code of the tables.
    cases.push_back({"every run length", MakePage(2700 * 3 + 10, 2700, [](int x, int y) {
                         return x >= 2 && x < 3 + y;
                     })});
    return cases;
}

} // namespace

TEST(CcittGroup4, EqualsLibtiffByteForByte)
{
    TempDir dir;
    for (PageCase& c : OraclePages()) {
        SCOPED_TRACE(c.name);
        const std::string ours = CodeWith(EncodeRowG4, c.page);
        // The assertion ends the test at the first page that differs, with the case name in the
        // trace.
        ASSERT_EQ(ours, LibtiffGroup4(dir, c.page));
    }
}

TEST(CcittGroup4, TextPageEqualsLibtiff)
{
    TempDir dir;
    TIVBitmap text = TextLikePage(2480, 3508, 3);
    // The bytes are copied whole, so the bitmap's rows must have the same length as Page's: 2480
    // pixels take 310 bytes, padded to 312.
    Page page{text.Width(), text.Height(), std::vector<uint8_t>(text.Bits(), text.Bits() + text.ByteCount())};
    for (uint8_t& byte : page.bits)
        byte = uint8_t(~byte); // the bitmap's 1 is white; coded 1 bits are black
    EXPECT_EQ(CodeWith(EncodeRowG4, page), LibtiffGroup4(dir, page));
}

TEST(CcittGroup3, LibtiffDecodesTheSourceRows)
{
    TempDir dir;
    for (PageCase& c : OraclePages()) {
        // Leaves out the "every run length" page, which is 2700 * 3 + 10 = 8110 pixels wide; the
        // others are at most 3020.
        if (c.page.width > 4000)
            continue;
        SCOPED_TRACE(c.name);
        const std::vector<std::string> rows =
            LibtiffDecodeGroup3(dir, CodeWith(EncodeRowG3, c.page), c.page.width, c.page.height);
        // Checked before the loop, because rows past a decoding failure are not in the vector and
        // indexing them would be out of range.
        ASSERT_EQ(int(rows.size()), c.page.height);
        for (int y = 0; y < c.page.height; ++y)
            ASSERT_EQ(rows[size_t(y)], UsedBits(c.page, y)) << "row " << y;
    }
}

TEST(CcittCoder, KnownBitStrings)
{
    Page white = MakePage(8, 3, [](int, int) { return false; });
    // Three V0 bits, EOFB, zero bits to the byte boundary.
    EXPECT_EQ(CodeWith(EncodeRowG4, white), std::string("\xE0\x02\x00\x20", 4));
    Page oneRow = MakePage(8, 1, [](int, int) { return false; });
    // EOL, tag 1, white 8 (10011), EOL, padding.
    EXPECT_EQ(CodeWith(EncodeRowG3, oneRow), std::string("\x00\x1C\xC0\x04", 4));
    // With no rows only the closing call runs. It writes one EOL of 12 bits, and four zero bits
    // fill the second byte: 00 10.
    Page empty{8, 0, {}};
    EXPECT_EQ(CodeWith(EncodeRowG3, empty), std::string("\x00\x10", 2));
    // Black first pixel, horizontal mode: an empty white run before the black one.
    Page blackStart = MakePage(8, 1, [](int x, int) { return x < 5; });
    // 001 (H), 00110101 (white 0), 0011 (black 5), 1000 (white 3), EOFB.
    EXPECT_EQ(CodeWith(EncodeRowG4, blackStart).substr(0, 2), std::string("\x26\xA7", 2));

    // Zeroed bytes make one white run of 3000 pixels, which splits into 2560 + 384 + 56.
    // WriteRow1D needs no closing call: the row is padded to a byte within the one call.
    std::vector<uint8_t> row(((3000 + 31) / 32) * 4, 0);
    TMemoryStream out;
    bool aborting = false;
    WriteRow1D(row.data(), 3000, out, ccittFillMsbFirst, aborting);
    // Make-up 2560 (000000011111), make-up 384 (00110111), white 56 (01011001), padding.
    EXPECT_EQ(Bytes(out), std::string("\x01\xF3\x75\x90", 4));
}

TEST(CcittCoder, FillOrderTwoReversesEveryByte)
{
    std::mt19937 random(11);
    Page page = MakePage(77, 20, [&](int, int) { return random() % 3 == 0; });
    for (RowCoder coder : {EncodeRowG4, EncodeRowG3}) {
        std::string msbFirst = CodeWith(coder, page, ccittFillMsbFirst);
        const std::string lsbFirst = CodeWith(coder, page, ccittFillLsbFirst);
        for (char& byte : msbFirst) {
            // Bit 0 goes to bit 7 and so on: 0x26, or 00100110, becomes 01100100, or 0x64. Since
            // the expected bytes are reversed from the first coding, the two fill orders must
            // agree in length and padding too.
            uint8_t reversed = 0;
            for (int bit = 0; bit < 8; ++bit)
                reversed |= uint8_t(((uint8_t(byte) >> bit) & 1) << (7 - bit));
            byte = char(reversed);
        }
        EXPECT_EQ(lsbFirst, msbFirst);
    }
}

TEST(CcittCoder, OneDimensionalRowsCarryTheirLastBits)
{
    std::mt19937 random(5);
    Page page = MakePage(45, 6, [&](int, int) { return random() % 2 == 0; });
    TMemoryStream carried;
    bool aborting = false;
    int32_t carriedBits = 0;
    uint8_t carriedByte = 0;
    // The two carry variables hold the bits of an unfinished byte between calls, and each call has
    // to be given what the one before left in them.
    for (int y = 0; y < page.height; ++y)
        WriteRow1DCarry(page.Row(y), page.width, carried, ccittFillMsbFirst, aborting, carriedBits, carriedByte);
    WriteRow1DCarry(nullptr, 0, carried, ccittFillMsbFirst, aborting, carriedBits, carriedByte);
    // The calls together give one continuous bit string, as if coded in one go.
    std::vector<uint8_t> whole(size_t(CcittWorstCaseBytes(page.width)) * size_t(page.height));
    // One writer codes all the rows without returning to a byte boundary between them. The buffer
    // allows the worst case for each row, as the writer is given a bare pointer and no size.
    TCcittBitWriter bits(whole.data());
    for (int y = 0; y < page.height; ++y)
        EncodeRow1D(page.Row(y), page.width, bits);
    const int64_t bitCount = bits.Finish();
    std::string data = Bytes(carried);
    // The stream holds whole bytes, and the rest stays in the carry even after the closing call.
    // If the rows came to 21 bits, two bytes would be written and five bits carried. The
    // unfinished byte is added by hand below before the data is compared.
    EXPECT_EQ(int64_t(data.size()) * 8 + carriedBits, bitCount);
    if (carriedBits)
        data += char(carriedByte);
    EXPECT_EQ(data, std::string(whole.begin(), whole.begin() + (bitCount + 7) / 8));
}

TEST(CcittCoder, BitsPastTheWidthAreNeverRead)
{
    std::mt19937 random(9);
    for (int width : {1, 5, 13, 33, 70}) {
        Page clean = MakePage(width, 10, [&](int, int) { return random() % 2 == 0; });
        Page dirty = clean;
        // Sets all the padding bits of each row: for a width of 13 those are bits 13 to 31, for 33
        // bits 33 to 63. A coder that looked for the end of a run beyond the width would give
        // different bytes for the two pages.
        for (int y = 0; y < dirty.height; ++y)
            for (int x = width; x < int(dirty.RowBytes()) * 8; ++x)
                dirty.Set(x, y);
        EXPECT_EQ(CodeWith(EncodeRowG4, dirty), CodeWith(EncodeRowG4, clean)) << width;
        EXPECT_EQ(CodeWith(EncodeRowG3, dirty), CodeWith(EncodeRowG3, clean)) << width;
    }
}

TEST(CcittCoder, RefusedBytesSetTheAbortFlagAndRaise)
{
    Page page = MakePage(200, 4, [](int x, int y) { return (x / 3 + y) % 2 == 0; });
    // The stream takes five bytes and refuses the rest. Runs of three pixels over 200 columns need
    // far more, so the refusal comes while rows are still being coded. Which row raises is left
    // open, hence the loop inside the expectation.
    RefusingStream out(5);
    bool aborting = false;
    TCcittState state;
    EXPECT_THROW(
        {
            for (int y = 0; y < page.height; ++y)
                EncodeRowG4(page.Row(y), page.width, out, ccittFillMsbFirst, aborting, state);
        },
        EWriteError);
    EXPECT_TRUE(aborting);
}
