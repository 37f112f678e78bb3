/*
 * Turns the image data of a SANE device into one block of header, colour table and bottom-up rows,
 * by two routes that share the size and header helpers. SaneFramesToDib checks finished frames and
 * picks a converter for line art, grey or colour. SaneDibStream fills the same layout while data
 * still comes in; its calls go in order: Fits, the constructor, Bytes to size the block, Begin,
 * Room for each chunk, Finish.
 */
#include "platform/sanesource/SaneDib.h"

#include "platform/sane/SaneFrames.h"

#include "platform/twaindsm/TwainRecords.h"
#include "platform/win/Rounding.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kHeaderSize = sizeof(TW_DIBHEADER);

// Counts complete rows only: 250 bytes at 100 per line give 2 rows even when lines says 3. A
// negative lines sets no limit, and a line length of zero or less returns 0 before it can become
// the divisor.
size_t RowsOf(const SaneFrame& frame) {
    const SANE_Int bytesPerLine = frame.parameters.bytes_per_line;
    if (bytesPerLine <= 0) return 0;
    const size_t complete = frame.bytes.size() / static_cast<size_t>(bytesPerLine);
    const SANE_Int lines = frame.parameters.lines;
    return lines >= 0 ? std::min(complete, static_cast<size_t>(lines)) : complete;
}

// An 8-bit sample of a frame of depth 8 or 16 (16-bit samples come in the
// machine's byte order).
uint8_t Sample(const SaneFrame& frame, size_t row, size_t index) {
    const uint8_t* line = frame.bytes.data() + row * static_cast<size_t>(frame.parameters.bytes_per_line);
    if (frame.parameters.depth == 8) return line[index];
    uint16_t wide;
    // Copied out, since a 16-bit sample at a byte pointer need not be aligned; the shift then
    // keeps the high byte, so 0x12FF becomes 0x12.
    std::memcpy(&wide, line + index * 2, sizeof wide);
    return static_cast<uint8_t>(wide >> 8);
}

int32_t PelsPerMeter(double dpi) { return static_cast<int32_t>(Round(static_cast<long double>(dpi) * 10000 / 254)); }

// Rows are padded to whole 32-bit words: 10 pixels of 24 bits are 240 bits, 271 / 32 = 8 words, so
// 32 bytes.
size_t StrideOf(int32_t width, int bits) { return (static_cast<size_t>(width) * bits + 31) / 32 * 4; }

// Offset of the first stored row. Colour table entries take 4 bytes each: 8 bytes in all at 1 bit,
// 1024 at 8 bits, none at 24.
size_t PixelsAt(int bits) { return kHeaderSize + (bits <= 8 ? size_t{1} << bits : 0) * 4; }

// Header and colour table of a bitmap.
void WriteHeader(uint8_t* dib, int32_t width, int32_t height, int bits, double dpiX, double dpiY) {
    const uint32_t entries = bits <= 8 ? 1u << bits : 0;
    const size_t stride = StrideOf(width, bits);
    TW_DIBHEADER info{};
    info.biSize = kHeaderSize;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = static_cast<TW_UINT16>(bits);
    info.biSizeImage = static_cast<TW_UINT32>(stride * static_cast<size_t>(height));
    info.biXPelsPerMeter = PelsPerMeter(dpiX);
    info.biYPelsPerMeter = PelsPerMeter(dpiY);
    std::memcpy(dib, &info, sizeof info);
    for (uint32_t i = 0; i < entries; ++i) {
        // Spreads the entries from black to white: 0 and 255 at 1 bit, and level i for entry i at
        // 8 bits, which lets a grey sample serve as its own index.
        const auto level = static_cast<uint8_t>(i * 255 / (entries - 1));
        std::memset(dib + kHeaderSize + i * 4, level, 3);
        dib[kHeaderSize + i * 4 + 3] = 0;
    }
}

std::vector<uint8_t> EmptyDib(int32_t width, int32_t height, int bits, double dpiX, double dpiY, size_t& pixels,
                              size_t& stride) {
    stride = StrideOf(width, bits);
    pixels = PixelsAt(bits);
    std::vector<uint8_t> dib(pixels + stride * static_cast<size_t>(height), 0);
    WriteHeader(dib.data(), width, height, bits, dpiX, dpiY);
    return dib;
}

// Row y of the image (0 at the top) in a bottom-up bitmap.
uint8_t* DibRow(std::vector<uint8_t>& dib, size_t pixels, size_t stride, size_t height, size_t y) {
    // With a height of 3, image row 0 lands two strides in and row 2 at the start. Needs y <
    // height, or the subtraction wraps.
    return dib.data() + pixels + stride * (height - 1 - y);
}

// SANE's line art has 1 for black; the bitmap's palette is black, white.
std::vector<uint8_t> LineartDib(const SaneFrame& frame, double dpiX, double dpiY) {
    const int32_t width = frame.parameters.pixels_per_line;
    const size_t height = RowsOf(frame);
    size_t pixels = 0, stride = 0;
    std::vector<uint8_t> dib = EmptyDib(width, static_cast<int32_t>(height), 1, dpiX, dpiY, pixels, stride);
    const size_t used = (static_cast<size_t>(width) + 7) / 8;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* source = frame.bytes.data() + y * static_cast<size_t>(frame.parameters.bytes_per_line);
        uint8_t* row = DibRow(dib, pixels, stride, height, y);
        for (size_t i = 0; i < used; ++i) row[i] = static_cast<uint8_t>(~source[i]);
    }
    return dib;
}

std::vector<uint8_t> GrayDib(const SaneFrame& frame, double dpiX, double dpiY) {
    const int32_t width = frame.parameters.pixels_per_line;
    const size_t height = RowsOf(frame);
    size_t pixels = 0, stride = 0;
    std::vector<uint8_t> dib = EmptyDib(width, static_cast<int32_t>(height), 8, dpiX, dpiY, pixels, stride);
    for (size_t y = 0; y < height; ++y) {
        uint8_t* row = DibRow(dib, pixels, stride, height, y);
        for (int32_t x = 0; x < width; ++x) row[x] = Sample(frame, y, static_cast<size_t>(x));
    }
    return dib;
}

// Where each of red, green and blue comes from: a frame and the sample
// offset within a pixel.
struct Channel {
    const SaneFrame* frame;
    size_t offset;
    size_t step;
};

// The width is the first channel's, so the caller must have checked that all three agree; the
// smallest height is used, so no row lacks a colour.
std::vector<uint8_t> ColourDib(const Channel (&channels)[3], double dpiX, double dpiY) {
    const int32_t width = channels[0].frame->parameters.pixels_per_line;
    size_t height = RowsOf(*channels[0].frame);
    for (const Channel& channel : channels) height = std::min(height, RowsOf(*channel.frame));
    size_t pixels = 0, stride = 0;
    std::vector<uint8_t> dib = EmptyDib(width, static_cast<int32_t>(height), 24, dpiX, dpiY, pixels, stride);
    for (size_t y = 0; y < height; ++y) {
        uint8_t* row = DibRow(dib, pixels, stride, height, y);
        for (int32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const Channel& channel = channels[c];
                // Red (c = 0) goes to byte 2, blue to byte 0. In an interleaved frame, blue of
                // pixel 1 is sample 1 * 3 + 2 = 5 and lands in row[3].
                row[x * 3 + 2 - c] = Sample(*channel.frame, y, x * channel.step + channel.offset);
            }
    }
    return dib;
}

bool Usable(const SaneFrame& frame) { return RowsOf(frame) > 0 && SaneLineHoldsPixels(frame.parameters); }

}  // namespace

std::vector<uint8_t> SaneFramesToDib(const std::vector<SaneFrame>& frames, double dpiX, double dpiY) {
    if (frames.size() == 1) {
        const SaneFrame& frame = frames.front();
        const SANE_Frame format = frame.parameters.format;
        if (format == SANE_FRAME_GRAY && Usable(frame))
            return frame.parameters.depth == 1 ? LineartDib(frame, dpiX, dpiY) : GrayDib(frame, dpiX, dpiY);
        if (format == SANE_FRAME_RGB && Usable(frame) && frame.parameters.depth != 1) {
            const Channel channels[3] = {{&frame, 0, 3}, {&frame, 1, 3}, {&frame, 2, 3}};
            return ColourDib(channels, dpiX, dpiY);
        }
        return {};
    }
    if (frames.size() != 3) return {};
    const SaneFrame* planes[3] = {nullptr, nullptr, nullptr};
    for (const SaneFrame& frame : frames) {
        // SANE numbers red, green and blue consecutively, giving 0, 1 or 2 here; GRAY and RGB lie
        // below and turn negative. A colour met twice is refused, so three accepted frames fill
        // all three slots.
        const int c = frame.parameters.format - SANE_FRAME_RED;
        if (c < 0 || c > 2 || planes[c] || !Usable(frame) || frame.parameters.depth == 1 ||
            frame.parameters.pixels_per_line != frames.front().parameters.pixels_per_line)
            return {};
        planes[c] = &frame;
    }
    const Channel channels[3] = {{planes[0], 0, 1}, {planes[1], 0, 1}, {planes[2], 0, 1}};
    return ColourDib(channels, dpiX, dpiY);
}

// TakeRows neither narrows 16-bit samples nor merges frames, so both are refused here. The line
// count must be known, because the first row goes to the far end of the block.
bool SaneDibStream::Fits(const SANE_Parameters& p) {
    const bool grey = p.format == SANE_FRAME_GRAY && (p.depth == 8 || p.depth == 1);
    const bool colour = p.format == SANE_FRAME_RGB && p.depth == 8;
    return (grey || colour) && p.last_frame && p.lines > 0 && SaneLineHoldsPixels(p);
}

// bits_ must stay declared before pixels_ and stride_: members are initialised in declaration
// order, and both are computed from it.
SaneDibStream::SaneDibStream(const SANE_Parameters& parameters, double dpiX, double dpiY)
    : parameters_(parameters),
      dpiX_(dpiX),
      dpiY_(dpiY),
      bits_(parameters.format == SANE_FRAME_RGB ? 24 : parameters.depth == 1 ? 1 : 8),
      pixels_(PixelsAt(bits_)),
      stride_(StrideOf(parameters.pixels_per_line, bits_)) {}

size_t SaneDibStream::Bytes() const { return pixels_ + stride_ * static_cast<size_t>(parameters_.lines); }

// The block stays the caller's, needs Bytes() bytes and must not move until Finish has returned.
void SaneDibStream::Begin(uint8_t* dib) {
    dib_ = dib;
    WriteHeader(dib_, parameters_.pixels_per_line, parameters_.lines, bits_, dpiX_, dpiY_);
}

// length counts as filled at once, so the caller must write the whole chunk before the next Room
// or Finish reads it. The pointer holds only until then.
uint8_t* SaneDibStream::Room(size_t length) {
    // Leaves less than one line to carry over: with 100-byte lines, 250 filled bytes become two
    // placed rows and 50 bytes at the front, and the new chunk starts at offset 50.
    TakeRows();
    if (filled_ + length > room_) {
        // Grown by doubling, so a long line is not copied whole for every
        // chunk; never cleared: every byte handed out is written before it
        // is read.
        const size_t room = std::max(filled_ + length, room_ * 2);
        auto larger = std::make_unique_for_overwrite<uint8_t[]>(room);
        if (filled_) std::memcpy(larger.get(), chunk_.get(), filled_);
        chunk_ = std::move(larger);
        room_ = room;
    }
    uint8_t* room = chunk_.get() + filled_;
    filled_ += length;
    return room;
}

void SaneDibStream::TakeRows() {
    const size_t lineBytes = static_cast<size_t>(parameters_.bytes_per_line);
    const size_t height = static_cast<size_t>(parameters_.lines);
    const size_t width = static_cast<size_t>(parameters_.pixels_per_line);
    size_t at = 0;
    for (; filled_ - at >= lineBytes && rows_ < height; at += lineBytes, ++rows_) {
        const uint8_t* source = chunk_.get() + at;
        uint8_t* row = dib_ + pixels_ + stride_ * (height - 1 - rows_);
        if (bits_ == 24) {
            for (size_t x = 0; x < width; ++x, source += 3, row += 3) {
                row[0] = source[2];
                row[1] = source[1];
                row[2] = source[0];
            }
        } else if (bits_ == 8) {
            // Copies width bytes rather than lineBytes, since the device's line may be longer than
            // the stride.
            std::memcpy(row, source, width);
        } else {
            // SANE's line art has 1 for black; the bitmap's palette is black, white.
            for (size_t i = 0; i < (width + 7) / 8; ++i) row[i] = static_cast<uint8_t>(~source[i]);
        }
    }
    if (rows_ >= height) at = filled_;  // rows past the announced lines are dropped
    if (filled_ > at) std::memmove(chunk_.get(), chunk_.get() + at, filled_ - at);
    filled_ -= at;
}

size_t SaneDibStream::Finish() {
    TakeRows();
    const size_t height = static_cast<size_t>(parameters_.lines);
    // With no row at all the header still announces the full height, so the caller must check for
    // a return of 0.
    if (rows_ < height && rows_ > 0) {
        // The rows that came sit at the top of the bottom-up block: move them
        // to its start and say so in the header.
        std::memmove(dib_ + pixels_, dib_ + pixels_ + stride_ * (height - rows_), stride_ * rows_);
        WriteHeader(dib_, parameters_.pixels_per_line, static_cast<int32_t>(rows_), bits_, dpiX_, dpiY_);
    }
    return rows_;
}
