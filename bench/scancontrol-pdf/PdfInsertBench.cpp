// Inserting a page into an existing PDF file: the cost should follow the
// update (cross-reference data and page tree), not the page content, so a
// document ten times longer costs far less than ten times the bytes.
#include <benchmark/benchmark.h>

#include <memory>

#include "scancontrol/slPDF.h"

namespace {

std::unique_ptr<TPDFImage> Page(size_t bytes)
{
    auto page = std::make_unique<TPDFImage>();
    const std::string data(bytes, '\x55');
    page->Data.WriteBuffer(data);
    page->Kind = pkJpegRgb;
    page->ImageWidth = page->PageWidth = 612;
    page->ImageHeight = page->PageHeight = 792;
    return page;
}

void InsertIntoDocument(benchmark::State& state)
{
    TslPDF document;
    for (int i = 0; i < state.range(0); ++i)
        document.Pages.Insert(Page(200000), 0);
    TMemoryStream file;
    document.WriteNewFile(file);
    const int64_t size = file.Size();
    const auto newPage = Page(20000);
    for (auto _ : state) {
        InsertPageIntoPDF(file, *newPage, 1);
        state.PauseTiming();
        file.SetSize(size);
        state.ResumeTiming();
    }
    state.counters["file_MB"] = double(size) / 1e6;
}

}  // namespace

BENCHMARK(InsertIntoDocument)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
