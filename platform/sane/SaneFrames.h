#pragma once
// What a frame's parameters promise, checked before a byte of it is used:
// a driver may announce lines too short for their pixels.
#include <sane/sane.h>

#include <cstddef>

// The bytes a line needs for its pixels at the frame's format and depth (1,
// 8 or 16 bits a sample); 0 for a shape no reader here takes.
size_t SaneLineBytesNeeded(const SANE_Parameters& parameters);

// The line holds its pixels: pixels and bytes above 0, and enough bytes.
bool SaneLineHoldsPixels(const SANE_Parameters& parameters);

// The bytes the frame announces (its lines times the bytes a line); 0 when
// it does not know its length.
size_t SaneFrameBytes(const SANE_Parameters& parameters);
