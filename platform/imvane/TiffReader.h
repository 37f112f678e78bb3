#pragma once
// TIFF pages through libtiff: bilevel pages become iv1g, every other one
// iv24RGB. Damaged input raises EIVImageError.
#include <functional>

#include "platform/imvane/IOParams.h"
#include "platform/imvane/IVBitmap.h"
#include "platform/vcl/Streams.h"

// Reads page pageIndex (0-based) of the TIFF data from the stream's position
// and returns the file's page count; a page index at or past the count
// raises EIVImageError. The parameters get size, samples, resolution,
// ImageIndex and ImageCount. Progress (0..100) is reported per row block
// when bound; a set aborting flag stops the read with the rows decoded so far.
int IVReadTiffPage(TStream& stream, int pageIndex, TIVBitmap& bitmap, TIOParamsVals& params,
                   const bool& aborting, const std::function<void(int percent)>& progress = {});

// The number of pages of the TIFF data at the stream's position.
int IVTiffPageCount(TStream& stream);
