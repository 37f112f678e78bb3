/*
 * Writes small bitmaps from 1 to 24 bits per pixel through TTIFImage and TTIFList and checks what
 * arrives in the file. MakeBilevel paints a 1-bit bitmap, PageOf wraps a bitmap with a compression
 * and a resolution, and SaveAndDecode sends the page through a file and back. Colours are compared
 * with RgbOf of the source bitmap, so a test does not depend on how the writer stores them. Other
 * tests read fixed byte offsets or the text of tiffdump to pin down the layout itself.
 */
#include "scancontrol/TIFImage.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/vcl/ByteOrder.h"
#include "tests/platform/vcl/TempDir.h"
#include "tests/platform/vcl/TestFiles.h"
#include "tests/scancontrol/tiff/TiffDecode.h"

namespace {

// Index 0 is black and index 1 white, so a set bit means a white pixel wherever this palette is
// used.
const TPalette BlackWhite = {{0, 0, 0, 0}, {255, 255, 255, 0}};

// A 1-bit bitmap from a pixel rule: true is white.
template <typename Rule> void MakeBilevel(TBitmap& bitmap, int width, int height, Rule white)
{
    bitmap.SetPixelFormat(TPixelFormat::pf1bit);
    bitmap.SetSize(width, height);
    bitmap.SetPaletteEntries(BlackWhite);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        std::fill(row, row + bitmap.Stride(), 0x5A); // padding bits must not matter
        // The leftmost pixel is the highest bit: x = 9 is mask 0x40 in byte 1. Both colours have
        // to be written, because the filler has left set and cleared bits behind.
        for (int x = 0; x < width; ++x)
            row[x / 8] = uint8_t(white(x, y) ? row[x / 8] | 0x80 >> (x % 8) : row[x / 8] & ~(0x80 >> (x % 8)));
    }
}

// Gives both axes the same resolution; a test that needs two values changes YDpi afterwards.
std::unique_ptr<TTIFImage> PageOf(TBitmap& bitmap, uint16_t compression, int dpi = 300)
{
    auto page = std::make_unique<TTIFImage>();
    page->Compression = compression;
    page->Assign(&bitmap);
    page->XDpi = dpi;
    page->YDpi = dpi;
    return page;
}

DecodedPage SaveAndDecode(TTIFImage& page, const TempDir& dir)
{
    const std::string file = dir.File("page.tif");
    page.SaveToFile(file);
    auto pages = DecodeTiff(file);
    EXPECT_EQ(pages.size(), 1u);
    // The check above does not stop the test, so an undecodable file yields an empty page that
    // fails the caller's comparisons, where an index into the empty list would be undefined.
    return pages.empty() ? DecodedPage() : pages[0];
}

} // namespace

TEST(Group4, LibtiffDecodesEveryWidthAndPattern)
{
    // The fixed seed makes the noise the same in every run, so a failure can be repeated.
    std::mt19937 random(7);
    struct Pattern {
        const char* name;
        std::function<bool(int, int)> white;
    };
    // Stripes of the given length that move 5 pixels to the left per row. With length 63, row 0
    // changes colour at x = 63 and row 1 at x = 58. The lengths used below surround the code
    // limits of Group 4: runs up to 63 take one terminating code, 64 needs a make-up code, 2560 is
    // the longest make-up code, and longer runs combine several.
    const auto runs = [](int length) { return [length](int x, int y) { return ((x + y * 5) / length) % 2 == 0; }; };
    // 16 rows of 5200 pixels cover the greatest height and width asked for below; the patterns
    // index this table without a range check.
    std::vector<std::vector<bool>> noise(16, std::vector<bool>(5200));
    for (auto& row : noise)
        for (size_t x = 0; x < row.size(); ++x)
            row[x] = random() % 3 != 0;
    const Pattern patterns[] = {
        {"white", [](int, int) { return true; }},
        {"black", [](int, int) { return false; }},
        {"random", [&](int x, int y) { return bool(noise[size_t(y)][size_t(x)]); }},
        {"checkerboard", [](int x, int y) { return (x + y) % 2 == 0; }},
        {"runs63", runs(63)},
        {"runs64", runs(64)},
        {"runs2560", runs(2560)},
        {"runs2561", runs(2561)},
        {"runs2624", runs(2624)},
        {"black then white rows", [](int x, int y) { return y % 2 == 0 || x > 3; }},
    };
    TempDir dir;
    // The small widths lie around a byte boundary, the large ones allow the long runs. A black row
    // of 5200 pixels is 2560 + 2560 + 80, so the longest make-up code has to be repeated.
    for (int width : {1, 7, 8, 9, 64, 65, 2479, 2561, 5200})
        for (const Pattern& pattern : patterns) {
            TBitmap bitmap;
            MakeBilevel(bitmap, width, 16, pattern.white);
            auto page = PageOf(bitmap, 4);
            const DecodedPage decoded = SaveAndDecode(*page, dir);
            EXPECT_EQ(decoded.compression, COMPRESSION_CCITTFAX4);
            EXPECT_EQ(decoded.photometric, PHOTOMETRIC_MINISWHITE);
            EXPECT_TRUE(decoded.rgb == RgbOf(bitmap)) << pattern.name << " width " << width;
        }
}

TEST(Group4, EmptyBitmapGivesOnlyTheEndOfBlock)
{
    TBitmap bitmap;
    // Without rows only the end marker remains: the code 000000000001 twice, 24 bits, which are
    // the bytes 00 10 01.
    MakeBilevel(bitmap, 10, 0, [](int, int) { return true; });
    TMemoryStream stream;
    EncodeCCITTG4(bitmap, stream);
    ASSERT_EQ(stream.Size(), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stream.Memory()), 3), std::string("\x00\x10\x01", 3));

    // The line above the first row counts as white, so a white row matches it and costs a single 1
    // bit. Together with the end marker that makes 25 bits, filled up with zeros to four bytes.
    MakeBilevel(bitmap, 10, 1, [](int, int) { return true; });
    TMemoryStream white;
    EncodeCCITTG4(bitmap, white);
    // V0, then EOFB: 1 000000000001 000000000001
    EXPECT_EQ(std::string(reinterpret_cast<char*>(white.Memory()), size_t(white.Size())),
              std::string("\x80\x08\x00\x80", 4));
}

TEST(TiffPages, EveryKindAndCompressionDecodesToTheBitmapColours)
{
    struct Case {
        const char* name;
        TPixelFormat format;
        TPalette palette;
        uint16_t compression;
        // What the file must contain, which may differ from what was asked for: Group 4 takes only
        // bilevel pages, so the 8-bit palette page falls back to 1, uncompressed. Photometric 1
        // means black is zero, 2 RGB and 3 palette.
        uint16_t storedCompression, photometric, bits;
    };
    TPalette scrambledGray, colours4, colours8, gray4;
    for (int i = 0; i < 256; ++i) {
        // 97 is odd, so every gray level occurs exactly once but out of order: index 1 is 97 and
        // index 3 is 35. Writing the indexes as they are would give wrong grays.
        const uint8_t v = uint8_t((i * 97) % 256);
        scrambledGray.push_back({v, v, v, 0});
        colours8.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 0});
    }
    for (int i = 0; i < 16; ++i) {
        // The same idea with 16 levels, where the factor 17 stretches 0 to 15 over 0 to 255: index
        // 3 gives 5, which is 85.
        const uint8_t v = uint8_t(((i * 7) % 16) * 17);
        gray4.push_back({v, v, v, 0});
        colours4.push_back({uint8_t(i * 16), uint8_t(i * 5), uint8_t(200 - i), 0});
    }
    // Two colours that are neither black nor white. Such a page cannot be stored as bilevel and is
    // expected as a palette image with 4 bits per pixel.
    const TPalette tinted1 = {{10, 20, 30, 0}, {200, 100, 50, 0}};
    const Case cases[] = {
        {"bilevel none", TPixelFormat::pf1bit, BlackWhite, 1, 1, 1, 1},
        {"bilevel packbits", TPixelFormat::pf1bit, BlackWhite, 32773, 32773, 1, 1},
        {"tinted 1-bit as palette", TPixelFormat::pf1bit, tinted1, 32773, 32773, 3, 4},
        {"gray 4-bit", TPixelFormat::pf4bit, gray4, 32773, 32773, 1, 4},
        {"scrambled gray 8-bit", TPixelFormat::pf8bit, scrambledGray, 1, 1, 1, 8},
        {"scrambled gray 8-bit packbits", TPixelFormat::pf8bit, scrambledGray, 32773, 32773, 1, 8},
        {"palette 4-bit", TPixelFormat::pf4bit, colours4, 1, 1, 3, 4},
        {"palette 8-bit packbits", TPixelFormat::pf8bit, colours8, 32773, 32773, 3, 8},
        {"palette 8-bit with group 4 asked", TPixelFormat::pf8bit, colours8, 4, 1, 3, 8},
        {"rgb", TPixelFormat::pf24bit, {}, 1, 1, 2, 8},
        {"rgb packbits", TPixelFormat::pf24bit, {}, 32773, 32773, 2, 8},
    };
    TempDir dir;
    std::mt19937 random(3);
    for (const Case& c : cases) {
        TBitmap bitmap;
        bitmap.SetPixelFormat(c.format);
        // 23 pixels fill whole bytes neither at 1 bit nor at 4 bits, so the last byte of a row is
        // only partly used.
        bitmap.SetSize(23, 9);
        if (!c.palette.empty())
            bitmap.SetPaletteEntries(c.palette);
        // Fills the whole stride, including bytes behind the last pixel that must not influence
        // the decoded picture.
        for (int y = 0; y < 9; ++y)
            for (int i = 0; i < bitmap.Stride(); ++i)
                bitmap.ScanLine(y)[i] = uint8_t(i % 5 == 0 ? 0x11 : random());
        auto page = PageOf(bitmap, c.compression);
        const DecodedPage decoded = SaveAndDecode(*page, dir);
        EXPECT_EQ(decoded.compression, c.storedCompression) << c.name;
        EXPECT_EQ(decoded.photometric, c.photometric) << c.name;
        EXPECT_EQ(decoded.bitsPerSample, c.bits) << c.name;
        EXPECT_FLOAT_EQ(decoded.xResolution, 300) << c.name;
        EXPECT_TRUE(decoded.rgb == RgbOf(bitmap)) << c.name;
    }
}

TEST(TiffPages, WhiteThenBlackBilevelKeepsItsColours)
{
    TBitmap bitmap;
    MakeBilevel(bitmap, 40, 6, [](int x, int y) { return (x * y) % 7 < 3; });
    const std::string colours = RgbOf(bitmap);
    // Inverting all bits and then swapping the palette cancel each other out: the colours stay,
    // but white is now index 0. A writer that assumes index 0 is black would produce a negative.
    for (int y = 0; y < 6; ++y)
        for (int i = 0; i < bitmap.Stride(); ++i)
            bitmap.ScanLine(y)[i] = uint8_t(~bitmap.ScanLine(y)[i]);
    bitmap.SetPaletteEntries({BlackWhite[1], BlackWhite[0]});
    ASSERT_EQ(RgbOf(bitmap), colours);
    ASSERT_TRUE(IsBilevelBitmap(bitmap));
    TempDir dir;
    for (uint16_t compression : {4, 1, 32773}) {
        auto page = PageOf(bitmap, compression);
        EXPECT_TRUE(SaveAndDecode(*page, dir).rgb == colours) << compression;
    }
    EXPECT_EQ(RgbOf(bitmap), colours) << "the caller's bitmap is not changed";
}

TEST(TiffPages, BitmapClassification)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf1bit);
    bitmap.SetPaletteEntries(BlackWhite);
    EXPECT_TRUE(IsBilevelBitmap(bitmap));
    // One blue value off by one is enough to be neither bilevel nor gray, so the palette test is
    // exact.
    bitmap.SetPaletteEntries({{0, 0, 0, 0}, {255, 255, 254, 0}});
    EXPECT_FALSE(IsBilevelBitmap(bitmap));
    EXPECT_FALSE(IsGrayBitmap(bitmap));
    bitmap.SetPixelFormat(TPixelFormat::pf8bit);
    TPalette gray;
    for (int i = 0; i < 256; ++i)
        gray.push_back({uint8_t(i), uint8_t(i), uint8_t(i), 0});
    bitmap.SetPaletteEntries(gray);
    EXPECT_TRUE(IsGrayBitmap(bitmap));
    // Only the last of 256 entries is tinted, so a check that stops early would miss it.
    gray[255].peBlue = 0;
    bitmap.SetPaletteEntries(gray);
    EXPECT_FALSE(IsGrayBitmap(bitmap));
}

TEST(TiffPages, UncompressedRgbLayout)
{
    TBitmap bitmap;
    // No pixel format is set; the layout below relies on the new bitmap being 24-bit.
    bitmap.SetSize(5, 3);
    auto page = PageOf(bitmap, 1);
    TMemoryStream file;
    page->SaveToStream(file);
    const uint8_t* b = file.Memory();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b), 8), std::string("II*\0\x08\0\0\0", 8));
    // The directory starts behind the 8-byte header and takes 2 + 12 * 12 + 4 = 150 bytes, so the
    // first data outside it lies at 158.
    EXPECT_EQ(GetLE16(b + 8), 12u);
    EXPECT_EQ(GetLE32(b + 8 + 2 + 12 * 12), 0u) << "link";
    // BitsPerSample entry points at 158, StripOffsets at 164.
    EXPECT_EQ(GetLE32(b + 10 + 2 * 12 + 8), 158u);
    // Three 16-bit values do not fit the 4-byte value field and are stored outside at 158, 160 and
    // 162. The pixels follow at 164.
    EXPECT_EQ(GetLE16(b + 158), 8u);
    EXPECT_EQ(GetLE16(b + 162), 8u);
    EXPECT_EQ(GetLE32(b + 10 + 5 * 12 + 8), 164u);
    // 5 * 3 pixels of 3 bytes make 45: the rows are stored without the padding a bitmap has in
    // memory.
    const uint32_t rationals = 164 + 45;
    EXPECT_EQ(GetLE32(b + 10 + 9 * 12 + 8), rationals);
    EXPECT_EQ(GetLE32(b + rationals), 300000u);
    EXPECT_EQ(GetLE32(b + rationals + 4), 1000u);
    // 209 + 16 bytes for the two resolutions end at 225, and one more byte makes the size even.
    EXPECT_EQ(file.Size(), rationals + 16 + 1) << "odd end padded";
}

TEST(TiffPages, ResolutionRationals)
{
    struct Case {
        int dpi;
        uint32_t numerator, denominator;
    };
    // A resolution is stored in thousandths, and negative values become 0. 5000000 * 1000 would
    // exceed 32 bits, so that case uses the denominator 1.
    for (const Case c : {Case{0, 0, 1000}, {-4, 0, 1000}, {300, 300000, 1000}, {5000000, 5000000, 1}}) {
        TBitmap bitmap;
        bitmap.SetSize(2, 2);
        auto page = PageOf(bitmap, 1, c.dpi);
        TMemoryStream file;
        page->SaveToStream(file);
        // XResolution is entry 9, counted from 0; its value field holds the offset of the
        // numerator and denominator.
        const uint32_t at = GetLE32(file.Memory() + 10 + 9 * 12 + 8);
        EXPECT_EQ(GetLE32(file.Memory() + at), c.numerator) << c.dpi;
        EXPECT_EQ(GetLE32(file.Memory() + at + 4), c.denominator) << c.dpi;
    }
}

// Each axis keeps its own resolution, alone and among other pages.
TEST(TiffPages, HorizontalAndVerticalResolutionsStayApart)
{
    TBitmap bitmap;
    MakeBilevel(bitmap, 9, 3, [](int x, int) { return x % 2 == 0; });
    auto page = PageOf(bitmap, 4, 300);
    page->YDpi = 150;
    TempDir dir;
    const DecodedPage alone = SaveAndDecode(*page, dir);
    EXPECT_FLOAT_EQ(alone.xResolution, 300);
    EXPECT_FLOAT_EQ(alone.yResolution, 150);

    TTIFList list;
    // The list takes over the page, so it has to be saved alone before this step.
    list.Insert(std::move(page), 0);
    auto second = PageOf(bitmap, 1, 100);
    // All four values differ, so swapped axes or a value carried over from the first page would
    // show.
    second->YDpi = 400;
    list.Insert(std::move(second), 0);
    const std::string file = dir.File("pages.tif");
    WriteMultiPageTIFF(list, file);
    const auto pages = DecodeTiff(file);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_FLOAT_EQ(pages[0].yResolution, 150);
    EXPECT_FLOAT_EQ(pages[1].xResolution, 100);
    EXPECT_FLOAT_EQ(pages[1].yResolution, 400);
}

TEST(TiffPages, ClipboardIsRefused)
{
    TTIFImage page;
    uint16_t format = 0;
    uint32_t data = 0;
    HPALETTE palette = 0;
    // Saving to and loading from the clipboard are both refused with an exception, even for a page
    // that holds no picture.
    EXPECT_THROW(page.SaveToClipboardFormat(format, data, palette), EInvalidGraphic);
    EXPECT_THROW(page.LoadFromClipboardFormat(2, 0, 0), EInvalidGraphic);
}

TEST(TiffList, PositionRule)
{
    struct Case {
        uint32_t position;
        std::string order;
    };
    // Inserting page "x" into pages a, b, c.
    const Case cases[] = {{1, "xabc"}, {2, "axbc"}, {4, "abcx"}, {0, "abcx"}, {5, "abcx"}, {uint32_t(-1), "abcx"}};
    for (const Case& c : cases) {
        TTIFList list;
        // The width holds a letter, so the order of the pages can be read back as a word.
        for (int width : {'a', 'b', 'c'}) {
            auto page = std::make_unique<TTIFImage>();
            page->PixelWidth = width;
            list.Insert(std::move(page), 0);
        }
        auto page = std::make_unique<TTIFImage>();
        page->PixelWidth = 'x';
        list.Insert(std::move(page), c.position);
        std::string order;
        for (uint32_t i = 1; i <= uint32_t(list.Count()); ++i)
            order += char(list.Get(i)->PixelWidth);
        EXPECT_EQ(order, c.order) << c.position;
        // Get counts from 1 too. After the insert there are four pages, so 0 and 5 are just
        // outside and give null.
        EXPECT_EQ(list.Get(0), nullptr);
        EXPECT_EQ(list.Get(5), nullptr);
    }
}

TEST(TiffList, MultiPageFileChainsEvenDirectories)
{
    TTIFList list;
    for (int width : {3, 5, 8}) {
        TBitmap bitmap;
        MakeBilevel(bitmap, width, 3, [](int x, int) { return x % 2 == 0; });
        list.Insert(PageOf(bitmap, 4), 0);
    }
    TempDir dir;
    const std::string file = dir.File("pages.tif");
    WriteMultiPageTIFF(list, file);
    const auto pages = DecodeTiff(file);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[2].width, 8u);

    const std::string bytes = ReadFile(file);
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    int directories = 0;
    // Follows the chain from the header: each link lies behind the count and the 12-byte entries,
    // and 0 ends it. TIFF wants directories at even offsets, so page data of odd length must be
    // padded before the next directory.
    for (uint32_t offset = GetLE32(b + 4); offset != 0; offset = GetLE32(b + offset + 2 + 12 * GetLE16(b + offset))) {
        EXPECT_EQ(offset % 2, 0u);
        ++directories;
    }
    EXPECT_EQ(directories, 3);
}

TEST(TiffPages, TiffdumpShowsThePaletteDirectory)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf1bit);
    bitmap.SetSize(7, 2);
    bitmap.SetPaletteEntries({{10, 20, 30, 0}, {200, 100, 50, 0}});
    auto page = PageOf(bitmap, 32773, 150);
    TempDir dir;
    const std::string file = dir.File("palette.tif");
    page->SaveToFile(file);
    const std::string dump = CommandOutput("tiffdump '" + file + "'");
    // Lines that end in an open bracket leave the value unchecked, as it depends on the layout.
    // The colour map has 3 * 16 = 48 values, all reds first, each widened to 16 bits by 257: 10
    // gives 2570 and 200 gives 51400. Entries the bitmap does not have are 0.
    const char* expected[] = {
        "Directory 0: offset 8 (0x8) next 0 (0)",
        "ImageWidth (256) LONG (4) 1<7>",
        "ImageLength (257) LONG (4) 1<2>",
        "BitsPerSample (258) SHORT (3) 1<4>",
        "Compression (259) SHORT (3) 1<32773>",
        "Photometric (262) SHORT (3) 1<3>",
        "StripOffsets (273) LONG (4) 1<",
        "SamplesPerPixel (277) SHORT (3) 1<1>",
        "RowsPerStrip (278) LONG (4) 1<2>",
        "StripByteCounts (279) LONG (4) 1<",
        "XResolution (282) RATIONAL (5) 1<150>",
        "YResolution (283) RATIONAL (5) 1<150>",
        "ResolutionUnit (296) SHORT (3) 1<2>",
        "Colormap (320) SHORT (3) 48<2570 51400 0 ",
    };
    size_t at = 0;
    for (const char* line : expected) {
        // Each search starts at the previous match, so the lines must also come in this order,
        // which is the ascending tag order TIFF requires.
        const size_t found = dump.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << dump;
        at = found;
    }
}
