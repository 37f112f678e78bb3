/*
 * Builds a page as an in-memory bitmap and passes its bytes to the client's callback as band
 * messages. Stride and header size are computed from the shape alone, so allocation and row lookup
 * agree only while the caller passes the same shape to both. The sender keeps a running byte
 * count, from which it derives the percentage.
 */
#include "platform/wia/WiaPages.h"

#include <algorithm>
#include <cstring>

// Overwrites bytes in place, lowest first; the vector must already hold at + bytes.
void PutLE(std::vector<uint8_t>& out, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + size_t(i)] = uint8_t(value >> (8 * i));
}

namespace {

// Adding half the divisor rounds to nearest: 300 dpi gives 6000254 / 508 = 11811.
LONG PixelsPerMetre(LONG dpi) { return (dpi * 20000 + 254) / 508; }

int PaletteColours(const TMemoryBmpShape& shape) { return shape.bits == 1 ? 2 : shape.bits == 8 ? 256 : 0; }

}  // namespace

// Rounds up to whole 32-bit words: 425 pixels at 24 bits need 1275 bytes and take 1276.
size_t MemoryBmpStride(const TMemoryBmpShape& shape) { return (size_t(shape.width) * size_t(shape.bits) + 31) / 32 * 4; }

size_t MemoryBmpHeaderBytes(const TMemoryBmpShape& shape) { return 40 + size_t(PaletteColours(shape)) * 4; }

std::vector<uint8_t> NewMemoryBmp(const TMemoryBmpShape& shape) {
    const int colours = PaletteColours(shape);
    const size_t stride = MemoryBmpStride(shape);
    // The zero fill also supplies the header fields not written below, such as compression (none).
    std::vector<uint8_t> dib(MemoryBmpHeaderBytes(shape) + stride * size_t(shape.height), 0);
    PutLE(dib, 0, 40, 4);
    PutLE(dib, 4, uint32_t(shape.width), 4);
    PutLE(dib, 8, uint32_t(shape.topDown ? -shape.height : shape.height), 4);
    PutLE(dib, 12, 1, 2);
    PutLE(dib, 14, uint32_t(shape.bits), 2);
    PutLE(dib, 20, uint32_t(stride * size_t(shape.height)), 4);
    PutLE(dib, 24, uint32_t(PixelsPerMetre(shape.dpi)), 4);
    PutLE(dib, 28, uint32_t(PixelsPerMetre(shape.dpi)), 4);
    PutLE(dib, 32, uint32_t(colours), 4);
    for (int i = 0; i < colours; ++i) {
        const uint8_t level = shape.bits == 1 ? uint8_t((i == 1) != shape.whiteFirst ? 255 : 0) : uint8_t(i);
        for (int c = 0; c < 3; ++c) dib[40 + size_t(i) * 4 + size_t(c)] = level;
    }
    return dib;
}

uint8_t* MemoryBmpRow(std::vector<uint8_t>& bmp, const TMemoryBmpShape& shape, LONG y) {
    // Bottom-up storage puts the top row last: with height 550, y = 0 maps to row 549.
    const LONG stored = shape.topDown ? y : shape.height - 1 - y;
    return bmp.data() + MemoryBmpHeaderBytes(shape) + size_t(stored) * MemoryBmpStride(shape);
}

HRESULT TBandSender::Send(LONG message, LONG offset, const std::vector<uint8_t>& bytes, size_t from, size_t length) {
    // Counted before the call, so the percentage includes this message; header bytes count too.
    sent_ += int64_t(length);
    const LONG percent = LONG(std::min<int64_t>(100, sent_ * 100 / total_));
    BYTE* data = length ? const_cast<BYTE*>(bytes.data() + from) : nullptr;
    return callback_->BandedDataCallback(message, 0, percent, offset, LONG(length), 0, LONG(length), data);
}

HRESULT TBandSender::Header(const GUID& format, LONG bufferSize, LONG pageCount) {
    WIA_DATA_CALLBACK_HEADER header;
    header.lSize = sizeof header;
    header.guidFormatID = format;
    header.lBufferSize = bufferSize;
    header.lPageCount = pageCount;
    std::vector<uint8_t> bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    return Send(IT_MSG_DATA_HEADER, 0, bytes, 0, bytes.size());
}

// Bypasses Send, leaving the byte count untouched.
HRESULT TBandSender::Status(LONG percent) {
    return callback_->BandedDataCallback(IT_MSG_STATUS, 0, std::clamp<LONG>(percent, 0, 100), 0, 0, 0, 0, nullptr);
}
