// The processing operations: tables of levels for the tone curves, rotation
// of asymmetric patterns four ways, crops past the edges, resample sizes.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/imvane/ImvaneProc.h"
#include "tests/platform/imvane/ImageFiles.h"

namespace {

// Rows hold blue, green, red, the reverse of the argument order. The tests below index bytes
// directly, so offset 0 is blue and offset 2 is red.
TIVBitmap Solid(int width, int height, uint8_t red, uint8_t green, uint8_t blue)
{
    TIVBitmap bitmap(width, height, iv24RGB);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = bitmap.ScanLine(y) + 3 * x;
            p[0] = blue;
            p[1] = green;
            p[2] = red;
        }
    return bitmap;
}

// A set bit means white. For x = 9 this reads byte 1 and shifts by 6, which picks the second bit
// from the left.
bool White(const TIVBitmap& bitmap, int x, int y)
{
    return (bitmap.ScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1;
}

// A 1-bit pattern with no symmetry, and its colour twin.
TIVBitmap Pattern1(int width, int height)
{
    // The loop only sets bits, so it relies on a new bitmap starting all black.
    TIVBitmap bitmap(width, height, iv1g);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((x * 7 + y * 13 + x * y * 3) % 5 < 2 || (x == 0 && y == 0))
                bitmap.ScanLine(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
    return bitmap;
}

TEST(ProcTest, CountColors)
{
    TIVBitmap many(1024, 1024, iv24RGB);
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 1024; ++x) {
            // The 20 bits of the number are spread over the three channels without loss: the low 4
            // go to the top of blue, the next 8 to green and the last 8 to red. Each pixel
            // therefore has a colour of its own.
            const uint32_t colour = uint32_t(y) << 10 | uint32_t(x); // 2^20 distinct, high bits used
            uint8_t* p = many.ScanLine(y) + 3 * x;
            p[0] = uint8_t(colour * 16);
            p[1] = uint8_t(colour >> 4);
            p[2] = uint8_t(colour >> 12);
        }
    TIVBitmap five = Solid(10, 3, 1, 2, 3);
    // Four pixels get blue levels 0, 60, 120 and 180, and the rest keep 3, which makes five
    // colours.
    for (int x = 0; x < 4; ++x)
        five.ScanLine(1)[3 * x] = uint8_t(x * 60);
    TIVBitmap grey(5, 5, iv8g);
    TIVBitmap bilevel(9, 2, iv1g);
    TIVBitmap empty;
    // For 1-bit images the count is 2 even when, as here, all pixels are black. 8-bit and empty
    // images give 0, and so does a processor with no bitmap.
    const struct {
        TIVBitmap* bitmap;
        int colours;
    } cases[] = {{&many, 1 << 20}, {&five, 5}, {&grey, 0}, {&bilevel, 2}, {&empty, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(TImvaneProc(c.bitmap).CountColors(), c.colours);
    EXPECT_EQ(TImvaneProc().CountColors(), 0);
}

// A pixel turns white only when its grey level is strictly above the threshold. Pure red weighs in
// at 0.299 * 255, about 76, so it is white at 75 and black at 76. Pure blue gives 0.114 * 255,
// about 29, and flips between 28 and 29.
TEST(ProcTest, ThresholdComparesTheGreyLevel)
{
    const struct {
        uint8_t red, green, blue;
        int threshold;
        bool white;
    } cases[] = {
        {130, 130, 130, 130, false}, {131, 131, 131, 130, true}, {0, 0, 0, 0, false},    {255, 255, 255, 254, true},
        {255, 255, 255, 255, false}, {255, 0, 0, 75, true},      {255, 0, 0, 76, false}, {0, 0, 255, 28, true},
        {0, 0, 255, 29, false},      {10, 200, 10, 150, false},  {10, 255, 10, 150, true},
    };
    for (const auto& c : cases) {
        // Nine pixels spill into a second byte, so the last pixel and the padding after it are
        // tested too.
        TIVBitmap bitmap = Solid(9, 2, c.red, c.green, c.blue);
        TImvaneProc(&bitmap).ConvertToBWThreshold(c.threshold);
        ASSERT_EQ(bitmap.PixelFormat(), iv1g);
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(White(bitmap, x, 1), c.white) << int(c.red) << " " << int(c.green) << " " << int(c.blue) << " at " << c.threshold;
        ExpectZeroPadding(bitmap);
    }
}

// The expected levels follow 255 * (level / 255) ^ (1 / gamma). For 128 and gamma 2.0 that is 255
// * 0.7085, about 181. Black and white stay fixed for any gamma, and gamma 1.0 changes nothing.
TEST(ProcTest, GammaAboveOneLightens)
{
    const struct {
        uint8_t level;
        double gamma;
        uint8_t expected;
    } cases[] = {{128, 2.0, 181}, {128, 0.5, 64}, {64, 1.9, 123}, {64, 0.3, 3}, {200, 0.7, 180},
                 {0, 1.9, 0},     {255, 0.3, 255}, {100, 1.0, 100}};
    for (const auto& c : cases) {
        TIVBitmap bitmap = Solid(3, 1, c.level, c.level, c.level);
        TImvaneProc(&bitmap).GammaCorrect(c.gamma, ivChRGB);
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(bitmap.ScanLine(0)[i], c.expected) << int(c.level) << " gamma " << c.gamma;
    }
    TIVBitmap redOnly = Solid(1, 1, 128, 128, 128);
    // With one channel selected, the other two must keep their level of 128.
    TImvaneProc(&redOnly).GammaCorrect(2.0, ivChRed);
    EXPECT_EQ(redOnly.ScanLine(0)[2], 181);
    EXPECT_EQ(redOnly.ScanLine(0)[1], 128);
    EXPECT_EQ(redOnly.ScanLine(0)[0], 128);
}

// The expected values fit half a sine wave of height 30 laid over the levels 200 to 255. At 205
// the lift is 30 * sin(pi * 5 / 55), about 8, giving 213. At 227 it is about 30, and 257 is cut to
// 255. Levels below 200 stay as they are.
TEST(ProcTest, IntensityLiftsBetweenTheLevelsAlongAHump)
{
    const struct {
        uint8_t level;
        uint8_t expected;
    } cases[] = {{100, 100}, {199, 199}, {200, 200}, {205, 213}, {210, 226}, {227, 255}, {245, 255}, {250, 255}, {255, 255}};
    for (const auto& c : cases) {
        TIVBitmap bitmap = Solid(2, 2, c.level, c.level, c.level);
        TImvaneProc(&bitmap).Intensity(200, 255, 30, 0, true, true, true);
        EXPECT_EQ(bitmap.ScanLine(1)[3], c.expected) << int(c.level);
    }
    TIVBitmap byGrey = Solid(1, 1, 210, 210, 210);
    // On a grey pixel the grey level equals each channel, so the lift to 226 is the same as in the
    // table. Only the red flag is set, so green must stay at 210.
    TImvaneProc(&byGrey).Intensity(200, 255, 30, 1, true, false, false);
    EXPECT_EQ(byGrey.ScanLine(0)[2], 226);
    EXPECT_EQ(byGrey.ScanLine(0)[1], 210);
}

// Inverting whole bytes would also turn the padding bits to ones, so a 9-pixel row and a 3-pixel
// colour row, which has three spare bytes, are both checked for zero padding.
TEST(ProcTest, NegativeKeepsPaddingZero)
{
    TIVBitmap bilevel = Pattern1(9, 3);
    const TIVBitmap before = bilevel;
    TImvaneProc(&bilevel).Negative();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_NE(White(bilevel, x, y), White(before, x, y));
    ExpectZeroPadding(bilevel);

    TIVBitmap colour = Solid(3, 1, 0, 100, 255);
    TImvaneProc(&colour).Negative();
    EXPECT_EQ(colour.ScanLine(0)[0], 0);
    EXPECT_EQ(colour.ScanLine(0)[1], 155);
    EXPECT_EQ(colour.ScanLine(0)[2], 255);
    ExpectZeroPadding(colour);
}

TEST(ProcTest, ConvertToGrayStaysColourWithEqualChannels)
{
    TIVBitmap bitmap = Solid(2, 1, 255, 0, 0);
    TImvaneProc(&bitmap).ConvertToGray();
    EXPECT_EQ(bitmap.PixelFormat(), iv24RGB);
    // Covers the three channels of both pixels: 0.299 * 255 rounds to 76.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(bitmap.ScanLine(0)[i], 76);
}

// Pixels A..F of a 3 x 2 image, turned counter-clockwise.
TEST(ProcTest, RotatesCounterClockwise)
{
    // The source rows are ABC and DEF. A quarter turn counter-clockwise makes the right column the
    // top row, so the result reads CF, BE, AD. Negative angles turn the other way, so -270 must
    // equal 90.
    const struct {
        double angle;
        int width;
        std::vector<uint8_t> reds; // row by row
    } cases[] = {
        {90, 2, {'C', 'F', 'B', 'E', 'A', 'D'}},
        {-270, 2, {'C', 'F', 'B', 'E', 'A', 'D'}},
        {180, 3, {'F', 'E', 'D', 'C', 'B', 'A'}},
        {270, 2, {'D', 'A', 'E', 'B', 'F', 'C'}},
        {-90, 2, {'D', 'A', 'E', 'B', 'F', 'C'}},
        {360, 3, {'A', 'B', 'C', 'D', 'E', 'F'}},
    };
    for (const auto& c : cases) {
        TIVBitmap bitmap(3, 2, iv24RGB);
        bitmap.SetResolution(300, 150);
        // The letters go into the red channel, with i / 3 as the row and i % 3 as the column.
        for (int i = 0; i < 6; ++i)
            bitmap.ScanLine(i / 3)[3 * (i % 3) + 2] = uint8_t('A' + i);
        TImvaneProc(&bitmap).Rotate(c.angle);
        ASSERT_EQ(bitmap.Width(), c.width) << c.angle;
        const int height = 6 / c.width;
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(bitmap.ScanLine(i / c.width)[3 * (i % c.width) + 2], c.reds[size_t(i)]) << c.angle << " pixel " << i;
        // The resolution must turn with the picture. A result two rows high kept its axes and its
        // 300 DPI across, while a quarter turn swaps the axes and brings the 150 across.
        EXPECT_EQ(bitmap.HorzDPI(), height == 2 ? 300 : 150) << c.angle;
        ExpectZeroPadding(bitmap);
    }
}

// The 1-bit turns work eight rows at a time; the colour turns pixel by
// pixel. Both must agree for every size, including ragged edges.
TEST(ProcTest, OneBitRotationMatchesColourRotation)
{
    // The widths fall on and beside the 8-bit and 32-bit boundaries. A height of 17 makes two full
    // groups of eight rows and one row left over, and 1 and 5 make only a partial group.
    for (int width : {1, 7, 8, 9, 31, 33, 64})
        for (int height : {1, 5, 8, 17}) {
            for (double angle : {90.0, 180.0, 270.0}) {
                TIVBitmap bilevel = Pattern1(width, height);
                // The colour twin is converted before turning, so it takes the other rotation path
                // from the same pixels.
                TIVBitmap colour = bilevel;
                colour.ConvertTo24RGB();
                TImvaneProc(&bilevel).Rotate(angle);
                TImvaneProc(&colour).Rotate(angle);
                ASSERT_EQ(bilevel.PixelFormat(), iv1g);
                SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + " by " + std::to_string(angle));
                ASSERT_EQ(bilevel.Width(), colour.Width());
                for (int y = 0; y < colour.Height(); ++y)
                    for (int x = 0; x < colour.Width(); ++x)
                        ASSERT_EQ(White(bilevel, x, y), colour.ScanLine(y)[3 * x] == 255) << x << "," << y;
                ExpectZeroPadding(bilevel);
            }
        }
}

TEST(ProcTest, RotationByOtherAnglesIsRefused)
{
    TIVBitmap bitmap(4, 4, iv1g);
    EXPECT_THROW(TImvaneProc(&bitmap).Rotate(45), EIVImageError);
    // The refusal must come before the bitmap is touched.
    EXPECT_EQ(bitmap.Width(), 4);
}

TEST(ProcTest, CropIsInclusiveAndWhiteOutsideTheImage)
{
    for (TIVPixelFormat format : {iv1g, iv24RGB}) {
        TIVBitmap bitmap(4, 3, format); // all black
        // The right and bottom edges belong to the crop: columns -1 to 4 make 6 and rows -1 to 3
        // make 5. The old pixel 0,0 lands on 1,1, with a white border one pixel wide around the
        // black image.
        TImvaneProc(&bitmap).Crop(-1, -1, 4, 3);
        ASSERT_EQ(bitmap.Width(), 6);
        ASSERT_EQ(bitmap.Height(), 5);
        TIVBitmap colour = bitmap;
        colour.ConvertTo24RGB();
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                const bool inside = x >= 1 && x <= 4 && y >= 1 && y <= 3;
                EXPECT_EQ(colour.ScanLine(y)[3 * x], inside ? 0 : 255) << format << " " << x << "," << y;
            }
        ExpectZeroPadding(bitmap);

        TIVBitmap one(4, 3, format);
        TImvaneProc(&one).Crop(2, 1, 2, 1);
        EXPECT_EQ(one.Width(), 1);
        EXPECT_EQ(one.Height(), 1);
        TIVBitmap outside(4, 3, format);
        TImvaneProc(&outside).Crop(10, 10, 12, 11);
        // The result lies wholly outside the image and is all white. Colour images count 1, but
        // 1-bit images report 2 whatever they show.
        EXPECT_EQ(TImvaneProc(&outside).CountColors(), format == iv1g ? 2 : 1);
        // The right edge is left of the left edge, so there is no column to keep.
        EXPECT_THROW(TImvaneProc(&outside).Crop(3, 0, 2, 5), EIVImageError);
    }
}

// A new height of -1 is worked out from the width: 3508 * 1500 / 2480 is 2121.8, rounded to 2122.
// For the 10 x 1 image the result would be 0.3, so at least one row must be kept. Linear filtering
// needs levels between black and white and turns 1-bit images into 24-bit, while rfNone keeps the
// format.
TEST(ProcTest, ResampleSizes)
{
    const struct {
        int width, height;
        TIVPixelFormat format;
        int newWidth, newHeight;
        TIVResampleFilter filter;
        int expectedWidth, expectedHeight;
        TIVPixelFormat expectedFormat;
    } cases[] = {
        {4000, 3000, iv24RGB, 1500, -1, rfLinear, 1500, 1125, iv24RGB},
        {2480, 3508, iv24RGB, 1500, -1, rfLinear, 1500, 2122, iv24RGB},
        {4000, 5000, iv1g, 3000, -1, rfNone, 3000, 3750, iv1g},
        {10, 1, iv1g, 3, -1, rfNone, 3, 1, iv1g},
        {9, 9, iv1g, 20, 7, rfLinear, 20, 7, iv24RGB},
    };
    for (const auto& c : cases) {
        TIVBitmap bitmap(c.width, c.height, c.format);
        TImvaneProc(&bitmap).Resample(c.newWidth, c.newHeight, c.filter);
        EXPECT_EQ(bitmap.Width(), c.expectedWidth);
        EXPECT_EQ(bitmap.Height(), c.expectedHeight);
        EXPECT_EQ(bitmap.PixelFormat(), c.expectedFormat);
    }
    TIVBitmap bitmap(4, 4, iv24RGB);
    EXPECT_THROW(TImvaneProc(&bitmap).Resample(0, -1, rfNone), EIVImageError);
}

TEST(ProcTest, ResamplePixels)
{
    TIVBitmap flat = Solid(300, 200, 10, 200, 90);
    TImvaneProc(&flat).Resample(77, -1, rfLinear);
    // Averaging equal pixels must give the same pixel everywhere, so weights that did not add up
    // exactly would show as extra colours.
    EXPECT_EQ(TImvaneProc(&flat).CountColors(), 1);

    TIVBitmap checker(64, 64, iv1g); // alternate black and white columns
    // 0x55 is binary 01010101, so even columns are black and odd ones white. Eight bytes hold the
    // 64 pixels.
    for (int y = 0; y < 64; ++y)
        std::memset(checker.ScanLine(y), 0x55, 8);
    // Shrinking four to one blends as many black columns as white ones, which gives a middle grey
    // near 128. Picking single columns would give pure black or white instead.
    TImvaneProc(&checker).Resample(16, -1, rfLinear);
    for (int x = 1; x < 15; ++x)
        EXPECT_NEAR(checker.ScanLine(8)[3 * x], 128, 2) << x;

    TIVBitmap pair = Pattern1(5, 3);
    const TIVBitmap original = pair;
    // Doubling without a filter must turn each source pixel into a 2 x 2 block, so output pixel
    // 7,5 comes from source pixel 3,2.
    TImvaneProc(&pair).Resample(10, 6, rfNone);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(White(pair, x, y), White(original, x / 2, y / 2));
    ExpectZeroPadding(pair);
}

} // namespace
