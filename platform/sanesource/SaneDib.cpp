#include "platform/sanesource/SaneDib.h"

#include "platform/twaindsm/TwainRecords.h"
#include "platform/win/Rounding.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kHeaderSize = sizeof(TW_DIBHEADER);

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
    std::memcpy(&wide, line + index * 2, sizeof wide);
    return static_cast<uint8_t>(wide >> 8);
}

int32_t PelsPerMeter(double dpi) { return static_cast<int32_t>(Round(static_cast<long double>(dpi) * 10000 / 254)); }

std::vector<uint8_t> EmptyDib(int32_t width, int32_t height, int bits, double dpiX, double dpiY, size_t& pixels,
                              size_t& stride) {
    const uint32_t entries = bits <= 8 ? 1u << bits : 0;
    stride = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
    pixels = kHeaderSize + entries * 4;
    std::vector<uint8_t> dib(pixels + stride * static_cast<size_t>(height), 0);
    TW_DIBHEADER info{};
    info.biSize = kHeaderSize;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = static_cast<TW_UINT16>(bits);
    info.biSizeImage = static_cast<TW_UINT32>(stride * static_cast<size_t>(height));
    info.biXPelsPerMeter = PelsPerMeter(dpiX);
    info.biYPelsPerMeter = PelsPerMeter(dpiY);
    std::memcpy(dib.data(), &info, sizeof info);
    for (uint32_t i = 0; i < entries; ++i) {
        const auto level = static_cast<uint8_t>(i * 255 / (entries - 1));
        std::memset(dib.data() + kHeaderSize + i * 4, level, 3);
    }
    return dib;
}

// Row y of the image (0 at the top) in a bottom-up bitmap.
uint8_t* DibRow(std::vector<uint8_t>& dib, size_t pixels, size_t stride, size_t height, size_t y) {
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
                row[x * 3 + 2 - c] = Sample(*channel.frame, y, x * channel.step + channel.offset);
            }
    }
    return dib;
}

bool Usable(const SaneFrame& frame, int samplesPerPixel) {
    const SANE_Parameters& p = frame.parameters;
    if (p.pixels_per_line <= 0 || RowsOf(frame) == 0) return false;
    const long long needed = p.depth == 1 ? (p.pixels_per_line * samplesPerPixel + 7LL) / 8
                                          : 1LL * p.pixels_per_line * samplesPerPixel * (p.depth / 8);
    return (p.depth == 1 || p.depth == 8 || p.depth == 16) && p.bytes_per_line >= needed;
}

}  // namespace

std::vector<uint8_t> SaneFramesToDib(const std::vector<SaneFrame>& frames, double dpiX, double dpiY) {
    if (frames.size() == 1) {
        const SaneFrame& frame = frames.front();
        const SANE_Frame format = frame.parameters.format;
        if (format == SANE_FRAME_GRAY && Usable(frame, 1))
            return frame.parameters.depth == 1 ? LineartDib(frame, dpiX, dpiY) : GrayDib(frame, dpiX, dpiY);
        if (format == SANE_FRAME_RGB && Usable(frame, 3) && frame.parameters.depth != 1) {
            const Channel channels[3] = {{&frame, 0, 3}, {&frame, 1, 3}, {&frame, 2, 3}};
            return ColourDib(channels, dpiX, dpiY);
        }
        return {};
    }
    if (frames.size() != 3) return {};
    const SaneFrame* planes[3] = {nullptr, nullptr, nullptr};
    for (const SaneFrame& frame : frames) {
        const int c = frame.parameters.format - SANE_FRAME_RED;
        if (c < 0 || c > 2 || planes[c] || !Usable(frame, 1) || frame.parameters.depth == 1 ||
            frame.parameters.pixels_per_line != frames.front().parameters.pixels_per_line)
            return {};
        planes[c] = &frame;
    }
    const Channel channels[3] = {{planes[0], 0, 1}, {planes[1], 0, 1}, {planes[2], 0, 1}};
    return ColourDib(channels, dpiX, dpiY);
}
