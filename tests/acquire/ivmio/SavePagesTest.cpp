// The view's pages saved as one multi-page TIFF through the front, read back
// by libtiff's own tools.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <string>
#include <vector>

#include "acquire/ivmio.h"
#include "tests/platform/imvane/ImageFiles.h"

namespace {

// What tiffinfo says of each page: its compression scheme and its size.
struct PageInfo {
    std::string compression;
    // The rest of the line after "Image Width: ", which in tiffinfo's output also holds the image
    // length.
    std::string size;
};

// Cuts the tool's text at each "TIFF Directory" heading, so the result has one element per page
// and its size is the page count. Text without that heading gives an empty vector.
std::vector<PageInfo> TiffInfo(const std::string& file) {
    std::vector<PageInfo> pages;
    const std::string text = ToolOutput("tiffinfo '" + file + "'");
    // The next search starts at at + 1, because searching from at again would find the same
    // heading for ever.
    for (size_t at = text.find("TIFF Directory"); at != std::string::npos; at = text.find("TIFF Directory", at + 1)) {
        const size_t next = text.find("TIFF Directory", at + 1);
        const std::string page = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
        // Returns what follows the label up to the end of its line, or an empty string when the
        // page has no such label. A missing final newline does no harm: end is then npos, and
        // substr clamps the huge count to the end of the page.
        const auto field = [&](const std::string& name) {
            const size_t start = page.find(name);
            if (start == std::string::npos) return std::string();
            const size_t end = page.find('\n', start);
            return page.substr(start + name.size(), end - start - name.size());
        };
        pages.push_back({field("Compression Scheme: "), field("Image Width: ")});
    }
    return pages;
}

// Every page decoded by tiff2rgba, as RGB.
std::vector<RgbImage> DecodedPages(const std::string& file, const std::string& scratch) {
    // tiff2rgba undoes the compression under test and writes four 8-bit samples per pixel, so the
    // loop below can read plain rows whatever scheme a page had.
    RunTool("tiff2rgba -c none '" + file + "' '" + scratch + "'");
    std::vector<RgbImage> pages;
    TIFF* tiff = TIFFOpen(scratch.c_str(), "r");
    // A file that cannot be opened gives no pages, which the callers see as a wrong page count.
    if (!tiff) return pages;
    do {
        uint32_t width = 0, height = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        RgbImage page{int(width), int(height), {}};
        // Sized anew for each page, since the pages of one file differ in width.
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(tiff)));
        for (uint32_t y = 0; y < height; ++y) {
            TIFFReadScanline(tiff, row.data(), y, 0);
            // Four bytes are stepped over per pixel and the first three kept, which drops alpha:
            // pixel 2 comes from bytes 8 to 10.
            for (uint32_t x = 0; x < width; ++x) page.rgb.insert(page.rgb.end(), &row[4 * x], &row[4 * x + 3]);
        }
        // The page is stored before TIFFReadDirectory moves on; that call returns 0 after the last
        // directory and so ends the loop.
        pages.push_back(std::move(page));
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return pages;
}

// A bilevel pattern of diagonals: a bit is set unless x + y is a multiple of 3, so row 0 starts 0,
// 1, 1, 0, 1, 1. The leftmost pixel is the highest bit of its byte; x = 10 lands in byte 1 under
// the mask 0x20.
TIVBitmap Stripes(int width, int height) {
    TIVBitmap bitmap(width, height, iv1g);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((x + y) % 3) bitmap.ScanLine(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
    return bitmap;
}

// A colour pattern whose channels depend differently on x and y, so swapped channels or axes
// change the pixels. Rows hold blue, green, red: at (12, 6) they are 108, 78 and 158. Up to 13 by
// 7, the largest size used here, no value wraps around.
TIVBitmap Colours(int width, int height) {
    TIVBitmap bitmap(width, height, iv24RGB);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* bgr = bitmap.ScanLine(y) + 3 * x;
            bgr[0] = uint8_t(x * 9);
            bgr[1] = uint8_t(y * 13);
            bgr[2] = uint8_t(200 - x * 3 - y);
        }
    return bitmap;
}

class SavePages : public ::testing::Test {
protected:
    void SetUp() override {
        front.SetAttachedMView(&view);
        // Counts finished saves, so a test can tell one call per save from one call per page.
        front.OnFinishWork = [this](void*) { ++finished; };
    }
    // An entry small enough to be kept as it is.
    void Add(const TIVBitmap& bitmap, TIOTiffCompression compression, int dpi = 150) {
        // The index of the new entry also selects its parameter record, so the bitmap and its save
        // settings stay paired.
        const int entry = view.AppendEntry();
        view.SetEntryBitmap(entry, bitmap);
        front.PageParams(entry)->TiffCompression = compression;
        front.PageParams(entry)->HorzDPI = front.PageParams(entry)->VertDPI = dpi;
    }

    TempDir dir;
    TImvaneMView view;
    // Declared after view and therefore destroyed before it, so the view it is attached to
    // outlives it.
    TImvaneMIO front;
    int finished = 0;
};

// Saves five pages with different requests and checks them twice: tiffinfo for the scheme written,
// tiff2rgba for the pixels. The width of 37 leaves three unused bits in the last byte of a row,
// which must not turn up as pixels.
TEST_F(SavePages, EveryPageReadsBackPixelForPixelWithItsCompression) {
    Add(Stripes(37, 11), ioTIFF_UNCOMPRESSED);  // bilevel: Group 4 whatever is asked
    Add(Colours(13, 7), ioTIFF_LZW);
    Add(Colours(9, 5), ioTIFF_PACKBITS, 0);
    Add(Colours(6, 4), ioTIFF_G4FAX);           // colour cannot be Group 4
    Add(Colours(5, 3), ioTIFF_UNCOMPRESSED);
    const std::string file = dir.File("pages.tif");
    // The second argument is false to save the whole view; true would restrict the save to the
    // selected entry.
    front.SavePagesToFile(file, false);

    const std::vector<PageInfo> info = TiffInfo(file);
    ASSERT_EQ(info.size(), 5u);
    // Pages 0 and 3 differ from what was asked: the bilevel page turns from uncompressed to Group
    // 4, and the colour page from Group 4 to LZW.
    const char* schemes[] = {"CCITT Group 4", "LZW", "PackBits", "LZW", "None"};
    for (size_t page = 0; page < 5; ++page) {
        EXPECT_EQ(info[page].compression, schemes[page]) << page;
        // Saving writes the page's position in the file back into its parameter record.
        EXPECT_EQ(front.PageParams(int(page))->ImageIndex, int(page));
    }
    const std::vector<RgbImage> decoded = DecodedPages(file, dir.File("rgba.tif"));
    ASSERT_EQ(decoded.size(), 5u);
    for (int page = 0; page < 5; ++page) {
        SCOPED_TRACE(page);
        ExpectPixels(*view.EntryBitmap(page), decoded[size_t(page)]);
    }
    // Searches the text of the whole file, so one page at 150 dpi is enough; the page added with 0
    // dpi is not checked by itself.
    EXPECT_NE(ToolOutput("tiffinfo '" + file + "'").find("Resolution: 150, 150 pixels/inch"), std::string::npos);
    EXPECT_EQ(finished, 1);
}

// The parameter record, not the bitmap, decides the depth written: one sample of 1 bit gives a
// bilevel page and one sample of 8 bits a grey one. The bitmaps in the view stay in colour, so the
// expected pixels are made from fresh copies.
TEST_F(SavePages, ARecordOfOneSampleMakesTheColourPageGreyOrBilevel) {
    Add(Colours(12, 6), ioTIFF_LZW);
    Add(Colours(12, 6), ioTIFF_LZW);
    front.PageParams(0)->SamplesPerPixel = 1;
    front.PageParams(0)->BitsPerSample = 1;
    front.PageParams(1)->SamplesPerPixel = 1;
    front.PageParams(1)->BitsPerSample = 8;
    TMemoryStream stream;
    // Four bytes stand in the stream before the save. The TIFF must go in after them with its
    // offsets counted from its own start, or the part cut out below would not open.
    stream.WriteBuffer("kept", 4);
    front.SavePagesToStream(stream, false);
    const std::string file = dir.File("reduced.tif");
    WriteBytes(file, std::vector<uint8_t>(stream.Memory() + 4, stream.Memory() + stream.Size()));

    const std::vector<PageInfo> info = TiffInfo(file);
    ASSERT_EQ(info.size(), 2u);
    // LZW was asked for, but the page became bilevel and so follows the Group 4 rule.
    EXPECT_EQ(info[0].compression, "CCITT Group 4");
    EXPECT_EQ(info[1].compression, "LZW");
    const std::vector<RgbImage> decoded = DecodedPages(file, dir.File("rgba.tif"));
    ASSERT_EQ(decoded.size(), 2u);
    TIVBitmap bilevel = Colours(12, 6);
    // The threshold must agree with the one used in saving, or pixels near it would differ.
    TImvaneProc(&bilevel).ConvertToBWThreshold(127);
    ExpectPixels(bilevel, decoded[0]);
    TIVBitmap grey = Colours(12, 6);
    TImvaneProc(&grey).ConvertToGray();
    ExpectPixels(grey, decoded[1]);
}

TEST_F(SavePages, SelectedOnlyWritesTheSelectedPageAndNothingWithoutOne) {
    Add(Colours(4, 4), ioTIFF_LZW);
    Add(Stripes(16, 3), ioTIFF_LZW);
    const std::string file = dir.File("one.tif");
    // Two entries but no selection: the save throws, and the check below shows that it does so
    // without leaving a file behind.
    EXPECT_THROW(front.SavePagesToFile(file, true), EIVImageError);
    EXPECT_FALSE(std::filesystem::exists(file));

    view.SetSelectedEntry(1);
    front.SavePagesToFile(file, true);
    const std::vector<RgbImage> decoded = DecodedPages(file, dir.File("rgba.tif"));
    ASSERT_EQ(decoded.size(), 1u);
    ExpectPixels(Stripes(16, 3), decoded[0]);
    // The index counts pages in the written file, so entry 1 gets 0 when it is the one page saved.
    EXPECT_EQ(front.PageParams(1)->ImageIndex, 0);

    const std::string single = dir.File("single.tif");
    // Takes the entry by index and does not follow the selection: entry 1 is still selected while
    // entry 0 is written.
    front.SaveOnePage(single, 0);
    ASSERT_EQ(TiffInfo(single).size(), 1u);
    // The scratch file is written over by this second decoding. at(0) throws if nothing was
    // decoded, where an index operator would read past the end.
    ExpectPixels(Colours(4, 4), DecodedPages(single, dir.File("rgba.tif")).at(0));
    // Two entries make 0 and 1 the valid indexes, so 2 is the first one outside.
    EXPECT_THROW(front.SaveOnePage(single, 2), EIVImageError);
}

TEST_F(SavePages, AnAbortedSaveLeavesTheExistingFile) {
    for (int page = 0; page < 3; ++page) Add(Colours(4, 4), ioTIFF_LZW);
    const std::string file = dir.File("existing.tif");
    WriteBytes(file, {'o', 'l', 'd'});
    std::vector<int> progress;
    front.OnProgress = [&](void*, int percent) {
        progress.push_back(percent);
        // The first of three pages is reported as 33 percent; the handler then sets the abort flag
        // through the reference that Aborting() returns.
        if (percent == 33) front.Aborting() = true;
    };
    front.SavePagesToFile(file, false);
    EXPECT_EQ(ReadBytes(file), (std::vector<uint8_t>{'o', 'l', 'd'}));
    // The abort takes effect before a 66 is reported, yet the closing 100 still comes, and
    // OnFinishWork still runs once.
    EXPECT_EQ(progress, (std::vector<int>{0, 33, 100}));
    EXPECT_EQ(finished, 1);

    // Unwritable: the error passes on.
    front.OnProgress = nullptr;
    // The folder does not exist, so the file cannot be created.
    EXPECT_THROW(front.SavePagesToFile(dir.File("missing/pages.tif"), false), Exception);
}

}  // namespace
