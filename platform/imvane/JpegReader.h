#pragma once
// JPEG decoding through libjpeg into an iv24RGB bitmap. Library errors are
// turned into EIVImageError; no C++ exception crosses libjpeg's frames.
#include "platform/imvane/IOParams.h"
#include "platform/imvane/IVBitmap.h"
#include "platform/vcl/Streams.h"

// Reads from the stream's position to its end. Grey, YCbCr, RGB, CMYK and
// YCCK data all become iv24RGB; the JFIF density gives the resolution.
void IVReadJpeg(TStream& stream, TIVBitmap& bitmap, TIOParamsVals& params);
