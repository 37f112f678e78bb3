/*
 * Edits the attached bitmap: tone curves, grey and black-and-white conversion, negation, turning,
 * cropping and resizing. Tone changes rewrite the pixels in place. Operations that change size,
 * orientation or bit depth to 1 bit build a second bitmap, give it the resolution and move it over
 * the attached one last, so an exception on the way leaves the original whole. The helpers in the
 * unnamed namespace expect a non-empty bitmap of the right format, which the public methods check
 * or arrange before calling them.
 */
#include "platform/imvane/ImvaneProc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "platform/win/Rounding.h"

namespace {

using Lut = std::array<uint8_t, 256>;

// ITU-R BT.601 weights in 16-bit fixed point.
inline int GreyOf(const uint8_t* bgr)
{
    // The weights add up to 65536, so equal channels give back their own value and the result
    // stays within 0..255, fit to index a 256-entry table. Adding 32768 rounds to nearest.
    return (7471 * bgr[0] + 38470 * bgr[1] + 19595 * bgr[2] + 32768) >> 16;
}

inline bool Bit(const uint8_t* row, int x)
{
    // Pixel 10 is in byte 1, shifted down by 5, as bit 7 is the leftmost pixel.
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

inline void SetBit(uint8_t* row, int x, bool white)
{
    const uint8_t mask = uint8_t(0x80 >> (x & 7));
    row[x >> 3] = white ? uint8_t(row[x >> 3] | mask) : uint8_t(row[x >> 3] & ~mask);
}

int64_t UsedBytes(const TIVBitmap& bitmap)
{
    // Bytes that hold pixels, without the row padding: a 1-bit row 10 pixels wide uses 2 bytes of
    // its 4.
    return (int64_t(bitmap.Width()) * bitmap.BitsPerPixel() + 7) / 8;
}

void ClearRowPadding(TIVBitmap& bitmap, int y)
{
    uint8_t* row = bitmap.ScanLine(y);
    const int64_t used = UsedBytes(bitmap);
    // Restores the zeroed padding the bitmap promises. A 1-bit row also has spare bits in its last
    // used byte: for width 10 the mask is 0xC0, which keeps the two leftmost pixels.
    std::memset(row + used, 0, size_t(bitmap.RowLen() - used));
    if (bitmap.PixelFormat() == iv1g && bitmap.Width() % 8 != 0)
        row[used - 1] &= uint8_t(0xFF << (8 - bitmap.Width() % 8));
}

// Applies per-channel tables to iv24RGB (blue, green, red order) or one to iv8g.
void ApplyLuts(TIVBitmap& bitmap, const Lut& blue, const Lut& green, const Lut& red)
{
    for (int y = 0; y < bitmap.Height(); ++y) {
        uint8_t* p = bitmap.ScanLine(y);
        if (bitmap.PixelFormat() == iv8g) {
            // Grey images go through the green table alone, so callers' green setting decides
            // whether an 8-bit image changes.
            for (int x = 0; x < bitmap.Width(); ++x)
                p[x] = green[p[x]];
            continue;
        }
        for (int x = 0; x < bitmap.Width(); ++x, p += 3) {
            p[0] = blue[p[0]];
            p[1] = green[p[1]];
            p[2] = red[p[2]];
        }
    }
}

Lut Identity()
{
    Lut lut;
    for (int v = 0; v < 256; ++v)
        lut[size_t(v)] = uint8_t(v);
    return lut;
}

// Transposes an 8 x 8 bit matrix held one row per byte, row 0 in the top byte
// and column 0 in each byte's most significant bit.
inline uint64_t Transpose8(uint64_t x)
{
    // Three rounds of swaps across the diagonal: single bits within 2 x 2 squares, then 2 x 2
    // blocks within 4 x 4, then the 4 x 4 quarters. In each round t marks the bits that differ
    // between the two places, and XORing it into both exchanges them.
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
    return x ^ t ^ (t << 28);
}

// Quarter turns of a 1-bit image, eight rows by eight columns at a time.
// Destination byte column k gathers the eight source rows that land in it.
TIVBitmap QuarterTurn1Bit(const TIVBitmap& source, bool counterClockwise)
{
    const int width = source.Width();
    const int height = source.Height();
    TIVBitmap target(height, width, iv1g);
    const int sourceBytes = (width + 7) / 8;
    const int targetBytes = (height + 7) / 8;
    for (int bx = 0; bx < targetBytes; ++bx) {
        std::array<const uint8_t*, 8> rows{};
        for (int k = 0; k < 8; ++k) {
            const int x = 8 * bx + k;
            // Target column x comes from source row x when turning counter-clockwise, and from the
            // rows counted from the bottom when turning clockwise.
            const int y = counterClockwise ? x : height - 1 - x;
            // Target columns past the source height have no row; they read as zero bits and so
            // keep the target's padding zeroed.
            rows[size_t(k)] = x < height ? source.ScanLine(y) : nullptr;
        }
        for (int sx = 0; sx < sourceBytes; ++sx) {
            uint64_t block = 0;
            for (int k = 0; k < 8; ++k)
                block = block << 8 | (rows[size_t(k)] ? rows[size_t(k)][sx] : 0);
            // Before this, byte k from the top holds source row k; afterwards byte j holds source
            // column 8 * sx + j with the eight rows as its bits, which is one finished target
            // byte.
            block = Transpose8(block);
            for (int j = 0; j < 8; ++j) {
                const int x = 8 * sx + j;
                // The last source byte may contain padding columns, for which the target has no
                // row.
                if (x >= width)
                    break;
                const int row = counterClockwise ? width - 1 - x : x;
                target.ScanLine(row)[bx] = uint8_t(block >> (56 - 8 * j));
            }
        }
    }
    return target;
}

TIVBitmap HalfTurn1Bit(const TIVBitmap& source)
{
    static const Lut reversed = [] {
        Lut lut;
        for (int v = 0; v < 256; ++v) {
            int r = 0;
            for (int b = 0; b < 8; ++b)
                r |= ((v >> b) & 1) << (7 - b);
            lut[size_t(v)] = uint8_t(r);
        }
        return lut;
    }();
    const int width = source.Width();
    const int bytes = (width + 7) / 8;
    // With width 10 this is 6. Reversing the last byte first puts its 6 padding bits in front of
    // pixels 9 and 8, so each output byte is cut from two neighbouring reversed bytes, 6 bits
    // further on. Output byte 0 then holds pixels 9 to 2, and byte 1 holds pixels 1 and 0 followed
    // by zeros.
    const int shift = 8 * bytes - width; // padding bits that end up in front
    TIVBitmap target(width, source.Height(), iv1g);
    for (int y = 0; y < source.Height(); ++y) {
        const uint8_t* from = source.ScanLine(source.Height() - 1 - y);
        uint8_t* to = target.ScanLine(y);
        for (int i = 0; i < bytes; ++i) {
            const int high = reversed[from[bytes - 1 - i]];
            const int low = i + 1 < bytes ? reversed[from[bytes - 2 - i]] : 0;
            to[i] = uint8_t(((high << 8 | low) << shift) >> 8);
        }
    }
    return target;
}

// Turns of 8- and 24-bit images, pixel by pixel.
TIVBitmap TurnBytes(const TIVBitmap& source, int quarterTurns)
{
    const int width = source.Width();
    const int height = source.Height();
    const int size = source.BitsPerPixel() / 8;
    // Quarter turns exchange width and height, a half turn keeps them. Any value other than 1 or 2
    // is handled as a clockwise quarter turn.
    const bool swapped = quarterTurns != 2;
    TIVBitmap target(swapped ? height : width, swapped ? width : height, source.PixelFormat());
    for (int y = 0; y < height; ++y) {
        const uint8_t* from = source.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            int tx, ty;
            if (quarterTurns == 1) { // counter-clockwise
                // In a 4 x 3 image the top right pixel (3, 0) goes to (0, 0), the top left.
                tx = y;
                ty = width - 1 - x;
            } else if (quarterTurns == 2) {
                tx = width - 1 - x;
                ty = height - 1 - y;
            } else {
                tx = height - 1 - y;
                ty = x;
            }
            std::memcpy(target.ScanLine(ty) + int64_t(tx) * size, from + int64_t(x) * size, size_t(size));
        }
    }
    return target;
}

// Source positions and weights of one output pixel of a resampling pass.
struct Taps {
    // weights[k] belongs to source pixel first + k, and the weights of one output pixel add up to
    // about 1.
    int first = 0;
    std::vector<float> weights;
};

std::vector<Taps> TriangleTaps(int sourceSize, int targetSize)
{
    const double scale = double(sourceSize) / targetSize;
    // When enlarging, a reach of 1 gives plain interpolation between neighbours. When reducing,
    // the triangle widens with the scale so that no source pixel is skipped.
    const double support = std::max(1.0, scale);
    std::vector<Taps> all(static_cast<size_t>(targetSize));
    for (int i = 0; i < targetSize; ++i) {
        // Pixel centres are matched, hence the halves. Going from 4 pixels to 2, output 0 has its
        // centre at 0.5 and a reach of 2; sources 0, 1 and 2 weigh 0.75, 0.75 and 0.25, which
        // become about 0.43, 0.43 and 0.14 after the division by 1.75.
        const double center = (i + 0.5) * scale - 0.5;
        const int first = std::max(0, int(std::floor(center - support)) + 1);
        const int last = std::min(sourceSize - 1, int(std::ceil(center + support)) - 1);
        Taps& taps = all[size_t(i)];
        taps.first = first;
        double total = 0;
        for (int s = first; s <= last; ++s) {
            const double w = std::max(0.0, 1.0 - std::abs(s - center) / support);
            taps.weights.push_back(float(w));
            total += w;
        }
        // Should rounding leave no usable weight, the nearest source pixel is taken whole, which
        // also avoids dividing by zero.
        if (taps.weights.empty() || total <= 0) {
            taps.first = std::clamp(int(Round(center)), 0, sourceSize - 1);
            taps.weights.assign(1, 1.0f);
            total = 1;
        }
        // Near the borders part of the triangle falls outside the image; without this division the
        // edges would come out darker.
        for (float& w : taps.weights)
            w = float(w / total);
    }
    return all;
}

TIVBitmap ResampleLinear(const TIVBitmap& source, int width, int height)
{
    // Works in two passes, first across each source row and then down the columns, so the cost per
    // pixel grows with the sum of the two reaches and not their product. The source must be
    // iv24RGB, as three bytes per pixel are read.
    const std::vector<Taps> columns = TriangleTaps(source.Width(), width);
    const std::vector<Taps> rows = TriangleTaps(source.Height(), height);
    // Holds the new width but still the source height. Floats keep the fractions, so rounding
    // happens once, at the end.
    std::vector<float> pass(size_t(width) * 3 * size_t(source.Height()));
    for (int y = 0; y < source.Height(); ++y) {
        const uint8_t* from = source.ScanLine(y);
        float* to = pass.data() + size_t(y) * size_t(width) * 3;
        for (int x = 0; x < width; ++x) {
            const Taps& taps = columns[size_t(x)];
            float b = 0, g = 0, r = 0;
            const uint8_t* p = from + int64_t(taps.first) * 3;
            for (float w : taps.weights) {
                b += w * p[0];
                g += w * p[1];
                r += w * p[2];
                p += 3;
            }
            to[3 * x] = b;
            to[3 * x + 1] = g;
            to[3 * x + 2] = r;
        }
    }
    TIVBitmap target(width, height, iv24RGB);
    std::vector<float> sum(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        const Taps& taps = rows[size_t(y)];
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (size_t k = 0; k < taps.weights.size(); ++k) {
            const float w = taps.weights[k];
            const float* from = pass.data() + size_t(taps.first + int(k)) * size_t(width) * 3;
            for (size_t i = 0; i < sum.size(); ++i)
                sum[i] += w * from[i];
        }
        uint8_t* to = target.ScanLine(y);
        // Adding a half rounds to nearest; the clamp catches float sums slightly outside the byte
        // range.
        for (size_t i = 0; i < sum.size(); ++i)
            to[i] = uint8_t(std::clamp(int(sum[i] + 0.5f), 0, 255));
    }
    return target;
}

TIVBitmap ResampleNearest(const TIVBitmap& source, int width, int height)
{
    TIVBitmap target(width, height, source.PixelFormat());
    std::vector<int> columns(static_cast<size_t>(width));
    // Takes the source pixel under each output pixel's centre: from 10 columns to 4 these are 1,
    // 3, 6 and 8. The products are formed in 64 bits so that they cannot overflow an int.
    for (int x = 0; x < width; ++x)
        columns[size_t(x)] = int(std::min<int64_t>(source.Width() - 1, (int64_t(x) * 2 + 1) * source.Width() / (2 * int64_t(width))));
    const int size = source.BitsPerPixel() / 8;
    for (int y = 0; y < height; ++y) {
        const int sy = int(std::min<int64_t>(source.Height() - 1, (int64_t(y) * 2 + 1) * source.Height() / (2 * int64_t(height))));
        const uint8_t* from = source.ScanLine(sy);
        uint8_t* to = target.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            if (source.PixelFormat() == iv1g) {
                // The target starts out zeroed, so only white pixels need writing.
                if (Bit(from, columns[size_t(x)]))
                    to[x >> 3] |= uint8_t(0x80 >> (x & 7));
            } else {
                std::memcpy(to + int64_t(x) * size, from + int64_t(columns[size_t(x)]) * size, size_t(size));
            }
        }
    }
    return target;
}

} // namespace

int TImvaneProc::CountColors() const
{
    if (!bitmap_ || bitmap_->IsEmpty())
        return 0;
    // The format decides here, not the content: an all-white 1-bit image also gives 2. An 8-bit
    // image gives 0, the same as no image.
    if (bitmap_->PixelFormat() == iv1g)
        return 2;
    if (bitmap_->PixelFormat() != iv24RGB)
        return 0;
    // One bit for each of the 2^24 possible colours, 2 MiB in all. The upper 18 bits of a colour
    // pick the word and the lower 6 the bit in it.
    std::vector<uint64_t> seen(size_t(1) << 18, 0);
    int count = 0;
    for (int y = 0; y < bitmap_->Height(); ++y) {
        const uint8_t* p = bitmap_->ScanLine(y);
        for (int x = 0; x < bitmap_->Width(); ++x, p += 3) {
            const uint32_t colour = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
            uint64_t& word = seen[colour >> 6];
            const uint64_t bit = uint64_t(1) << (colour & 63);
            // Has to come before the bit is set, so that a colour counts at its first appearance
            // only.
            count += (word & bit) == 0;
            word |= bit;
        }
    }
    return count;
}

void TImvaneProc::ConvertToBWThreshold(int threshold)
{
    if (!bitmap_ || bitmap_->IsEmpty() || bitmap_->PixelFormat() == iv1g)
        return;
    TIVBitmap target(bitmap_->Width(), bitmap_->Height(), iv1g);
    // The target replaces the whole bitmap, resolution included, so the old values are carried
    // over first.
    target.SetResolution(bitmap_->HorzDPI(), bitmap_->VertDPI());
    const bool grey = bitmap_->PixelFormat() == iv8g;
    for (int y = 0; y < bitmap_->Height(); ++y) {
        const uint8_t* from = bitmap_->ScanLine(y);
        uint8_t* to = target.ScanLine(y);
        uint8_t bits = 0;
        int x = 0;
        for (; x < bitmap_->Width(); ++x) {
            const int level = grey ? from[x] : GreyOf(from + 3 * x);
            // A level equal to the threshold turns black: with 128, level 128 is black and 129
            // white. Bits of the previous byte need no reset, as eight shifts push them out.
            bits = uint8_t(bits << 1 | (level > threshold));
            if ((x & 7) == 7)
                to[x >> 3] = bits;
        }
        // Moves the pixels of an incomplete last byte to its top end; for width 10 the last two
        // bits shift up by 6 and zeros fill the rest.
        if (x & 7)
            to[x >> 3] = uint8_t(bits << (8 - (x & 7)));
    }
    *bitmap_ = std::move(target);
}

void TImvaneProc::GammaCorrect(double gamma, int channels)
{
    // Written as !(gamma > 0) so that a NaN is turned away together with zero and negative values.
    if (!bitmap_ || bitmap_->IsEmpty() || bitmap_->PixelFormat() == iv1g || !(gamma > 0))
        return;
    Lut curve;
    // Black and white stay fixed while a gamma above 1 brightens the middle: with gamma 2, level
    // 64 becomes 128.
    for (int v = 0; v < 256; ++v)
        curve[size_t(v)] = uint8_t(Round(255.0 * std::pow(v / 255.0, 1.0 / gamma)));
    const Lut same = Identity();
    ApplyLuts(*bitmap_, channels & ivChBlue ? curve : same, channels & ivChGreen ? curve : same,
              channels & ivChRed ? curve : same);
}

void TImvaneProc::Intensity(int lower, int upper, int amount, int mode, bool red, bool green, bool blue)
{
    if (!bitmap_ || bitmap_->IsEmpty() || bitmap_->PixelFormat() == iv1g || upper <= lower)
        return;
    std::array<int, 256> lift{};
    // The lift follows half a sine wave, nothing at either bound and the full amount midway. For
    // bounds 0 and 200 and amount 40, level 50 gains 28 and level 100 gains 40. The loop stays
    // within the table, but the curve keeps the bounds as given, even beyond 0..255.
    for (int v = std::max(0, lower); v <= std::min(255, upper); ++v)
        lift[size_t(v)] = int(Round(amount * std::sin(std::numbers::pi * (v - lower) / (upper - lower))));
    const auto lifted = [&](int v, int by) { return uint8_t(std::clamp(v + by, 0, 255)); };
    // In mode 0 each channel is lifted by its own value, so one table will do. Other modes lift
    // the chosen channels of a pixel by the same step, taken from its grey level.
    if (mode == 0 || bitmap_->PixelFormat() == iv8g) {
        Lut curve;
        for (int v = 0; v < 256; ++v)
            curve[size_t(v)] = lifted(v, lift[size_t(v)]);
        const Lut same = Identity();
        ApplyLuts(*bitmap_, blue ? curve : same, green ? curve : same, red ? curve : same);
        return;
    }
    for (int y = 0; y < bitmap_->Height(); ++y) {
        uint8_t* p = bitmap_->ScanLine(y);
        for (int x = 0; x < bitmap_->Width(); ++x, p += 3) {
            // Read before any channel is changed, since the grey level depends on all three.
            const int by = lift[size_t(GreyOf(p))];
            if (blue)
                p[0] = lifted(p[0], by);
            if (green)
                p[1] = lifted(p[1], by);
            if (red)
                p[2] = lifted(p[2], by);
        }
    }
}

void TImvaneProc::Negative()
{
    if (!bitmap_ || bitmap_->IsEmpty())
        return;
    const int64_t used = UsedBytes(*bitmap_);
    for (int y = 0; y < bitmap_->Height(); ++y) {
        uint8_t* row = bitmap_->ScanLine(y);
        for (int64_t i = 0; i < used; ++i)
            row[i] = uint8_t(~row[i]);
        // Inverting whole bytes also sets the spare bits after the last pixel of a 1-bit row, so
        // they are cleared again.
        ClearRowPadding(*bitmap_, y);
    }
}

void TImvaneProc::ConvertToGray()
{
    if (!bitmap_ || bitmap_->IsEmpty() || bitmap_->PixelFormat() != iv24RGB)
        return;
    for (int y = 0; y < bitmap_->Height(); ++y) {
        uint8_t* p = bitmap_->ScanLine(y);
        // The image stays iv24RGB with three equal channels; the grey value is computed before
        // memset overwrites its source.
        for (int x = 0; x < bitmap_->Width(); ++x, p += 3)
            std::memset(p, GreyOf(p), 3);
    }
}

void TImvaneProc::Rotate(double angle)
{
    if (!bitmap_ || bitmap_->IsEmpty())
        return;
    // Reduces the angle to 0..4 quarter turns, counted counter-clockwise: 450 degrees gives 1, and
    // -90 gives -1 and then 3, a clockwise quarter.
    double turns = std::fmod(angle / 90.0, 4.0);
    if (turns < 0)
        turns += 4.0;
    // An angle just below a full circle rounds to 4, which the remainder turns into 0.
    const int quarterTurns = int(Round(turns)) % 4;
    // Tested before the return for zero turns, so that 10 degrees raises an error and is not
    // passed over as no rotation.
    if (std::abs(turns - std::round(turns)) > 1e-9)
        throw EIVImageError("Rotation by " + std::to_string(angle) + " degrees is not supported");
    if (quarterTurns == 0)
        return;
    TIVBitmap turned;
    if (bitmap_->PixelFormat() == iv1g)
        turned = quarterTurns == 2 ? HalfTurn1Bit(*bitmap_) : QuarterTurn1Bit(*bitmap_, quarterTurns == 1);
    else
        turned = TurnBytes(*bitmap_, quarterTurns);
    if (quarterTurns == 2)
        turned.SetResolution(bitmap_->HorzDPI(), bitmap_->VertDPI());
    else
        turned.SetResolution(bitmap_->VertDPI(), bitmap_->HorzDPI());
    *bitmap_ = std::move(turned);
}

void TImvaneProc::Crop(int left, int top, int right, int bottom)
{
    if (!bitmap_ || bitmap_->IsEmpty())
        return;
    // Right and bottom are inclusive, so 0 to 9 is 10 pixels wide. The subtraction is done in 64
    // bits because extreme coordinates would overflow an int.
    const int64_t width = int64_t(right) - left + 1;
    const int64_t height = int64_t(bottom) - top + 1;
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX)
        throw EIVImageError("Invalid crop rectangle " + std::to_string(left) + ", " + std::to_string(top) + ", " +
                            std::to_string(right) + ", " + std::to_string(bottom));
    TIVBitmap target(int(width), int(height), bitmap_->PixelFormat());
    target.SetResolution(bitmap_->HorzDPI(), bitmap_->VertDPI());
    // The rectangle may reach beyond the image, and whatever the image does not cover stays white.
    target.FillWhite();
    // The overlap of rectangle and image, in source coordinates. With left -5 and right 4 on a
    // wider image, source columns 0 to 4 land in target columns 5 to 9. Without an overlap the
    // loop does not run.
    const int fromX = std::max(0, left);
    const int toX = int(std::min<int64_t>(bitmap_->Width() - 1, right));
    const int fromY = std::max(0, top);
    const int toY = int(std::min<int64_t>(bitmap_->Height() - 1, bottom));
    const int size = bitmap_->BitsPerPixel() / 8;
    for (int y = fromY; y <= toY && fromX <= toX; ++y) {
        const uint8_t* from = bitmap_->ScanLine(y);
        uint8_t* to = target.ScanLine(y - top);
        if (bitmap_->PixelFormat() == iv1g) {
            // 1-bit pixels go one by one, since left need not be a multiple of 8.
            for (int x = fromX; x <= toX; ++x)
                SetBit(to, x - left, Bit(from, x));
        } else {
            std::memcpy(to + int64_t(fromX - left) * size, from + int64_t(fromX) * size, size_t(toX - fromX + 1) * size_t(size));
        }
    }
    *bitmap_ = std::move(target);
}

void TImvaneProc::Resample(int newWidth, int newHeight, TIVResampleFilter filter)
{
    if (!bitmap_ || bitmap_->IsEmpty())
        return;
    if (newWidth <= 0 || (newHeight <= 0 && newHeight != -1))
        throw EIVImageError("Invalid resample size " + std::to_string(newWidth) + " x " + std::to_string(newHeight));
    // A height of -1 follows from the aspect ratio: 1000 x 500 at width 200 becomes 200 x 100.
    // Very flat images still get one row.
    if (newHeight == -1)
        newHeight = int(std::max<int64_t>(1, Round((long double)bitmap_->Height() * newWidth / bitmap_->Width())));
    TIVBitmap target;
    if (filter == rfNone) {
        target = ResampleNearest(*bitmap_, newWidth, newHeight);
    } else {
        // Averaging needs full colour values, so a copy is converted; with any filter but rfNone
        // the result is therefore iv24RGB, whatever the format was before.
        TIVBitmap colour = *bitmap_;
        colour.ConvertTo24RGB();
        target = ResampleLinear(colour, newWidth, newHeight);
    }
    target.SetResolution(bitmap_->HorzDPI(), bitmap_->VertDPI());
    *bitmap_ = std::move(target);
}

void TImvaneProc::ConvertTo24RGB()
{
    if (bitmap_)
        bitmap_->ConvertTo24RGB();
}
