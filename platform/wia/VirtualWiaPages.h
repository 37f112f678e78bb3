#pragma once
// The pages the virtual device draws: a pattern that VirtualWia::PagePixel
// describes, as a memory bitmap, a BMP file or a JPEG file.
#include "platform/wia/Wia.h"

#include <cstdint>
#include <vector>

namespace VirtualWiaService {

struct TPageShape {
    int page;
    LONG dataType;
    LONG width;
    LONG height;
    LONG dpi;
    bool topDown;
    bool whiteFirst;
};

std::vector<uint8_t> DrawPage(const TPageShape& shape, const GUID& format);

}  // namespace VirtualWiaService
