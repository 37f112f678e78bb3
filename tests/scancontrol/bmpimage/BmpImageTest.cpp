/*
 * Checks how TBMPImage writes and reads BMP data, above all the resolution fields at offsets 38
 * and 42. MakeScan builds sample images, and RgbOf reduces images to pixels so that different
 * formats can be compared. ImageMagick serves as an independent reader and writer for whole files,
 * while the stream tests look at single header bytes through U32At. Stream positions matter
 * throughout: a 24-bit save ends at the end of the stream, an indexed one back at the start of the
 * image.
 */
#include "scancontrol/bmpimage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/platform/vcl/TempDir.h"
#include "tests/platform/vcl/TestFiles.h"

namespace {

// Assembles the value low byte first, so the result does not depend on the host's byte order or on
// alignment. The top byte is widened before the shift because 0xFF << 24 does not fit in an int.
// The caller must make sure that four bytes exist at the offset.
uint32_t U32At(const TMemoryStream& stream, int offset)
{
    const uint8_t* p = stream.Memory() + offset;
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// An image as the TWAIN client makes them: grey palettes for indexed
// formats, black then white for 1 bit, and a pattern in every used byte.
void MakeScan(TBMPImage& image, TPixelFormat format, int width, int height)
{
    image.SetPixelFormat(format);
    image.SetSize(width, height);
    const int entries = PaletteSizeOf(format);
    if (entries) {
        TPalette palette;
        for (int i = 0; i < entries; ++i) {
            // Spreads the entries evenly from 0 to 255: two entries give 0 and 255, sixteen give
            // steps of 17.
            const uint8_t v = uint8_t(i * 255 / (entries - 1));
            palette.push_back({v, v, v, 0});
        }
        image.SetPaletteEntries(palette);
    }
    // Rounds up to whole bytes: 37 pixels take 5 bytes at 1 bit and 19 at 4 bits. Row padding is
    // left alone.
    const int usedBytes = (width * BitsPerPixel(format) + 7) / 8;
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < usedBytes; ++i)
            image.ScanLine(y)[i] = uint8_t(y * 31 + i * 13 + 5);
}

} // namespace

class BmpImageDepths : public ::testing::TestWithParam<TPixelFormat> {};

TEST_P(BmpImageDepths, RoundTripsThroughImageMagickWithResolution)
{
    TempDir dir;
    TBMPImage image;
    // At a width of 37, 1-bit and 4-bit rows end inside a byte and all the tested depths need row
    // padding.
    MakeScan(image, GetParam(), 37, 11);
    // 11811 per metre is 118.11 per centimetre, about 300 dpi. The vertical value differs so that
    // swapped fields would be noticed.
    image.XPelsPerMeter = 11811;
    image.YPelsPerMeter = 3937;
    const std::string ours = dir.File("ours.bmp");
    image.SaveToFile(ours);

    const std::string raw = dir.File("ours.rgb");
    ASSERT_EQ(std::system(("convert '" + ours + "' -depth 8 rgb:'" + raw + "'").c_str()), 0);
    EXPECT_EQ(ReadFile(raw), RgbOf(image));
    double x = 0, y = 0;
    char units[32] = {};
    const std::string resolution = CommandOutput("identify -format '%x %y %U' '" + ours + "'");
    // The %31s limit leaves room for the terminator in the 32-byte buffer.
    ASSERT_EQ(std::sscanf(resolution.c_str(), "%lf %lf %31s", &x, &y, units), 3) << resolution;
    EXPECT_NEAR(x, 118.11, 0.001);
    EXPECT_NEAR(y, 39.37, 0.001);
    EXPECT_STREQ(units, "PixelsPerCentimeter");

    const std::string theirs = dir.File("theirs.bmp");
    ASSERT_EQ(std::system(("convert '" + ours + "' -compress none BMP3:'" + theirs + "'").c_str()), 0);
    TBMPImage loaded;
    loaded.LoadFromFile(theirs);
    EXPECT_EQ(RgbOf(loaded), RgbOf(image));
    // The resolution has passed through another program's units, so a rounding difference of one
    // is accepted.
    EXPECT_NEAR(loaded.XPelsPerMeter, 11811, 1);
    EXPECT_NEAR(loaded.YPelsPerMeter, 3937, 1);
}

INSTANTIATE_TEST_SUITE_P(ScannerDepths, BmpImageDepths,
                         ::testing::Values(TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit,
                                           TPixelFormat::pf24bit));

TEST(BmpImageWriter, TwentyFourBitLayoutFollowsTheRowStride)
{
    struct Case {
        int width;
        uint32_t stride;
    };
    // The stride is three bytes per pixel rounded up to a multiple of four: width 5 needs 15 bytes
    // and takes 16, so two rows after the 54 header bytes make a file of 86.
    for (const Case c : {Case{1, 4}, {3, 12}, {4, 12}, {5, 16}}) {
        TBMPImage image;
        image.SetSize(c.width, 2);
        image.ScanLine(1)[0] = 0xAB; // bottom row comes first in the file
        TMemoryStream stream;
        image.SaveToStream(stream);
        ASSERT_EQ(stream.Size(), 54 + 2 * c.stride) << c.width;
        // Offset 2 holds the file size, 10 the start of the pixels and 34 the size of the pixel
        // data.
        EXPECT_EQ(U32At(stream, 2), 54 + 2 * c.stride);
        EXPECT_EQ(U32At(stream, 10), 54u);
        EXPECT_EQ(U32At(stream, 34), 2 * c.stride);
        EXPECT_EQ(stream.Memory()[54], 0xAB);
        EXPECT_EQ(stream.Position(), stream.Size());
    }
}

TEST(BmpImageWriter, WritesResolutionBytesAt38And42)
{
    TBMPImage image;
    image.SetSize(1, 1);
    image.XPelsPerMeter = 11811;
    image.YPelsPerMeter = 11811;
    TMemoryStream stream;
    image.SaveToStream(stream);
    ASSERT_EQ(stream.Size(), 58);
    // 11811 is 0x2E23, stored low byte first.
    const uint8_t expected[4] = {0x23, 0x2E, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(stream.Memory() + 38, expected, 4), 0);
    EXPECT_EQ(std::memcmp(stream.Memory() + 42, expected, 4), 0);
}

TEST(BmpImageWriter, IndexedImagesGetTheResolutionPatchedAndTheStreamRewound)
{
    TBMPImage image;
    MakeScan(image, TPixelFormat::pf1bit, 9, 3);
    image.XPelsPerMeter = 7874;
    // The field is signed, so a negative value has to survive the trip through the raw bytes.
    image.YPelsPerMeter = -38;
    TMemoryStream stream;
    image.SaveToStream(stream);
    EXPECT_EQ(U32At(stream, 38), 7874u);
    EXPECT_EQ(int32_t(U32At(stream, 42)), -38);
    EXPECT_EQ(stream.Position(), 0);
    // Nine 1-bit pixels need two bytes, padded to four. Header, two palette entries and three rows
    // make 54 + 8 + 12 = 74.
    EXPECT_EQ(stream.Size(), 54 + 2 * 4 + 3 * 4);
}

TEST(BmpImageWriter, FileInsideALargerStreamIsPatchedInPlaceNotAtTheStreamStart)
{
    TBMPImage image;
    MakeScan(image, TPixelFormat::pf8bit, 4, 2);
    image.XPelsPerMeter = 1000;
    TMemoryStream stream;
    const std::string prefix(100, 'p');
    stream.WriteBuffer(prefix);
    image.SaveToStream(stream);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stream.Memory()), 100), prefix);
    EXPECT_EQ(U32At(stream, 100 + 38), 1000u);
    // The position returns to where the image begins, not to 0, so the load below can follow
    // without a seek.
    EXPECT_EQ(stream.Position(), 100);

    TBMPImage loaded;
    loaded.LoadFromStream(stream);
    EXPECT_EQ(loaded.XPelsPerMeter, 1000);
    EXPECT_EQ(RgbOf(loaded), RgbOf(image));
}

TEST(BmpImageReader, ResolutionIsTakenOnlyFromStreamsLongerThan54Bytes)
{
    TBMPImage empty; // width and height 0: a 54-byte file
    TMemoryStream short54;
    empty.SaveToStream(short54);
    ASSERT_EQ(short54.Size(), 54);
    // This byte would be read as a horizontal resolution if the length were not checked; the
    // target's own value of 5 must stay.
    short54.Memory()[38] = 0x55;
    short54.SetPosition(0);
    TBMPImage target;
    target.XPelsPerMeter = 5;
    target.LoadFromStream(short54);
    EXPECT_EQ(target.XPelsPerMeter, 5);

    TBMPImage image;
    image.SetSize(1, 1);
    image.XPelsPerMeter = 2;
    image.YPelsPerMeter = 3;
    TMemoryStream file;
    image.SaveToStream(file);
    // The 24-bit save left the position at the end, so the stream has to be rewound before
    // loading.
    file.SetPosition(0);
    target.LoadFromStream(file);
    EXPECT_EQ(target.XPelsPerMeter, 2);
    EXPECT_EQ(target.YPelsPerMeter, 3);
}

TEST(BmpImageReader, DamagedFileFailsAndKeepsTheImage)
{
    TBMPImage image;
    MakeScan(image, TPixelFormat::pf8bit, 4, 2);
    image.XPelsPerMeter = 9;
    TMemoryStream garbage;
    // At 80 bytes the data is longer than a bare header, so its length alone does not rule out a
    // resolution. The old values must survive the failed load.
    garbage.WriteBuffer(std::string(80, 'x'));
    garbage.SetPosition(0);
    EXPECT_THROW(image.LoadFromStream(garbage), EInvalidGraphic);
    EXPECT_EQ(image.XPelsPerMeter, 9);
    EXPECT_EQ(image.Width(), 4);
}

TEST(BmpImage, AssignCopiesThePictureButNotTheResolution)
{
    TBMPImage source;
    MakeScan(source, TPixelFormat::pf4bit, 5, 2);
    source.XPelsPerMeter = 100;
    TBMPImage target;
    target.XPelsPerMeter = 7;
    source.AssignTo(&target);
    EXPECT_EQ(target.PixelFormat(), TPixelFormat::pf4bit);
    EXPECT_EQ(target.Palette(), source.Palette());
    EXPECT_EQ(RgbOf(target), RgbOf(source));
    EXPECT_EQ(target.XPelsPerMeter, 7);

    TBitmap plain;
    source.AssignTo(&plain);
    EXPECT_EQ(RgbOf(plain), RgbOf(source));
    TPicture picture;
    // TPicture is not a target that AssignTo can convert to, so the call throws instead of doing
    // nothing.
    EXPECT_THROW(source.AssignTo(&picture), EConvertError);
}

TEST(BmpImage, GrayPaletteTest)
{
    struct Case {
        TPixelFormat format;
        TPalette palette;
        bool gray;
    };
    const TPalette blackWhite = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    // One channel that is off by one is enough to make the palette not grey.
    const TPalette tinted = {{0, 0, 0, 0}, {255, 255, 254, 0}};
    // A grey palette on a 24-bit image does not count, because its pixels do not index a palette.
    for (const Case& c : {Case{TPixelFormat::pf1bit, blackWhite, true}, Case{TPixelFormat::pf1bit, tinted, false},
                          Case{TPixelFormat::pf8bit, blackWhite, true}, Case{TPixelFormat::pf24bit, blackWhite, false}}) {
        TBMPImage image;
        image.SetPixelFormat(c.format);
        image.SetPaletteEntries(c.palette);
        EXPECT_EQ(image.IsGrayPalette(), c.gray) << BitsPerPixel(c.format);
    }
}
