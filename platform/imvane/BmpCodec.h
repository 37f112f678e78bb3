#pragma once
// BMP reading and writing. The reader takes 1, 4, 8, 24 and 32 bits per
// pixel, palettes in either order, bottom-up and top-down rows, BITFIELDS and
// information headers of 40, 108 and 124 bytes (and the old 12-byte one).
// A 1-bit file becomes iv1g (1 = white, whatever the palette order), every
// other one iv24RGB. Damaged input raises EIVImageError.
#include <string>

#include "platform/imvane/IOParams.h"
#include "platform/imvane/IVBitmap.h"
#include "platform/vcl/Streams.h"

// withFileHeader false: the data start with the information header (a
// device-independent bitmap in memory). The parameters get width, height,
// bits per sample, samples per pixel and resolution. Rows are read straight
// into the bitmap; its old page is freed only once the data have passed every
// check, so a damaged file leaves it as it was and a read failing part-way
// (a device error) leaves it empty.
void IVReadBmp(TStream& stream, TIVBitmap& bitmap, TIOParamsVals& params, bool withFileHeader = true);

// iv1g as 1 bit with a black, white palette; iv8g as 8 bits with a grey
// palette; iv24RGB as 24 bits; bottom-up rows, resolution in pixels per metre.
void IVWriteBmp(TStream& stream, const TIVBitmap& bitmap);
// The same into a temporary file beside fileName, renamed over it.
void IVSaveBmpFile(const std::string& fileName, const TIVBitmap& bitmap);

// Dots per inch from pixels per metre: (ppm * 254 + 5000) div 10000.
int IVDpiFromPixelsPerMetre(int32_t pixelsPerMetre);
int32_t IVPixelsPerMetreFromDpi(int dpi);
