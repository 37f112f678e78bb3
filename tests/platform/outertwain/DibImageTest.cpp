// Which native-transfer blocks make a complete image, and the BMP file
// written from one.
#include "platform/outertwain/DibImage.h"
#include "platform/twaindsm/TwainRecords.h"
#include "platform/twaindsm/VscanPage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes behind the header are mere filler; only their number matters to the length cases.
Bytes Dib(TW_DIBHEADER header, std::size_t tableAndRows) {
    Bytes dib(sizeof header + tableAndRows, 0x5A);
    std::memcpy(dib.data(), &header, sizeof header);
    return dib;
}

TW_DIBHEADER Header(std::int32_t width, std::int32_t height, std::uint16_t bits) {
    TW_DIBHEADER header{};
    header.biSize = 40;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = bits;
    return header;
}

// change edits a sound 4 x 3 header at 24 bits; tableAndRows is the number of bytes really present
// behind it.
struct LengthCase {
    const char* what;
    std::function<void(TW_DIBHEADER&)> change;
    std::size_t tableAndRows;
    std::size_t length;  // 0: refused
};

// The base image needs 4 * 3 = 12 bytes a row, hence 3 * 12 for its rows. Colour tables take four
// bytes an entry: 8 for two colours, 64 for sixteen, 1024 for the full 256 that an 8-bit image has
// when biClrUsed is 0. Three bit masks take 12 bytes. The last case has a width and height whose
// product does not fit in 32 bits.
TEST(DibImage, LengthCoversHeaderTableAndRowsOrRefuses) {
    const LengthCase cases[] = {
        {"24-bit rows padded to four bytes", [](TW_DIBHEADER&) {}, 3 * 12, 40 + 3 * 12},
        {"extra bytes after the image are dropped", [](TW_DIBHEADER&) {}, 3 * 12 + 7, 40 + 3 * 12},
        {"one byte short", [](TW_DIBHEADER&) {}, 3 * 12 - 1, 0},
        {"top-down rows", [](TW_DIBHEADER& h) { h.biHeight = -3; }, 3 * 12, 40 + 3 * 12},
        {"1-bit with two colours", [](TW_DIBHEADER& h) { h.biBitCount = 1; }, 8 + 3 * 4, 40 + 8 + 3 * 4},
        {"8-bit with its used colours only", [](TW_DIBHEADER& h) { h.biBitCount = 8, h.biClrUsed = 16; },
         64 + 3 * 4, 40 + 64 + 3 * 4},
        {"8-bit missing its full table", [](TW_DIBHEADER& h) { h.biBitCount = 8; }, 64 + 3 * 4, 0},
        {"bit masks behind the header", [](TW_DIBHEADER& h) { h.biBitCount = 32, h.biCompression = 3; },
         12 + 3 * 16, 40 + 12 + 3 * 16},
        {"compressed without a size", [](TW_DIBHEADER& h) { h.biBitCount = 8, h.biCompression = 1; }, 2048, 0},
        {"no width", [](TW_DIBHEADER& h) { h.biWidth = 0; }, 64, 0},
        {"no height", [](TW_DIBHEADER& h) { h.biHeight = 0; }, 64, 0},
        {"unknown depth", [](TW_DIBHEADER& h) { h.biBitCount = 3; }, 64, 0},
        {"colour count past 256", [](TW_DIBHEADER& h) { h.biBitCount = 8, h.biClrUsed = 1u << 30; }, 64, 0},
        {"core header", [](TW_DIBHEADER& h) { h.biSize = 12; }, 3 * 12, 0},
        {"header longer than the block", [](TW_DIBHEADER& h) { h.biSize = 4096; }, 3 * 12, 0},
        {"rows past any block", [](TW_DIBHEADER& h) { h.biWidth = 0x7FFFFFFF, h.biHeight = 0x7FFFFFFF; }, 64, 0},
    };
    for (const LengthCase& c : cases) {
        // Built afresh for each case, so one change does not carry over into the next.
        TW_DIBHEADER header = Header(4, 3, 24);
        c.change(header);
        const Bytes dib = Dib(header, c.tableAndRows);
        EXPECT_EQ(DibImageLength(dib.data(), dib.size()), c.length) << c.what;
    }
    // A null block is refused despite the length claimed for it, and 20 bytes cannot hold the
    // 40-byte header.
    EXPECT_EQ(DibImageLength(nullptr, 100), 0u);
    const Bytes tiny(20, 0);
    EXPECT_EQ(DibImageLength(tiny.data(), tiny.size()), 0u);
}

// At 30 dots per inch the page is 45 x 30 pixels, a width that needs padding: a 24-bit row is 135
// bytes and takes 136. The computed length must equal the whole block, since BmpFileOfDib is then
// given all of it.
TEST(DibImage, BmpFileMatchesTheSourcesOwnRendering) {
    for (int pixelType : {0, 1, 2}) {
        VscanPageRequest request;
        request.dpiX = request.dpiY = 30;
        request.pixelType = pixelType;
        request.right = 1.5;
        request.bottom = 1;
        const Bytes dib = VscanRenderDib(request);
        ASSERT_EQ(DibImageLength(dib.data(), dib.size()), dib.size()) << pixelType;
        EXPECT_EQ(BmpFileOfDib(dib), VscanRenderBmpFile(request)) << pixelType;
    }
}

}  // namespace
