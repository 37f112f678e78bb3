#pragma once
// The page a SANE backend delivered, as the packed bitmap of a native
// transfer: header, colour table, rows bottom-up, in the shapes the virtual
// scanner delivers (1-bit black/white palette, 8-bit grey palette, 24-bit
// blue-green-red).
#include <sane/sane.h>

#include <cstddef>
#include <cstdint>
#include <memory>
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

// The bitmap of a page of one frame whose shape is known ahead (lines
// given; grey or colour of 8 bits, or line art), built as the chunks come:
// each complete row goes from the chunk straight into its place, so the
// page is held once, in the caller's block.
class SaneDibStream {
public:
    static bool Fits(const SANE_Parameters& parameters);
    SaneDibStream(const SANE_Parameters& parameters, double dpiX, double dpiY);

    // The bitmap's size; Begin writes its header and colour table there.
    size_t Bytes() const;
    void Begin(uint8_t* dib);
    // Where the next chunk of the frame goes.
    uint8_t* Room(size_t length);
    // Takes the last chunk; a frame that ended early leaves a bitmap of the
    // rows that came. Returns the rows.
    size_t Finish();

private:
    void TakeRows();

    SANE_Parameters parameters_;
    double dpiX_, dpiY_;
    int bits_;
    size_t pixels_ = 0, stride_ = 0;
    uint8_t* dib_ = nullptr;
    std::unique_ptr<uint8_t[]> chunk_;  // a partial row, then the next chunk
    size_t room_ = 0;                   // bytes chunk_ holds
    size_t filled_ = 0;                 // of them, those that hold data
    size_t rows_ = 0;
};
