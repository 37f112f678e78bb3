/*
 * Runs InsertTIFFPage on real files and judges the outcome by decoding the pages again and by
 * reading the raw bytes. Page builds a one-page image, ThreePageFile chains three of them into a
 * file, and Widths lists the page widths in file order, so a width serves as the identity of a
 * page. The failure cases patch offsets in a good file and pass it to ExpectInsertError, which
 * checks the message and that both files kept their bytes. Every test works in its own TempDir, so
 * the tests share no files.
 */
#include "scancontrol/TIFImage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/vcl/ByteOrder.h"
#include "tests/platform/vcl/TempDir.h"
#include "tests/platform/vcl/TestFiles.h"
#include "tests/scancontrol/tiff/TiffDecode.h"

namespace {

// A page whose width tells it apart: 1-bit stripes, Group 4 coded.
std::unique_ptr<TTIFImage> Page(int width, uint16_t compression = 4)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf1bit);
    bitmap.SetSize(width, 4);
    bitmap.SetPaletteEntries({{0, 0, 0, 0}, {255, 255, 255, 0}});
    // Rows alternate between 0x33 and 0x66, the same stripes moved by one pixel, so neighbouring
    // rows differ.
    for (int y = 0; y < 4; ++y)
        for (int i = 0; i < bitmap.Stride(); ++i)
            bitmap.ScanLine(y)[i] = uint8_t(0x33 << (y % 2));
    auto page = std::make_unique<TTIFImage>();
    page->Compression = compression;
    page->Assign(&bitmap);
    page->XDpi = page->YDpi = 200;
    return page;
}

void WriteFile(const std::string& name, const std::string& bytes)
{
    // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
    // closed before the caller reads it.
    std::ofstream(name, std::ios::binary) << bytes;
}

std::string ThreePageFile(const TempDir& dir)
{
    TTIFList list;
    // Position 0 appends, so the pages end up in the order 10, 20, 30.
    for (int width : {10, 20, 30})
        list.Insert(Page(width), 0);
    const std::string file = dir.File("three.tif");
    WriteMultiPageTIFF(list, file);
    return file;
}

std::vector<uint32_t> Widths(const std::string& file)
{
    std::vector<uint32_t> widths;
    for (const DecodedPage& page : DecodeTiff(file))
        widths.push_back(page.width);
    return widths;
}

// Bytes of a that differ from the same bytes of b.
int DifferingBytes(const std::string& a, const std::string& b)
{
    // Needs b to be at least as long as a, because only the length of a bounds the loop.
    int count = 0;
    for (size_t i = 0; i < a.size(); ++i)
        count += a[i] != b[i];
    return count;
}

void ExpectInsertError(const std::string& bytes, const std::string& message)
{
    TempDir dir;
    const std::string source = dir.File("bad.tif"), destination = dir.File("out.tif");
    WriteFile(source, bytes);
    // The destination holds known text beforehand, so an insert that truncates or replaces it
    // before it has validated the source is noticed below.
    WriteFile(destination, "keep");
    try {
        InsertTIFFPage(source, destination, 0, *Page(8));
        ADD_FAILURE() << "no error for " << message;
    } catch (const EInvalidGraphic& error) {
        EXPECT_EQ(error.Message(), message);
    }
    EXPECT_EQ(ReadFile(source), bytes);
    EXPECT_EQ(ReadFile(destination), "keep");
}

} // namespace

TEST(TiffInsert, PositionsInFilesFromTiffcp)
{
    struct Variant {
        const char* name;
        const char* options;
    };
    // tiffcp rewrites the same pages in other layouts. The pages have four rows, so -r 1 gives
    // four strips each and -r 2 gives two, and -B switches the byte order.
    const Variant variants[] = {{"ours", nullptr},
                                {"big-endian", "-B"},
                                {"lzw strips", "-c lzw -r 1"},
                                {"big-endian lzw", "-B -c lzw -r 2"}};
    struct Case {
        int32_t position;
        std::vector<uint32_t> widths;
    };
    // Positions count from 1, and 4 is just behind the last of three pages. 0, negative and too
    // large positions append as well.
    const Case cases[] = {{0, {10, 20, 30, 99}}, {1, {99, 10, 20, 30}}, {2, {10, 99, 20, 30}},
                          {3, {10, 20, 99, 30}}, {4, {10, 20, 30, 99}}, {-1, {10, 20, 30, 99}},
                          {7, {10, 20, 30, 99}}};
    TempDir dir;
    const std::string ours = ThreePageFile(dir);
    for (const Variant& variant : variants) {
        std::string source = ours;
        if (variant.options) {
            source = dir.File("variant.tif");
            const std::string command = std::string("tiffcp ") + variant.options + " '" + ours + "' '" + source + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
        const std::string before = ReadFile(source);
        const std::vector<DecodedPage> oldPages = DecodeTiff(source);
        for (const Case& c : cases) {
            const std::string result = dir.File("result.tif");
            // result.tif is reused by every case, so an insert also has to replace an existing
            // destination; leftovers would show up as extra widths.
            InsertTIFFPage(source, result, c.position, *Page(99));
            EXPECT_EQ(Widths(result), c.widths) << variant.name << " at " << c.position;
            const std::string after = ReadFile(result);
            ASSERT_GT(after.size(), before.size());
            // New data goes behind the old bytes, and only one 32-bit offset is redirected to it:
            // the one in the header or the link of the preceding directory. Fewer than four bytes
            // differ when the old and new offsets share some.
            EXPECT_EQ(DifferingBytes(before, after.substr(0, before.size())) <= 4, true) << "only one link changes";
            const std::vector<DecodedPage> newPages = DecodeTiff(result);
            for (const DecodedPage& old : oldPages) {
                // Pages have moved, so each old one is found by its unique width before its pixels
                // are compared.
                const auto same = std::find_if(newPages.begin(), newPages.end(),
                                               [&](const DecodedPage& p) { return p.width == old.width; });
                ASSERT_NE(same, newPages.end());
                EXPECT_TRUE(same->rgb == old.rgb) << variant.name;
            }
            EXPECT_EQ(ReadFile(source), before);
        }
    }
}

TEST(TiffInsert, FirstPositionRelinksTheHeaderAndTheNewDirectoryStartsAtTheOldEnd)
{
    TempDir dir;
    const std::string source = ThreePageFile(dir);
    std::string bytes = ReadFile(source);
    bytes += '\0'; // an odd size: the new directory still starts right there
    WriteFile(source, bytes);
    // Bytes 4 to 7 of the header hold the offset of the first directory.
    const uint32_t firstDirectory = GetLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4);
    // An empty destination name makes the insert work on the source file itself.
    InsertTIFFPage(source, "", 1, *Page(99));
    const std::string after = ReadFile(source);
    const auto* b = reinterpret_cast<const uint8_t*>(after.data());
    ASSERT_EQ(GetLE32(b + 4), bytes.size());
    // A directory is a 2-byte count, 12 bytes per entry and a 4-byte link. With 12 entries the
    // link lies 146 bytes behind the start, and here it must lead to the former first page.
    EXPECT_EQ(GetLE32(b + bytes.size() + 2 + 12 * GetLE16(b + bytes.size())), firstDirectory);
    EXPECT_EQ(Widths(source), (std::vector<uint32_t>{99, 10, 20, 30}));
}

TEST(TiffInsert, BigEndianSourceGetsBigEndianNumbers)
{
    TempDir dir;
    const std::string source = dir.File("be.tif");
    ASSERT_EQ(std::system(("tiffcp -B '" + ThreePageFile(dir) + "' '" + source + "'").c_str()), 0);
    const size_t oldSize = ReadFile(source).size();
    auto page = Page(77, 32773);
    // Differs from the horizontal 200, so swapped resolutions would be caught.
    page->YDpi = 150;
    InsertTIFFPage(source, source, 0, *page);
    const std::string after = ReadFile(source);
    // The old size is where the appended directory begins. Its numbers are put together high byte
    // first below; the first entry has its tag at 2, type at 4, count at 6 and value at 10.
    const auto* b = reinterpret_cast<const uint8_t*>(after.data()) + oldSize;
    EXPECT_EQ(b[0] << 8 | b[1], 12) << "entry count";
    EXPECT_EQ(b[2] << 8 | b[3], 256) << "first tag";
    EXPECT_EQ(uint32_t(b[10] << 24 | b[11] << 16 | b[12] << 8 | b[13]), 77u) << "width";
    const auto pages = DecodeTiff(source);
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[3].width, 77u);
    EXPECT_FLOAT_EQ(pages[3].xResolution, 200);
    EXPECT_FLOAT_EQ(pages[3].yResolution, 150);
    EXPECT_EQ(pages[3].compression, 32773);
}

TEST(TiffInsert, FileNamesAndMissingSource)
{
    TempDir dir;
    // The source does not exist, which is no error: the result is a file with the new page alone.
    // Blanks around the name are tolerated, and a destination without an extension gets .tif.
    InsertTIFFPage("  " + dir.File("new") + " ", dir.File("made"), 0, *Page(12));
    EXPECT_FALSE(std::filesystem::exists(dir.File("new.tif")));
    EXPECT_EQ(Widths(dir.File("made.tif")), std::vector<uint32_t>{12});

    InsertTIFFPage(dir.File("made.tif"), "", 0, *Page(13));
    EXPECT_EQ(Widths(dir.File("made.tif")), (std::vector<uint32_t>{12, 13}));

    // The spelling of the extension is kept, so this names another file than made.tif and starts
    // again with a single page.
    InsertTIFFPage(dir.File("made.TIFF"), "", 0, *Page(14));
    EXPECT_EQ(Widths(dir.File("made.TIFF")), std::vector<uint32_t>{14});
}

TEST(TiffInsert, DamagedSourcesFailAndTouchNothing)
{
    TempDir dir;
    const std::string good = ReadFile(ThreePageFile(dir));
    const auto* b = reinterpret_cast<const uint8_t*>(good.data());
    const uint32_t first = GetLE32(b + 4);
    const uint32_t firstLink = first + 2 + 12 * GetLE16(b + first);
    const uint32_t second = GetLE32(b + firstLink);
    const uint32_t secondLink = second + 2 + 12 * GetLE16(b + second);

    // Works on a fresh copy of the good bytes, so each case has exactly one damaged number.
    auto withLink = [&](uint32_t at, uint32_t value) {
        std::string bytes = good;
        PutLE32(reinterpret_cast<uint8_t*>(bytes.data()) + at, value);
        return bytes;
    };
    ExpectInsertError("XX*\0\x08\0\0\0", "File is not TIFF format");
    ExpectInsertError(std::string("II+\0\x08\0\0\0", 8), "File is not TIFF format");
    // The links in turn point beyond the end of the file, back to the first directory, which would
    // make a naive walk endless, and to the last three bytes, where a count fits but no entry
    // does.
    ExpectInsertError(withLink(secondLink, uint32_t(good.size()) + 10), "Source file is corrupt");
    ExpectInsertError(withLink(secondLink, first), "Source file is corrupt");
    ExpectInsertError(withLink(4, uint32_t(good.size()) - 3), "Source file is corrupt");
    // Cuts the file right behind the last entry of the first directory, so its link cannot be
    // read.
    ExpectInsertError(good.substr(0, firstLink), "Source file is corrupt");
    // StripByteCounts (the ninth entry) of type ASCII, then counts beyond the file.
    std::string badType = good;
    // Entry 8, counted from 0, starts at 2 + 8 * 12 within the directory; its type lies 2 bytes in
    // and its value 8 bytes in.
    PutLE16(reinterpret_cast<uint8_t*>(badType.data()) + first + 2 + 8 * 12 + 2, 2);
    ExpectInsertError(badType, "Source file is corrupt");
    ExpectInsertError(withLink(first + 2 + 8 * 12 + 8, uint32_t(good.size())), "Source file is corrupt");

    const std::string tiny = dir.File("tiny.tif");
    // One byte cannot fill the header, so this surfaces as a read error and not as a format error.
    WriteFile(tiny, "I");
    EXPECT_THROW(InsertTIFFPage(tiny, "", 0, *Page(8)), EReadError);
}

TEST(TiffInsert, UnwritableDestinationRaisesCreateErrorAndKeepsTheSource)
{
    TempDir dir;
    const std::string source = ThreePageFile(dir);
    const std::string before = ReadFile(source);
    // The folder "missing" was never made, so the destination cannot be created.
    EXPECT_THROW(InsertTIFFPage(source, dir.File("missing/out.tif"), 0, *Page(8)), EFCreateError);
    EXPECT_EQ(ReadFile(source), before);
}
