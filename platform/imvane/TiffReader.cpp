/*
 * Reads one page of a TIFF stream, or counts its pages, through libtiff. IVReadTiffPage opens the
 * data, selects the directory, and checks the declared sizes before it allocates anything for
 * pixels. Bilevel strips are then copied row by row in packed form, while tiled or deeper pages go
 * through a 32-bit RGBA raster that ReadRgba converts. The page is built in a local bitmap and
 * moved to the caller at the end, so a failure leaves the caller's bitmap as it was.
 */
#include "platform/imvane/TiffReader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/imvane/TiffStream.h"
#include "platform/vcl/DecodeLimits.h"
#include "platform/win/Rounding.h"

namespace {

// An error kept by the stream callbacks takes precedence over what, which is only the fallback
// text.
[[noreturn]] void Fail(const TIVTiffStream& source, const std::string& what)
{
    throw EIVImageError("Invalid TIFF data: " + IVTiffError(source, what));
}

TIVTiffPtr Open(TIVTiffStream& source)
{
    // The m in the mode turns off memory mapping, so libtiff reads through the stream callbacks.
    return IVOpenTiff(source, "rm", "Invalid TIFF data");
}

int DpiOf(TIFF* tiff, ttag_t tag)
{
    float resolution = 0;
    uint16_t unit = RESUNIT_INCH;
    // Written as !(resolution > 0) so that NaN is refused too; the upper bound keeps the
    // conversion to int in range.
    if (!TIFFGetField(tiff, tag, &resolution) || !(resolution > 0) || resolution > 1e6f)
        return 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    // For example 118.11 dots per centimetre * 2.54 = 299.9994 gives 300. A resolution without an
    // absolute unit gives 0.
    if (unit == RESUNIT_CENTIMETER)
        return int(Round(double(resolution) * 2.54));
    return unit == RESUNIT_INCH ? int(Round(double(resolution))) : 0;
}

// Copies packed rows without unpacking pixels. The result has 1 for white, so data in which 0 is
// white is inverted. aborting is a reference and is read again before each row, so a change made
// during progress takes effect at the next one.
void ReadBilevelStrips(TIFF* tiff, TIVBitmap& bitmap, const TIVTiffStream& source, const bool& aborting,
                       const std::function<void(int)>& progress)
{
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool invert = photometric == PHOTOMETRIC_MINISWHITE;
    const tmsize_t lineSize = TIFFScanlineSize(tiff);
    const int64_t bytes = (int64_t(bitmap.Width()) + 7) / 8;
    // The copy below takes bytes from each line, so a shorter scan line would be read past its
    // end.
    if (lineSize < bytes)
        Fail(source, "scan line size");
    std::vector<uint8_t> line(static_cast<size_t>(lineSize));
    // Keeps only the pixels of the last byte: width 10 uses 2 bits there, and 0xFF << 6 cut to a
    // byte is 0xC0. Inversion would otherwise turn zero padding into set bits.
    const int lastMask = bitmap.Width() % 8 == 0 ? 0xFF : (0xFF << (8 - bitmap.Width() % 8)) & 0xFF;
    for (int y = 0; y < bitmap.Height() && !aborting; ++y) {
        if (TIFFReadScanline(tiff, line.data(), uint32_t(y), 0) < 0)
            Fail(source, "row " + std::to_string(y));
        uint8_t* row = bitmap.ScanLine(y);
        for (int64_t i = 0; i < bytes; ++i)
            row[i] = invert ? uint8_t(~line[size_t(i)]) : line[size_t(i)];
        row[bytes - 1] &= uint8_t(lastMask);
        if (progress && y % 256 == 0)
            progress(int(int64_t(y) * 100 / bitmap.Height()));
    }
}

// Separate planes are excluded because ReadRgbaTiles hands each tile to the put routine for
// interleaved samples.
bool HasUncompressedTiles(TIFF* tiff)
{
    uint16_t compression = COMPRESSION_NONE, planes = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planes);
    return TIFFIsTiled(tiff) && compression == COMPRESSION_NONE && planes == PLANARCONFIG_CONTIG;
}

// libtiff's RGBA reader refuses uncompressed tiles of an unmapped file (as
// ours always is) unless each tile is a whole number of kilobytes. Its tile
// reader does not, and the RGBA image's put routine converts each tile as
// the RGBA reader would; rows stay in the order the file stores them.
bool ReadRgbaTiles(TIFF* tiff, uint32_t* raster, uint32_t width, uint32_t height)
{
    char message[1024];
    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, tiff, 0, message))
        return false;
    uint32_t tileWidth = 0, tileLength = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength);
    std::vector<uint8_t> tile(size_t(TIFFTileSize64(tiff)));
    bool read = true;
    for (uint32_t y = 0; read && y < height; y += tileLength)
        for (uint32_t x = 0; read && x < width; x += tileWidth) {
            read = TIFFReadTile(tiff, tile.data(), x, y, 0, 0) >= 0;
            // Tiles at the right and bottom edges reach past the page, so only their inner part is
            // converted.
            const uint32_t columns = std::min(tileWidth, width - x), rows = std::min(tileLength, height - y);
            // The last two numbers are the pixels skipped after each row, in the tile and in the
            // raster. With width 100 and tiles of 64, the second tile has 36 columns and skips 28
            // in the tile and 64 in the raster.
            if (read)
                image.put.contig(&image, raster + size_t(y) * width + x, x, y, columns, rows,
                                 int32_t(tileWidth - columns), int32_t(width - columns), tile.data());
        }
    TIFFRGBAImageEnd(&image);
    return read;
}

// Needs four bytes per pixel for the raster on top of the bitmap. Both decoding routes fill it
// with the first row at the start, as the loop below expects.
void ReadRgba(TIFF* tiff, TIVBitmap& bitmap, const TIVTiffStream& source, bool bilevel)
{
    const size_t width = size_t(bitmap.Width());
    const uint32_t height = uint32_t(bitmap.Height());
    std::vector<uint32_t> raster(width * height);
    const bool read = HasUncompressedTiles(tiff)
                          ? ReadRgbaTiles(tiff, raster.data(), uint32_t(width), height)
                          : TIFFReadRGBAImageOriented(tiff, uint32_t(width), height, raster.data(), ORIENTATION_TOPLEFT, 0);
    if (!read)
        Fail(source, "cannot decode the page");
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint32_t* pixels = raster.data() + size_t(y) * width;
        uint8_t* row = bitmap.ScanLine(y);
        for (size_t x = 0; x < width; ++x) {
            const uint32_t p = pixels[x];
            if (bilevel) {
                // Only white pixels are written, so the bitmap's rows must start as zero. Pixel 10
                // is bit 0x80 >> 2 = 0x20 of byte 1.
                if (TIFFGetR(p) >= 128)
                    row[x >> 3] |= uint8_t(0x80 >> (x & 7));
            } else {
                row[3 * x] = uint8_t(TIFFGetB(p));
                row[3 * x + 1] = uint8_t(TIFFGetG(p));
                row[3 * x + 2] = uint8_t(TIFFGetR(p));
            }
        }
    }
}

} // namespace

int IVTiffPageCount(TStream& stream)
{
    // The position is taken before libtiff moves the stream. source is declared before tiff here
    // and in IVReadTiffPage, so it is still alive when closing the TIFF uses it.
    TIVTiffStream source{stream, stream.Position(), {}};
    TIVTiffPtr tiff = Open(source);
    return int(TIFFNumberOfDirectories(tiff.get()));
}

int IVReadTiffPage(TStream& stream, int pageIndex, TIVBitmap& bitmap, TIOParamsVals& params,
                   const bool& aborting, const std::function<void(int percent)>& progress)
{
    TIVTiffStream source{stream, stream.Position(), {}};
    TIVTiffPtr tiff = Open(source);
    const int pages = int(TIFFNumberOfDirectories(tiff.get()));
    // Checked before the cast to tdir_t, which could turn a negative index into a valid page
    // number.
    if (pageIndex < 0 || pageIndex >= pages)
        throw EIVImageError("TIFF page " + std::to_string(pageIndex) + " does not exist (" + std::to_string(pages) +
                            " pages)");
    if (!TIFFSetDirectory(tiff.get(), tdir_t(pageIndex)))
        Fail(source, "cannot read page " + std::to_string(pageIndex));

    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    // The product is taken in 64 bits, where two 32-bit sizes cannot overflow. Neither being zero,
    // the limit on it bounds each side as well.
    if (width == 0 || height == 0 || uint64_t(width) * height > uint64_t(MaxDecodedPixels))
        Fail(source, "page size " + std::to_string(width) + " x " + std::to_string(height));
    // libtiff sizes its buffer by the strip or tile the file declares; one
    // beyond the largest page decoded (four 16-bit samples a pixel) is damage.
    const uint64_t block = TIFFIsTiled(tiff.get()) ? TIFFTileSize64(tiff.get()) : TIFFStripSize64(tiff.get());
    if (block > uint64_t(MaxDecodedPixels) * 8)
        Fail(source, "a strip of " + std::to_string(block) + " bytes");

    const bool bilevel = bits == 1 && samples == 1;
    TIVBitmap page(int(width), int(height), bilevel ? iv1g : iv24RGB);
    // Tiled bilevel pages take the RGBA route, since libtiff's scan line reading works on strips
    // only.
    if (bilevel && !TIFFIsTiled(tiff.get()))
        ReadBilevelStrips(tiff.get(), page, source, aborting, progress);
    else
        ReadRgba(tiff.get(), page, source, bilevel);
    page.SetResolution(DpiOf(tiff.get(), TIFFTAG_XRESOLUTION), DpiOf(tiff.get(), TIFFTAG_YRESOLUTION));
    if (progress)
        progress(100);

    // page is empty of use after the move, so the record is filled from bitmap.
    bitmap = std::move(page);
    params.Width = bitmap.Width();
    params.Height = bitmap.Height();
    params.BitsPerSample = bilevel ? 1 : 8;
    params.SamplesPerPixel = bilevel ? 1 : 3;
    params.HorzDPI = bitmap.HorzDPI();
    params.VertDPI = bitmap.VertDPI();
    params.ImageIndex = pageIndex;
    params.ImageCount = pages;
    return pages;
}
