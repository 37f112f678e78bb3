#pragma once
// Pages, temporary files and the independent PDF tools for the tests of
// the control's PDF writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/platform/vcl/TempDir.h"
#include "tests/platform/vcl/TestFiles.h"
#include "scancontrol/bmpimage.h"
#include "scancontrol/slPDF.h"

// A 1-bit page with a pattern that shows any shift or inversion: a frame,
// a diagonal and a block whose size depends on the seed.
inline std::unique_ptr<TBMPImage> BilevelPage(int width, int height, int seed = 0, int pelsPerMetre = 0)
{
    auto holder = std::make_unique<TBMPImage>();
    TBMPImage& page = *holder;
    page.SetPixelFormat(TPixelFormat::pf1bit);
    page.SetSize(width, height);
    page.SetPaletteEntries({{0, 0, 0, 0}, {255, 255, 255, 0}});
    for (int y = 0; y < height; ++y) {
        uint8_t* row = page.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const bool black = x == 0 || y == 0 || x == width - 1 || y == height - 1 || x == y ||
                               (x > 5 && x < 10 + seed && y > 5 && y < 9 + seed);
            if (!black)
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
            else
                row[x / 8] &= uint8_t(~(0x80 >> (x % 8)));
        }
    }
    page.XPelsPerMeter = pelsPerMetre;
    page.YPelsPerMeter = pelsPerMetre;
    return holder;
}

// Black = 1 per pixel, top row first, as a PBM file holds it.
inline std::string BlackBits(const TBitmap& page)
{
    const std::string rgb = RgbOf(page);
    std::string bits;
    for (size_t i = 0; i < rgb.size(); i += 3)
        bits.push_back(rgb[i] == 0 ? '1' : '0');
    return bits;
}

inline std::string PbmBits(const std::string& pbm)
{
    int width = 0, height = 0, consumed = 0;
    if (std::sscanf(pbm.c_str(), "P4 %d %d%n", &width, &height, &consumed) != 2)
        return {};
    const size_t stride = size_t(width + 7) / 8;
    const char* data = pbm.c_str() + consumed + 1;
    std::string bits;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bits.push_back((uint8_t(data[size_t(y) * stride + size_t(x / 8)]) >> (7 - x % 8)) & 1 ? '1' : '0');
    return bits;
}

// qpdf's verdict: every warning and error except the one every file of
// this writer earns for the lone CR after "stream"; empty when clean.
inline std::string QpdfProblems(const std::string& file)
{
    const std::string out = CommandOutput("qpdf --check '" + file + "' 2>&1; echo \"exit $?\"");
    std::string problems;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = out.substr(start, end - start);
        const bool loneCr = line.find("stream keyword followed by carriage return only") != std::string::npos;
        if (!loneCr && (line.find("WARNING") != std::string::npos || line.find("ERROR") != std::string::npos))
            problems += line + "\n";
    }
    if (out.find("exit 0") == std::string::npos && out.find("exit 3") == std::string::npos)
        problems += out;
    return problems;
}

inline int PdfPageCount(const std::string& file)
{
    const std::string info = CommandOutput("pdfinfo '" + file + "' 2>/dev/null");
    const size_t at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

// Image sizes in page order, "WxH" each, by poppler's pdfimages.
inline std::vector<std::string> PdfImageSizes(const std::string& file)
{
    std::vector<std::string> sizes;
    const std::string list = CommandOutput("pdfimages -list '" + file + "' 2>/dev/null");
    size_t start = 0;
    for (size_t end; (end = list.find('\n', start)) != std::string::npos; start = end + 1) {
        int page = 0, number = 0, width = 0, height = 0;
        char type[16];
        if (std::sscanf(list.c_str() + start, "%d %d %15s %d %d", &page, &number, type, &width, &height) == 5)
            sizes.push_back(std::to_string(width) + "x" + std::to_string(height));
    }
    return sizes;
}
