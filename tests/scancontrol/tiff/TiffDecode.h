/*
 * Opens a TIFF file with libtiff and follows its chain of directories, collecting the tags and the
 * rendered pixels of each page in file order. A file that can't be opened gives an empty list, not
 * an error.
 */
#pragma once
// Reading our TIFF files back through libtiff, the independent decoder.
#include <tiffio.h>

#include <string>
#include <vector>

#include "platform/vcl/Graphics.h"

struct DecodedPage {
    uint32_t width = 0, height = 0;
    uint16_t compression = 0, photometric = 0, bitsPerSample = 0;
    float xResolution = 0, yResolution = 0;
    // Top row first, red green blue per pixel, as libtiff renders the page.
    std::string rgb;
};

inline std::vector<DecodedPage> DecodeTiff(const std::string& file)
{
    std::vector<DecodedPage> pages;
    TIFFSetWarningHandler(nullptr);
    TIFF* tiff = TIFFOpen(file.c_str(), "r");
    if (!tiff)
        return pages;
    do {
        DecodedPage page;
        // A tag that can't be read leaves its field at the initial zero.
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page.height);
        TIFFGetField(tiff, TIFFTAG_COMPRESSION, &page.compression);
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &page.photometric);
        TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &page.bitsPerSample);
        TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &page.xResolution);
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &page.yResolution);
        std::vector<uint32_t> raster(size_t(page.width) * page.height);
        // The 0 tells libtiff to carry on after a read error where it can. If rendering still
        // fails, rgb stays empty but the page is listed with its tags.
        if (!raster.empty() && TIFFReadRGBAImageOriented(tiff, page.width, page.height, raster.data(),
                                                         ORIENTATION_TOPLEFT, 0))
            for (uint32_t p : raster)
                page.rgb += {char(TIFFGetR(p)), char(TIFFGetG(p)), char(TIFFGetB(p))};
        pages.push_back(page);
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return pages;
}
