#pragma once
// The images a source hands over in native transfers: packed device-
// independent bitmaps (header, colour table, rows), kept as bytes and
// written out as BMP files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Bytes of the packed bitmap at `dib` that make the whole image, or 0 when
// `size` bytes do not hold a complete, sensible one.
std::size_t DibImageLength(const std::uint8_t* dib, std::size_t size);

// The packed bitmap behind a BMP file header.
std::vector<std::uint8_t> BmpFileOfDib(const std::vector<std::uint8_t>& dib);

// Writes the BMP file in one step; raises the stream exceptions of the class
// library when it cannot, leaving an existing file unchanged.
void WriteDibAsBmp(const std::vector<std::uint8_t>& dib, const std::string& fileName);
