#pragma once
// Fuzz bodies over untrusted files: TIFF page insertion, the JPEG segment
// walks of load and save, and the BMP reader. Each aborts when the source changed or a
// failure other than the class library's exceptions escaped.
#include <cstddef>
#include <cstdint>

int FuzzTiffInsert(const uint8_t* data, size_t size);
int FuzzJpegSegments(const uint8_t* data, size_t size);
int FuzzBmpRead(const uint8_t* data, size_t size);
