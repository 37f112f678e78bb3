#pragma once
// Helpers of the picture tests: file contents, command output and the
// RGB pixels of a bitmap.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/vcl/Graphics.h"

inline std::string ReadFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline std::string CommandOutput(const std::string& command)
{
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            text.append(buffer, n);
        ::pclose(pipe);
    }
    return text;
}

// Row by row, top first, red green blue per pixel.
inline std::string RgbOf(const TBitmap& bitmap)
{
    TBitmap copy;
    copy.Assign(const_cast<TBitmap*>(&bitmap));
    copy.SetPixelFormat(TPixelFormat::pf24bit);
    std::string rgb;
    for (int y = 0; y < copy.Height(); ++y)
        for (int x = 0; x < copy.Width(); ++x) {
            const uint8_t* p = copy.ScanLine(y) + 3 * x;
            rgb += {char(p[2]), char(p[1]), char(p[0])};
        }
    return rgb;
}
