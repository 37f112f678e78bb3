#pragma once
// A class-library stream as libtiff's client I/O, for the TIFF reader and
// writer. Offsets count from where the TIFF data begin. libtiff's callbacks
// run inside its C frames, so they never throw: the first error is kept as
// text for the exception raised once libtiff has returned.
#include <cstdint>
#include <memory>
#include <string>

#include <tiffio.h>

#include "platform/vcl/Streams.h"

struct TIVTiffStream {
    TStream& stream;
    int64_t start;
    std::string error;
};

struct TIVTiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TIVTiffPtr = std::unique_ptr<TIFF, TIVTiffCloser>;

// mode "rm" reads, "w" writes (the stream must also read and seek). Raises
// EIVImageError with failure + ": " + the reason when libtiff refuses.
TIVTiffPtr IVOpenTiff(TIVTiffStream& source, const char* mode, const std::string& failure);

// The kept error, else what.
std::string IVTiffError(const TIVTiffStream& source, const std::string& what);
