// The tables behind a scan (resolution, density) and the corrections of a
// TWAIN or a WIA page, on small images held in memory.
#include <gtest/gtest.h>

#include "app/PageCorrections.h"
#include "platform/imvane/Imvane.h"

#include <optional>
#include <vector>

namespace {

// Checks the scan tables and page corrections by calling them directly on values and small
// bitmaps, with no form or scanner. The first tests cover the lookups: resolution, gamma,
// threshold and crop edges. The later ones run CorrectTwainPage on one image, or CorrectWiaPage on
// a listed and a saved copy, and then read back size, pixel format and bytes. Most pages are built
// by fillGreyLevels, and the settings are chosen so that the correction under test is the one that
// shows.
struct TResolutionCase {
    int resolutionIndex;
    int colourIndex;
    int dpi;
};

TEST(ScanTables, ResolutionListWithItsAutoRule)
{
    // Index 6 is the automatic entry: colour index 0 or below gives 300, above 0 gives 200. An
    // index outside the list, such as -1 or 7, gives 200 whatever the automatic rule says.
    const TResolutionCase cases[] = {
        {0, 0, 100}, {1, 2, 150}, {2, 1, 200}, {3, 0, 300}, {4, 0, 400}, {5, 2, 600},
        {6, 0, 300}, {6, -1, 300}, {6, 1, 200}, {6, 2, 200}, {-1, 0, 200}, {7, 0, 200},
    };
    for (const TResolutionCase& c : cases)
        EXPECT_EQ(ScanResolution(c.resolutionIndex, c.colourIndex), c.dpi)
            << "list " << c.resolutionIndex << ", colour " << c.colourIndex;
}

TEST(ScanTables, DensityGivesGammaAndThreshold)
{
    // Density 5 is neutral with gamma 1.0; lower densities have a larger gamma and lighten the
    // page. Outside 0 to 10 there is no gamma at all, which is different from a gamma of 1.0.
    EXPECT_EQ(DensityGamma(0), 1.9);
    EXPECT_EQ(DensityGamma(5), 1.0);
    EXPECT_EQ(DensityGamma(9), 0.5);
    EXPECT_EQ(DensityGamma(10), 0.3);
    EXPECT_EQ(DensityGamma(-1), std::nullopt);
    EXPECT_EQ(DensityGamma(11), std::nullopt);
    // The three values lie on 30 + 20 * density, for example 30 + 20 * 5 = 130.
    EXPECT_EQ(DensityThreshold(0), 30);
    EXPECT_EQ(DensityThreshold(5), 130);
    EXPECT_EQ(DensityThreshold(10), 230);
}

struct TCropCase {
    const char* what;
    int width, height, paper;
    std::optional<TCropEdges> edges;
};

TEST(PaperCrop, EdgesByProportionAndPaper)
{
    // The kind of page is judged by height over width: legal 1400 / 850 = 1.65, ledger 1.55, A4
    // 1.42, letter 1.29. The "ratio exactly" rows pin the limits of these bands, which belong to
    // no band, so changing a strict comparison to an inclusive one breaks them. The letter page on
    // A4 loses width only, as its 1100 rows are fewer than A4's 1169.
    const TCropCase cases[] = {
        {"legal page on letter", 850, 1400, 3, TCropEdges{850, 1099}},
        {"legal page on A4", 850, 1400, 0, TCropEdges{830, 1169}},
        {"letter page on A4", 850, 1100, 0, TCropEdges{830, 1100}},
        // 1111 / 11 rounds to 101; 101 x 8.5 = 858.5 goes to the even 858.
        {"ledger page on letter, tie", 1111, 1722, 3, TCropEdges{858, 1114}},
        {"ledger page on legal", 1100, 1700, 4, TCropEdges{850, 1400}},
        {"ledger page on A4", 1100, 1700, 0, TCropEdges{830, 1169}},
        {"A4 page on letter", 1000, 1420, 3, TCropEdges{1000, 1336}},
        {"legal page on legal", 850, 1400, 4, std::nullopt},
        {"A5 never crops", 850, 1400, 1, std::nullopt},
        {"ratio exactly 1.6", 1000, 1600, 3, std::nullopt},
        {"ratio exactly 1.5", 1000, 1500, 3, std::nullopt},
        {"ratio exactly 1.38", 1000, 1380, 0, std::nullopt},
        {"ratio exactly 1.27", 1000, 1270, 0, std::nullopt},
        {"ratio exactly 1.45", 1000, 1450, 3, std::nullopt},
        {"ratio exactly 1.39", 1000, 1390, 3, std::nullopt},
        {"landscape", 1100, 850, 3, std::nullopt},
    };
    for (const TCropCase& c : cases) {
        const auto edges = PaperCropEdges(c.width, c.height, c.paper);
        // Past this line both optionals hold a value or neither does, so testing edges alone is
        // enough before reading c.edges.
        ASSERT_EQ(edges.has_value(), c.edges.has_value()) << c.what;
        if (edges) {
            EXPECT_EQ(edges->Right, c.edges->Right) << c.what;
            EXPECT_EQ(edges->Bottom, c.edges->Bottom) << c.what;
        }
    }
}

// A 24-bit page whose pixels are the given grey levels, repeated across rows.
void fillGreyLevels(TImvane& page, int width, int height, std::initializer_list<int> levels)
{
    page.Bitmap().Allocate(width, height, iv24RGB);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = page.Bitmap().ScanLine(y);
        auto level = levels.begin();
        for (int x = 0; x < width; ++x) {
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = uint8_t(*level);
            // Wraps as soon as the end is reached, so level can be read on the next pass. The list
            // must not be empty.
            if (++level == levels.end())
                level = levels.begin();
        }
    }
}

int blueAt(TImvane& page, int x, int y = 0)
{
    // Valid for 24-bit rows only, three bytes to a pixel. On a grey pixel this byte stands for all
    // three channels.
    return page.Bitmap().ScanLine(y)[3 * x];
}

// Eight or more distinct colours: a colour page.
const std::initializer_list<int> ManyLevels = {100, 210, 20, 40, 60, 80, 120, 140, 160};

TEST(TwainPageCorrection, NormalDensityLiftsOnlyTheBrightTones)
{
    TImvane page;
    fillGreyLevels(page, 9, 2, ManyLevels);
    TPageCorrections settings;
    settings.ColourMode = 2;
    // Keeps the paper crop out, so only the tone steps can alter the page.
    settings.FitToPaper = false;
    CorrectTwainPage(page, settings);
    EXPECT_EQ(page.Bitmap().PixelFormat(), iv24RGB);
    // The dark tone 100 must come through exactly while 210 is lifted, so one gamma over the whole
    // range would fail one of the two checks.
    EXPECT_EQ(blueAt(page, 0), 100);
    EXPECT_GT(blueAt(page, 1), 220);
}

TEST(TwainPageCorrection, LighterDensityAppliesItsGamma)
{
    TImvane page;
    fillGreyLevels(page, 9, 2, ManyLevels);
    TPageCorrections settings;
    settings.ColourMode = 1;
    settings.Density = 0;
    settings.FitToPaper = false;
    CorrectTwainPage(page, settings);
    // Density 0 means gamma 1.9; the usual formula 255 * (100 / 255) ^ (1 / 1.9) gives about 156.
    // The looser bound leaves room for rounding but still rules out an unchanged 100.
    EXPECT_GT(blueAt(page, 0), 130);
}

TEST(TwainPageCorrection, BlackAndWhiteThresholdFollowsDensityUnlessTheDialogWasUsed)
{
    for (const bool dialog : {false, true}) {
        TImvane page;
        // One level on each side of 130, the threshold of density 5, so a shift of a few steps
        // turns one of the pixels.
        fillGreyLevels(page, 2, 1, {129, 131});
        TPageCorrections settings;
        settings.ColourMode = 0;
        settings.ScannerDialog = dialog;
        CorrectTwainPage(page, settings);
        if (dialog) {
            // With the scanner's dialog used, the page stays 24-bit and its levels stay as
            // scanned.
            EXPECT_EQ(page.Bitmap().PixelFormat(), iv24RGB);
            EXPECT_EQ(blueAt(page, 0), 129);
            continue;
        }
        ASSERT_EQ(page.Bitmap().PixelFormat(), iv1g);
        // In a 1-bit row the leftmost pixel is the highest bit, so the shift leaves just the two
        // pixels of this page: 0 is black, 1 is white.
        EXPECT_EQ(page.Bitmap().ScanLine(0)[0] >> 6, 0b01) << "129 black, 131 white";
    }
}

TEST(TwainPageCorrection, NegativeOnlyForPagesOfFewColours)
{
    for (const bool fewColours : {true, false}) {
        TImvane page;
        if (fewColours)
            fillGreyLevels(page, 9, 1, {10, 20, 30, 40, 50});
        else
            fillGreyLevels(page, 9, 1, ManyLevels);
        TPageCorrections settings;
        // Keeps density and threshold out of the way, so a changed pixel can only come from the
        // negative.
        settings.ScannerDialog = true;
        settings.Negative = true;
        CorrectTwainPage(page, settings);
        // Five levels count as few colours and 10 becomes 255 - 10 = 245; the nine of ManyLevels
        // leave 100 as it was.
        EXPECT_EQ(blueAt(page, 0), fewColours ? 245 : 100) << fewColours;
    }
}

TEST(TwainPageCorrection, GreyConversionMakesChannelsEqual)
{
    TImvane page;
    page.Bitmap().Allocate(1, 1, iv24RGB);
    uint8_t* pixel = page.Bitmap().ScanLine(0);
    // Pure blue, the channels furthest apart. The result has to be below 100, so copying the blue
    // channel to the others would not pass.
    pixel[0] = 255, pixel[1] = 0, pixel[2] = 0;
    TPageCorrections settings;
    settings.ScannerDialog = true;
    settings.Grey = true;
    CorrectTwainPage(page, settings);
    // The pointer was taken before the correction, so these checks rely on the grey conversion
    // working in the same pixel buffer.
    EXPECT_EQ(pixel[0], pixel[1]);
    EXPECT_EQ(pixel[1], pixel[2]);
    EXPECT_LT(pixel[0], 100);
}

TEST(TwainPageCorrection, CropToLetterKeepsOneColumnMore)
{
    TImvane page;
    page.Bitmap().Allocate(850, 1400, iv1g);
    TPageCorrections settings;
    settings.ScannerDialog = true;
    settings.PaperSize = 3;
    CorrectTwainPage(page, settings);
    // For this page the crop edges are 850 and 1099, and both count as part of the page: 850 + 1
    // columns and 1099 + 1 rows. The result is therefore one column wider than the scan.
    EXPECT_EQ(page.Bitmap().Width(), 851);
    EXPECT_EQ(page.Bitmap().Height(), 1100);

    // 165 / 100 = 1.65 is a legal page's proportion, so it is the small width and not the ratio
    // that prevents the crop.
    page.Bitmap().Allocate(100, 165, iv1g);
    CorrectTwainPage(page, settings);
    EXPECT_EQ(page.Bitmap().Width(), 100) << "100 pixels wide is never cropped";
    EXPECT_EQ(page.Bitmap().Height(), 165);
}

struct TDownSampleCase {
    int width;
    bool colour;
    int expectedWidth;
    TIVPixelFormat expectedFormat;
};

TEST(TwainPageCorrection, SmartCompressionDownSamplesWidePages)
{
    // Colour pages are limited to 1500 columns and 1-bit pages to 3000. A page at or below its
    // limit keeps its width, and the pixel format stays the same in every case.
    const TDownSampleCase cases[] = {
        {4000, true, 1500, iv24RGB},
        {1500, true, 1500, iv24RGB},
        {2000, false, 2000, iv1g},
        {4000, false, 3000, iv1g},
    };
    for (const TDownSampleCase& c : cases) {
        TImvane page;
        if (c.colour)
            fillGreyLevels(page, c.width, 8, ManyLevels);
        else
            page.Bitmap().Allocate(c.width, 8, iv1g);
        TPageCorrections settings;
        settings.ScannerDialog = true;
        settings.SmartCompression = true;
        CorrectTwainPage(page, settings);
        EXPECT_EQ(page.Bitmap().Width(), c.expectedWidth) << c.width << " colour " << c.colour;
        EXPECT_EQ(page.Bitmap().PixelFormat(), c.expectedFormat) << c.width;
    }
}

// The WIA page as listed and as saved start alike; which of them each
// correction reaches shows in which of them changed.
struct TWiaCorrectionCase {
    const char* what;
    bool oneBit;
    TPageCorrections settings;
    bool changed;                 // both images, or the listed one only when the saved one is thresholded
    TIVPixelFormat savedFormat;
};

TPageCorrections wiaSettings(int colourMode, int density, bool negative = false, bool grey = false,
                             bool scannerDialog = false)
{
    // Fields not set here keep their defaults, so a case differs from the others only by its
    // arguments.
    TPageCorrections settings;
    settings.ColourMode = colourMode;
    settings.Density = density;
    settings.Negative = negative;
    settings.Grey = grey;
    settings.ScannerDialog = scannerDialog;
    return settings;
}

std::vector<uint8_t> bytesOf(const TIVBitmap& bitmap)
{
    // Copies the raw buffer without size or format, so equal bytes mean equal images only when
    // those two agree as well.
    return std::vector<uint8_t>(bitmap.Bits(), bitmap.Bits() + bitmap.ByteCount());
}

TEST(WiaPageCorrection, NegativeGreyAndGammaReachBothImagesTheThresholdOnlyTheSavedOne)
{
    // On this road a negative needs a 1-bit page and grey needs a 24-bit one; the opposite
    // pairings must change nothing. The last row is the only one where the two images part: the
    // saved one becomes 1-bit, the listed one stays as acquired.
    const TWiaCorrectionCase cases[] = {
        {"negative of a 1-bit page", true, wiaSettings(1, 5, true), true, iv1g},
        {"no negative for a 24-bit page", false, wiaSettings(1, 5, true), false, iv24RGB},
        {"grey of a 24-bit page", false, wiaSettings(1, 5, false, true), true, iv24RGB},
        {"no grey for a 1-bit page", true, wiaSettings(1, 5, false, true), false, iv1g},
        {"gamma of a lighter density", false, wiaSettings(2, 0), true, iv24RGB},
        {"no gamma for normal density", false, wiaSettings(2, 5), false, iv24RGB},
        {"the scanner's dialog skips nothing", false, wiaSettings(2, 0, false, false, true), true,
         iv24RGB},
        {"black and white thresholds the saved copy only", false, wiaSettings(0, 5), false, iv1g},
    };
    for (const TWiaCorrectionCase& c : cases) {
        SCOPED_TRACE(c.what);
        TImvane page;
        if (c.oneBit) {
            page.Bitmap().Allocate(8, 1, iv1g);
            // Mixed bits, 10100000, so a negative must turn them into 01011111 and cannot go
            // unnoticed.
            page.Bitmap().ScanLine(0)[0] = 0xA0;
        } else {
            fillGreyLevels(page, 9, 1, ManyLevels);
            // Grey conversion leaves pixels with equal channels as they are, so without this one
            // the grey case would show no change.
            page.Bitmap().ScanLine(0)[2] = 30; // one pixel with colour
        }
        // Kept as the reference: the corrections write into shown and saved, and the checks
        // compare against this copy.
        const TIVBitmap acquired = page.Bitmap();
        TIVBitmap shown = acquired, saved = acquired;
        CorrectWiaPage(shown, saved, c.settings);

        EXPECT_EQ(shown.PixelFormat(), acquired.PixelFormat());
        EXPECT_EQ(bytesOf(shown) != bytesOf(acquired), c.changed);
        ASSERT_EQ(saved.PixelFormat(), c.savedFormat);
        // A thresholded copy has another format, so its bytes cannot be compared with those of the
        // listed image.
        if (c.savedFormat == acquired.PixelFormat()) {
            EXPECT_EQ(bytesOf(saved), bytesOf(shown)) << "both images get the same";
        }
    }
}

} // namespace
