/*
 * Builds small documents with TslPDF and checks what comes out, either as raw bytes through
 * Written or by saving to a temporary folder and letting qpdf, pdfinfo, pdfimages and mutool read
 * the file. Page content is compared with bits taken from the source bitmap, so the writer is
 * judged by independent decoders. Those programs must be on the path when the tests run. The
 * position, page size and token tests work in memory and write no file.
 */
#include <gtest/gtest.h>

#include "PdfFixtures.h"
#include "scancontrol/slPDFReader.h"

namespace {

// The size is passed along with the pointer because page data may hold zero bytes, which would end
// a plain C string early.
std::string Written(const TslPDF& pdf)
{
    TMemoryStream stream;
    pdf.WriteNewFile(stream);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
}

}  // namespace

TEST(PdfWriter, EmptyDocumentLayout)
{
    TslPDF pdf;
    const std::string file = Written(pdf);
    EXPECT_EQ(file.rfind("%PDF-1.2\r1 0 obj\r", 0), 0u);
    EXPECT_NE(file.find("/Kids []\r/Count 0\r"), std::string::npos);
    // The header line is 9 bytes with its CR, which puts object 1 at offset 9. The 4 entries are
    // the free entry 0 and objects 1 to 3, each 20 bytes long with the space and CR at its end.
    EXPECT_NE(file.find("xref\r0 4\r0000000000 65535 f \r0000000009 00000 n \r"), std::string::npos);
    EXPECT_NE(file.find("/Size 4\r/Info 3 0 R\r/Root 1 0 R\r"), std::string::npos);
    EXPECT_EQ(file.find('\n'), std::string::npos);
    EXPECT_EQ(file.substr(file.size() - 6), "%%EOF\r");
}

TEST(PdfWriter, CrossReferenceOffsetsPointAtTheirObjects)
{
    TslPDF pdf;
    pdf.AddCCITTPage(*BilevelPage(40, 30), 0);
    pdf.AddCCITTPage(*BilevelPage(50, 20, 3), 0);
    const std::string file = Written(pdf);
    // The leading CR keeps the search from matching inside startxref; adding 1 steps over it to
    // the x, where the stored offset must point.
    const size_t xref = file.find("\rxref\r") + 1;
    const size_t startxref = file.find("startxref\r");
    EXPECT_EQ(std::to_string(xref), file.substr(startxref + 10, file.find('\r', startxref + 10) - startxref - 10));
    for (int object = 1; object <= 11; ++object) {
        // Skips the 9 characters that end the free entry, then 20 bytes per object: the entry of
        // object 3 starts 40 bytes after that of object 1.
        const size_t entry = file.find("65535 f \r", xref) + 9 + 20 * size_t(object - 1);
        const size_t offset = std::stoul(file.substr(entry, 10));
        EXPECT_EQ(file.substr(offset, std::to_string(object).size() + 6), std::to_string(object) + " 0 obj");
    }
}

TEST(PdfWriter, PageSizeFromResolution)
{
    // Page sizes are in points, 72 to the inch: 3508 pixels at 11811 per metre are 0.297 m or
    // about 841.9 points, so 842. The third row has different resolutions across and down, so each
    // side must use its own. With a zero or negative resolution a pixel counts as one point.
    const struct {
        int width, height, xPels, yPels, pageWidth, pageHeight;
    } cases[] = {
        {2480, 3508, 11811, 11811, 595, 842},
        {2550, 3300, 11811, 11811, 612, 792},
        {1700, 1100, 7874, 3937, 612, 792},
        {100, 50, 0, 0, 100, 50},
        {100, 50, -38, -38, 100, 50},
        {757000, 1, 1, 0, 2145826771, 1},  // just inside the 32-bit range
    };
    for (const auto& c : cases) {
        TBMPImage bitmap;
        bitmap.SetPixelFormat(TPixelFormat::pf1bit);
        bitmap.SetSize(c.width, c.height);
        bitmap.XPelsPerMeter = c.xPels;
        bitmap.YPelsPerMeter = c.yPels;
        TPDFImage page;
        SetPDFPageSize(page, bitmap);
        EXPECT_EQ(page.PageWidth, c.pageWidth) << c.width;
        EXPECT_EQ(page.PageHeight, c.pageHeight) << c.height;
        EXPECT_EQ(page.ImageWidth, c.width);
    }
    // Past the 32-bit range the page is refused, not written with a wrapped size.
    for (const auto& [xPels, yPels] : {std::pair{1, 0}, std::pair{0, 1}}) {
        TBMPImage huge;
        huge.SetPixelFormat(TPixelFormat::pf1bit);
        // One side at a time is made huge: 800000 pixels at 1 per metre are about 2267716535
        // points, above the limit of 2147483647, while the other side stays at 1.
        huge.SetSize(xPels ? 800000 : 1, yPels ? 800000 : 1);
        huge.XPelsPerMeter = xPels;
        huge.YPelsPerMeter = yPels;
        TPDFImage page;
        EXPECT_THROW(SetPDFPageSize(page, huge), EPDFError);
    }
}

TEST(PdfWriter, StreamLengthCountsTheClosingCr)
{
    TslPDF pdf;
    auto page = std::make_unique<TPDFImage>();
    const std::string bytes(1000, 'x');
    // The bytes go into the page without an encoder, so the stream content is known exactly: 1000
    // bytes plus the CR before endstream make 1001.
    page->Data.WriteBuffer(bytes);
    page->Kind = pkJpegRgb;
    pdf.Pages.Insert(std::move(page), 0);
    EXPECT_NE(Written(pdf).find("/Length 1001 >>\rstream\r" + bytes + "\rendstream\r"), std::string::npos);
}

TEST(PdfWriter, InformationTextsAreEscaped)
{
    TslPDF pdf;
    pdf.Title = "a (b \\ c";
    pdf.Producer = "prod";
    const std::string file = Written(pdf);
    // The title holds one backslash; it and the parenthesis each gain another in the file. The
    // search stops at (D: because the time after it changes from run to run.
    EXPECT_NE(file.find("<< \r/Producer (prod)\r/Title (a \\(b \\\\ c)\r/CreationDate (D:"), std::string::npos);
    EXPECT_EQ(file.find("/Subject"), std::string::npos);
    EXPECT_EQ(file.find("/Author"), std::string::npos);
}

TEST(PdfWriter, InformationTextsThatAreNotAsciiReadBackInEveryReader)
{
    TslPDF pdf;
    pdf.AddCCITTPage(*BilevelPage(16, 8), 0);
    // The literal is split before the e because e is a hex digit and would be read as part of the
    // \x9F escape.
    pdf.Producer = "Gr\xC3\xBC\xC3\x9F" "e";
    pdf.Title = "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\x84";  // a surrogate pair too
    // The low bytes of U+0128, U+010D, U+015C and U+010A are 28, 0D, 5C and 0A in hex. Unescaped
    // in a parenthesised string they would unbalance it, start an escape or be read as a line end.
    pdf.Subject = "\xC4\xA8\xC4\x8D\xC5\x9C\xC4\x8A";        // UTF-16 bytes ( CR \\ LF
    pdf.Author = "two\rlines\nhere";
    pdf.Keywords = "plain";
    TempDir dir;
    const std::string file = dir.File("info.pdf");
    pdf.SaveToFile(file);
    EXPECT_EQ(ReadFile(file).find('\n'), std::string::npos);
    EXPECT_NE(ReadFile(file).find("/Keywords (plain)\r"), std::string::npos);
    EXPECT_EQ(QpdfProblems(file), "");
    const std::string info = CommandOutput("pdfinfo -enc UTF-8 '" + file + "'");
    const std::string json = CommandOutput("qpdf --json=2 --json-key=qpdf '" + file + "'");
    for (const auto& [key, text] : {std::pair{"Producer", pdf.Producer}, std::pair{"Title", pdf.Title},
                                    std::pair{"Subject", pdf.Subject}, std::pair{"Keywords", pdf.Keywords}}) {
        EXPECT_NE(info.find(std::string(key) + ":"), std::string::npos) << info;
        EXPECT_NE(info.find(" " + text + "\n"), std::string::npos) << key << "\n" << info;
        EXPECT_NE(json.find("\"/" + std::string(key) + "\": \"u:" + text + "\""), std::string::npos) << key << json;
    }
    EXPECT_NE(json.find("\"/Author\": \"u:two\\rlines\\nhere\""), std::string::npos) << json;
}

TEST(PdfWriter, BilevelPagesDecodeToTheSourceBits)
{
    TempDir folder;
    TslPDF pdf;
    // Widths 33 and 1 end inside a byte, so padding bits must not leak into the picture, while 64
    // fills its rows exactly.
    std::unique_ptr<TBMPImage> pages[] = {BilevelPage(33, 17, 0), BilevelPage(64, 40, 5), BilevelPage(1, 1)};
    for (const auto& page : pages)
        pdf.AddCCITTPage(*page, 0);
    const std::string file = folder.File("out.pdf");
    pdf.SaveToFile(file);
    EXPECT_EQ(QpdfProblems(file), "");
    EXPECT_EQ(PdfPageCount(file), 3);
    CommandOutput("pdfimages '" + file + "' '" + folder.File("img") + "'");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(PbmBits(ReadFile(folder.File("img-00" + std::to_string(i) + ".pbm"))), BlackBits(*pages[i])) << i;
}

TEST(PdfWriter, WhiteThenBlackPaletteIsNotInverted)
{
    TempDir folder;
    TBMPImage& page = *BilevelPage(24, 12, 2).release();
    std::unique_ptr<TBMPImage> owner(&page);
    const std::string expected = BlackBits(page);
    // Flipping the bits here and swapping the two colours below cancel out, so the picture stays
    // the same. The 24 pixels fill 3 bytes and bitmap rows are padded to a multiple of 4, hence 4
    // bytes per row.
    for (int y = 0; y < page.Height(); ++y)
        for (int x = 0; x < 4; ++x)
            page.ScanLine(y)[x] = uint8_t(~page.ScanLine(y)[x]);
    page.SetPaletteEntries({{255, 255, 255, 0}, {0, 0, 0, 0}});
    ASSERT_EQ(BlackBits(page), expected);
    TslPDF pdf;
    pdf.AddCCITTPage(page, 0);
    pdf.SaveToFile(folder.File("out.pdf"));
    CommandOutput("pdfimages '" + folder.File("out.pdf") + "' '" + folder.File("img") + "'");
    EXPECT_EQ(PbmBits(ReadFile(folder.File("img-000.pbm"))), expected);
}

TEST(PdfWriter, RenderedPageFillsTheMediaBox)
{
    TempDir folder;
    TslPDF pdf;
    const auto page = BilevelPage(48, 36, 4);
    pdf.AddCCITTPage(*page, 0);
    pdf.SaveToFile(folder.File("out.pdf"));
    CommandOutput("mutool draw -q -r 72 -c gray -o '" + folder.File("page.pgm") + "' '" + folder.File("out.pdf") + "' 1 2>/dev/null");
    const std::string pgm = ReadFile(folder.File("page.pgm"));
    int width = 0, height = 0, max = 0, consumed = 0;
    // %n doesn't count in the return value, hence 3. It gives the header length up to the maximum
    // value; one whitespace byte follows before the pixels, which is the + 1 in the loop below.
    ASSERT_EQ(std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &width, &height, &max, &consumed), 3);
    ASSERT_EQ(width, 48);
    ASSERT_EQ(height, 36);
    std::string bits;
    for (int i = 0; i < width * height; ++i)
        bits.push_back(uint8_t(pgm[size_t(consumed + 1 + i)]) < 128 ? '1' : '0');
    EXPECT_EQ(bits, BlackBits(*page));
}

TEST(PdfWriter, PositionRule)
{
    // Positions count from 1 and name the page that the new one goes in front of. Position 0 and
    // those past the end append: with 3 pages, 0, 4, 5 and 4294967295 all give 1, 2, 3, 9.
    const struct {
        uint32_t position;
        std::vector<int> order;
    } cases[] = {
        {1, {9, 1, 2, 3}}, {3, {1, 2, 9, 3}}, {4, {1, 2, 3, 9}},
        {0, {1, 2, 3, 9}}, {5, {1, 2, 3, 9}}, {4294967295u, {1, 2, 3, 9}},
    };
    for (const auto& c : cases) {
        TImageList list;
        for (int i = 1; i <= 3; ++i) {
            auto page = std::make_unique<TPDFImage>();
            page->ImageWidth = i;
            list.Insert(std::move(page), 0);
        }
        auto page = std::make_unique<TPDFImage>();
        page->ImageWidth = 9;
        list.Insert(std::move(page), c.position);
        std::vector<int> order;
        for (uint32_t p = 1; p <= uint32_t(list.Count()); ++p)
            order.push_back(list.Get(p)->ImageWidth);
        EXPECT_EQ(order, c.order) << c.position;
        EXPECT_EQ(list.Get(0), nullptr);
        EXPECT_EQ(list.Get(5), nullptr);
    }
}

TEST(PdfTokens, Table)
{
    // Blanks end a token, and a slash or an opening bracket starts a new one even without a blank,
    // so 5/Root gives two. A number right after the bracket stays with it, as in [3, and closing
    // brackets stay on the token before them, as in R]>>.
    const struct {
        const char* line;
        std::vector<std::string> tokens;
    } cases[] = {
        {"/Kids [3 0 R 7 0 R]", {"/Kids", "[3", "0", "R", "7", "0", "R]"}},
        {"<</Size 5/Root 1 0 R>>", {"<<", "/Size", "5", "/Root", "1", "0", "R>>"}},
        {"/Kids[ 3 0 R]>>", {"/Kids", "[", "3", "0", "R]>>"}},
        {"  ", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> tokens;
        for (const TPdfToken& t : PDFTokens(c.line))
            tokens.push_back(t.text);
        EXPECT_EQ(tokens, c.tokens) << c.line;
    }
}

namespace {

std::unique_ptr<TBMPImage> ColourPage(int width, int height, bool grayPalette)
{
    auto page = std::make_unique<TBMPImage>();
    page->SetPixelFormat(grayPalette ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
    page->SetSize(width, height);
    if (grayPalette) {
        TPalette palette(256);
        for (int i = 0; i < 256; ++i)
            palette[size_t(i)] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
        page->SetPaletteEntries(palette);
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = page->ScanLine(y);
            if (grayPalette)
                p[x] = uint8_t(x * 255 / width);
            else {
                p[3 * x] = uint8_t(x < width / 2 ? 200 : 20);  // blue left
                p[3 * x + 1] = 40;
                p[3 * x + 2] = uint8_t(x < width / 2 ? 20 : 220);  // red right
            }
        }
    return page;
}

}  // namespace

TEST(PdfWriter, JpegPagesKeepTheirComponentsAndColours)
{
    TempDir folder;
    TslPDF pdf;
    pdf.AddJPEGPage(*ColourPage(64, 32, false), 0, 90);
    pdf.AddJPEGPage(*ColourPage(40, 20, true), 0, 90);
    const std::string file = folder.File("out.pdf");
    pdf.SaveToFile(file);
    EXPECT_EQ(QpdfProblems(file), "");
    const std::string list = CommandOutput("pdfimages -list '" + file + "'");
    // The columns are width, height, colour, components, bits and encoding. A gray palette must
    // give one component, not three equal ones.
    EXPECT_NE(list.find("64    32  rgb     3   8  jpeg"), std::string::npos) << list;
    EXPECT_NE(list.find("40    20  gray    1   8  jpeg"), std::string::npos) << list;
    CommandOutput("mutool draw -q -r 72 -o '" + folder.File("p.ppm") + "' '" + file + "' 1 2>/dev/null");
    const std::string ppm = ReadFile(folder.File("p.ppm"));
    int width = 0, height = 0, max = 0, consumed = 0;
    ASSERT_EQ(std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &max, &consumed), 3);
    // Looks at row 16, columns 8 and 56, both 24 pixels away from the colour edge at column 32,
    // where JPEG blur would spoil the values.
    const uint8_t* left = reinterpret_cast<const uint8_t*>(ppm.c_str() + consumed + 1) + 3 * (16 * width + 8);
    const uint8_t* right = left + 3 * 48;
    EXPECT_GT(left[2], 150);   // blue stays left
    EXPECT_LT(left[0], 70);
    EXPECT_GT(right[0], 170);  // red stays right
    EXPECT_LT(right[2], 70);
}
