#pragma once
// The BMP file format as the class library's bitmap reads and writes it.
#include "platform/vcl/Graphics.h"

// Reads a BMP file starting at the stream's position: information headers
// of 12 to 124 bytes, 1, 4, 8, 16, 24 and 32 bits, uncompressed, run-length
// coded (4 and 8 bits) or with the standard 16/32-bit bit fields. Raises EInvalidGraphic
// "Bitmap image is not valid" for anything else and EReadError when the
// data is shorter than its header says.
TBitmapImage ReadBmp(TStream& stream);

// Writes the image as a BMP file at the stream's position.
void WriteBmp(const TBitmapImage& image, TStream& stream);
