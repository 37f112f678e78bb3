// Multi-page TIFF files loaded into the view through the front.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <tiffio.h>

#include "acquire/ivmio.h"
#include "tests/platform/vcl/TempDir.h"

namespace {

// Loads TIFF files written on the spot and checks the entries, records and events they leave
// behind. WriteTiff turns a list of these page descriptions into one file with a directory per
// page, and takes colour values from Sample, so a test can compute any expected pixel again. The
// fixture starts with two entries, old0 and old1, in a view attached to the front, and counts the
// OnFinishWork calls in finished.
struct TiffPage {
    int width;
    int height;
    bool bilevel;
    float dpi;  // 0: no resolution tags
    bool undecodable = false;  // a kind of page the reader cannot decode
};

// Differs by page, place and channel, and wraps at 256: page 2, x 11, y 11, channel 2 gives 418,
// stored as 162.
uint8_t Sample(int page, int x, int y, int c) { return uint8_t(page * 60 + x * 7 + y * 11 + c * 50); }

// Written with libtiff itself, independent of the reader under test.
void WriteTiff(const std::string& name, const std::vector<TiffPage>& pages) {
    TIFF* tif = TIFFOpen(name.c_str(), "w");
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_NE(tif, nullptr);
    for (size_t p = 0; p < pages.size(); ++p) {
        const TiffPage& page = pages[p];
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bilevel ? 1 : 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.bilevel ? 1 : 3);
        // The mask kind is tested first, so it applies whatever bilevel says.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.undecodable ? PHOTOMETRIC_MASK
                                               : page.bilevel   ? PHOTOMETRIC_MINISWHITE
                                                                : PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        if (page.dpi > 0) {
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, page.dpi);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, page.dpi);
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        }
        // Bilevel rows round up to whole bytes; colour rows take three bytes per pixel.
        const int rowBytes = page.bilevel ? (page.width + 7) / 8 : page.width * 3;
        std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
        for (int y = 0; y < page.height; ++y) {
            // Bilevel rows alternate between two patterns. In colour, i / 3 is the pixel and i % 3
            // the channel.
            for (int i = 0; i < rowBytes; ++i) row[size_t(i)] = page.bilevel ? uint8_t(y % 2 ? 0xF0 : 0x0F) : Sample(int(p), i / 3, y, i % 3);
            TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
        }
        // Closes this page's directory; the tags set in the next round belong to a new page.
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}

class LoadPages : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 2; ++i) view.SetEntryFileName(view.AppendEntry(), "old" + std::to_string(i));
        front.SetAttachedMView(&view);
        front.OnFinishWork = [this](void*) { ++finished; };
    }
    TempDir dir;
    TImvaneMView view;
    TImvaneMIO front;
    int finished = 0;
};

TEST_F(LoadPages, InsertsEveryPageAtTheSelection) {
    const std::string name = dir.File("three.tif");
    WriteTiff(name, {{20, 10, false, 200}, {16, 8, true, 0}, {12, 12, false, 150}});
    view.SetSelectedEntry(1);
    front.LoadPagesFromFile(name);

    ASSERT_EQ(view.EntryCount(), 5);
    ASSERT_EQ(front.PageParamsCount(), 5);
    EXPECT_EQ(view.EntryFileName(0), "old0");
    EXPECT_EQ(view.EntryFileName(4), "old1");
    // The second page has no resolution tags, so 300 is the value expected in their absence.
    const int dpi[] = {200, 300, 150};
    for (int page = 0; page < 3; ++page) {
        const int entry = page + 1;
        TIOParamsVals& params = *front.PageParams(entry);
        EXPECT_EQ(params.HorzDPI, dpi[page]) << page;
        EXPECT_EQ(params.VertDPI, dpi[page]) << page;
        // The index is the place in the view, not the page number in the file: the first page has
        // 1 here.
        EXPECT_EQ(params.ImageIndex, entry);
        EXPECT_EQ(params.FileType, ioTIFF);
        EXPECT_EQ(params.FileName, name);
        EXPECT_EQ(view.EntryState(entry), ivEntryComplete);
    }
    const TIVBitmap* first = view.EntryBitmap(1);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->Width(), 20);
    ASSERT_EQ(first->PixelFormat(), iv24RGB);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            const uint8_t* bgr = first->ScanLine(y) + x * 3;
            // The bitmap stores blue first, so byte 2 is checked against channel 0, red.
            ASSERT_EQ(bgr[2], Sample(0, x, y, 0));
            ASSERT_EQ(bgr[0], Sample(0, x, y, 2));
        }
    EXPECT_EQ(view.EntryBitmap(2)->PixelFormat(), iv1g);
    // Once for the whole file, not once per page.
    EXPECT_EQ(finished, 1);
}

TEST_F(LoadPages, WithoutSelectionAppends) {
    const std::string name = dir.File("one.tif");
    WriteTiff(name, {{4, 4, false, 96}});
    front.LoadPagesFromFile(name);
    ASSERT_EQ(view.EntryCount(), 3);
    EXPECT_EQ(view.EntryFileName(1), "old1");
    EXPECT_EQ(front.PageParams(2)->HorzDPI, 96);
}

TEST_F(LoadPages, DamagedFileLeavesNoEntry) {
    const std::string name = dir.File("bad.tif");
    std::ofstream(name) << "II*\0 this is no TIFF directory";
    EXPECT_THROW(front.LoadPagesFromFile(name), Exception);
    EXPECT_EQ(view.EntryCount(), 2);
    EXPECT_EQ(front.PageParamsCount(), 2);
    // A failed load must still release the view's update lock and report its end.
    EXPECT_FALSE(view.UpdateLocked());
    EXPECT_EQ(finished, 1);
    EXPECT_THROW(front.LoadPagesFromFile(dir.File("missing.tif")), Exception);
    EXPECT_EQ(view.EntryCount(), 2);
}

TEST_F(LoadPages, ContinueOnErrorLeavesOutOnlyThePageThatFails) {
    const std::string name = dir.File("middle.tif");
    WriteTiff(name, {{4, 4, false, 96}, {4, 4, false, 96, true}, {6, 6, false, 96}});
    // Without ContinueOnError the load stops at the second page, so the third is never added.
    EXPECT_THROW(front.LoadPagesFromFile(name), Exception);
    ASSERT_EQ(view.EntryCount(), 3) << "the first page stays";

    front.ContinueOnError = true;
    view.SetSelectedEntry(0);
    front.LoadPagesFromFile(name);
    // The three entries already there plus the two readable pages.
    ASSERT_EQ(view.EntryCount(), 5);
    ASSERT_EQ(front.PageParamsCount(), 5);
    EXPECT_EQ(view.EntryBitmap(0)->Width(), 4);
    // The third page follows the first directly; the failed one leaves no gap in entries or
    // records.
    EXPECT_EQ(view.EntryBitmap(1)->Width(), 6);
    EXPECT_EQ(front.PageParams(1)->ImageIndex, 1);
    EXPECT_EQ(view.EntryFileName(2), "old0");
    EXPECT_FALSE(front.Aborting());

    // Nothing to count: the error passes on all the same.
    std::ofstream(dir.File("bad.tif")) << "no TIFF at all";
    EXPECT_THROW(front.LoadPagesFromFile(dir.File("bad.tif")), Exception);
    EXPECT_EQ(view.EntryCount(), 5);
}

TEST_F(LoadPages, TheResolutionAdjustmentIsKeptButNeverActedOn) {
    EXPECT_FALSE(front.AutoAdjustDPI);
    EXPECT_FALSE(front.FilteredAdjustDPI);
    front.AutoAdjustDPI = front.FilteredAdjustDPI = true;
    const std::string name = dir.File("dpi.tif");
    WriteTiff(name, {{20, 10, false, 200}});
    front.LoadPagesFromFile(name);
    ASSERT_EQ(view.EntryCount(), 3);
    // With both switches on, the width must stay 20 and the record must keep the file's 200 dpi.
    EXPECT_EQ(view.EntryBitmap(2)->Width(), 20);
    EXPECT_EQ(front.PageParams(2)->HorzDPI, 200);
}

}  // namespace
