// The bitmap a TWAIN source hands over is untrusted: any block converts
// into an image of the header's size whose rows are the block's rows, or is
// refused without touching the image list, and its handle is freed either
// way.
//
// Input: one byte choosing the source's product name (which decides how a
// white-first two-colour table is read), then the memory block.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/win/GlobalMemory.h"
#include "scancontrol/bmpimage.h"
#include "scancontrol/slTwain.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

const char* const kNames[] = {"Leafmint Virtual Scanner", "DocuMate 152", "HP LaserJet 3150"};

TslTwain& Client()
{
    static TslTwain* client = [] {
        setenv("LEAFMINT_TWAIN_DSM", "/nonexistent/TWAIN_32.so", 1);  // no source: no resolution asked
        return new TslTwain;
    }();
    return *client;
}

TW_HANDLE Block(const uint8_t* data, size_t size)
{
    HGLOBAL handle = GlobalAlloc(GHND, size);
    if (handle && size > 0) {
        std::memcpy(GlobalLock(handle), data, size);
        GlobalUnlock(handle);
    }
    return handle;
}

size_t CopiedBytes(int bits, int32_t width)
{
    switch (bits) {
    case 1: return (width - 1) / 8 + 1;
    case 4: return (width - 1) / 2 + 1;
    case 8: return size_t(width);
    case 24: return 3 * size_t(width);
    default: return 0;
    }
}

int ImageBits(int bits) { return bits == 1 || bits == 4 || bits == 8 ? bits : 24; }

// The rows of a converted block, where the table has no white-first pair.
void CheckRows(const TBMPImage& image, const uint8_t* block, const TW_DIBHEADER& header)
{
    const size_t full = header.biBitCount <= 8 ? size_t(1) << header.biBitCount : 0;
    const size_t entries = header.biClrUsed > 0 && header.biClrUsed < full ? header.biClrUsed : full;
    const size_t copied = CopiedBytes(header.biBitCount, header.biWidth);
    const size_t stride = (copied + 3) / 4 * 4;
    const uint8_t* pixels = block + header.biSize + entries * 4;
    const bool topDown = header.biHeight < 0;
    for (int32_t k = 0; k < image.Height(); ++k) {
        const int32_t row = topDown ? k : image.Height() - 1 - k;
        Require(std::memcmp(image.ScanLine(row), pixels + size_t(k) * stride, copied) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    TslTwain& client = Client();
    const char* name = kNames[data[0] % 3];
    std::memset(client.SourceIdentity.ProductName, 0, sizeof client.SourceIdentity.ProductName);
    std::memcpy(client.SourceIdentity.ProductName, name, std::strlen(name));
    const uint8_t* block = data + 1;
    const size_t length = size - 1;

    const size_t handles = GlobalLiveHandleCount();
    const int32_t images = client.ImageCount;
    bool failed = true;
    try {
        failed = client.DIBToImage(Block(block, length));
    } catch (const ETwainError&) {
        // Out of memory for the image: allowed, the block is still freed.
        Require(GlobalLiveHandleCount() == handles);
        return 0;
    }
    Require(GlobalLiveHandleCount() == handles);
    if (failed) {
        Require(client.ImageCount == images);
        return 0;
    }
    Require(length >= sizeof(TW_DIBHEADER));
    TW_DIBHEADER header;
    std::memcpy(&header, block, sizeof header);
    Require(client.ImageCount == 1 && client.ImageValid);
    const TBMPImage& image = *client.Images.back();
    Require(image.Width() == header.biWidth);
    Require(image.Height() == (header.biHeight < 0 ? -int64_t(header.biHeight) : header.biHeight));
    Require(BitsPerPixel(image.PixelFormat()) == ImageBits(header.biBitCount));
    const bool twoColours = header.biBitCount == 1 && image.Palette().size() == 2;
    if (!twoColours || block[header.biSize + 2] != 255)
        CheckRows(image, block, header);
    else
        Require(image.Palette() == (TPalette{{0, 0, 0, 0}, {255, 255, 255, 0}}));
    return 0;
}
