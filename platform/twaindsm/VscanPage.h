#pragma once
// The virtual scanner's test page: text-like lines, a grid, colour patches
// and a grey ramp drawn on the paper, so that resolution, frame, pixel type,
// palette and compression errors all show in the picture.
#include <cstdint>
#include <vector>

struct VscanDibShape {
    int bits = 0;                 // 0: the pixel type's natural depth
    bool whiteFirst = false;      // 1-bit palette white, black instead of black, white
    bool topDown = false;         // rows top first, negative height
    uint32_t headerSize = 40;     // header bytes before the colour table
    uint32_t colorsUsed = 0;      // biClrUsed; palette entries written (0: all)
    int32_t pelsPerMeter = -1;    // written resolution; -1: from the request
};

struct VscanPageRequest {
    double dpiX = 100;
    double dpiY = 100;
    int pixelType = 2;            // 0 black and white, 1 grey, 2 colour
    double paperWidth = 8.5, paperHeight = 11.69;           // inches
    double left = 0, top = 0, right = 8.5, bottom = 11.69;  // frame, inches
    int pageNumber = 1;
    double brightness = 0;        // -1000 .. 1000
    double contrast = 0;          // -1000 .. 1000
    double threshold = 128;       // black and white cut
    VscanDibShape shape;
};

struct VscanImageSize {
    int32_t width;
    int32_t height;
};

VscanImageSize VscanPixelSize(const VscanPageRequest& request);

// Whether the page can be drawn with this VscanDibShape::bits.
bool VscanDrawsBits(long bits);

// The packed bitmap of a native transfer: header, colour table, rows.
std::vector<uint8_t> VscanRenderDib(const VscanPageRequest& request);

// The same bitmap as a BMP file (file header in front).
std::vector<uint8_t> VscanRenderBmpFile(const VscanPageRequest& request);
