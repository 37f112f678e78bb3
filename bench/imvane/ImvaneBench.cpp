// Speed of the image pack on a 300 dpi A4 page (2480 x 3508): page files
// against a plain file copy of the same size, and the per-page operations
// of the scan and save roads.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/imvane/BmpCodec.h"
#include "platform/imvane/ImvaneIO.h"
#include "platform/imvane/ImvaneProc.h"

namespace {

// At 300 dpi an A4 page of 210 x 297 mm gives 210 / 25.4 * 300 = 2480 by 297 / 25.4 * 300 = 3508
// pixels.
constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

// A scanned-looking colour page: paper, text-like dark strokes, noise.
const TIVBitmap& ColourPage()
{
    // Built on the first call and shared afterwards; the fixed seed makes every run measure the
    // same pixels.
    static const TIVBitmap page = [] {
        TIVBitmap bitmap(kWidth, kHeight, iv24RGB);
        std::mt19937 random(1);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = bitmap.ScanLine(y);
            for (int x = 0; x < 3 * kWidth; ++x) {
                // x counts bytes, not pixels: 21 bytes are 7 pixels, so a 7-pixel gap is followed
                // by 14 pixels of ink, in 12 of every 48 rows. With the noise, ink lies in 40 to
                // 55 and paper in 235 to 250, so no sum overflows a byte.
                const bool ink = (y / 12) % 4 == 0 && (x / 21) % 3 != 0;
                row[x] = uint8_t((ink ? 40 : 235) + random() % 16);
            }
        }
        bitmap.SetResolution(300, 300);
        return bitmap;
    }();
    return page;
}

const TIVBitmap& BilevelPage()
{
    static const TIVBitmap page = [] {
        TIVBitmap bitmap = ColourPage();
        // 128 lies between the darkest paper (235) and the lightest ink (55), so the noise does
        // not decide which side a pixel falls on.
        TImvaneProc(&bitmap).ConvertToBWThreshold(128);
        return bitmap;
    }();
    return page;
}

// Owns a temporary directory for the page files: the constructor creates it and writes page.bmp,
// the destructor deletes it with everything the benchmarks left there.
struct Folder {
    Folder()
    {
        // mkdtemp replaces the X's in place, so it needs a writable string. The path must be set
        // before File() is used below.
        std::string pattern = (std::filesystem::temp_directory_path() / "imvanebench.XXXXXX").string();
        path = ::mkdtemp(pattern.data());
        IVSaveBmpFile(File("page.bmp"), ColourPage());
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::string File(const char* name) const { return (path / name).string(); }
    std::filesystem::path path;
};

Folder& Files()
{
    static Folder folder;
    return folder;
}

void BM_CopyPageFile(benchmark::State& state)
{
    // Without overwrite_existing the second iteration would throw, because copy.bmp is already
    // there.
    for (auto _ : state)
        std::filesystem::copy_file(Files().File("page.bmp"), Files().File("copy.bmp"),
                                   std::filesystem::copy_options::overwrite_existing);
    // Copy, load and save all count the size of page.bmp per iteration, so their byte rates
    // compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(Files().File("page.bmp"))));
}
BENCHMARK(BM_CopyPageFile)->Unit(benchmark::kMillisecond);

void BM_LoadBmp24(benchmark::State& state)
{
    TImvaneIO io;
    for (auto _ : state)
        io.LoadBmpFile(Files().File("page.bmp"));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(Files().File("page.bmp"))));
}
BENCHMARK(BM_LoadBmp24)->Unit(benchmark::kMillisecond);

void BM_SaveBmp24(benchmark::State& state)
{
    for (auto _ : state)
        IVSaveBmpFile(Files().File("saved.bmp"), ColourPage());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(Files().File("page.bmp"))));
}
BENCHMARK(BM_SaveBmp24)->Unit(benchmark::kMillisecond);

// Runs an operation on a fresh copy of the page; the copy is not timed.
template <typename Operation>
void OnPageCopy(benchmark::State& state, const TIVBitmap& page, Operation operation)
{
    TIVBitmap bitmap;
    for (auto _ : state) {
        // The operation changes the bitmap, so each iteration needs the page afresh; otherwise the
        // second pass would, for example, threshold a page that is already bilevel.
        state.PauseTiming();
        bitmap = page;
        state.ResumeTiming();
        operation(TImvaneProc(&bitmap));
        benchmark::DoNotOptimize(bitmap.Bits());
    }
}

void BM_CountColors(benchmark::State& state)
{
    TIVBitmap page = ColourPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(TImvaneProc(&page).CountColors());
}
BENCHMARK(BM_CountColors)->Unit(benchmark::kMillisecond);

void BM_Threshold(benchmark::State& state)
{
    OnPageCopy(state, ColourPage(), [](TImvaneProc proc) { proc.ConvertToBWThreshold(130); });
}
BENCHMARK(BM_Threshold)->Unit(benchmark::kMillisecond);

void BM_Gamma(benchmark::State& state)
{
    OnPageCopy(state, ColourPage(), [](TImvaneProc proc) { proc.GammaCorrect(1.3, ivChRGB); });
}
BENCHMARK(BM_Gamma)->Unit(benchmark::kMillisecond);

void BM_Gray(benchmark::State& state)
{
    OnPageCopy(state, ColourPage(), [](TImvaneProc proc) { proc.ConvertToGray(); });
}
BENCHMARK(BM_Gray)->Unit(benchmark::kMillisecond);

void BM_Rotate1Bit(benchmark::State& state)
{
    const double angle = double(state.range(0));
    OnPageCopy(state, BilevelPage(), [angle](TImvaneProc proc) { proc.Rotate(angle); });
}
BENCHMARK(BM_Rotate1Bit)->Arg(90)->Arg(180)->Arg(270)->Unit(benchmark::kMillisecond);

} // namespace
