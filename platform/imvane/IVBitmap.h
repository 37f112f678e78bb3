#pragma once
// The image pack's bitmap: rows top-down, each padded to a multiple of four
// bytes with zeroed padding, resolution in dots per inch.
#include <cstdint>
#include <vector>

#include "platform/win/Exception.h"

// Raised for images the pack cannot hold or decode (bad sizes, damaged files).
class EIVImageError : public Exception {
public:
    using Exception::Exception;
};

enum TIVPixelFormat {
    ivNone,  // empty bitmap
    iv1g,    // 1 bit per pixel, leftmost pixel in the most significant bit, 1 = white, 0 = black
    iv8g,    // 8-bit grey, 0 = black
    iv24RGB, // 3 bytes per pixel in the order blue, green, red
};

class TIVBitmap {
public:
    TIVBitmap() = default;
    TIVBitmap(int width, int height, TIVPixelFormat format);

    // Allocates zeroed pixels (black); a zero width or height or ivNone gives the
    // empty state. Raises EIVImageError for negative or oversized dimensions.
    void Allocate(int width, int height, TIVPixelFormat format);
    void Clear();
    bool IsEmpty() const { return width_ == 0 || height_ == 0; }

    int Width() const { return width_; }
    int Height() const { return height_; }
    TIVPixelFormat PixelFormat() const { return format_; }
    int BitsPerPixel() const { return BitsPerPixelOf(format_); }
    int64_t RowLen() const { return rowLen_; }

    uint8_t* ScanLine(int row) { return pixels_.data() + row * rowLen_; }
    const uint8_t* ScanLine(int row) const { return pixels_.data() + row * rowLen_; }
    uint8_t* Bits() { return pixels_.data(); }
    const uint8_t* Bits() const { return pixels_.data(); }
    int64_t ByteCount() const { return int64_t(pixels_.size()); }

    int HorzDPI() const { return horzDpi_; }
    int VertDPI() const { return vertDpi_; }
    void SetResolution(int horzDpi, int vertDpi);

    void FillWhite();
    // iv1g and iv8g become grey iv24RGB; iv24RGB and the empty state stay.
    void ConvertTo24RGB();
    // The same conversion into a new bitmap, this one left as it is.
    TIVBitmap Converted24RGB() const;

    // Far beyond any scanned page; every size product of such images fits 64 bits.
    static constexpr int MaxDimension = 1 << 20;

    // Raises what Allocate raises for the size, without touching any bitmap.
    static void CheckSize(int width, int height, TIVPixelFormat format);
    static int BitsPerPixelOf(TIVPixelFormat format);
    static int64_t RowLenOf(int width, TIVPixelFormat format);

private:
    int width_ = 0;
    int height_ = 0;
    TIVPixelFormat format_ = ivNone;
    int64_t rowLen_ = 0;
    int horzDpi_ = 0;
    int vertDpi_ = 0;
    std::vector<uint8_t> pixels_;
};

// Colour conversion for four-component output: K = 1 - max(R, G, B) and
// C = (1 - R - K) / (1 - K) (M, Y likewise), stored inverted (255 - value)
// as JPEG data with an Adobe marker carries CMYK, so R = C' * K' / 255.
void IVConvertBGRToCMYK(const uint8_t* bgr, uint8_t* cmyk, int pixelCount);
