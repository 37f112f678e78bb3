/*
 * Adds a resolution to the class library's bitmap by handling the two header fields that hold it.
 * Loading peeks at those fields, rewinds and lets the base class read the picture. Saving builds a
 * 24-bit file by itself, while for other formats it lets the base class write and then overwrites
 * the fields in place, so the stream must allow seeking.
 */
#include "scancontrol/bmpimage.h"

#include <algorithm>
#include <cstring>

#include "platform/vcl/ByteOrder.h"

namespace {

constexpr int64_t HeaderSize = 54;
constexpr int64_t ResolutionOffset = 38;

void WriteResolution(TStream& stream, int32_t x, int32_t y)
{
    uint8_t bytes[8];
    PutLE32(bytes, uint32_t(x));
    PutLE32(bytes + 4, uint32_t(y));
    stream.WriteBuffer(bytes, 8);
}

} // namespace

void TBMPImage::AssignTo(TPersistent* destination)
{
    if (auto* bitmap = dynamic_cast<TBitmap*>(destination))
        bitmap->Assign(this);
    else
        TBitmap::AssignTo(destination);
}

void TBMPImage::LoadFromStream(TStream& stream)
{
    const int64_t start = stream.Position();
    // The values are held in locals until the base class has read the picture, so a load that
    // throws leaves the old resolution. A stream too short to hold a picture also keeps it.
    int32_t x = XPelsPerMeter, y = YPelsPerMeter;
    if (stream.Size() - start > HeaderSize) {
        uint8_t bytes[8];
        stream.SetPosition(start + ResolutionOffset);
        stream.ReadBuffer(bytes, 8);
        x = int32_t(GetLE32(bytes));
        y = int32_t(GetLE32(bytes + 4));
        stream.SetPosition(start);
    }
    TBitmap::LoadFromStream(stream);
    XPelsPerMeter = x;
    YPelsPerMeter = y;
}

void TBMPImage::SaveToStream(TStream& stream)
{
    if (PixelFormat() != TPixelFormat::pf24bit) {
        const int64_t start = stream.Position();
        TBitmap::SaveToStream(stream);
        if (stream.Size() - start > HeaderSize) {
            stream.SetPosition(start + ResolutionOffset);
            WriteResolution(stream, XPelsPerMeter, YPelsPerMeter);
            stream.SetPosition(start);
        }
        return;
    }
    const int width = Width(), height = Height();
    // Rows are padded to a multiple of 4 bytes. A width of 5 needs 15 bytes: 14 / 4 is 3, plus 1
    // is 4, times 4 is 16.
    const uint32_t stride = uint32_t(((3 * width - 1) / 4 + 1) * 4);
    const uint32_t dataSize = uint32_t(height) * stride;
    uint8_t header[HeaderSize] = {'B', 'M'};
    PutLE32(header + 2, uint32_t(HeaderSize) + dataSize);
    PutLE32(header + 10, uint32_t(HeaderSize));
    PutLE32(header + 14, 40);
    PutLE32(header + 18, uint32_t(width));
    PutLE32(header + 22, uint32_t(height));
    PutLE16(header + 26, 1);
    PutLE16(header + 28, 24);
    PutLE32(header + 34, dataSize);
    PutLE32(header + 38, uint32_t(XPelsPerMeter));
    PutLE32(header + 42, uint32_t(YPelsPerMeter));

    TMemoryStream file;
    file.WriteBuffer(header, HeaderSize);
    file.SetSize(HeaderSize + int64_t(dataSize));
    // A width of 0 still has a 4-byte stride in the file, but no pixels.
    const size_t copied = std::min<size_t>(stride, size_t(Stride()));
    uint8_t* to = file.Memory() + HeaderSize;
    // A positive height in the header means that rows are stored bottom-up, so the last scan line
    // is copied first.
    for (int row = height - 1; row >= 0; --row, to += stride)
        if (copied)
            std::memcpy(to, ScanLine(row), copied);
    file.SetPosition(0);
    stream.WriteBuffer(file.Memory(), file.Size());
}

bool TBMPImage::IsGrayPalette() const
{
    const int entries = PaletteSizeOf(PixelFormat());
    if (entries == 0)
        return false;
    const TPalette& palette = Palette();
    // The smaller count guards against a palette shorter than the format allows. With no entries
    // at all the test below is true.
    const size_t count = std::min(palette.size(), size_t(entries));
    return std::all_of(palette.begin(), palette.begin() + long(count),
                       [](const TPaletteEntry& e) { return e.peRed == e.peGreen && e.peGreen == e.peBlue; });
}
