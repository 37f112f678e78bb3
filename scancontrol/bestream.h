#pragma once
// A memory stream whose 16- and 32-bit reads follow a byte-order flag, for
// reading TIFF-structured data (Exif blocks, TIFF files) of either order.
#include <cstdint>

#include "platform/vcl/Streams.h"

class TBEMemoryStream : public TMemoryStream {
public:
    bool BigEndian = false;

    // Bytes missing at the end of the stream read as 0, so a damaged file
    // gives some number rather than a failure.
    uint16_t ReadWord();
    uint32_t ReadDWord();
};
