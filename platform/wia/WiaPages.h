#pragma once
// What every device of the service sends: pages as memory BMPs (an info
// header, a palette for 1 and 8 bits, rows padded to 32 bits) carried by
// band messages to the client's callback.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/wia/Wia.h"

void PutLE(std::vector<uint8_t>& out, size_t at, uint32_t value, int bytes);

struct TMemoryBmpShape {
    LONG width = 0;
    LONG height = 0;
    int bits = 24;            // 1 (palette black, white), 8 (grey palette) or 24 (blue, green, red)
    LONG dpi = 0;
    bool topDown = false;     // rows top-down (negative height)
    bool whiteFirst = false;  // 1-bit palette order
};

size_t MemoryBmpStride(const TMemoryBmpShape& shape);
size_t MemoryBmpHeaderBytes(const TMemoryBmpShape& shape);
// Header and palette written, every pixel 0.
std::vector<uint8_t> NewMemoryBmp(const TMemoryBmpShape& shape);
// Row y counted from the top of the picture.
uint8_t* MemoryBmpRow(std::vector<uint8_t>& bmp, const TMemoryBmpShape& shape, LONG y);

// Sends one transfer's messages; the callback's answer is handed back, so
// a cancel (S_FALSE) or failure ends the transfer.
class TBandSender {
public:
    TBandSender(IWiaDataCallback* callback, int64_t total) : callback_(callback), total_(total < 1 ? 1 : total) {}

    HRESULT Send(LONG message, LONG offset, const std::vector<uint8_t>& bytes, size_t from, size_t length);
    HRESULT Message(LONG message) { return Send(message, 0, empty_, 0, 0); }
    HRESULT Header(const GUID& format, LONG bufferSize, LONG pageCount);
    // How far the device is with the page it scans, before its bands come.
    HRESULT Status(LONG percent);

private:
    IWiaDataCallback* callback_;
    int64_t total_;
    int64_t sent_ = 0;
    std::vector<uint8_t> empty_;
};
