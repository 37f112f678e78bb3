#pragma once
// The control's files as outside tools read them: a command's output,
// qpdf's verdict on a PDF file, and the pages of a TIFF file as libtiff
// decodes them.
#include <tiffio.h>

#include <QImage>

#include <string>
#include <vector>

#include "tests/platform/vcl/TestFiles.h"

// What the command wrote to its output and error streams.
inline std::string Output(const std::string& command) { return CommandOutput(command + " 2>&1"); }

inline std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Empty when qpdf finds no error (its warnings on the lone CR after
// "stream" pass), else what it said.
inline std::string QpdfProblems(const std::string& path) {
    const std::string output = Output("qpdf --check " + Quoted(path) + "; echo \"exit $?\"");
    const bool sound = output.ends_with("exit 0\n") || output.ends_with("exit 3\n");
    return sound ? std::string() : output;
}

struct TiffPage {
    uint32_t width = 0;
    uint16_t compression = 0;
    uint16_t bitsPerSample = 0;
    float xdpi = 0;
    QImage pixels;  // null when libtiff cannot decode the page
};

inline std::vector<TiffPage> ReadTiff(const std::string& path) {
    std::vector<TiffPage> pages;
    TIFFSetWarningHandler(nullptr);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) return pages;
    do {
        TiffPage page;
        uint32_t height = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetField(tiff, TIFFTAG_COMPRESSION, &page.compression);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &page.bitsPerSample);
        TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &page.xdpi);
        std::vector<uint32_t> raster(std::size_t(page.width) * height);
        if (TIFFReadRGBAImageOriented(tiff, page.width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
            page.pixels = QImage(int(page.width), int(height), QImage::Format_RGB32);
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < page.width; ++x) {
                    const uint32_t p = raster[std::size_t(y) * page.width + x];
                    page.pixels.setPixel(int(x), int(y), qRgb(TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)));
                }
        }
        pages.push_back(page);
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return pages;
}
