#pragma once
// What the PDF operations hand to the page encoders: the I/O object's progress
// event with its sender, rows done so far, and the caller's abort flag, which
// the encoders set (never clear) on a short write or a library error.
#include <cstdint>

#include "platform/imvane/ImvaneIO.h"

struct ProgressRecord {
    TIVProgressEvent Progress; // percent 0 to 100; may be empty
    void* Sender = nullptr;
    int64_t RowsDone = 0;
    double PercentPerRow = 0;
    bool* Aborting = nullptr;
};
