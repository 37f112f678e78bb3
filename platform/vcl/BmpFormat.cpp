/*
 * Converts between BMP bytes in a stream and a TBitmapImage, whose rows are kept top row first.
 * Reading only moves forwards: ReadInfoHeader reduces two header layouts to one Header, ReadBmp
 * checks compression against depth, FormatOf picks the pixel format, then palette and pixels
 * follow. Each step takes its bytes from the current position, so the steps cannot be reordered.
 * Run-length data is drawn by DecodeRle on an RleCanvas, other data is read row by row. WriteBmp
 * writes one header block built in memory, then uncompressed rows, bottom row first.
 */
#include "platform/vcl/BmpFormat.h"

#include <algorithm>
#include <cstring>

#include "platform/vcl/ByteOrder.h"

namespace {

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;
// Run-length data can describe far more pixels than it holds bytes, so
// its images are capped.
constexpr int64_t MaxRleImageBytes = int64_t(1) << 28;
// Beyond this a header is taken as damaged rather than as a huge image.
constexpr int64_t MaxDimension = 1 << 20;

[[noreturn]] void Invalid()
{
    throw EInvalidGraphic("Bitmap image is not valid");
}

// The defaults stand for what the 12-byte layout cannot express: no compression, no colour count,
// no masks.
struct Header {
    int64_t width = 0;
    int64_t height = 0;
    bool topDown = false;
    uint32_t bits = 0;
    uint32_t compression = BI_RGB;
    uint32_t colorsUsed = 0;
    uint32_t masks[3] = {};
    int paletteEntrySize = 4;
};

Header ReadInfoHeader(TStream& stream, uint32_t& headerSize)
{
    uint8_t size[4];
    stream.ReadBuffer(size, 4);
    headerSize = GetLE32(size);
    // Sizes from 13 to 39 are refused because the long layout below reads fields up to byte 36
    // without checking again.
    if (headerSize != 12 && (headerSize < 40 || headerSize > 124))
        Invalid();
    // The size field already read is put back in front, so the offsets below count from the start
    // of the header.
    std::vector<uint8_t> h(headerSize);
    std::memcpy(h.data(), size, 4);
    stream.ReadBuffer(h.data() + 4, headerSize - 4);
    Header header;
    if (headerSize == 12) {
        header.width = GetLE16(h.data() + 4);
        header.height = int16_t(GetLE16(h.data() + 6));
        header.bits = GetLE16(h.data() + 10);
        header.paletteEntrySize = 3;
    } else {
        header.width = int32_t(GetLE32(h.data() + 4));
        header.height = int32_t(GetLE32(h.data() + 8));
        header.bits = GetLE16(h.data() + 14);
        header.compression = GetLE32(h.data() + 16);
        header.colorsUsed = GetLE32(h.data() + 32);
        // Masks lie inside the header only from 52 bytes up (40 + 3 * 4). After a 40-byte header
        // ReadBmp takes them from the stream.
        if (headerSize >= 52)
            for (int i = 0; i < 3; ++i)
                header.masks[i] = GetLE32(h.data() + 40 + 4 * i);
    }
    // With 64-bit fields the lowest height, -2147483648, can be negated without overflow and then
    // fails the size check.
    if (header.height < 0) {
        header.topDown = true;
        header.height = -header.height;
    }
    if (header.width < 0 || header.width > MaxDimension || header.height > MaxDimension)
        Invalid();
    return header;
}

TPixelFormat FormatOf(const Header& header)
{
    switch (header.bits) {
    case 1: return TPixelFormat::pf1bit;
    case 4: return TPixelFormat::pf4bit;
    case 8: return TPixelFormat::pf8bit;
    case 24: return TPixelFormat::pf24bit;
    case 16:
        // Uncompressed 16-bit pixels are 5-5-5, and masks that spell out the same layout give the
        // same format. Masks other than these and 5-6-5 have no matching pixel format.
        if (header.compression == BI_RGB ||
            (header.masks[0] == 0x7C00 && header.masks[1] == 0x03E0 && header.masks[2] == 0x001F))
            return TPixelFormat::pf15bit;
        if (header.masks[0] == 0xF800 && header.masks[1] == 0x07E0 && header.masks[2] == 0x001F)
            return TPixelFormat::pf16bit;
        Invalid();
    case 32:
        if (header.compression == BI_RGB ||
            (header.masks[0] == 0xFF0000 && header.masks[1] == 0xFF00 && header.masks[2] == 0xFF))
            return TPixelFormat::pf32bit;
        Invalid();
    default: Invalid();
    }
}

// Pixels of a run-length coded 8- or 4-bit image, rows bottom-up;
// pixels outside the image are dropped.
class RleCanvas {
public:
    explicit RleCanvas(TBitmapImage& image) : image_(image), four_(image.format == TPixelFormat::pf4bit) {}

    // Steps right even when the pixel is dropped, so a run past the edge keeps its place. In 4-bit
    // images even columns use the high half of a byte: x_ = 5 sets the low half of byte 2 and
    // keeps its high half.
    void Put(uint8_t index)
    {
        if (x_ < image_.width && y_ < image_.height) {
            // y_ counts up from the bottom: with height 10, y_ = 0 is row 9.
            uint8_t* row = image_.bits.data() + size_t(image_.height - 1 - y_) * size_t(image_.Stride());
            if (four_)
                row[x_ / 2] = uint8_t(x_ % 2 ? (row[x_ / 2] & 0xF0) | index : (row[x_ / 2] & 0x0F) | index << 4);
            else
                row[x_] = index;
        }
        ++x_;
    }
    void NextLine()
    {
        x_ = 0;
        ++y_;
    }
    void Move(int dx, int dy)
    {
        x_ += dx;
        y_ += dy;
    }
    bool Done() const { return y_ >= image_.height; }
    bool Four() const { return four_; }

private:
    TBitmapImage& image_;
    bool four_;
    // Neither position goes below zero, since Move is given unsigned bytes, so Put tests only the
    // upper bounds.
    int64_t x_ = 0;
    int64_t y_ = 0;
};

// Reads byte pairs. A non-zero count repeats the value; after a zero count, 0 ends the line, 1
// ends the image, 2 moves the position and 3 or more announces that many literal pixels. Data that
// breaks off ends the decoding quietly, and undrawn pixels keep the index 0 that ReadBmp filled
// in.
void DecodeRle(const std::vector<uint8_t>& data, TBitmapImage& image)
{
    RleCanvas canvas(image);
    const size_t n = data.size();
    for (size_t i = 0; i + 1 < n && !canvas.Done();) {
        const uint8_t count = data[i], value = data[i + 1];
        i += 2;
        if (count > 0) {
            // A 4-bit run alternates the two halves of its value, high half first: count 5 with
            // value 0x12 draws 1 2 1 2 1.
            for (int k = 0; k < count; ++k)
                canvas.Put(canvas.Four() ? (k % 2 ? value & 0x0F : value >> 4) : value);
        } else if (value == 0)
            canvas.NextLine();
        else if (value == 1)
            return;
        else if (value == 2) {
            if (i + 2 > n)
                return;
            canvas.Move(data[i], data[i + 1]);
            i += 2;
        } else {
            // Literals are padded to an even number of bytes: five 4-bit pixels take 3 bytes plus
            // one of padding, so i advances by 4. The length check leaves the padding out, so a
            // last literal without it is still drawn.
            const size_t bytes = canvas.Four() ? (value + 1u) / 2 : value;
            if (i + bytes > n)
                return;
            for (int k = 0; k < value; ++k)
                canvas.Put(canvas.Four() ? (k % 2 ? data[i + k / 2] & 0x0F : data[i + k / 2] >> 4) : data[i + k]);
            i += bytes + (bytes & 1);
        }
    }
}

} // namespace

TBitmapImage ReadBmp(TStream& stream)
{
    // The data offset in the file header counts from here, so a bitmap may start in the middle of
    // a stream.
    const int64_t start = stream.Position();
    uint8_t file[14];
    stream.ReadBuffer(file, 14);
    if (file[0] != 'B' || file[1] != 'M')
        Invalid();
    const uint32_t dataOffset = GetLE32(file + 10);
    uint32_t headerSize = 0;
    Header header = ReadInfoHeader(stream, headerSize);
    const bool bitFields = header.compression == BI_BITFIELDS;
    const bool rle = (header.compression == BI_RLE8 && header.bits == 8) ||
                     (header.compression == BI_RLE4 && header.bits == 4);
    if (header.compression != BI_RGB && !rle && !(bitFields && (header.bits == 16 || header.bits == 32)))
        Invalid();
    if (rle && header.topDown)
        Invalid();
    // These masks stand between header and palette, and FormatOf needs them, so they are read
    // before both.
    if (bitFields && headerSize == 40) {
        uint8_t masks[12];
        stream.ReadBuffer(masks, 12);
        for (int i = 0; i < 3; ++i)
            header.masks[i] = GetLE32(masks + 4 * i);
    }

    TBitmapImage image;
    image.format = FormatOf(header);
    image.width = int(header.width);
    image.height = int(header.height);
    const int paletteSize = PaletteSizeOf(image.format);
    if (paletteSize > 0) {
        // A count of zero means a full palette, and a count above what the format can index is cut
        // down to it.
        const uint32_t entries =
            header.colorsUsed == 0 || header.colorsUsed > uint32_t(paletteSize) ? uint32_t(paletteSize) : header.colorsUsed;
        std::vector<uint8_t> table(size_t(entries) * header.paletteEntrySize);
        stream.ReadBuffer(table.data(), int64_t(table.size()));
        for (uint32_t i = 0; i < entries; ++i) {
            const uint8_t* e = table.data() + size_t(i) * header.paletteEntrySize;
            image.palette.push_back({e[2], e[1], e[0], 0});
        }
    }

    const int64_t stride = image.Stride();
    const int64_t dataSize = stride * image.height;
    // Skips a gap before the pixels. An offset that points into the headers or behind the current
    // position is ignored, and the pixels are taken to follow directly.
    if (dataOffset >= 14 + headerSize && start + dataOffset > stream.Position())
        stream.SetPosition(start + dataOffset);
    if (rle) {
        if (dataSize > MaxRleImageBytes)
            Invalid();
        // The rest of the stream is taken as run-length data, which leaves the stream at its end.
        std::vector<uint8_t> data(size_t(std::max<int64_t>(stream.Size() - stream.Position(), 0)));
        stream.ReadBuffer(data.data(), int64_t(data.size()));
        image.bits.assign(size_t(dataSize), 0);
        DecodeRle(data, image);
        return image;
    }
    // Tested before the resize, so a damaged header cannot claim a huge buffer for data that is
    // not there.
    if (dataSize > stream.Size() - stream.Position())
        throw EReadError();
    image.bits.resize(size_t(dataSize));
    for (int k = 0; k < image.height; ++k) {
        const int row = header.topDown ? k : image.height - 1 - k;
        stream.ReadBuffer(image.bits.data() + size_t(row) * size_t(stride), stride);
    }
    return image;
}

void WriteBmp(const TBitmapImage& image, TStream& stream)
{
    const int bits = BitsPerPixel(image.format);
    // Without masks, 16-bit pixels would be read back as 5-5-5.
    const bool masks = image.format == TPixelFormat::pf16bit;
    const uint32_t colours = PaletteSizeOf(image.format) ? uint32_t(image.palette.size()) : 0;
    // This is also the offset of the pixels: a 256-colour image gives 14 + 40 + 4 * 256 = 1078.
    const uint32_t headersSize = 14 + 40 + (masks ? 12 : 0) + 4 * colours;
    const uint32_t stride = uint32_t(image.Stride());
    const uint32_t dataSize = stride * uint32_t(image.height);

    std::vector<uint8_t> head(headersSize, 0);
    head[0] = 'B';
    head[1] = 'M';
    PutLE32(&head[2], headersSize + dataSize);
    PutLE32(&head[10], headersSize);
    PutLE32(&head[14], 40);
    PutLE32(&head[18], uint32_t(image.width));
    PutLE32(&head[22], uint32_t(image.height));
    PutLE16(&head[26], 1);
    PutLE16(&head[28], uint32_t(bits));
    PutLE32(&head[30], masks ? BI_BITFIELDS : BI_RGB);
    PutLE32(&head[34], dataSize);
    PutLE32(&head[46], colours);
    uint8_t* table = &head[54];
    if (masks) {
        PutLE32(table, 0xF800);
        PutLE32(table + 4, 0x07E0);
        PutLE32(table + 8, 0x001F);
        table += 12;
    }
    for (uint32_t i = 0; i < colours; ++i) {
        table[4 * i] = image.palette[i].peBlue;
        table[4 * i + 1] = image.palette[i].peGreen;
        table[4 * i + 2] = image.palette[i].peRed;
    }
    stream.WriteBuffer(head.data(), int64_t(head.size()));
    for (int row = image.height - 1; row >= 0; --row)
        stream.WriteBuffer(image.bits.data() + size_t(row) * stride, stride);
}
