/*
 * Plain arithmetic on a frame's announced parameters: a shape that cannot be sized gives 0, which
 * SaneLineHoldsPixels takes as a refusal.
 */
#include "platform/sane/SaneFrames.h"

size_t SaneLineBytesNeeded(const SANE_Parameters& p) {
    if (p.pixels_per_line <= 0 || (p.depth != 1 && p.depth != 8 && p.depth != 16)) return 0;
    size_t samples = 0;
    switch (p.format) {
    case SANE_FRAME_GRAY:
    case SANE_FRAME_RED:
    case SANE_FRAME_GREEN:
    case SANE_FRAME_BLUE: samples = 1; break;
    case SANE_FRAME_RGB: samples = 3; break;
    default: return 0;
    }
    const size_t values = size_t(p.pixels_per_line) * samples;
    // One-bit samples are packed and rounded up to whole bytes: 10 gray pixels need (10 + 7) / 8 =
    // 2 bytes, 10 RGB pixels at 16 bits 60.
    return p.depth == 1 ? (values + 7) / 8 : values * size_t(p.depth / 8);
}

size_t SaneFrameBytes(const SANE_Parameters& p) {
    if (p.lines <= 0 || p.bytes_per_line <= 0) return 0;
    return size_t(p.lines) * size_t(p.bytes_per_line);
}

bool SaneLineHoldsPixels(const SANE_Parameters& p) {
    const size_t needed = SaneLineBytesNeeded(p);
    return needed > 0 && p.bytes_per_line > 0 && size_t(p.bytes_per_line) >= needed;
}
