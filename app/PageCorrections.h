#pragma once
// The tables that turn the user's choices into scan values and page
// corrections, and the corrections a TWAIN or a WIA page gets before it
// becomes a page file.
#include <optional>
#include <string>

class TImvane;
class TIVBitmap;

// Resolution list index (ComboBox1) to dots per inch; 'Auto' (6) gives 300
// for black and white (colour index 0 or none) and 200 otherwise.
int ScanResolution(int resolutionIndex, int colourIndex);

// Page-size list index to the layout sent to the scanner, in inches; none
// (all 0) for "Variable" or no choice.
struct TPaperLayout {
    float Right = 0;
    float Bottom = 0;
};
TPaperLayout PaperLayout(int paperIndex);

// Density index 0..10 to gamma (1.0 for 'Normal'); none outside the list.
std::optional<double> DensityGamma(int density);
// Black-and-white threshold: density * 20 + 30.
int DensityThreshold(int density);

// Right and bottom edges (inclusive) that crop a W x H page to the paper's
// proportions, or none when the page keeps its size.
struct TCropEdges {
    int Right = 0;
    int Bottom = 0;
};
std::optional<TCropEdges> PaperCropEdges(int width, int height, int paperIndex);

// The settings a page is corrected with, read when it arrives.
struct TPageCorrections {
    bool ScannerDialog = false;   // main window "Use Scanner's Dialog"
    int ColourMode = 0;           // main window colour list
    int Density = 5;              // main window density list
    bool Negative = false;        // "Correct negative image for B+W"
    bool Grey = false;            // "Convert Color to Greyscale"
    bool FitToPaper = true;       // "Auto Adjust image to PDF Size"
    bool SmartCompression = false;
    int PaperSize = 3;
};

// Threshold or gamma and tone lift, negative, grey, crop and down-sampling
// on the holder's image.
void CorrectTwainPage(TImvane& page, const TPageCorrections& settings);

// A WIA page as listed (shown) and as saved: negative for a 1-bit page and
// grey for any other go to both, as does the density's gamma; black and white
// is thresholded on the saved copy only, so the thumbnail stays grey. The
// scanner's dialog skips nothing here, and nothing is cropped or resampled.
void CorrectWiaPage(TIVBitmap& shown, TIVBitmap& saved, const TPageCorrections& settings);

// Counts the page and names its file: the work folder's "scan" + counter.
std::string NextPageFile();
