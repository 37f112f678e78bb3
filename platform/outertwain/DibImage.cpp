/*
 * Measures a packed bitmap from its header and turns it into a BMP file by putting a 14-byte file
 * header in front. DibImageLength is the step that validates; the BMP functions take the header as
 * it is and need at least a whole one. Both sides use TableBytes, so the measured length and the
 * pixel offset in the file agree.
 */
#include "platform/outertwain/DibImage.h"

#include <cstring>

#include "platform/twaindsm/TwainRecords.h"
#include "platform/vcl/AtomicFile.h"

namespace {

constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kMaxColours = 256;

// Copied out because the bytes may not be aligned for the structure.
TW_DIBHEADER HeaderOf(const std::uint8_t* dib) {
    TW_DIBHEADER header;
    std::memcpy(&header, dib, sizeof header);
    return header;
}

bool KnownDepth(std::uint16_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Colour table and bit masks between the header and the rows.
std::uint64_t TableBytes(const TW_DIBHEADER& header) {
    // A count of 0 means the full table for depths up to 8 bits: 8 bits give 256 entries, or 1024
    // bytes.
    std::uint64_t colours = header.biClrUsed;
    if (colours == 0 && header.biBitCount <= 8) colours = 1u << header.biBitCount;
    // Only the 40-byte header is followed by three separate masks; larger headers contain them.
    const std::uint64_t masks = header.biCompression == kBitFields && header.biSize == kInfoHeaderSize ? 12 : 0;
    return colours * 4 + masks;
}

std::uint64_t RowBytes(const TW_DIBHEADER& header) {
    if (header.biCompression != kRgb && header.biCompression != kBitFields) return header.biSizeImage;
    // Rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, stored in 32 bytes.
    const std::uint64_t stride = (static_cast<std::uint64_t>(header.biWidth) * header.biBitCount + 31) / 32 * 4;
    // A negative height marks rows stored top down. It is widened first because the lowest 32-bit
    // value cannot be negated in 32 bits.
    const std::int64_t height = header.biHeight;
    return stride * static_cast<std::uint64_t>(height < 0 ? -height : height);
}

void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::size_t DibImageLength(const std::uint8_t* dib, std::size_t size) {
    if (!dib || size < sizeof(TW_DIBHEADER)) return 0;
    const TW_DIBHEADER header = HeaderOf(dib);
    if (header.biSize < kInfoHeaderSize || header.biSize > size) return 0;
    // The width must be known to be positive before RowBytes casts it to unsigned.
    if (header.biWidth <= 0 || header.biHeight == 0 || !KnownDepth(header.biBitCount)) return 0;
    if (header.biClrUsed > kMaxColours) return 0;
    const std::uint64_t rows = RowBytes(header);
    const std::uint64_t length = header.biSize + TableBytes(header) + rows;
    // Compressed data with no stated image size give 0 rows and are refused.
    return rows > 0 && length <= size ? static_cast<std::size_t>(length) : 0;
}

std::vector<std::uint8_t> BmpFileOfDib(const std::vector<std::uint8_t>& dib) {
    const TW_DIBHEADER header = HeaderOf(dib.data());
    std::vector<std::uint8_t> file(kFileHeaderSize + dib.size(), 0);
    file[0] = 'B';
    file[1] = 'M';
    Put32(file, 2, static_cast<std::uint32_t>(file.size()));
    // Offset of the pixel rows: an 8-bit image with a 40-byte header and full table gives 14 + 40
    // + 1024 = 1078.
    Put32(file, 10, static_cast<std::uint32_t>(kFileHeaderSize + header.biSize + TableBytes(header)));
    std::memcpy(file.data() + kFileHeaderSize, dib.data(), dib.size());
    return file;
}

void WriteDibAsBmp(const std::vector<std::uint8_t>& dib, const std::string& fileName) {
    const std::vector<std::uint8_t> file = BmpFileOfDib(dib);
    WriteFileReplacing(fileName, file.data(), static_cast<std::int64_t>(file.size()));
}
