// TslTwain: converting transferred DIBs into images, and the image list.
#include "scancontrol/slTwain.h"

#include "platform/twaindsm/TwainText.h"
#include "platform/vcl/Errors.h"
#include "platform/win/GlobalMemory.h"
#include "platform/win/Text.h"
#include "scancontrol/bmpimage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace {

// Turns a DIB memory block into an entry of the image list and serves the selected image to
// callers. DIBToImage locks the block, has LayoutOf check it against its real size, adds an empty
// image and lets ConvertDIB fill it, so ConvertDIB relies on that check. ImageValid is false while
// an image is being filled, and the handle and resolution getters return 0 until it is true again.
// Callers number images from 1, while Images is indexed from 0.
constexpr const char* kOutOfMemory = "Out of memory while transferring image";
constexpr size_t kHeaderSize = sizeof(TW_DIBHEADER);

// Where everything of a DIB lies in its block, once checked to fit.
struct DibLayout {
    int32_t width = 0;
    int32_t height = 0;
    // Set by a negative biHeight: the first row in the block is then the top one.
    bool topDown = false;
    int bitCount = 0;
    size_t paletteOffset = 0;
    size_t paletteEntries = 0;
    size_t pixelOffset = 0;
    size_t rowBytes = 0;  // bytes taken per row
    size_t stride = 0;    // bytes per row in the block
};

size_t FullPalette(int bitCount) {
    switch (bitCount) {
    case 1:
        return 2;
    case 4:
        return 16;
    case 8:
        return 256;
    default:
        return 0;
    }
}

// The narrow depths round up to whole bytes, so 9 pixels at 1 bit take 2. Width must be positive,
// which LayoutOf checks first. The 0 for other depths makes ConvertDIB copy no rows.
size_t RowBytes(int bitCount, int32_t width) {
    switch (bitCount) {
    case 1:
        return (width - 1) / 8 + 1;
    case 4:
        return (width - 1) / 2 + 1;
    case 8:
        return width;
    case 24:
        // Widened before multiplying, as three times a large width would overflow 32 bits.
        return 3 * static_cast<size_t>(width);
    default:
        return 0;
    }
}

TPixelFormat FormatFor(int bitCount) {
    switch (bitCount) {
    case 1:
        return TPixelFormat::pf1bit;
    case 4:
        return TPixelFormat::pf4bit;
    case 8:
        return TPixelFormat::pf8bit;
    default:
        return TPixelFormat::pf24bit;
    }
}

// None when the header is short or impossible, or the block is shorter
// than the header, colour table and rows it describes.
std::optional<DibLayout> LayoutOf(const uint8_t* block, size_t size) {
    if (size < kHeaderSize) return std::nullopt;
    TW_DIBHEADER header;
    std::memcpy(&header, block, kHeaderSize);
    // The smallest int32_t has no positive counterpart, so negating it for the height below would
    // overflow.
    if (header.biSize < kHeaderSize || header.biSize > size || header.biWidth <= 0 || header.biHeight == 0 ||
        header.biHeight == std::numeric_limits<int32_t>::min())
        return std::nullopt;
    DibLayout layout;
    layout.width = header.biWidth;
    layout.topDown = header.biHeight < 0;
    layout.height = layout.topDown ? -header.biHeight : header.biHeight;
    layout.bitCount = header.biBitCount;
    layout.paletteOffset = header.biSize;
    const size_t full = FullPalette(layout.bitCount);
    // A smaller count from the header is used, while 0 or too large a count means the full table.
    // With biSize 40, 8 bits and biClrUsed 16, the pixels start at 40 + 16 * 4 = 104.
    layout.paletteEntries = header.biClrUsed > 0 && header.biClrUsed < full ? header.biClrUsed : full;
    layout.pixelOffset = layout.paletteOffset + layout.paletteEntries * 4;
    layout.rowBytes = RowBytes(layout.bitCount, layout.width);
    // The rows of every depth must be there, so an image is never larger
    // than what the source really sent, also where no pixels are taken.
    const size_t blockRow = (static_cast<size_t>(layout.width) * header.biBitCount + 31) / 32 * 4;
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 15 bytes with a stride of 16.
    layout.stride = (layout.rowBytes + 3) / 4 * 4;
    // The offset is tested first so that the subtraction cannot wrap, and dividing by the height
    // avoids a product that could overflow. At 32 bits the stride is 0, so blockRow sets the
    // limit.
    if (layout.pixelOffset > size || header.biBitCount == 0 ||
        std::max(blockRow, layout.stride) > (size - layout.pixelOffset) / static_cast<size_t>(layout.height))
        return std::nullopt;
    return layout;
}

TPalette ReadPalette(const uint8_t* block, const DibLayout& layout) {
    TPalette palette;
    for (size_t i = 0; i < layout.paletteEntries; ++i) {
        const uint8_t* entry = block + layout.paletteOffset + i * 4;
        // The block stores blue, green, red and a spare byte, hence the reversed order.
        palette.push_back(TPaletteEntry{entry[2], entry[1], entry[0], 0});
    }
    return palette;
}

// The weights add up to 1000, so a grey of 128 just counts as white and 127 does not.
bool IsWhite(const TPaletteEntry& entry) { return (entry.peRed * 299 + entry.peGreen * 587 + entry.peBlue * 114) >= 128000; }

// Rounds to the nearest whole number: 300 dpi gives 11811. The negated test also turns NaN into 0,
// and the cap keeps the cast within range.
int32_t PelsFromDpi(double dpi) {
    if (!(dpi > 0)) return 0;
    return static_cast<int32_t>(std::trunc(std::min(dpi * 1000 / 25.4 + 0.5, 2147483647.0)));
}

}  // namespace

// Returns false when an image was added. A true result leaves the list and ImageValid as they
// were.
bool TslTwain::DIBToImage(TW_HANDLE handle) {
    if (!handle) return true;
    // Takes over the handle: every later exit, also by an exception from ConvertDIB, frees the
    // block, so the caller must not use it again.
    struct Release {
        HGLOBAL handle;
        ~Release() {
            GlobalUnlock(handle);
            GlobalFree(handle);
        }
    } release{handle};
    const auto* block = static_cast<const uint8_t*>(GlobalLock(handle));
    if (!block) return true;
    const size_t size = GlobalSize(handle);
    if (!LayoutOf(block, size)) return true;
    // Stays false if ConvertDIB throws.
    ImageValid = false;
    if (!KeepImages) ClearImages();
    AddImage();
    ConvertDIB(block, size);
    ImageValid = true;
    return false;
}

// Fills the last image from a DIB that LayoutOf accepted.
void TslTwain::ConvertDIB(const uint8_t* block, size_t size) {
    const DibLayout layout = *LayoutOf(block, size);
    TW_DIBHEADER header;
    std::memcpy(&header, block, kHeaderSize);
    TBMPImage& image = *Images.back();
    // A positive density in the header wins over the resolution setting.
    image.XPelsPerMeter = header.biXPelsPerMeter > 0 ? header.biXPelsPerMeter : PelsFromDpi(XResolution());
    image.YPelsPerMeter = header.biYPelsPerMeter > 0 ? header.biYPelsPerMeter : PelsFromDpi(YResolution());
    try {
        image.SetPixelFormat(FormatFor(layout.bitCount));
        image.SetSize(layout.width, layout.height);
    } catch (const EOutOfResources&) {
        throw ETwainError(kOutOfMemory);
    } catch (const std::bad_alloc&) {
        throw ETwainError(kOutOfMemory);
    }
    TPalette palette = ReadPalette(block, layout);
    // Only a bilevel table: a shorter table of a deeper image is its own.
    const bool whiteFirst = layout.bitCount == 1 && palette.size() == 2 && palette[0].peRed == 255;
    const TPalette blackWhite{{0, 0, 0, 0}, {255, 255, 255, 0}};
    // These sources keep their bits and get the swapped table instead, so a 0 bit shows black.
    if (whiteFirst && KeepsBitOrderForWhiteFirst()) palette = blackWhite;
    if (!palette.empty()) image.SetPaletteEntries(palette);
    for (int32_t k = 0; k < layout.height && layout.rowBytes > 0; ++k) {
        // Bottom-up blocks fill the image from its last row: with 10 rows, k = 0 goes to row 9.
        const int32_t row = layout.topDown ? k : layout.height - 1 - k;
        std::memcpy(image.ScanLine(row), block + layout.pixelOffset + k * layout.stride, layout.rowBytes);
    }
    if (!whiteFirst || KeepsBitOrderForWhiteFirst()) return;
    // Black at 0 and white at 1, every pixel keeping its colour.
    const bool zeroWhite = IsWhite(palette[0]), oneWhite = IsWhite(palette[1]);
    // With white at 0 the bits are inverted, 0xF0 becoming 0x0F. If both entries fall on the same
    // side of the threshold, the whole image becomes that one colour.
    auto recoded = [&](uint8_t bits) -> uint8_t {
        if (zeroWhite == oneWhite) return zeroWhite ? 0xFF : 0x00;
        return zeroWhite ? static_cast<uint8_t>(~bits) : bits;
    };
    for (int32_t row = 0; row < layout.height; ++row) {
        uint8_t* bits = image.ScanLine(row);
        std::transform(bits, bits + layout.rowBytes, bits, recoded);
    }
    image.SetPaletteEntries(blackWhite);
}

// Sources whose two-colour bitmaps say white first but mean 0 = black.
bool TslTwain::KeepsBitOrderForWhiteFirst() const {
    const std::string name = TwainText(SourceIdentity.ProductName, sizeof SourceIdentity.ProductName);
    const std::string lower = LowerCase(name);
    // Only the lower-cased prefixes ignore case; "AV" and the full printer name must match
    // exactly.
    return lower.substr(0, 5) == "xerox" || lower.substr(0, 8) == "documate" || name.substr(0, 2) == "AV" ||
           name == "HP LaserJet 3150" || lower.substr(0, 9) == "visioneer" || lower.substr(0, 6) == "strobe";
}

void TslTwain::AddImage() {
    // Room grows by ten only when the list is full, as from 10 to 20 at the eleventh image.
    if (static_cast<size_t>(ImageCount) == capacity_) capacity_ += 10;
    Images.reserve(capacity_);
    Images.push_back(std::make_unique<TBMPImage>());
    ++ImageCount;
}

void TslTwain::ClearImages() {
    // Destroys the images, so pointers obtained from SelectedBitmap end here.
    Images.clear();
    ImageCount = 0;
    capacity_ = 10;
}

TBMPImage* TslTwain::SelectedBitmap() const {
    int32_t selected = SelectedImage;
    // 0 or a number past the end means the newest image; a negative one yields nullptr.
    if (selected == 0 || selected > ImageCount) selected = ImageCount;
    if (selected < 1) return nullptr;
    return Images[selected - 1].get();
}

void TslTwain::SetSelectedImage(int32_t value) {
    // Clamps to the list: 5 becomes 3 with three images, and 1 with none.
    if (value < 1) SelectedImage = 1;
    else if (value <= ImageCount) SelectedImage = value;
    else SelectedImage = ImageCount > 0 ? ImageCount : 1;
}

HBITMAP TslTwain::BMPHandle() const {
    TBMPImage* selected = ImageValid && ImageCount > 0 ? SelectedBitmap() : nullptr;
    if (!selected) return 0;
    // The released handle belongs to a copy, so the caller owns it and the listed image keeps its
    // own.
    TBMPImage copy;
    copy.Assign(selected);
    return copy.ReleaseHandle();
}

int32_t TslTwain::SelectedXPelsPerMeter() const {
    TBMPImage* selected = ImageValid && ImageCount > 0 ? SelectedBitmap() : nullptr;
    return selected ? selected->XPelsPerMeter : 0;
}

int32_t TslTwain::SelectedYPelsPerMeter() const {
    TBMPImage* selected = ImageValid && ImageCount > 0 ? SelectedBitmap() : nullptr;
    return selected ? selected->YPelsPerMeter : 0;
}
