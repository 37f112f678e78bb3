// The PDF writer beside the tools it has to beat, in one run: Group 4 coding
// against libtiff's encoder, JPEG against libjpeg-turbo called directly, and
// whole documents against ImageMagick, tiffcp + tiff2pdf and cjpeg.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <malloc.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "pdf/CcittCoder.h"
#include "pdf/ImvanePdf.h"
#include "pdf/JpegStream.h"

namespace {

// A4 in whole pixels: 210 mm / 25.4 * 300 = 2480.3 and 297 mm / 25.4 * 300 = 3507.9.
constexpr int kA4Width = 2480; // 300 dpi
constexpr int kA4Height = 3508;
// The page counts are repeated in the names of the document benchmarks (50 and 20), so change both
// together.
constexpr int kBlackAndWhitePages = 50;
constexpr int kColourPages = 20;

// Scanned text: strokes a few pixels wide in lines of words, 1 = white as in the bitmap.
TIVBitmap TextPage(uint32_t seed)
{
    TIVBitmap page(kA4Width, kA4Height, iv1g);
    page.FillWhite();
    std::mt19937 random(seed);
    // Text lines start every 60 rows. A stroke begins up to 9 rows below top and ends by top + 47,
    // so lines do not run into each other, and the last one (top 3270) stays well inside the page.
    for (int top = 150; top + 40 < kA4Height - 150; top += 60)
        for (int x = 150; x < kA4Width - 200;) {
            const int word = 30 + int(random() % 120);
            // Strokes start 5 to 10 pixels apart and are 2 to 4 wide, which leaves at least one
            // white pixel between them. The last may start at 2329 and end at 2332, still inside
            // the row.
            for (int stroke = x; stroke < std::min(x + word, kA4Width - 150); stroke += 5 + int(random() % 6)) {
                const int strokeWidth = 2 + int(random() % 3);
                const int strokeTop = top + int(random() % 10);
                // The bound is drawn again at each test: the first 20 rows are certain, then each
                // further row is less likely, up to 39. The number of draws shapes the rest of the
                // page, so rewriting this condition changes the whole test image. Ink clears bits:
                // px 10 is mask 0x20 of byte 1.
                for (int y = strokeTop; y < strokeTop + 20 + int(random() % 20); ++y)
                    for (int px = stroke; px < stroke + strokeWidth; ++px)
                        page.ScanLine(y)[px >> 3] &= uint8_t(~(0x80 >> (px & 7)));
            }
            x += word + 15 + int(random() % 20);
        }
    return page;
}

// Smooth ramps with a noisy wave, stored as blue, green, red: blue grows with x, red with y, and
// the seed shifts the wave in green.
TIVBitmap ColourPage(uint32_t seed)
{
    TIVBitmap page(kA4Width, kA4Height, iv24RGB);
    std::mt19937 random(seed);
    for (int y = 0; y < kA4Height; ++y) {
        uint8_t* row = page.ScanLine(y);
        for (int x = 0; x < kA4Width; ++x) {
            row[3 * x] = uint8_t(x * 255 / kA4Width);
            // The wave gives 38 to 218 and the noise adds up to 15, so the value ends at 233 at
            // most and the conversion to a byte stays in range.
            row[3 * x + 1] = uint8_t(128 + 90 * std::sin(x / 41.0 + seed) * std::cos(y / 29.0) + random() % 16);
            row[3 * x + 2] = uint8_t(y * 255 / kA4Height);
        }
    }
    return page;
}

// Both Group 4 benchmarks take this one page, so the two coders see identical pixels.
const TIVBitmap& SharedTextPage()
{
    static const TIVBitmap page = TextPage(1);
    return page;
}

// The rows without the bitmap's padding to four bytes, as TIFF strips hold them.
std::vector<uint8_t> PackedRows(const TIVBitmap& page)
{
    // Rounded up to whole bytes: a 1-bit row of 2480 pixels takes 310 bytes, where the bitmap's
    // row takes 312.
    const size_t rowBytes = (size_t(page.Width()) * size_t(page.BitsPerPixel()) + 7) / 8;
    std::vector<uint8_t> rows(rowBytes * size_t(page.Height()));
    for (int y = 0; y < page.Height(); ++y)
        std::memcpy(rows.data() + size_t(y) * rowBytes, page.ScanLine(y), rowBytes);
    return rows;
}

const TIVBitmap& SharedColourPage()
{
    static const TIVBitmap page = ColourPage(1);
    return page;
}

// libtiff writing into memory, so neither side touches the disk.
struct MemoryTiff {
    // Grows as libtiff writes. The object belongs to the benchmark loop, and libtiff gets its
    // address as the handle.
    std::vector<uint8_t> bytes;
    toff_t position = 0;

    // Nothing is read back, since the stream starts empty and is opened for writing.
    static tmsize_t Read(thandle_t, void*, tmsize_t) { return 0; }
    static tmsize_t Write(thandle_t handle, void* data, tmsize_t size)
    {
        auto* self = static_cast<MemoryTiff*>(handle);
        // Grows only when the write passes the end, so going back to patch earlier bytes leaves
        // the size alone. Writing 100 bytes at position 8 of an empty stream makes it 108 long,
        // with the gap filled with zeros.
        if (self->position + size > self->bytes.size())
            self->bytes.resize(size_t(self->position + size));
        std::memcpy(self->bytes.data() + self->position, data, size_t(size));
        self->position += toff_t(size);
        return size;
    }
    static toff_t Seek(thandle_t handle, toff_t offset, int whence)
    {
        auto* self = static_cast<MemoryTiff*>(handle);
        // The last branch serves SEEK_END. A position past the end is allowed; the buffer follows
        // at the next write.
        self->position = whence == SEEK_SET ? offset : whence == SEEK_CUR ? self->position + offset
                                                                          : self->bytes.size() + offset;
        return self->position;
    }
    // Closing frees nothing, so the bytes can still be counted after TIFFClose.
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t handle) { return static_cast<MemoryTiff*>(handle)->bytes.size(); }
    // Returning 0 tells libtiff that the stream cannot be memory-mapped.
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}
};

void BM_Group4_Leafmint(benchmark::State& state)
{
    const TIVBitmap& page = SharedTextPage();
    int64_t bytes = 0;
    for (auto _ : state) {
        TMemoryStream out;
        bool aborting = false;
        // New for each pass, because the state carries the reference row and the unfinished bits
        // from one row to the next.
        TCcittState coder;
        for (int y = 0; y < page.Height(); ++y)
            EncodeRowG4(page.ScanLine(y), page.Width(), out, ccittFillMsbFirst, aborting, coder);
        // The null row writes the end-of-image codes and pads to a byte. Without it the last bits
        // would stay in the coder and be missing from the size.
        EncodeRowG4(nullptr, page.Width(), out, ccittFillMsbFirst, aborting, coder);
        bytes = out.Size();
    }
    // This counts the coded data alone, while file_bytes of the libtiff run also includes the TIFF
    // header and directory.
    state.counters["coded_bytes"] = double(bytes);
    // Items are rows, 3508 per pass, so both Group 4 benchmarks report rows per second.
    state.SetItemsProcessed(state.iterations() * page.Height());
}
BENCHMARK(BM_Group4_Leafmint)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_Group4_Libtiff(benchmark::State& state)
{
    const TIVBitmap& page = SharedTextPage();
    // Packed before the loop, so removing the padding is not charged to libtiff.
    std::vector<uint8_t> rows = PackedRows(page);
    int64_t bytes = 0;
    for (auto _ : state) {
        MemoryTiff memory;
        TIFF* tif = TIFFClientOpen("memory", "w", &memory, MemoryTiff::Read, MemoryTiff::Write, MemoryTiff::Seek,
                                   MemoryTiff::Close, MemoryTiff::Size, MemoryTiff::Map, MemoryTiff::Unmap);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(page.Width()));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(page.Height()));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        // The whole page is one strip, coded as a single Group 4 image like the other side's.
        // Further strips would each start again from a white reference row and add their own end
        // code.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(page.Height()));
        TIFFWriteEncodedStrip(tif, 0, rows.data(), tmsize_t(rows.size()));
        // Closing writes the directory through the callbacks, so the size is complete only after
        // this call.
        TIFFClose(tif);
        bytes = int64_t(memory.bytes.size());
    }
    state.counters["file_bytes"] = double(bytes);
    state.SetItemsProcessed(state.iterations() * page.Height());
}
BENCHMARK(BM_Group4_Libtiff)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_Jpeg_Leafmint(benchmark::State& state)
{
    const TIVBitmap& page = SharedColourPage();
    TIOParamsVals params(true);
    TMemoryStream out; // reused, as the direct call reuses its buffer
    for (auto _ : state) {
        // Rewinding lets each pass write over the bytes of the one before.
        out.SetPosition(0);
        bool aborting = false;
        ProgressRecord progress;
        // The record holds a pointer to the local flag, so the flag must outlive the call.
        progress.Aborting = &aborting;
        WriteJpegStream(out, page, params, progress);
        benchmark::DoNotOptimize(out.Memory());
    }
}
BENCHMARK(BM_Jpeg_Leafmint)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same BGR rows and settings handed to libjpeg-turbo directly.
void BM_Jpeg_LibjpegTurbo(benchmark::State& state)
{
    const TIVBitmap& page = SharedColourPage();
    // As large as the raw page, which leaves ample room for the compressed one, so libjpeg
    // normally does not have to allocate during the timed loop.
    std::vector<unsigned char> output(size_t(page.ByteCount()));
    for (auto _ : state) {
        jpeg_compress_struct cinfo{};
        jpeg_error_mgr error{};
        // The error manager has to be in place before jpeg_create_compress, which already reports
        // through it.
        cinfo.err = jpeg_std_error(&error);
        jpeg_create_compress(&cinfo);
        unsigned char* buffer = output.data();
        unsigned long size = output.size();
        jpeg_mem_dest(&cinfo, &buffer, &size);
        cinfo.image_width = JDIMENSION(page.Width());
        cinfo.image_height = JDIMENSION(page.Height());
        cinfo.input_components = 3;
        // This libjpeg-turbo extension accepts the bitmap's byte order without a swap. It is set
        // before jpeg_set_defaults, which picks the colour space of the file from it.
        cinfo.in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(&cinfo);
        // Density (unit 1 is dots per inch) and quality come after jpeg_set_defaults, which would
        // otherwise reset them.
        cinfo.density_unit = 1;
        cinfo.X_density = cinfo.Y_density = 300;
        jpeg_set_quality(&cinfo, 80, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            // The library takes a non-const row pointer but only reads through it, so the page's
            // rows go in without a copy.
            JSAMPROW row = const_cast<JSAMPROW>(page.ScanLine(int(cinfo.next_scanline)));
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        // If the data outgrows the given buffer, jpeg_mem_dest moves to one from malloc and
        // changes the pointer. Only that one is ours to free; the vector keeps its own.
        if (buffer != output.data())
            std::free(buffer);
    }
}
BENCHMARK(BM_Jpeg_LibjpegTurbo)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Page files of the document benchmarks, made once in a private folder.
class PageFolder {
public:
    // Writes each page in the formats its readers need: BMP for the PDF writer and ImageMagick,
    // TIFF for tiffcp, PPM for cjpeg. The seeds 100 to 149 and 200 to 219 make the pages differ
    // from one another but repeat from run to run.
    PageFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "lmpdfbench.XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
        for (int i = 0; i < kBlackAndWhitePages; ++i) {
            TIVBitmap page = TextPage(uint32_t(100 + i));
            SaveBmp(page, Name("bw", i, "bmp"));
            SaveTiff(page, Name("bw", i, "tif"));
        }
        for (int i = 0; i < kColourPages; ++i) {
            TIVBitmap page = ColourPage(uint32_t(200 + i));
            SaveBmp(page, Name("colour", i, "bmp"));
            SavePpm(page, Name("colour", i, "ppm"));
        }
    }
    ~PageFolder() { std::filesystem::remove_all(path_); }

    std::string Name(const char* kind, int index, const char* extension) const
    {
        // The three-digit number keeps the shell's sorted expansion in page order: bw002 comes
        // before bw010, which bw2 and bw10 would not.
        char name[64];
        std::snprintf(name, sizeof name, "%s%03d.%s", kind, index, extension);
        return path_ + "/" + name;
    }
    std::string Glob(const char* kind, const char* extension) const
    {
        // The quotes cover the folder alone; the star must stay outside them, or the shell would
        // not expand it.
        return "'" + path_ + "'/" + kind + "*." + extension;
    }
    std::string File(const char* name) const { return path_ + "/" + name; }

private:
    static void SaveBmp(TIVBitmap& page, const std::string& fileName)
    {
        TImvaneIO io(&page);
        io.SaveBmpFile(fileName);
    }
    static void SaveTiff(const TIVBitmap& page, const std::string& fileName)
    {
        TIFF* tif = TIFFOpen(fileName.c_str(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(page.Width()));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(page.Height()));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        // A set bit is white in the bitmap, so zero is declared as black.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(page.Height()));
        // With 300 dpi a reader can derive the paper size: 2480 / 300 = 8.27 inches, the width of
        // A4.
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        std::vector<uint8_t> rows = PackedRows(page);
        TIFFWriteEncodedStrip(tif, 0, rows.data(), tmsize_t(rows.size()));
        TIFFClose(tif);
    }
    static void SavePpm(const TIVBitmap& page, const std::string& fileName)
    {
        FILE* file = std::fopen(fileName.c_str(), "wb");
        std::fprintf(file, "P6\n%d %d\n255\n", page.Width(), page.Height());
        std::vector<uint8_t> rgb(size_t(page.Width()) * 3);
        for (int y = 0; y < page.Height(); ++y) {
            const uint8_t* row = page.ScanLine(y);
            // Reverses each pixel from blue-green-red to the red-green-blue of PPM: c = 0 reads
            // byte 2, c = 2 reads byte 0.
            for (int x = 0; x < page.Width(); ++x)
                for (int c = 0; c < 3; ++c)
                    rgb[size_t(3 * x + c)] = row[3 * x + 2 - c];
            std::fwrite(rgb.data(), 1, rgb.size(), file);
        }
        std::fclose(file);
    }

    std::string path_;
};

// Every document benchmark calls this before its timed loop, so writing the page files is not
// measured. The folder is removed when the program exits.
const PageFolder& Pages()
{
    static const PageFolder folder;
    return folder;
}

// Linux gives ru_maxrss in KiB. It is the highest value since the process started and never falls,
// so it includes whatever ran earlier in this process.
double PeakMemoryMiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Each page loaded from its file into one bitmap, added, the document finished.
void WriteDocument(const PageFolder& pages, const char* kind, int count, TPdfCompression compression)
{
    TIVBitmap page;
    TImvaneIO io(&page);
    BeginPdfDocument(io, pages.File("leafmint.pdf"));
    for (int i = 0; i < count; ++i) {
        io.LoadBmpFile(pages.Name(kind, i, "bmp"));
        // Set after the load and before the add, so these values are in force when the page is
        // added.
        io.Params().PdfCompression = compression;
        io.Params().JpegQuality = 80;
        AddPdfPage(io);
    }
    FinishPdfDocument(io);
}

void RunOrSkip(benchmark::State& state, const std::string& command)
{
    if (std::system((command + " > /dev/null 2>&1").c_str()) != 0)
        state.SkipWithError(("failed: " + command).c_str());
}

void BM_Document50G4_Leafmint(benchmark::State& state)
{
    const PageFolder& pages = Pages();
    for (auto _ : state)
        WriteDocument(pages, "bw", kBlackAndWhitePages, pcCcittG4);
    state.counters["pdf_bytes"] = double(std::filesystem::file_size(pages.File("leafmint.pdf")));
    state.counters["peak_MiB"] = PeakMemoryMiB();
}
// Wall-clock time is compared because the other tools run in child processes, whose work does not
// show in this process's CPU time.
BENCHMARK(BM_Document50G4_Leafmint)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Debian's ImageMagick policy forbids writing PDF; the tool runs with a
// permissive policy bound over it in a private mount namespace (root only).
void BM_Document50G4_ImageMagick(benchmark::State& state)
{
    const PageFolder& pages = Pages();
    const std::string policy = pages.File("policy.xml");
    FILE* file = std::fopen(policy.c_str(), "w");
    std::fputs("<policymap><policy domain=\"coder\" rights=\"read|write\" pattern=\"PDF\"/></policymap>\n", file);
    std::fclose(file);
    const std::string convert =
        "convert " + pages.Glob("bw", "bmp") + " -compress Group4 '" + pages.File("magick.pdf") + "'";
    // The double quotes hand the whole script to the inner shell. The outer shell does not expand
    // the star within them; the inner one does, after the mount.
    const std::string command = "unshare -m sh -c \"mount --bind '" + policy +
                                "' /etc/ImageMagick-6/policy.xml && " + convert + "\"";
    for (auto _ : state)
        RunOrSkip(state, command);
}
BENCHMARK(BM_Document50G4_ImageMagick)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Document50G4_TiffcpTiff2pdf(benchmark::State& state)
{
    const PageFolder& pages = Pages();
    // tiffcp first joins the pages into one Group 4 file, which tiff2pdf then turns into a PDF.
    // Both steps are timed, and the second runs only if the first succeeds.
    const std::string command = "tiffcp -c g4 " + pages.Glob("bw", "tif") + " '" + pages.File("all.tif") +
                                "' && tiff2pdf -o '" + pages.File("tiff2pdf.pdf") + "' '" + pages.File("all.tif") +
                                "'";
    for (auto _ : state)
        RunOrSkip(state, command);
}
BENCHMARK(BM_Document50G4_TiffcpTiff2pdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Document20Jpeg_Leafmint(benchmark::State& state)
{
    const PageFolder& pages = Pages();
    for (auto _ : state)
        WriteDocument(pages, "colour", kColourPages, pcJpeg);
    state.counters["peak_MiB"] = PeakMemoryMiB();
}
BENCHMARK(BM_Document20Jpeg_Leafmint)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same document through the leafmint-bench program, whose peak memory
// is that of writing one document alone: the budget is the compressed pages
// plus two raw pages.
void BM_Document20Jpeg_LeafmintDriver(benchmark::State& state)
{
    const PageFolder& pages = Pages();
    // The link leads to the running benchmark, so the driver has to be built into the same
    // directory.
    const std::string driver = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "leafmint-bench").string();
    std::string command = "'" + driver + "' pdf -o '" + pages.File("driver.pdf") + "' " + pages.Glob("colour", "bmp");
    double peak = 0;
    for (auto _ : state) {
        FILE* pipe = ::popen(command.c_str(), "r");
        char line[256];
        // Reads to the end of the output, so the driver cannot block on a full pipe. Lines that do
        // not match leave peak as it was; "peak memory: 93.5" sets it to 93.5.
        while (pipe && std::fgets(line, sizeof line, pipe))
            std::sscanf(line, "peak memory: %lf", &peak);
        if (!pipe || ::pclose(pipe) != 0)
            state.SkipWithError(("failed: " + command).c_str());
    }
    const double mib = 1024.0 * 1024.0;
    // 2480 * 3 * 3508 bytes are 24.9 MiB, so the two raw pages make up 49.8 MiB of the budget.
    const double rawPage = double(kA4Width) * 3 * kA4Height / mib;
    const double compressed = double(std::filesystem::file_size(pages.File("driver.pdf"))) / mib;
    state.counters["peak_MiB"] = peak;
    state.counters["budget_MiB"] = compressed + 2 * rawPage;
}
BENCHMARK(BM_Document20Jpeg_LeafmintDriver)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Document20Jpeg_Cjpeg(benchmark::State& state)
{
    const PageFolder& pages = Pages();
    // Starting with "true" lets every page be appended with "&&", so the first failure ends the
    // chain. Each call overwrites the same JPEG and no PDF is made, so this measures compression
    // and process starts.
    std::string command = "true";
    for (int i = 0; i < kColourPages; ++i)
        command += " && cjpeg -quality 80 -outfile '" + pages.File("cjpeg.jpg") + "' '" +
                   pages.Name("colour", i, "ppm") + "'";
    for (auto _ : state)
        RunOrSkip(state, command);
}
BENCHMARK(BM_Document20Jpeg_Cjpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // As in leafmint-bench: page-sized buffers are reused, not mapped afresh per page.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    // Free memory at the top of the heap goes back to the system only beyond 512 MiB. Both
    // settings must precede the benchmarks, whose allocations they govern.
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
