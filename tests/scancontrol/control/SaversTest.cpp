// The savers and the blank-page test through the COM interface, on pages of
// the virtual scanner, with the written files read back by outside tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "scancontrol/TwainImpl1.h"
#include "tests/scancontrol/control/ControlFixture.h"
#include "tests/scancontrol/control/OutsideReaders.h"

namespace {

using Bstr = std::unique_ptr<OLECHAR, decltype(&SysFreeString)>;
// The BSTR belongs to the returned pointer, and as a temporary in a call such as Text(path).get()
// it lives until the whole statement ends. The raw pointer may therefore be passed on within that
// statement but not kept after it.
Bstr Text(const std::string& text) { return Bstr(BstrFromUtf8(text), &SysFreeString); }

// pdfinfo's "Key: value" lines.
std::map<std::string, std::string> PdfInfo(const std::string& path, const std::string& options = "") {
    // Runs pdfinfo and keeps the text before and after the first colon of each line. A key printed
    // twice keeps its last value.
    std::map<std::string, std::string> info;
    std::istringstream lines(Output("pdfinfo " + options + " " + Quoted(path)));
    for (std::string line; std::getline(lines, line);) {
        // Splitting at the first colon keeps a value that holds colons itself, such as a time of
        // day, in one piece.
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::size_t value = line.find_first_not_of(' ', colon + 1);
        // A key without a value is stored with an empty text, so count() still tells a key printed
        // blank from one not printed.
        info[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    return info;
}

// The width in points of every page, in order.
std::vector<int> PdfPageWidths(const std::string& path) {
    // Takes two runs of pdfinfo: the first gives the number of pages, the second is told to print
    // the size of each page in that range.
    const std::map<std::string, std::string> info = PdfInfo(path);
    // A file that pdfinfo cannot read has no Pages line, so the count becomes 0, the loop does not
    // run and the caller gets an empty vector.
    const int pages = std::stoi(info.count("Pages") ? info.at("Pages") : "0");
    std::vector<int> widths;
    const std::map<std::string, std::string> sizes = PdfInfo(path, "-f 1 -l " + std::to_string(pages));
    for (int page = 1; page <= pages; ++page) {
        const std::string number = std::to_string(page);
        // pdfinfo right-aligns the page number in four columns, so page 2 needs three blanks
        // before the digit and page 12 needs two. The std::min keeps the unsigned subtraction from
        // wrapping for numbers longer than four digits.
        const std::string key = "Page " + std::string(4 - std::min<std::size_t>(4, number.size()), ' ') + number + " size";
        // stod stops at the first character that is not part of a number, so "72 x 21.6 pts" gives
        // the width 72, and adding 0.5 before the cast rounds it. A page without a size line
        // becomes -1, which fails the comparison at its place instead of shortening the list.
        widths.push_back(sizes.count(key) ? static_cast<int>(std::stod(sizes.at(key)) + 0.5) : -1);
    }
    return widths;
}

// Drives the control through its COM interface. Every test begins with Open, scans pages with
// Scan, and then calls the savers on the selected page.
class Savers : public ControlTest {
protected:
    // The interface pointer is taken from the new object without a release of its own, so the
    // single Release in the destructor ends the life of both.
    Savers() : object(new TTwain), twain(object->Interface()) {}
    ~Savers() override { object->Release(); }

    // Opens the flatbed scanner afresh with this script, so it reads it;
    // the pages scanned from then on are kept.
    void Open(const std::string& script = "") {
        // The old client has to go before the script changes, and the script has to be in place
        // before the device is chosen, because the source reads it when it is opened. The settings
        // below follow the Unload since a new client does not carry all of them over;
        // ClearBeforeAcquire, for one, starts as True again.
        ASSERT_EQ(twain->Unload(), S_OK);
        folder.SetScript("scanner", script);
        ASSERT_EQ(twain->put_CurrentDevice(0), S_OK);
        ASSERT_EQ(twain->put_UseInterface(VARIANT_FALSE), S_OK);
        ASSERT_EQ(twain->put_KeepImages(VARIANT_TRUE), S_OK);
        ASSERT_EQ(twain->put_MultiImage(VARIANT_TRUE), S_OK);
        ASSERT_EQ(twain->put_ClearBeforeAcquire(VARIANT_FALSE), S_OK);
    }
    // One page of the pixel type in the frame, in inches.
    void Scan(TxPixelType type, double right, double bottom, double left = 0, double top = 0) {
        // The argument orders differ: this helper takes right, bottom, left, top, while
        // SetImageLayout takes left, right, top, bottom. Scan(type, 2.1, 2.95, 0.1, 2.65) thus
        // asks for a strip 2.0 inches wide and 0.3 inch high. A failed ASSERT leaves this helper
        // but not the test that called it.
        ASSERT_EQ(twain->put_PixelType(type), S_OK);
        ASSERT_EQ(twain->SetImageLayout(left, right, top, bottom), S_OK);
        ASSERT_EQ(twain->Acquire(), S_OK);
    }
    // Images count from 1.
    void Select(LONG image) { ASSERT_EQ(twain->put_SelectedImage(image), S_OK); }
    std::string File(const std::string& name) const { return (folder.Root() / name).string(); }

    // Has to stay declared before the interface pointer, because members are initialised in the
    // order of declaration and the second is obtained from the first.
    TTwain* object;
    ITwain* twain;
};

}  // namespace

// Horizontal and vertical density differ in every case, so a swap of the two would show. The 1-bit
// page is expected as a JPEG of one component, like the grey one.
TEST_F(Savers, JpegFilesCarryTheQualityTheDensityAndTheGreyscaleChoice) {
    const struct {
        TxPixelType type;
        double dpiX, dpiY;
        LONG quality;
        int components;
    } cases[] = {
        {ptRGB, 200, 300, 55, 3},
        {ptGray, 150, 100, 90, 1},
        {ptBW, 100, 120, 20, 1},
    };
    // Opened once for all cases, so the pages pile up and each round has to select its own page
    // before saving.
    Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(twain->put_XResolution(c.dpiX), S_OK);
        ASSERT_EQ(twain->put_YResolution(c.dpiY), S_OK);
        ASSERT_EQ(twain->put_JPEGQuality(c.quality), S_OK);
        Scan(c.type, 1.0, 0.5);
        Select(99);  // the newest
        const std::string path = File("page" + std::to_string(c.type) + ".jpg");
        ASSERT_EQ(twain->SaveToFile(Text(path).get()), S_OK);
        // Three times -s makes exiftool print bare values, one to a line and in the order of the
        // options, which allows one exact comparison of the whole output.
        const std::string tags = Output("exiftool -s -s -s -JFIF:XResolution -JFIF:YResolution -JFIF:ResolutionUnit "
                                        "-File:ColorComponents " + Quoted(path));
        EXPECT_EQ(tags, std::to_string(int(c.dpiX)) + "\n" + std::to_string(int(c.dpiY)) + "\ninches\n" +
                            std::to_string(c.components) + "\n");
        // A JPEG file does not store its quality; identify works the number out from the
        // quantisation tables.
        EXPECT_EQ(Output("identify -format %Q " + Quoted(path)), std::to_string(c.quality));
    }
}

TEST_F(Savers, PdfInformationTextsComeFromTheCallThatWrites) {
    Open();
    Scan(ptBW, 1.0, 0.5);
    ASSERT_EQ(twain->put_AppName(Text("First Producer").get()), S_OK);
    // The page goes into the store before any title, subject, author or keywords are set. The same
    // stored page is written twice below, which shows that WritePDF leaves the store filled.
    ASSERT_EQ(twain->AddToPDF(0), S_OK);
    const std::string existing = File("existing.pdf");
    ASSERT_EQ(twain->WritePDF(Text(existing).get()), S_OK);

    ASSERT_EQ(twain->put_AppName(Text("Producer").get()), S_OK);
    ASSERT_EQ(twain->put_PDFTitle(Text("Title").get()), S_OK);
    ASSERT_EQ(twain->put_PDFSubject(Text("Subject").get()), S_OK);
    ASSERT_EQ(twain->put_PDFAuthor(Text("Author").get()), S_OK);
    ASSERT_EQ(twain->put_PDFKeywords(Text("Keywords").get()), S_OK);
    ASSERT_EQ(twain->SaveToFile(Text(File("one.pdf")).get()), S_OK);
    ASSERT_EQ(twain->SaveMultiPagePDF(Text(File("all.pdf")).get()), S_OK);
    // Uses the producer name that is current at this call, although the page was stored under the
    // first one, and leaves out the other four texts.
    ASSERT_EQ(twain->WritePDF(Text(File("stored.pdf")).get()), S_OK);
    ASSERT_EQ(twain->InsertPDF(Text(existing).get(), Text(File("inserted.pdf")).get(), 1), S_OK);

    const std::map<std::string, std::string> all{
        {"Title", "Title"}, {"Subject", "Subject"}, {"Author", "Author"}, {"Keywords", "Keywords"},
        {"Producer", "Producer"}};
    const struct {
        const char* file;
        std::map<std::string, std::string> texts;
    } cases[] = {
        {"one.pdf", all},
        {"all.pdf", all},
        {"stored.pdf", {{"Producer", "Producer"}}},
        {"inserted.pdf", {{"Producer", "First Producer"}}},  // the update adds no texts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::map<std::string, std::string> info = PdfInfo(File(c.file));
        std::map<std::string, std::string> texts;
        // pdfinfo prints further keys, such as the page count, which are of no interest here. A
        // missing key is not entered, so a text that should not be in the file fails the
        // comparison just as a missing one does.
        for (const char* key : {"Title", "Subject", "Author", "Keywords", "Producer"})
            if (info.count(key)) texts[key] = info[key];
        EXPECT_EQ(texts, c.texts);
    }
}

TEST_F(Savers, StoredPagesTakeThePositionsAsked) {
    Open();
    for (double inches : {1.0, 2.0, 3.0}) Scan(ptBW, inches, 0.3);
    // (image, position): 1 first, p the p-th, 0 or past the end appended,
    // a negative position too.
    const std::pair<LONG, LONG> adds[] = {{1, 0}, {2, 1}, {3, 2}, {1, -1}, {2, 99}, {3, 5}};
    // The store grows, by image number, as 1; 2 1; 2 3 1; 2 3 1 1; 2 3 1 1 2; 2 3 1 1 3 2. Both
    // stores get the same calls, so the two files must agree.
    for (auto [image, position] : adds) {
        Select(image);
        ASSERT_EQ(twain->AddToPDF(position), S_OK);
        ASSERT_EQ(twain->AddToTIF(position), S_OK);
    }
    ASSERT_EQ(twain->WritePDF(Text(File("stored.pdf")).get()), S_OK);
    ASSERT_EQ(twain->WriteTIF(Text(File("stored.tif")).get()), S_OK);
    const std::vector<int> order{2, 3, 1, 1, 3, 2};  // pages by their width in inches
    std::vector<int> pdf, tiff;
    // The images were scanned 1, 2 and 3 inches wide, so the width names the page: 72 points to
    // the inch in the PDF, 100 pixels to the inch in the TIFF.
    for (int width : PdfPageWidths(File("stored.pdf"))) pdf.push_back(width / 72);
    for (const DecodedPage& page : DecodeTiff(File("stored.tif"))) tiff.push_back(int(page.width) / 100);
    EXPECT_EQ(pdf, order);
    EXPECT_EQ(tiff, order);
}

TEST_F(Savers, InsertPdfPutsThePageIntoTheExistingFile) {
    Open();
    for (double inches : {1.0, 2.0, 3.0}) Scan(ptBW, inches, 0.3);
    const std::string source = File("source.pdf");
    // Image 2 is appended after image 1, then image 3 goes in at position 2, which gives the order
    // 1, 3, 2 and the widths 72, 216, 144.
    for (auto [image, position] : {std::pair{1, 0}, {2, 0}, {3, 2}}) {
        Select(image);
        ASSERT_EQ(twain->AddToPDF(position), S_OK);
    }
    ASSERT_EQ(twain->WritePDF(Text(source).get()), S_OK);
    ASSERT_EQ(PdfPageWidths(source), (std::vector<int>{72, 216, 144}));
    const std::string before = ReadFile(source);

    Select(3);
    // Image 3, 216 points wide, becomes the second page and moves the old second and third pages
    // back by one.
    ASSERT_EQ(twain->InsertPDF(Text(source).get(), Text(File("copy.pdf")).get(), 2), S_OK);
    EXPECT_EQ(PdfPageWidths(File("copy.pdf")), (std::vector<int>{72, 216, 216, 144}));
    EXPECT_EQ(ReadFile(source), before) << "another destination leaves the source alone";
    const std::string copied = ReadFile(File("copy.pdf"));
    EXPECT_EQ(copied.compare(0, before.size(), before), 0) << "an incremental update after the old bytes";
    EXPECT_EQ(QpdfProblems(File("copy.pdf")), "");

    Select(2);
    // Image 2, 144 points wide, goes before the first page, and the result is read from the source
    // path itself.
    ASSERT_EQ(twain->InsertPDF(Text(source).get(), Text("").get(), 1), S_OK);
    EXPECT_EQ(PdfPageWidths(source), (std::vector<int>{144, 72, 216, 144}));
}

TEST_F(Savers, TiffCompressionFollowsThePixelFormatAndTheCall) {
    const struct {
        const char* what;
        TxPixelType type;
        const char* script;
        uint16_t bits;
        uint16_t saved, inserted;
    } cases[] = {
        {"1 bit", ptBW, "", 1, COMPRESSION_CCITTFAX4, COMPRESSION_CCITTFAX4},
        {"4 bits", ptGray, "dib.bits = 4\n", 4, COMPRESSION_PACKBITS, COMPRESSION_NONE},
        {"8 bits", ptGray, "", 8, COMPRESSION_PACKBITS, COMPRESSION_NONE},
        {"24 bits", ptRGB, "", 8, COMPRESSION_NONE, COMPRESSION_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open(c.script);
        ASSERT_EQ(twain->ClearTIF(), S_OK);
        ASSERT_EQ(twain->put_XResolution(200), S_OK);
        ASSERT_EQ(twain->put_YResolution(100), S_OK);
        Scan(c.type, 1.3, 0.7, 0.5, 0.3);  // some text, a patch and grid lines
        const std::string stem = File(std::string(c.what) + " ");
        ASSERT_EQ(twain->SaveToFile(Text(stem + "page.bmp").get()), S_OK);
        const QImage expected = QImage(QString::fromStdString(stem + "page.bmp"), "BMP").convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(twain->SaveToFile(Text(stem + "one.tif").get()), S_OK);
        ASSERT_EQ(twain->SaveMultiPageTIF(Text(stem + "all.tif").get()), S_OK);
        ASSERT_EQ(twain->AddToTIF(0), S_OK);
        ASSERT_EQ(twain->WriteTIF(Text(stem + "stored.tif").get()), S_OK);
        ASSERT_EQ(twain->InsertTIF(Text(stem + "new.tif").get(), Text("").get(), 1), S_OK);
        ASSERT_EQ(twain->InsertTIF(Text(stem + "all.tif").get(), Text(stem + "more.tif").get(), 1), S_OK);
        const std::pair<const char*, uint16_t> files[] = {{"one.tif", c.saved},
                                                         {"all.tif", c.saved},
                                                         {"stored.tif", c.saved},
                                                         {"new.tif", c.inserted},
                                                         {"more.tif", c.inserted}};
        for (auto [file, compression] : files) {
            SCOPED_TRACE(file);
            const std::vector<DecodedPage> pages = DecodeTiff(stem + file);
            ASSERT_FALSE(pages.empty());
            EXPECT_EQ(pages[0].compression, compression);
            EXPECT_EQ(pages[0].bitsPerSample, c.bits);
            EXPECT_FLOAT_EQ(pages[0].xResolution, 200);
            EXPECT_FLOAT_EQ(pages[0].yResolution, 100);
            EXPECT_EQ(PixelsOf(pages[0]), expected);
        }
    }
}

TEST_F(Savers, BlankPagesByBorderToleranceAndInversion) {
    // A white strip of the page with the black border line 0.15 inch from its
    // left edge (7.5 % of its width) and light grid lines inside.
    const struct {
        const char* what;
        TxPixelType type;
        const char* script;
        double border;
        LONG tolerance;
        bool blank;
    } cases[] = {
        {"1 bit, line inside", ptBW, "", 5, 100, false},
        {"1 bit, line in the border", ptBW, "", 10, 100, true},
        {"4 bits, line inside", ptGray, "dib.bits = 4\n", 5, 5000, false},
        {"4 bits, line in the border", ptGray, "dib.bits = 4\n", 10, 5000, true},
        {"4 bits, grid lines count", ptGray, "dib.bits = 4\n", 10, 100, false},
        {"8 bits, line in the border", ptGray, "", 10, 5000, true},
        {"24 bits, line inside", ptRGB, "", 5, 5000, false},
        {"24 bits, line in the border", ptRGB, "", 10, 5000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open(c.script);
        // The strip is 2.0 inches wide. A border of 5 % cuts off 0.1 inch and leaves the line at
        // 0.15 inch inside; 10 % cuts off 0.2 inch and removes it. The tolerance counts in
        // millionths, so 5000 lets 0.5 % of darkness pass and 100 only 0.01 %, which the light
        // grid lines exceed.
        Scan(c.type, 2.1, 2.95, 0.1, 2.65);
        ASSERT_EQ(twain->put_BlankBorder(c.border), S_OK);
        ASSERT_EQ(twain->put_BlankTol(c.tolerance), S_OK);
        VARIANT_BOOL blank = 0;
        ASSERT_EQ(twain->get_IsBlank(&blank), S_OK);
        // VARIANT_TRUE is -1, so the comparison also fails for an answer of plain 1.
        EXPECT_EQ(blank, c.blank ? VARIANT_TRUE : VARIANT_FALSE);
    }

    // Invert turns a white 1-bit page black, and back; other pages stay.
    for (TxPixelType type : {ptBW, ptRGB}) {
        SCOPED_TRACE(type);
        Open();
        Scan(type, 2.1, 2.95, 0.1, 2.65);
        ASSERT_EQ(twain->put_BlankBorder(10), S_OK);
        ASSERT_EQ(twain->put_BlankTol(5000), S_OK);
        // The answers after the first and the second Invert. The border of 10 % hides the black
        // line, so the page counts as blank to begin with: the 1-bit page turns black and back
        // again, while for the colour page Invert succeeds without changing anything.
        const std::vector<VARIANT_BOOL> expected =
            type == ptBW ? std::vector<VARIANT_BOOL>{VARIANT_FALSE, VARIANT_TRUE}
                         : std::vector<VARIANT_BOOL>{VARIANT_TRUE, VARIANT_TRUE};
        for (VARIANT_BOOL after : expected) {
            ASSERT_EQ(twain->Invert(), S_OK);
            VARIANT_BOOL blank = 0;
            twain->get_IsBlank(&blank);
            EXPECT_EQ(blank, after);
        }
    }
}
