/*
 * Holds the pixels of one page as padded rows in a single buffer and converts them to other colour
 * layouts. Size limits are checked before the page changes. Clear and Allocate do not touch the
 * resolution, so whoever reuses a bitmap must set it again.
 */
#include "platform/imvane/IVBitmap.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr int64_t kMaxBytes = int64_t(1) << 32;

} // namespace

TIVBitmap::TIVBitmap(int width, int height, TIVPixelFormat format)
{
    Allocate(width, height, format);
}

int TIVBitmap::BitsPerPixelOf(TIVPixelFormat format)
{
    switch (format) {
    case iv1g: return 1;
    case iv8g: return 8;
    case iv24RGB: return 24;
    case ivNone: break;
    }
    return 0;
}

int64_t TIVBitmap::RowLenOf(int width, TIVPixelFormat format)
{
    // Rounds up to a multiple of 4 bytes: 10 pixels of 24 bits are 240 bits, which gives 32 bytes.
    return (int64_t(width) * BitsPerPixelOf(format) + 31) / 32 * 4;
}

void TIVBitmap::CheckSize(int width, int height, TIVPixelFormat format)
{
    if (width < 0 || height < 0 || width > MaxDimension || height > MaxDimension)
        throw EIVImageError("Invalid image size " + std::to_string(width) + " x " + std::to_string(height));
    // The dimension check above must come first, as it keeps this product in range.
    if (RowLenOf(width, format) * height > kMaxBytes)
        throw EIVImageError("Image too large: " + std::to_string(width) + " x " + std::to_string(height));
}

void TIVBitmap::Allocate(int width, int height, TIVPixelFormat format)
{
    CheckSize(width, height, format);
    const int64_t rowLen = RowLenOf(width, format);
    // An empty size or ivNone is not an error; it just drops the page.
    if (width == 0 || height == 0 || format == ivNone) {
        Clear();
        return;
    }
    width_ = width;
    height_ = height;
    format_ = format;
    rowLen_ = rowLen;
    pixels_.assign(size_t(rowLen * height), 0);
}

void TIVBitmap::Clear()
{
    width_ = height_ = 0;
    format_ = ivNone;
    rowLen_ = 0;
    pixels_.clear();
    // Emptying a vector keeps its capacity; this asks for the memory to be given back.
    pixels_.shrink_to_fit();
}

void TIVBitmap::SetResolution(int horzDpi, int vertDpi)
{
    horzDpi_ = horzDpi;
    vertDpi_ = vertDpi;
}

void TIVBitmap::FillWhite()
{
    if (IsEmpty())
        return;
    const int64_t used = (int64_t(width_) * BitsPerPixel() + 7) / 8;
    for (int y = 0; y < height_; ++y) {
        uint8_t* row = ScanLine(y);
        std::memset(row, 0xFF, size_t(used));
        // Only real pixels turn white and the padding bits stay 0: at width 10 the second byte
        // becomes 0xC0.
        if (format_ == iv1g && width_ % 8 != 0)
            row[used - 1] = uint8_t(0xFF << (8 - width_ % 8));
    }
}

void TIVBitmap::ConvertTo24RGB()
{
    if (!IsEmpty() && format_ != iv24RGB)
        *this = Converted24RGB();
}

TIVBitmap TIVBitmap::Converted24RGB() const
{
    if (IsEmpty() || format_ == iv24RGB)
        return *this;
    TIVBitmap converted(width_, height_, iv24RGB);
    // A new bitmap does not take over the resolution, so it is copied explicitly.
    converted.SetResolution(horzDpi_, vertDpi_);
    for (int y = 0; y < height_; ++y) {
        const uint8_t* source = ScanLine(y);
        uint8_t* target = converted.ScanLine(y);
        for (int x = 0; x < width_; ++x) {
            // The leftmost pixel is the highest bit: x = 9 is read from byte 1, shifted by 6.
            const uint8_t grey = format_ == iv1g ? ((source[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0) : source[x];
            std::memset(target + 3 * x, grey, 3);
        }
    }
    return converted;
}

void IVConvertBGRToCMYK(const uint8_t* bgr, uint8_t* cmyk, int pixelCount)
{
    for (int i = 0; i < pixelCount; ++i, bgr += 3, cmyk += 4) {
        const int high = std::max({bgr[0], bgr[1], bgr[2]});
        for (int c = 0; c < 3; ++c) {
            const int level = bgr[2 - c];
            // Values are inverted, 255 meaning no ink. Dividing by the brightest channel takes out
            // the black share: blue 0, green 128, red 255 gives 255, 128, 0 and a fourth value of
            // 255. Pure black would divide by zero, so it becomes 255, 255, 255, 0.
            cmyk[c] = uint8_t(high == 0 ? 255 : 255 - ((high - level) * 255 + high / 2) / high);
        }
        cmyk[3] = uint8_t(high);
    }
}
