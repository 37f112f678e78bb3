// Group 4 coding of a 300 dpi A4 page: the control's coder against libtiff's.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include "scancontrol/TIFImage.h"

namespace {

constexpr int PageWidth = 2480;
constexpr int PageHeight = 3508;

// Text-like lines of glyph blocks on white, with a margin.
const TBitmap& TextPage()
{
    static const std::unique_ptr<TBitmap> page = [] {
        auto page = std::make_unique<TBitmap>();
        TBitmap& bitmap = *page;
        bitmap.SetPixelFormat(TPixelFormat::pf1bit);
        bitmap.SetSize(PageWidth, PageHeight);
        // Entry 0 is black and entry 1 white, so filling a row with 0xFF makes paper and clearing
        // a bit makes ink.
        bitmap.SetPaletteEntries({{0, 0, 0, 0}, {255, 255, 255, 0}});
        std::mt19937 random(1);
        for (int y = 0; y < PageHeight; ++y) {
            uint8_t* row = bitmap.ScanLine(y);
            std::fill(row, row + bitmap.Stride(), 0xFF);
            // Each text line takes 50 rows: 0 to 30 may hold ink, 31 to 49 stay white.
            const int line = y % 50;
            if (y < 200 || y > PageHeight - 200 || line > 30)
                continue;
            // Restarted with the line number on each row, so all rows of a text line get the same
            // glyph boxes: rows 250 to 280 all use seed 5. The page-wide generator only drops one
            // box in eight on every seventh row, which roughens the shapes.
            std::mt19937 glyphs(unsigned(y / 50));
            for (int x = 200; x < PageWidth - 200;) {
                const int glyph = 8 + int(glyphs() % 20), gap = 3 + int(glyphs() % 12);
                const bool inked = (glyphs() % 4 != 0) && (random() % 8 != 0 || line % 7 != 0);
                for (int i = x; inked && i < x + glyph && i < PageWidth; ++i)
                    row[i / 8] = uint8_t(row[i / 8] & ~(0x80 >> (i % 8)));
                x += glyph + gap;
            }
        }
        return page;
    }();
    return *page;
}

void ControlGroup4Page(benchmark::State& state)
{
    const TBitmap& page = TextPage();
    for (auto _ : state) {
        TTIFImage tiff;
        tiff.Compression = 4;
        tiff.Assign(const_cast<TBitmap*>(&page));
        TMemoryStream file;
        tiff.SaveToStream(file);
        benchmark::DoNotOptimize(file.Memory());
    }
}
BENCHMARK(ControlGroup4Page)->Unit(benchmark::kMillisecond);

void LibtiffGroup4Page(benchmark::State& state)
{
    const TBitmap& page = TextPage();
    const std::string file = (std::filesystem::temp_directory_path() / "lm-tiff-bench-g4.tif").string();
    // 2480 pixels fill 310 bytes. libtiff takes a non-const pointer, so it gets a copy of each row
    // and the shared page stays untouched.
    std::vector<uint8_t> row(size_t(PageWidth + 7) / 8);
    TIFFSetWarningHandler(nullptr);
    for (auto _ : state) {
        TIFF* tiff = TIFFOpen(file.c_str(), "w");
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, PageWidth);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, PageHeight);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        // One strip for the whole page, so Group 4 coding runs through without starting again from
        // a white reference row.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, PageHeight);
        for (int y = 0; y < PageHeight; ++y) {
            std::copy_n(page.ScanLine(y), row.size(), row.begin());
            TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0);
        }
        TIFFClose(tiff);
    }
    // Done after the loop, so deleting the file is not timed.
    std::filesystem::remove(file);
}
BENCHMARK(LibtiffGroup4Page)->Unit(benchmark::kMillisecond);

} // namespace
