#pragma once
// Test support: reference images as PPM files, the shared private temporary
// folder, and running the outside tools that write and read the files we check.
#include <gtest/gtest.h>

#include <cstdint>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/imvane/IVBitmap.h"
#include "tests/platform/vcl/TempDir.h"
#include "tests/platform/vcl/TestFiles.h"

// An RGB reference image, red first.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    const uint8_t* At(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

inline std::vector<uint8_t> ReadBytes(const std::string& fileName)
{
    std::ifstream file(fileName, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& fileName, const std::vector<uint8_t>& bytes)
{
    std::ofstream file(fileName, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void WritePpm(const std::string& fileName, const RgbImage& image)
{
    const std::string header = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), image.rgb.begin(), image.rgb.end());
    WriteBytes(fileName, bytes);
}

// Reads the binary PPM that ImageMagick, djpeg and friends write.
inline RgbImage ReadPpm(const std::string& fileName)
{
    const std::vector<uint8_t> bytes = ReadBytes(fileName);
    RgbImage image;
    size_t pos = 2;
    int fields[3] = {};
    for (int& field : fields) {
        while (pos < bytes.size() && std::isspace(bytes[pos]))
            ++pos;
        while (pos < bytes.size() && std::isdigit(bytes[pos]))
            field = field * 10 + (bytes[pos++] - '0');
    }
    ++pos;
    image.width = fields[0];
    image.height = fields[1];
    image.rgb.assign(bytes.begin() + std::ptrdiff_t(pos), bytes.end());
    return image;
}

// Runs a shell command line; the arguments are our own temporary paths.
inline void RunTool(const std::string& command)
{
    ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
}

// What a shell command line writes to its standard output.
inline std::string ToolOutput(const std::string& command)
{
    return CommandOutput(command + " 2>/dev/null");
}

// Expects the bitmap to show exactly the reference pixels.
inline void ExpectPixels(const TIVBitmap& bitmap, const RgbImage& expected)
{
    ASSERT_EQ(bitmap.Width(), expected.width);
    ASSERT_EQ(bitmap.Height(), expected.height);
    TIVBitmap colour = bitmap;
    colour.ConvertTo24RGB();
    int mismatches = 0;
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x) {
            const uint8_t* bgr = colour.ScanLine(y) + 3 * x;
            const uint8_t* rgb = expected.At(x, y);
            if ((bgr[2] != rgb[0] || bgr[1] != rgb[1] || bgr[0] != rgb[2]) && ++mismatches <= 3)
                ADD_FAILURE() << "pixel " << x << "," << y << ": got " << int(bgr[2]) << " " << int(bgr[1]) << " "
                              << int(bgr[0]) << ", expected " << int(rgb[0]) << " " << int(rgb[1]) << " " << int(rgb[2]);
        }
    EXPECT_EQ(mismatches, 0);
}

// Row padding must stay zero: writers copy whole rows.
inline void ExpectZeroPadding(const TIVBitmap& bitmap)
{
    const int64_t usedBits = int64_t(bitmap.Width()) * bitmap.BitsPerPixel();
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int64_t bit = usedBits; bit < bitmap.RowLen() * 8; ++bit)
            ASSERT_EQ((bitmap.ScanLine(y)[bit / 8] >> (7 - bit % 8)) & 1, 0) << "row " << y << " bit " << bit;
}
