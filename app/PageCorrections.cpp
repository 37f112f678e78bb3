/*
 * Maps the scan settings to numbers and applies them to freshly scanned pages. The lookup
 * functions turn list positions into resolution, paper size, gamma, threshold and crop edges, each
 * with an answer for positions outside its table. CorrectTwainPage changes one page in place, in
 * the order tone, negative, grey, crop, resample. CorrectWiaPage keeps a shown and a saved bitmap
 * in step, except for the black and white threshold.
 */
#include "app/PageCorrections.h"

#include "app/Globals.h"
#include "app/Unitscan.h"
#include "platform/imvane/Imvane.h"
#include "platform/win/Paths.h"
#include "platform/win/Rounding.h"

#include <iterator>

namespace {

constexpr int ResolutionTable[] = {100, 150, 200, 300, 400, 600};
// The position just past the six fixed resolutions.
constexpr int AutoResolution = 6;

// Single constants, as the scanner receives them.
constexpr TPaperLayout PaperLayouts[] = {
    {8.3f, 11.69f}, {5.8f, 8.29f}, {11.69f, 16.5f}, {8.5f, 11.0f}, {8.5f, 14.0f}, {11.0f, 17.0f},
};

// Indexed by density 0 to 10; the middle position, 5, holds 1.0 and means no change.
constexpr double GammaTable[] = {1.9, 1.7, 1.3, 1.2, 1.1, 1.0, 0.9, 0.8, 0.7, 0.5, 0.3};

// Positions in PaperLayouts, so reordering that table means changing these too.
enum : int { PaperA4 = 0, PaperLetter = 3, PaperLegal = 4 };

// Pages with fewer than 8 colours count as black and white.
int colourCount(TImvane& page)
{
    // The result is either 1 or at least 8, which the tests on colours in CorrectTwainPage rely
    // on.
    const int count = page.Proc().CountColors();
    return count < 8 ? 1 : count;
}

void applyToneCorrection(TImvane& page, const TPageCorrections& settings)
{
    if (settings.ColourMode == 0) {
        page.Proc().ConvertToBWThreshold(DensityThreshold(settings.Density));
        return;
    }
    const std::optional<double> gamma = DensityGamma(settings.Density);
    if (gamma && *gamma != 1.0)
        page.Proc().GammaCorrect(*gamma, ivChRGB);
    page.Proc().Intensity(200, 255, 30, 0, true, true, true);
}

} // namespace

int ScanResolution(int resolutionIndex, int colourIndex)
{
    if (resolutionIndex >= 0 && resolutionIndex < int(std::size(ResolutionTable)))
        return ResolutionTable[resolutionIndex];
    // Automatic takes 300 for colour index 0 and 200 for higher ones.
    if (resolutionIndex == AutoResolution)
        return colourIndex > 0 ? 200 : 300;
    return 200;
}

TPaperLayout PaperLayout(int paperIndex)
{
    if (paperIndex >= 0 && paperIndex < int(std::size(PaperLayouts)))
        return PaperLayouts[paperIndex];
    return {};
}

std::optional<double> DensityGamma(int density)
{
    if (density < 0 || density >= int(std::size(GammaTable)))
        return std::nullopt;
    return GammaTable[density];
}

int DensityThreshold(int density)
{
    // Density 0 gives 30, 5 gives 130 and 10 gives 230; unlike the gamma, the range is not checked
    // here.
    return density * 20 + 30;
}

std::optional<TCropEdges> PaperCropEdges(int width, int height, int paperIndex)
{
    using L = long double;
    const L w = width, h = height;
    // The proportions tell which sheet was scanned, and the chosen paper is then cut from its top
    // left corner. The division needs a width above zero, which CorrectTwainPage ensures by its
    // test for more than 100.
    const L ratio = h / w;
    // Legal proportions, 14 / 8.5 = 1.65. A page of 1700 x 2800 gives 1700 x 2199 for Letter and
    // 1660 x 2338 for A4.
    if (ratio > 1.6L) {
        if (paperIndex == PaperLetter)
            return TCropEdges{width, (height / 14) * 11 - 1};
        if (paperIndex == PaperA4)
            return TCropEdges{int(Round(w / 8.5L * 8.3L)), int(Round(h / 14 * 11.69L))};
    }
    // Letter proportions, 1.29: 1700 x 2200 becomes 1660 x 2200 for A4. The pixels per inch are
    // rounded to a whole number before the width is worked out.
    if (ratio > 1.27L && ratio < 1.38L && paperIndex == PaperA4)
        return TCropEdges{int(Round(L(Round(w / 8.5L)) * 8.3L)), height};
    // Proportions of 11 x 17, 1.55: 2200 x 3400 has 200 pixels per inch, so Legal gives 1700 x
    // 2800.
    if (ratio > 1.5L && ratio < 1.6L) {
        const L elevenths = L(Round(w / 11));
        if (paperIndex == PaperA4)
            return TCropEdges{int(Round(elevenths * 8.3L)), int(Round(h / 17 * 11.69L))};
        if (paperIndex == PaperLetter)
            return TCropEdges{int(Round(elevenths * 8.5L)), int(Round(h / 17 * 11))};
        if (paperIndex == PaperLegal)
            return TCropEdges{int(Round(elevenths * 8.5L)), int(Round(h / 17 * 14))};
    }
    // A4 proportions, 1.41: 1660 x 2338 is shortened to 2200 rows for Letter, and the width stays.
    if (ratio > 1.39L && ratio < 1.45L && paperIndex == PaperLetter)
        return TCropEdges{width, int(Round(h / 11.69L * 11))};
    return std::nullopt;
}

void CorrectTwainPage(TImvane& page, const TPageCorrections& settings)
{
    // Counted before the tone correction, so the later steps judge the page as it arrived, even
    // after thresholding.
    const int colours = colourCount(page);
    if (!settings.ScannerDialog)
        applyToneCorrection(page, settings);
    if (settings.Negative && colours == 1)
        page.Proc().Negative();
    if (settings.Grey && page.Bitmap().PixelFormat() != iv1g)
        page.Proc().ConvertToGray();
    // Taken before the crop, so the resampling limits below compare the uncropped width.
    const int width = page.Bitmap().Width();
    const int height = page.Bitmap().Height();
    if (settings.FitToPaper && width > 100) {
        // A page that cannot be cropped goes on as it is.
        try {
            if (const auto edges = PaperCropEdges(width, height, settings.PaperSize))
                page.Proc().Crop(0, 0, edges->Right, edges->Bottom);
        } catch (...) {
        }
    }
    if (settings.SmartCompression) {
        // A colour page 2480 wide shrinks to 1500, while a black and white one of that width stays
        // as it is.
        if (width > 1500 && colours > 7)
            page.Proc().Resample(1500, -1, rfLinear);
        else if (width > 3500 && colours == 1)
            page.Proc().Resample(3000, -1, rfNone);
    }
}

void CorrectWiaPage(TIVBitmap& shown, TIVBitmap& saved, const TPageCorrections& settings)
{
    TImvaneProc shownProc(&shown), savedProc(&saved);
    // Read once, before either bitmap changes, and applied to both.
    const bool oneBit = shown.PixelFormat() == iv1g;
    if (settings.Negative && oneBit) {
        shownProc.Negative();
        savedProc.Negative();
    }
    if (settings.Grey && !oneBit) {
        shownProc.ConvertToGray();
        savedProc.ConvertToGray();
    }
    if (settings.ColourMode == 0) {
        // Only the saved bitmap is thresholded; the shown one keeps its tones.
        savedProc.ConvertToBWThreshold(DensityThreshold(settings.Density));
    } else if (const auto gamma = DensityGamma(settings.Density); gamma && *gamma != 1.0) {
        shownProc.GammaCorrect(*gamma, ivChRGB);
        savedProc.GammaCorrect(*gamma, ivChRGB);
    }
}

std::string NextPageFile()
{
    // Counted up first, so a counter of 0 yields "scan1", and each call uses up a number.
    ++PageCounter;
    return JoinPath(WorkFolder, "scan" + std::to_string(PageCounter));
}
