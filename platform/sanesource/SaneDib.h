#pragma once
// The page a SANE backend delivered, as the packed bitmap of a native
// transfer: header, colour table, rows bottom-up, in the shapes the virtual
// scanner delivers (1-bit black/white palette, 8-bit grey palette, 24-bit
// blue-green-red).
#include <sane/sane.h>

#include <cstdint>
#include <vector>

// One frame as sane_get_parameters described it and sane_read gave it.
// A backend of unknown height (lines -1) has as many rows as bytes came.
struct SaneFrame {
    SANE_Parameters parameters{};
    std::vector<uint8_t> bytes;
};

// The bitmap of one GRAY or RGB frame, or of RED, GREEN and BLUE frames in
// any order; empty when the frames make no image this source can hand on.
std::vector<uint8_t> SaneFramesToDib(const std::vector<SaneFrame>& frames, double dpiX, double dpiY);
