/*
 * Checks that bitmaps survive saving, loading, format conversion and handle transfer, with
 * ImageMagick's convert as an outside judge of the BMP bytes. FillPattern makes most of the
 * pictures, and RgbOf reduces them to plain RGB strings that can be compared whatever the pixel
 * format. Hand-built run-length files and deliberately altered bytes probe the limits of the
 * reader. The tests that run convert need it on the path, and they keep their files in a TempDir.
 */
#include "platform/vcl/Graphics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/platform/vcl/TempDir.h"
#include "tests/platform/vcl/TestFiles.h"

namespace {

// Raw 8-bit RGB pixels of a picture file as ImageMagick decodes them.
std::string DecodeWithImageMagick(const TempDir& dir, const std::string& file)
{
    const std::string raw = dir.File("decoded.rgb");
    // The rgb: output is bare samples with no header, which is why the result can be compared byte
    // for byte with RgbOf.
    const std::string command = "convert '" + file + "' -depth 8 rgb:'" + raw + "' 2>/dev/null";
    // A function that returns a value cannot use ASSERT, so a failed command is recorded here and
    // the comparison in the caller still runs.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadFile(raw);
}

// A bitmap of the format with a test pattern: every byte of every row
// differs, and indexed formats get a palette of distinct colours.
void FillPattern(TBitmap& bitmap, TPixelFormat format, int width, int height)
{
    bitmap.SetPixelFormat(format);
    bitmap.SetSize(width, height);
    const int entries = PaletteSizeOf(format);
    if (entries) {
        TPalette palette;
        // The green byte 255 - i alone keeps up to 256 entries distinct; the others wrap. Entry 7
        // becomes 14, 248, 125.
        for (int i = 0; i < entries; ++i)
            palette.push_back({uint8_t(i * 37 + 11), uint8_t(255 - i), uint8_t(i * 91), 0});
        bitmap.SetPaletteEntries(palette);
    }
    // Rounds the row up to whole bytes without its padding: 13 pixels take 2 bytes at 1 bit, 7 at
    // 4 bits and 39 at 24 bits.
    const int usedBytes = (width * BitsPerPixel(format) + 7) / 8;
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < usedBytes; ++i)
            bitmap.ScanLine(y)[i] = uint8_t(y * 29 + i * 7 + 3);
    // The loop above also wrote the fourth byte of every pixel, which carries no colour. Clearing
    // it leaves the pattern in blue, green and red alone.
    if (format == TPixelFormat::pf32bit)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                bitmap.ScanLine(y)[4 * x + 3] = 0;
}

} // namespace

class BitmapFormats : public ::testing::TestWithParam<TPixelFormat> {};

TEST_P(BitmapFormats, SavedBmpDecodesToTheSamePixelsInImageMagickAndReadsBack)
{
    TempDir dir;
    TBitmap bitmap;
    // An odd width makes rows end inside a byte at 1 and 4 bits and need padding; five different
    // rows would expose a picture stored upside down.
    FillPattern(bitmap, GetParam(), 13, 5);
    const std::string file = dir.File("pattern.bmp");
    bitmap.SaveToFile(file);

    // The outside decoder is asked before our own reader, since a writer and a reader sharing one
    // mistake would still agree with each other.
    EXPECT_EQ(DecodeWithImageMagick(dir, file), RgbOf(bitmap));

    TBitmap loaded;
    loaded.LoadFromFile(file);
    EXPECT_EQ(loaded.PixelFormat(), GetParam());
    EXPECT_EQ(loaded.Width(), 13);
    EXPECT_EQ(loaded.Height(), 5);
    EXPECT_EQ(loaded.Palette(), bitmap.Palette());
    EXPECT_EQ(RgbOf(loaded), RgbOf(bitmap));
}

INSTANTIATE_TEST_SUITE_P(Depths, BitmapFormats,
                         ::testing::Values(TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit,
                                           TPixelFormat::pf15bit, TPixelFormat::pf16bit, TPixelFormat::pf24bit,
                                           TPixelFormat::pf32bit));

TEST(BitmapReader, ReadsImageMagickFilesOfEachKind)
{
    TempDir dir;
    TBitmap source;
    FillPattern(source, TPixelFormat::pf24bit, 7, 3);
    const std::string ppm = dir.File("source.ppm");
    {
        // The inner block closes the stream, so the whole file is on disk before convert opens it.
        std::ofstream out(ppm, std::ios::binary);
        // P6 wants three bytes per pixel in red, green, blue order from the top row down, which is
        // the layout RgbOf returns: 7 x 3 x 3 = 63 bytes.
        out << "P6\n7 3\n255\n" << RgbOf(source);
    }
    struct Case {
        const char* options;
        TPixelFormat format;
    };
    // Each options text ends in a format prefix that the quoted output path is glued to. The 21
    // pixels hold at most 21 colours, so the palette cases can keep them exactly.
    const Case cases[] = {{"-type truecolor BMP3:", TPixelFormat::pf24bit},
                          {"-type palette -compress none BMP3:", TPixelFormat::pf8bit},
                          {"-type palette -compress RLE BMP3:", TPixelFormat::pf8bit},
                          {"-define bmp:format=bmp4 -type truecolor BMP:", TPixelFormat::pf24bit},
                          {"-type truecolor BMP2:", TPixelFormat::pf24bit}};
    for (const Case& c : cases) {
        const std::string bmp = dir.File("from-magick.bmp");
        const std::string command = "convert '" + ppm + "' " + c.options + "'" + bmp + "'";
        // Must stop the test on failure: the output name is reused, so the file of the previous
        // case would otherwise be loaded again.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        TBitmap loaded;
        loaded.LoadFromFile(bmp);
        EXPECT_EQ(loaded.PixelFormat(), c.format) << c.options;
        EXPECT_EQ(RgbOf(loaded), RgbOf(source)) << c.options;
    }
}

namespace {

// A 4-bit run-length BMP of 4 x 2 pixels around the given coded data.
std::string Rle4Bmp(const std::string& data)
{
    // 14 bytes of file header, 40 of info header and 16 palette entries of 4 bytes put the coded
    // data at offset 118.
    std::string bmp(14 + 40 + 64, '\0');
    // Stores the value lowest byte first, as BMP fields are: 118 becomes 76 00 00 00 in hex.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bmp[at + size_t(i)] = char(v >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, uint32_t(bmp.size() + data.size()));
    put32(10, uint32_t(bmp.size()));
    put32(14, 40);
    put32(18, 4);
    // A positive height means the rows are stored from the bottom up, so the first coded row is
    // the lower one.
    put32(22, 2);
    bmp[26] = 1;
    bmp[28] = 4;
    put32(30, 2);
    for (int i = 0; i < 16; ++i)
        bmp[54 + size_t(i) * 4] = char(i * 16);
    return bmp + data;
}

// Loads the file and lists its palette indices from the top row down. Two pixels share a byte, the
// even x in the high half, so this holds only while the loader keeps the 4-bit format.
std::vector<int> PixelIndices(const std::string& bmp)
{
    TMemoryStream stream;
    stream.WriteBuffer(bmp);
    stream.SetPosition(0);
    TBitmap bitmap;
    bitmap.LoadFromStream(stream);
    std::vector<int> indices;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            indices.push_back(x % 2 ? bitmap.ScanLine(y)[x / 2] & 0x0F : bitmap.ScanLine(y)[x / 2] >> 4);
    return indices;
}

} // namespace

// The first case reads as 04 12, four pixels alternating 1 and 2; 00 00, end of row; 00 03 34 50,
// three literal pixels; 01 70, a run of one; 00 01, end of picture. The explicit lengths keep the
// zero bytes in the strings.
TEST(BitmapReader, RunLengthCodedFourBits)
{
    // Bottom row: run of 1,2,1,2; top row: absolute 3,4,5 then a run of one 7.
    const std::string data("\x04\x12\x00\x00\x00\x03\x34\x50\x01\x70\x00\x01", 12);
    EXPECT_EQ(PixelIndices(Rle4Bmp(data)), (std::vector<int>{3, 4, 5, 7, 1, 2, 1, 2}));
    // Runs beyond the row or the image, a delta out of it and truncated data are dropped.
    const std::string damaged("\xFF\x11\x00\x02\x09\x09\x00\x00\x00\xFF\x12", 11);
    // The run of 255 fills the bottom row with 1 and stops at its end. The delta then moves 9
    // right and 9 up, outside 4 x 2, so the top row keeps 0.
    EXPECT_EQ(PixelIndices(Rle4Bmp(damaged)), (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1}));
}

TEST(BitmapReader, RejectsDamagedFiles)
{
    TBitmap bitmap;
    FillPattern(bitmap, TPixelFormat::pf8bit, 4, 4);
    TMemoryStream good;
    bitmap.SaveToStream(good);
    const std::string bytes(reinterpret_cast<char*>(good.Memory()), size_t(good.Size()));

    auto load = [](std::string data) {
        TMemoryStream stream;
        stream.WriteBuffer(data);
        stream.SetPosition(0);
        TBitmap target;
        target.LoadFromStream(stream);
    };
    std::string notBmp = bytes;
    notBmp[0] = 'X';
    EXPECT_THROW(load(notBmp), EInvalidGraphic);
    std::string compressed = bytes;
    compressed[30] = 4; // JPEG inside a BMP
    EXPECT_THROW(load(compressed), EInvalidGraphic);
    std::string huge = bytes;
    // Byte 21 is the high byte of the little-endian width at offset 18, turning 4 into 0x7F000004.
    huge[21] = 0x7F; // width near 2^31
    EXPECT_THROW(load(huge), EInvalidGraphic);
    // One byte short ends in the pixel data, while 20 bytes end inside the info header; both have
    // to surface as a read error.
    EXPECT_THROW(load(bytes.substr(0, bytes.size() - 1)), EReadError);
    EXPECT_THROW(load(bytes.substr(0, 20)), EReadError);
}

TEST(Bitmap, ConversionTo24BitsKeepsColoursAndBackToIndexedFindsTheEntries)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf1bit);
    bitmap.SetSize(10, 1);
    bitmap.ScanLine(0)[0] = 0xA0; // pixels 0 and 2 white
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    const uint8_t* row = bitmap.ScanLine(0);
    // At three bytes a pixel, offsets 0, 3, 6 and 27 are pixels 0, 1, 2 and 9. 0xA0 is 1010 0000,
    // so pixels 0 and 2 are set.
    EXPECT_EQ(row[0], 255);
    EXPECT_EQ(row[3], 0);
    EXPECT_EQ(row[6], 255);
    EXPECT_EQ(row[27], 0);
    bitmap.SetPixelFormat(TPixelFormat::pf1bit);
    EXPECT_EQ(bitmap.ScanLine(0)[0], 0xA0);
    EXPECT_EQ(bitmap.ScanLine(0)[1], 0x00);
}

TEST(Bitmap, RowsArePaddedToFourBytesAndResizingKeepsTheOverlap)
{
    TBitmap bitmap;
    bitmap.SetSize(5, 2);
    EXPECT_EQ(bitmap.Stride(), 16);
    bitmap.ScanLine(1)[0] = 42;
    // Rows grow from 16 bytes to 20 (18 padded), so row 1 starts elsewhere and the overlap has to
    // be kept row by row.
    bitmap.SetSize(6, 3);
    EXPECT_EQ(bitmap.ScanLine(1)[0], 42);
    EXPECT_EQ(bitmap.ScanLine(2)[0], 0);
    EXPECT_THROW(bitmap.ScanLine(3), EInvalidGraphicOperation);
}

TEST(Bitmap, ReleasedHandleMovesTheImageAndNoHandleOutlivesItsOwner)
{
    // Counted before the block so that the destructors of both bitmaps have run when the number is
    // compared again.
    const size_t before = LiveGdiObjects();
    {
        TBitmap first;
        FillPattern(first, TPixelFormat::pf8bit, 3, 2);
        const std::string pixels = RgbOf(first);
        const HBITMAP handle = first.ReleaseHandle();
        EXPECT_TRUE(first.Empty());
        TBitmap second;
        second.SetHandle(handle);
        EXPECT_EQ(RgbOf(second), pixels);
        EXPECT_EQ(second.Handle(), handle);
        EXPECT_THROW(first.SetHandle(0xDEAD), EInvalidGraphic);
    }
    EXPECT_EQ(LiveGdiObjects(), before);
}

TEST(Persistent, AssignBetweenUnrelatedClassesNamesBoth)
{
    TBitmap bitmap;
    TPicture picture;
    try {
        bitmap.Assign(&picture);
        FAIL();
    } catch (const EConvertError& error) {
        EXPECT_EQ(error.Message(), "Cannot assign a TPicture to a TBitmap");
    }
}

TEST(Picture, LoadsByRegisteredExtension)
{
    TempDir dir;
    TBitmap bitmap;
    FillPattern(bitmap, TPixelFormat::pf4bit, 3, 3);
    bitmap.SaveToFile(dir.File("a.BMP"));
    TPicture picture;
    picture.LoadFromFile(dir.File("a.BMP"));
    ASSERT_NE(dynamic_cast<TBitmap*>(picture.Graphic()), nullptr);
    EXPECT_TRUE(bitmap.Equals(picture.Graphic()));
    try {
        // This file does not exist, so the expected message also shows that the extension is
        // judged before the file is opened.
        picture.LoadFromFile(dir.File("a.xyz"));
        FAIL();
    } catch (const EInvalidGraphic& error) {
        EXPECT_EQ(error.Message(), "Unknown picture file extension (.xyz)");
    }
}

TEST(Graphic, FailedSaveKeepsTheExistingFile)
{
    // Writes something before it throws, so a save straight into the target would already have
    // destroyed the old content.
    struct Failing : TBitmap {
        void SaveToStream(TStream& stream) override
        {
            stream.WriteBuffer(std::string("partial"));
            throw EWriteError();
        }
    };
    TempDir dir;
    const std::string file = dir.File("page.bmp");
    std::ofstream(file) << "precious";
    Failing picture;
    EXPECT_THROW(picture.SaveToFile(file), EWriteError);
    EXPECT_EQ(ReadFile(file), "precious");
    // A count of one shows that no temporary file is left beside the page.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}
