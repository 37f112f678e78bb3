/*
 * Writes each page as one TIFF directory. AddPage picks a page kind from the bitmap and the
 * record, converts a copy to suit, sets the tags, then writes the rows and the directory. The kind
 * decides the row layout, the photometric tag and the permitted compression, so these must change
 * together. Finish flushes and closes the handle, after which no page can be added.
 */
#include "platform/imvane/TiffWriter.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/imvane/ImvaneProc.h"

namespace {

// The record can reduce a page but never enrich it: an iv1g bitmap stays Bilevel even when 8 bits
// are asked for, while a 24-bit one with one 8-bit sample becomes Grey.
enum class TPageKind { Bilevel, Grey, Colour };

// The bitmap's own kind, reduced as the record asks.
TPageKind KindOf(const TIVBitmap& bitmap, const TIOParamsVals& params)
{
    const bool oneSample = params.SamplesPerPixel == 1;
    if (bitmap.PixelFormat() == iv1g || (oneSample && params.BitsPerSample == 1))
        return TPageKind::Bilevel;
    if (bitmap.PixelFormat() == iv8g || (oneSample && params.BitsPerSample == 8))
        return TPageKind::Grey;
    return TPageKind::Colour;
}

// The bitmap in the pixel format the kind is written from.
TIVBitmap Reduced(const TIVBitmap& bitmap, TPageKind kind)
{
    // The conversion changes the bitmap it is given, so it works on a copy and the caller's page
    // is kept.
    TIVBitmap page = bitmap;
    TImvaneProc proc(&page);
    if (kind == TPageKind::Bilevel)
        proc.ConvertToBWThreshold(127);
    else if (kind == TPageKind::Grey)
        proc.ConvertToGray();
    return page;
}

// Group 4 can code only one-bit data, so a grey or colour page that asks for it gets LZW instead.
// A value not listed here is written uncompressed.
uint16_t CompressionOf(TPageKind kind, const TIOParamsVals& params)
{
    if (kind == TPageKind::Bilevel)
        return COMPRESSION_CCITTFAX4;
    switch (params.TiffCompression) {
    case ioTIFF_PACKBITS: return COMPRESSION_PACKBITS;
    case ioTIFF_LZW:
    case ioTIFF_G4FAX: return COMPRESSION_LZW;
    case ioTIFF_JPEG: return COMPRESSION_JPEG;
    case ioTIFF_UNCOMPRESSED: break;
    }
    return COMPRESSION_NONE;
}

// One row as the file holds it.
void FillRow(const TIVBitmap& page, TPageKind kind, int y, std::vector<uint8_t>& row)
{
    const uint8_t* from = page.ScanLine(y);
    const int width = page.Width();
    switch (kind) {
    case TPageKind::Bilevel:
        // Inverts because the file is written with 0 as white while the bitmap has 1 as white.
        // Inversion also sets the padding bits, so they are cleared again: at width 10 the last
        // byte keeps only its top two bits.
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = uint8_t(~from[i]);
        if (width % 8)
            row.back() &= uint8_t(0xFF << (8 - width % 8));
        break;
    case TPageKind::Grey:
        // A grey page may still hold three bytes a pixel, in which case the first of each three is
        // taken as the grey value.
        for (int x = 0; x < width; ++x)
            row[size_t(x)] = page.PixelFormat() == iv8g ? from[x] : from[3 * x];
        break;
    // Swaps the bitmap's blue-first bytes into the red-first order that the RGB tag promises.
    case TPageKind::Colour:
        for (int x = 0; x < width; ++x) {
            row[3 * size_t(x)] = from[3 * x + 2];
            row[3 * size_t(x) + 1] = from[3 * x + 1];
            row[3 * size_t(x) + 2] = from[3 * x];
        }
        break;
    }
}

// The unpadded row size for the file: a width of 10 gives 2 bytes bilevel, 10 grey and 30 colour.
size_t RowBytes(const TIVBitmap& page, TPageKind kind)
{
    const size_t width = size_t(page.Width());
    switch (kind) {
    case TPageKind::Bilevel: return (width + 7) / 8;
    case TPageKind::Grey: return width;
    case TPageKind::Colour: break;
    }
    return 3 * width;
}

} // namespace

// target_ has to be initialised before tiff_, which keeps its address; the member order in the
// class ensures this.
TIVTiffWriter::TIVTiffWriter(TStream& stream)
    : target_{stream, stream.Position(), {}}, tiff_(IVOpenTiff(target_, "w", "Cannot write TIFF data"))
{
}

// Closing an unfinished handle can still write to the stream, so the stream must outlive the
// writer.
TIVTiffWriter::~TIVTiffWriter() = default;

void TIVTiffWriter::Fail(const std::string& what) const
{
    throw EIVImageError("Cannot write TIFF data: " + IVTiffError(target_, what));
}

void TIVTiffWriter::AddPage(const TIVBitmap& bitmap, const TIOParamsVals& params)
{
    if (!tiff_)
        Fail("the data are finished");
    if (bitmap.IsEmpty())
        Fail("page " + std::to_string(pages_ + 1) + " has no image");
    TIFF* tiff = tiff_.get();
    const TPageKind kind = KindOf(bitmap, params);
    const TIVBitmap page = Reduced(bitmap, kind);
    const uint16_t compression = CompressionOf(kind, params);
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(page.Width()));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(page.Height()));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(kind == TPageKind::Bilevel ? 1 : 8));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(kind == TPageKind::Colour ? 3 : 1));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 kind == TPageKind::Bilevel ? PHOTOMETRIC_MINISWHITE
                 : kind == TPageKind::Grey  ? PHOTOMETRIC_MINISBLACK
                                            : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    // The quality tag exists only once the JPEG codec has been selected, so it must follow the
    // compression tag.
    if (compression == COMPRESSION_JPEG)
        TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, std::clamp(int(params.JpegQuality), 1, 100));
    // The default strip size is worked out from the row size, so width, bits and samples must
    // already be set.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    // Pages are numbered from 0; a total of 0 means that the page count is not known.
    TIFFSetField(tiff, TIFFTAG_PAGENUMBER, uint16_t(pages_), uint16_t(0));
    // Each axis falls back by itself: a record of 300 x 0 with a bitmap of 200 x 200 gives 300 x
    // 200.
    const int horz = params.HorzDPI > 0 ? params.HorzDPI : page.HorzDPI();
    const int vert = params.VertDPI > 0 ? params.VertDPI : page.VertDPI();
    if (horz > 0 && vert > 0) {
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, float(horz));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, float(vert));
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    std::vector<uint8_t> row(RowBytes(page, kind));
    for (int y = 0; y < page.Height(); ++y) {
        FillRow(page, kind, y, row);
        if (TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) < 0)
            Fail("row " + std::to_string(y) + " of page " + std::to_string(pages_ + 1));
    }
    if (!TIFFWriteDirectory(tiff))
        Fail("page " + std::to_string(pages_ + 1));
    // Counted only once the directory is written, so the messages above name the current page as
    // pages_ + 1.
    ++pages_;
}

void TIVTiffWriter::Finish()
{
    if (!tiff_)
        return;
    // The flush result is taken before closing, because TIFFClose returns nothing. The handle is
    // released even on failure, so a later call returns at once.
    const bool flushed = TIFFFlush(tiff_.get()) == 1;
    tiff_.reset();
    if (!flushed)
        Fail("cannot finish the data");
}
