/*
 * Converts between BMP data and TIVBitmap pages. Reading parses the headers into a BmpInfo, checks
 * that the pixel data fit in the stream, and only then replaces the bitmap's page and converts the
 * rows chunk by chunk, with one converter per kind of pixel. Writing builds the complete file
 * image in memory and then hands it to a stream or to a file replacement. Failed checks are raised
 * as EIVImageError.
 */
#include "platform/imvane/BmpCodec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/vcl/AtomicFile.h"

namespace {

constexpr int kFileHeaderSize = 14;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
// Upper bound for the row buffer in ReadRows, unless a single row is longer.
constexpr int64_t kChunkBytes = 1 << 20;

[[noreturn]] void Fail(const std::string& what)
{
    throw EIVImageError("Invalid BMP data: " + what);
}

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened to unsigned before the shift, since a high byte shifted by 24 as int would
// run into the sign bit. Reading byte by byte also makes alignment and host byte order irrelevant.
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
int32_t I32(const uint8_t* p) { return int32_t(U32(p)); }
void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
// Put16 keeps only the low 16 bits of its argument, so the value can be passed whole for the lower
// half.
void Put32(uint8_t* p, uint32_t v) { Put16(p, v); Put16(p + 2, v >> 16); }

// The parsed header in one form for all header sizes. For depths up to 8 bits the palette has a
// full 2^bits entries; masks are set only for 16 and 32 bits.
struct BmpInfo {
    int64_t width = 0;
    int64_t height = 0; // positive; topDown tells the row order
    bool topDown = false;
    int bits = 0;
    uint32_t compression = kBiRgb;
    std::array<uint32_t, 3> masks{}; // red, green, blue
    int32_t ppmX = 0;
    int32_t ppmY = 0;
    std::vector<std::array<uint8_t, 3>> palette; // b, g, r
};

// Reads exactly count bytes or fails with a clear message.
void ReadExact(TStream& stream, void* buffer, int64_t count, const char* what)
{
    if (count > 0 && stream.Read(buffer, count) != count)
        Fail(std::string("truncated ") + what);
}

// Leaves the stream behind the header, masks and palette, and reports their total length in
// consumed. IVReadBmp needs that to find the pixels when there is no file header and to reject an
// offset pointing into the headers.
BmpInfo ReadInfoHeader(TStream& stream, int64_t& consumed)
{
    uint8_t sizeBytes[4];
    ReadExact(stream, sizeBytes, 4, "information header");
    const uint32_t headerSize = U32(sizeBytes);
    // Checked before the buffer is allocated, so a damaged size cannot ask for a huge one. The
    // lower limit of 40 also keeps every fixed field read below inside the buffer.
    if (headerSize != 12 && (headerSize < 40 || headerSize > 124))
        Fail("unsupported information header of " + std::to_string(headerSize) + " bytes");
    std::vector<uint8_t> header(headerSize);
    std::memcpy(header.data(), sizeBytes, 4);
    ReadExact(stream, header.data() + 4, headerSize - 4, "information header");
    consumed = headerSize;

    BmpInfo info;
    int planes;
    int paletteEntrySize = 4;
    uint32_t colorsUsed = 0;
    // The 12-byte header has unsigned 16-bit dimensions and 3-byte palette entries, and no
    // compression or resolution fields, so the defaults in BmpInfo stand.
    if (headerSize == 12) {
        info.width = U16(&header[4]);
        info.height = U16(&header[6]);
        planes = U16(&header[8]);
        info.bits = U16(&header[10]);
        paletteEntrySize = 3;
    } else {
        info.width = I32(&header[4]);
        const int32_t height = I32(&header[8]);
        info.topDown = height < 0;
        // Widened before negating, because the lowest 32-bit value has no positive counterpart in
        // 32 bits.
        info.height = height < 0 ? -int64_t(height) : height;
        planes = U16(&header[12]);
        info.bits = U16(&header[14]);
        info.compression = U32(&header[16]);
        info.ppmX = I32(&header[24]);
        info.ppmY = I32(&header[28]);
        colorsUsed = U32(&header[32]);
    }
    if (planes != 1)
        Fail("plane count " + std::to_string(planes));
    // Later code relies on this range: the stride arithmetic, the narrowing to int and the clamp
    // in ReadRows, which needs at least one row.
    if (info.width <= 0 || info.height <= 0 || info.width > TIVBitmap::MaxDimension ||
        info.height > TIVBitmap::MaxDimension)
        Fail("image size " + std::to_string(info.width) + " x " + std::to_string(info.height));
    if (info.bits != 1 && info.bits != 4 && info.bits != 8 && info.bits != 16 && info.bits != 24 && info.bits != 32)
        Fail(std::to_string(info.bits) + " bits per pixel");

    if (info.compression == kBiBitfields) {
        if (info.bits != 16 && info.bits != 32)
            Fail("bit fields with " + std::to_string(info.bits) + " bits per pixel");
        // A header of 52 bytes or more contains the masks at offset 40. After a shorter one they
        // follow as 12 separate bytes, so a 40-byte header gives a consumed of 52.
        if (headerSize >= 52) {
            for (int i = 0; i < 3; ++i)
                info.masks[size_t(i)] = U32(&header[size_t(40 + 4 * i)]);
        } else {
            uint8_t masks[12];
            ReadExact(stream, masks, 12, "bit fields");
            consumed += 12;
            for (int i = 0; i < 3; ++i)
                info.masks[size_t(i)] = U32(masks + 4 * i);
        }
    } else if (info.compression != kBiRgb) {
        Fail("unsupported compression " + std::to_string(info.compression));
    } else if (info.bits == 16) {
        // Without explicit masks, 16-bit pixels hold five bits per colour and the top bit is
        // unused.
        info.masks = {0x7C00, 0x03E0, 0x001F};
    } else if (info.bits == 32) {
        info.masks = {0xFF0000, 0x00FF00, 0x0000FF};
    }

    if (info.bits <= 8) {
        const uint32_t maxColors = 1u << info.bits;
        const uint32_t count = colorsUsed == 0 || colorsUsed > maxColors ? maxColors : colorsUsed;
        std::vector<uint8_t> raw(size_t(count) * size_t(paletteEntrySize));
        ReadExact(stream, raw.data(), int64_t(raw.size()), "palette");
        consumed += int64_t(raw.size());
        // Padded with black to the full size, so that any index a pixel can hold is valid. A 4-bit
        // file declaring 5 colours has 20 palette bytes read, and indexes 5 to 15 are black.
        info.palette.assign(maxColors, {0, 0, 0});
        for (uint32_t i = 0; i < count; ++i)
            std::memcpy(info.palette[i].data(), &raw[size_t(i) * size_t(paletteEntrySize)], 3);
    } else if (colorsUsed > 0 && colorsUsed <= 256) {
        // A palette beside true-colour pixels is only a display hint: skip it.
        std::vector<uint8_t> skipped(size_t(colorsUsed) * size_t(paletteEntrySize));
        ReadExact(stream, skipped.data(), int64_t(skipped.size()), "palette");
        // Counted although unused, because without a file header the pixels are taken to start
        // right after it.
        consumed += int64_t(skipped.size());
    }
    return info;
}

int Luminance(const std::array<uint8_t, 3>& bgr)
{
    // The weights add up to 256, so white gives 65280 and black 0. The scale does not matter, as
    // results are only compared with each other.
    return 29 * bgr[0] + 150 * bgr[1] + 77 * bgr[2];
}

void Convert1Bit(const BmpInfo& info, const uint8_t* source, uint8_t* target, int width)
{
    // In iv1g a set bit is the lighter colour. A palette of white, then black gives 0 < 65280, so
    // the bits are flipped; equal colours leave them as they are.
    const bool invert = Luminance(info.palette[1]) < Luminance(info.palette[0]);
    const int bytes = (width + 7) / 8;
    for (int i = 0; i < bytes; ++i)
        target[i] = invert ? uint8_t(~source[i]) : source[i];
    // Clears the bits behind the last pixel, which the inversion may have set. At width 10 the
    // second byte is masked with 0xC0, keeping two pixels.
    if (width % 8 != 0)
        target[bytes - 1] &= uint8_t(0xFF << (8 - width % 8));
}

void ConvertPalette(const BmpInfo& info, const uint8_t* source, uint8_t* target, int width)
{
    for (int x = 0; x < width; ++x) {
        // With 4 bits the left pixel is in the high half of the byte: 0x3A gives index 3 for an
        // even x and 10 for the odd x after it.
        const int index = info.bits == 8 ? source[x] : (source[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
        std::memcpy(target + 3 * x, info.palette[size_t(index)].data(), 3);
    }
}

struct FieldScale {
    int shift = 0;
    uint32_t max = 0;
};

// Finds how far a colour field must be shifted down and its largest value: 0x7C00 gives shift 10
// and max 31. An empty mask returns early, as the loop would never meet a set bit.
FieldScale ScaleOf(uint32_t mask)
{
    FieldScale scale;
    if (mask == 0)
        return scale;
    while (((mask >> scale.shift) & 1) == 0)
        ++scale.shift;
    scale.max = mask >> scale.shift;
    return scale;
}

void ConvertBitfields(const BmpInfo& info, const uint8_t* source, uint8_t* target, int width)
{
    // In this common layout the first three bytes of each pixel are already blue, green, red, so
    // they are copied without scaling.
    if (info.bits == 32 && info.masks[0] == 0xFF0000 && info.masks[1] == 0xFF00 && info.masks[2] == 0xFF) {
        for (int x = 0; x < width; ++x)
            std::memcpy(target + 3 * x, source + 4 * x, 3);
        return;
    }
    const std::array<FieldScale, 3> scales{ScaleOf(info.masks[0]), ScaleOf(info.masks[1]), ScaleOf(info.masks[2])};
    for (int x = 0; x < width; ++x) {
        const uint32_t value = info.bits == 16 ? U16(source + 2 * x) : U32(source + 4 * x);
        for (int c = 0; c < 3; ++c) {
            const FieldScale& s = scales[size_t(c)];
            const uint32_t field = s.max == 0 ? 0 : ((value & info.masks[size_t(c)]) >> s.shift);
            // Scales the field to 0..255, rounded to nearest: 16 of 31 gives (16 * 255 + 15) / 31
            // = 132. The product is 64-bit because a field may be up to 32 bits wide. The masks
            // run red, green, blue but the target blue, green, red, hence 2 - c.
            target[3 * x + 2 - c] = s.max == 0 ? 0 : uint8_t((uint64_t(field) * 255 + s.max / 2) / s.max);
        }
    }
}

void ConvertRow(const BmpInfo& info, const uint8_t* source, uint8_t* target, int width)
{
    switch (info.bits) {
    case 1: Convert1Bit(info, source, target, width); break;
    case 4:
    case 8: ConvertPalette(info, source, target, width); break;
    case 24: std::memcpy(target, source, size_t(width) * 3); break;
    // Only 16 and 32 bits arrive here, since ReadInfoHeader rejects all other depths.
    default: ConvertBitfields(info, source, target, width); break;
    }
}

// Rows go from the file into the bitmap a bounded chunk at a time, so the
// file's pixel data is never held beside the bitmap. The last row may lack
// its padding; the chunk buffer is zeroed, so the converters see zeros there.
void ReadRows(TStream& stream, const BmpInfo& info, int64_t stride, int64_t lastRow, TIVBitmap& bitmap)
{
    // At least one row and at most the whole image. A stride of 3000 gives 349 rows per chunk.
    const int64_t chunkRows = std::clamp<int64_t>(kChunkBytes / stride, 1, info.height);
    std::vector<uint8_t> chunk(size_t(chunkRows * stride), 0);
    const int width = int(info.width);
    for (int64_t first = 0; first < info.height; first += chunkRows) {
        const int64_t rows = std::min(chunkRows, info.height - first);
        const bool endsImage = first + rows == info.height;
        // The final chunk asks for less by the last row's padding. A 24-bit row of 3 pixels has a
        // stride of 12 but 9 bytes of data, so 3 bytes fewer are requested.
        ReadExact(stream, chunk.data(), rows * stride - (endsImage ? stride - lastRow : 0), "pixel data");
        for (int64_t i = 0; i < rows; ++i) {
            const int64_t row = first + i;
            const int64_t target = info.topDown ? row : info.height - 1 - row;
            ConvertRow(info, chunk.data() + i * stride, bitmap.ScanLine(int(target)), width);
        }
    }
}

} // namespace

int IVDpiFromPixelsPerMetre(int32_t pixelsPerMetre)
{
    // 2835 pixels per metre gives 725090 / 10000 = 72. Zero or negative input means an unknown
    // resolution and gives 0.
    return pixelsPerMetre <= 0 ? 0 : int((int64_t(pixelsPerMetre) * 254 + 5000) / 10000);
}

int32_t IVPixelsPerMetreFromDpi(int dpi)
{
    // Adding 127, half the divisor, rounds to nearest. 300 dpi becomes 11811, which
    // IVDpiFromPixelsPerMetre turns back into 300.
    return dpi <= 0 ? 0 : int32_t((int64_t(dpi) * 10000 + 127) / 254);
}

void IVReadBmp(TStream& stream, TIVBitmap& bitmap, TIOParamsVals& params, bool withFileHeader)
{
    // Offsets in the data count from here and not from the start of the stream, so a BMP embedded
    // in a larger stream can be read.
    const int64_t start = stream.Position();
    const int64_t available = stream.Size() - start;
    // A negative offset marks that no file header supplied one.
    int64_t pixelOffset = -1;
    int64_t headersEnd = 0;
    if (withFileHeader) {
        uint8_t fileHeader[kFileHeaderSize];
        ReadExact(stream, fileHeader, kFileHeaderSize, "file header");
        if (fileHeader[0] != 'B' || fileHeader[1] != 'M')
            Fail("no BMP signature");
        pixelOffset = U32(fileHeader + 10);
        headersEnd = kFileHeaderSize;
    }
    int64_t consumed = 0;
    const BmpInfo info = ReadInfoHeader(stream, consumed);
    headersEnd += consumed;
    if (pixelOffset < 0)
        pixelOffset = headersEnd;
    if (pixelOffset < headersEnd || pixelOffset > available)
        Fail("pixel data offset " + std::to_string(pixelOffset) + " outside the data");

    // Rows are padded to 4 bytes. At 1 bit and width 10 the stride is 4 and lastRow 2, so three
    // rows need 4 * 2 + 2 = 10 bytes.
    const int64_t stride = (info.width * info.bits + 31) / 32 * 4;
    const int64_t lastRow = (info.width * info.bits + 7) / 8;
    const int64_t needed = stride * (info.height - 1) + lastRow;
    if (needed > available - pixelOffset)
        Fail("pixel data truncated");

    const TIVPixelFormat format = info.bits == 1 ? iv1g : iv24RGB;
    // Allocate makes the same check, but by then the old page would be gone.
    TIVBitmap::CheckSize(int(info.width), int(info.height), format);
    stream.SetPosition(start + pixelOffset);
    // Every check a damaged file can fail is behind us, so the old page gives
    // way before the new one is allocated: a page is never held twice. A read
    // that still fails (a device error) leaves the bitmap empty, not half-loaded.
    bitmap.Clear();
    bitmap.Allocate(int(info.width), int(info.height), format);
    try {
        ReadRows(stream, info, stride, lastRow, bitmap);
    } catch (...) {
        bitmap.Clear();
        throw;
    }
    bitmap.SetResolution(IVDpiFromPixelsPerMetre(info.ppmX), IVDpiFromPixelsPerMetre(info.ppmY));

    // The parameters are filled in last, so an exception leaves them as they were.
    params.Width = bitmap.Width();
    params.Height = bitmap.Height();
    params.BitsPerSample = format == iv1g ? 1 : 8;
    params.SamplesPerPixel = format == iv1g ? 1 : 3;
    params.HorzDPI = bitmap.HorzDPI();
    params.VertDPI = bitmap.VertDPI();
}

namespace {

// The rows can be copied whole because TIVBitmap pads them to 4 bytes and orders colour bytes as
// BMP does.
std::vector<uint8_t> EncodeBmp(const TIVBitmap& bitmap)
{
    if (bitmap.IsEmpty())
        throw EIVImageError("Cannot write an empty image as BMP");
    const int paletteSize = bitmap.PixelFormat() == iv1g ? 2 : bitmap.PixelFormat() == iv8g ? 256 : 0;
    // The pixels start at 62 for iv1g, 1078 for iv8g and 54 for iv24RGB.
    const int64_t offset = kFileHeaderSize + 40 + 4 * paletteSize;
    const int64_t imageSize = bitmap.RowLen() * bitmap.Height();
    // The file size is stored in a 32-bit field, so a larger total could not be recorded.
    if (offset + imageSize > 0xFFFFFFFFLL)
        throw EIVImageError("Image too large for a BMP file");
    // The zero fill supplies the fields not written below, among them the compression, where 0
    // means uncompressed.
    std::vector<uint8_t> data(size_t(offset + imageSize), 0);
    uint8_t* p = data.data();
    p[0] = 'B';
    p[1] = 'M';
    Put32(p + 2, uint32_t(offset + imageSize));
    Put32(p + 10, uint32_t(offset));
    uint8_t* info = p + kFileHeaderSize;
    Put32(info, 40);
    Put32(info + 4, uint32_t(bitmap.Width()));
    // A positive height declares bottom-up rows, matching the copy loop at the end.
    Put32(info + 8, uint32_t(bitmap.Height()));
    Put16(info + 12, 1);
    Put16(info + 14, uint32_t(bitmap.BitsPerPixel()));
    Put32(info + 20, uint32_t(imageSize));
    Put32(info + 24, uint32_t(IVPixelsPerMetreFromDpi(bitmap.HorzDPI())));
    Put32(info + 28, uint32_t(IVPixelsPerMetreFromDpi(bitmap.VertDPI())));
    Put32(info + 32, uint32_t(paletteSize));
    uint8_t* palette = info + 40;
    for (int i = 0; i < paletteSize; ++i) {
        const uint8_t level = uint8_t(paletteSize == 2 ? i * 255 : i);
        // Sets blue, green and red alike; the entry's fourth byte stays zero.
        std::memset(palette + 4 * i, level, 3);
    }
    uint8_t* rows = p + offset;
    for (int y = 0; y < bitmap.Height(); ++y)
        std::memcpy(rows + (bitmap.Height() - 1 - y) * bitmap.RowLen(), bitmap.ScanLine(y), size_t(bitmap.RowLen()));
    return data;
}

} // namespace

void IVWriteBmp(TStream& stream, const TIVBitmap& bitmap)
{
    const std::vector<uint8_t> data = EncodeBmp(bitmap);
    stream.WriteBuffer(data.data(), int64_t(data.size()));
}

void IVSaveBmpFile(const std::string& fileName, const TIVBitmap& bitmap)
{
    // Encoding comes first, so an image that cannot be encoded raises before the target file is
    // touched.
    const std::vector<uint8_t> data = EncodeBmp(bitmap);
    WriteFileReplacing(fileName, data.data(), int64_t(data.size()));
}
