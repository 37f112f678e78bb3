#pragma once
// The processing object of a holder: operations on its attached bitmap.
// Without a bitmap every operation does nothing (CountColors gives 0).
#include <cstdint>

#include "platform/imvane/IVBitmap.h"

// Channel set of GammaCorrect and Intensity.
enum : int {
    ivChRed = 1,
    ivChGreen = 2,
    ivChBlue = 4,
    ivChRGB = 7,
};

enum TIVResampleFilter {
    rfNone,   // nearest pixel; keeps iv1g
    rfLinear, // triangle filter widened by the reduction factor; gives iv24RGB
};

class TImvaneProc {
public:
    explicit TImvaneProc(TIVBitmap* bitmap = nullptr) : bitmap_(bitmap) {}

    TIVBitmap* AttachedBitmap() const { return bitmap_; }
    void AttachBitmap(TIVBitmap* bitmap) { bitmap_ = bitmap; }

    // 2 for iv1g, the distinct colours of iv24RGB, 0 for anything else.
    int CountColors() const;
    // Grey level (0.299 R + 0.587 G + 0.114 B) above threshold is white; gives iv1g.
    void ConvertToBWThreshold(int threshold);
    // v' = 255 * (v / 255)^(1 / gamma) on the selected channels; gamma > 1 lightens.
    void GammaCorrect(double gamma, int channels);
    // Lifts levels between lower and upper by amount * sin(pi * (v - lower) /
    // (upper - lower)), clamped to 255. mode 0 maps each channel by its own
    // value; any other mode lifts the selected channels by the pixel's grey level.
    void Intensity(int lower, int upper, int amount, int mode, bool red, bool green, bool blue);
    void Negative();
    // Stays 24-bit with R = G = B = the grey level; other formats stay.
    void ConvertToGray();
    // Counter-clockwise by 90, 180 or 270 degrees (any multiple of 90); other
    // angles raise EIVImageError. Pixels are moved, never blended.
    void Rotate(double angle);
    // Right and bottom inclusive; what lies outside the old image is white.
    void Crop(int left, int top, int right, int bottom);
    // newHeight -1 keeps the aspect ratio.
    void Resample(int newWidth, int newHeight, TIVResampleFilter filter);
    void ConvertTo24RGB();

private:
    TIVBitmap* bitmap_;
};
