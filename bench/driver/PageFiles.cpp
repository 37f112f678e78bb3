/*
 * Loads one page file into a bitmap, choosing the reader by the file's first two bytes and not by
 * its extension. Binary netpbm is decoded here row by row; everything else goes to the BMP loader.
 */
#include "bench/driver/PageFiles.h"

#include <cctype>
#include <fstream>

namespace {

// A missing file or one shorter than two bytes answers false, so the BMP loader gets to deal with
// it.
bool HasNetpbmMagic(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    char magic[2] = {};
    in.read(magic, 2);
    return in && magic[0] == 'P' && (magic[1] == '4' || magic[1] == '5' || magic[1] == '6');
}

// Skips white space and # comments before the number. Text that is no number leaves the stream
// failed, which the caller checks once after the whole header.
int ReadHeaderNumber(std::istream& in)
{
    for (int c = in.peek(); c == '#' || std::isspace(c); c = in.peek()) {
        if (c == '#')
            in.ignore(1 << 20, '\n');
        else
            in.get();
    }
    int value = -1;
    in >> value;
    return value;
}

void LoadNetpbm(TIVBitmap& bitmap, const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    std::string magic;
    in >> magic;
    const int width = ReadHeaderNumber(in);
    const int height = ReadHeaderNumber(in);
    const int maxValue = magic == "P4" ? 1 : ReadHeaderNumber(in);
    // Exactly one byte separates header and pixels; skipping more could swallow pixel bytes that
    // look like white space.
    in.get();
    if (!in || width <= 0 || height <= 0 || maxValue <= 0 || maxValue > 255)
        throw Exception("Unsupported netpbm file " + fileName);
    const TIVPixelFormat format = magic == "P4" ? iv1g : magic == "P5" ? iv8g : iv24RGB;
    bitmap.Allocate(width, height, format);
    // A width of 10 takes 2 bytes in P4, 10 in P5 and 30 in P6.
    const size_t rowBytes = format == iv1g ? (size_t(width) + 7) / 8 : size_t(width) * (format == iv8g ? 1 : 3);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        if (!in.read(reinterpret_cast<char*>(row), std::streamsize(rowBytes)))
            throw Exception("Truncated netpbm file " + fileName);
        // Colour samples arrive red first and are stored blue first, hence the swap.
        if (format == iv1g) // netpbm's 1 is black, the bitmap's is white
            for (size_t i = 0; i < rowBytes; ++i)
                row[i] = uint8_t(~row[i]);
        else if (format == iv24RGB)
            for (int x = 0; x < width; ++x)
                std::swap(row[3 * x], row[3 * x + 2]);
    }
}

} // namespace

void LoadPageFile(TImvaneIO& io, const std::string& fileName)
{
    if (!HasNetpbmMagic(fileName)) {
        io.LoadBmpFile(fileName);
        return;
    }
    if (!io.Bitmap())
        throw Exception("The I/O object has no bitmap");
    LoadNetpbm(*io.Bitmap(), fileName);
}
