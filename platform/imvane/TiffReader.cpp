#include "platform/imvane/TiffReader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <tiffio.h>

#include "platform/win/Rounding.h"

namespace {

// The stream as libtiff sees it: offsets from where the TIFF data begin.
// The callbacks run inside libtiff's C frames, so they never throw.
struct Source {
    TStream& stream;
    int64_t start;
    std::string error;
};

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* source = static_cast<Source*>(handle);
    try {
        return tmsize_t(source->stream.Read(buffer, size));
    } catch (const std::exception& e) {
        source->error = e.what();
        return -1;
    }
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t)
{
    return -1;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    auto* source = static_cast<Source*>(handle);
    try {
        switch (whence) {
        case SEEK_SET: return toff_t(source->stream.Seek(source->start + int64_t(offset), TSeekOrigin::soBeginning) - source->start);
        case SEEK_CUR: return toff_t(source->stream.Seek(int64_t(offset), TSeekOrigin::soCurrent) - source->start);
        default: return toff_t(source->stream.Seek(int64_t(offset), TSeekOrigin::soEnd) - source->start);
        }
    } catch (const std::exception& e) {
        source->error = e.what();
        return toff_t(-1);
    }
}

int CloseProc(thandle_t)
{
    return 0;
}

toff_t SizeProc(thandle_t handle)
{
    auto* source = static_cast<Source*>(handle);
    try {
        return toff_t(source->stream.Size() - source->start);
    } catch (const std::exception& e) {
        source->error = e.what();
        return 0;
    }
}

int ErrorHandler(TIFF*, void* userData, const char* module, const char* format, va_list args)
{
    auto* source = static_cast<Source*>(userData);
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (source->error.empty())
        source->error = std::string(module ? module : "TIFF") + ": " + text;
    return 1;
}

int WarningHandler(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

[[noreturn]] void Fail(const Source& source, const std::string& what)
{
    throw EIVImageError("Invalid TIFF data: " + (source.error.empty() ? what : source.error));
}

TiffPtr Open(Source& source)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, ErrorHandler, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options, WarningHandler, &source);
    TIFF* tiff = TIFFClientOpenExt("stream", "rm", &source, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                   nullptr, nullptr, options);
    TIFFOpenOptionsFree(options);
    if (!tiff)
        Fail(source, "cannot open");
    return TiffPtr(tiff);
}

int DpiOf(TIFF* tiff, ttag_t tag)
{
    float resolution = 0;
    uint16_t unit = RESUNIT_INCH;
    if (!TIFFGetField(tiff, tag, &resolution) || !(resolution > 0) || resolution > 1e6f)
        return 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_CENTIMETER)
        return int(Round(double(resolution) * 2.54));
    return unit == RESUNIT_INCH ? int(Round(double(resolution))) : 0;
}

void ReadBilevelStrips(TIFF* tiff, TIVBitmap& bitmap, const Source& source, const bool& aborting,
                       const std::function<void(int)>& progress)
{
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool invert = photometric == PHOTOMETRIC_MINISWHITE;
    const tmsize_t lineSize = TIFFScanlineSize(tiff);
    const int64_t bytes = (int64_t(bitmap.Width()) + 7) / 8;
    if (lineSize < bytes)
        Fail(source, "scan line size");
    std::vector<uint8_t> line(static_cast<size_t>(lineSize));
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

void ReadRgba(TIFF* tiff, TIVBitmap& bitmap, const Source& source, bool bilevel)
{
    const size_t width = size_t(bitmap.Width());
    std::vector<uint32_t> raster(width * size_t(bitmap.Height()));
    if (!TIFFReadRGBAImageOriented(tiff, uint32_t(width), uint32_t(bitmap.Height()), raster.data(),
                                   ORIENTATION_TOPLEFT, 0))
        Fail(source, "cannot decode the page");
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint32_t* pixels = raster.data() + size_t(y) * width;
        uint8_t* row = bitmap.ScanLine(y);
        for (size_t x = 0; x < width; ++x) {
            const uint32_t p = pixels[x];
            if (bilevel) {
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
    Source source{stream, stream.Position(), {}};
    TiffPtr tiff = Open(source);
    return int(TIFFNumberOfDirectories(tiff.get()));
}

int IVReadTiffPage(TStream& stream, int pageIndex, TIVBitmap& bitmap, TIOParamsVals& params,
                   const bool& aborting, const std::function<void(int percent)>& progress)
{
    Source source{stream, stream.Position(), {}};
    TiffPtr tiff = Open(source);
    const int pages = int(TIFFNumberOfDirectories(tiff.get()));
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
    if (width == 0 || height == 0 || uint64_t(width) * height > uint64_t(TIVBitmap::MaxDecodedPixels))
        Fail(source, "page size " + std::to_string(width) + " x " + std::to_string(height));

    const bool bilevel = bits == 1 && samples == 1;
    TIVBitmap page(int(width), int(height), bilevel ? iv1g : iv24RGB);
    if (bilevel && !TIFFIsTiled(tiff.get()))
        ReadBilevelStrips(tiff.get(), page, source, aborting, progress);
    else
        ReadRgba(tiff.get(), page, source, bilevel);
    page.SetResolution(DpiOf(tiff.get(), TIFFTAG_XRESOLUTION), DpiOf(tiff.get(), TIFFTAG_YRESOLUTION));
    if (progress)
        progress(100);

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
