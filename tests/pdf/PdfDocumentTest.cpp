/*
 * Drives the PDF writer from bitmap to finished file and judges the result in two ways: by its
 * exact bytes and by what qpdf, mutool, pdfinfo and pdfimages make of it. The helpers at the top
 * turn a bitmap and a parameter set into file bytes, run a tool on a saved copy and reduce its
 * answer to a string, a count or an image. The same parameter object goes in and comes back, since
 * the writer stores the coding it used there. Tests that add pages themselves start from an empty
 * document, append, and hand the document over to be written as the last step. FitSizeIntoPage and
 * the PackBits coder are also tested alone, on worked cases.
 */
#include "pdf/PdfDocument.h"

#include <regex>

#include <gtest/gtest.h>

#include "pdf/JpegStream.h"
#include "tests/pdf/PdfTestSupport.h"

using namespace pdftest;

namespace {

// Takes the document over for good: once it has been moved in here the caller can no longer look
// at its objects, so checks on them have to come before this call.
std::string Emit(std::unique_ptr<TPdfDocument> document, const TIOParamsVals& params)
{
    TMemoryStream out;
    EmitPdfDocument(std::move(document), out, params);
    return Bytes(out);
}

// params is not const because the call writes into it: tests read BitsPerSample, SamplesPerPixel
// and a changed PdfCompression from it afterwards.
std::string OnePage(const TIVBitmap& bitmap, TIOParamsVals& params)
{
    TMemoryStream out;
    ProgressRecord progress;
    EmitSingleImagePdf(out, bitmap, params, progress);
    return Bytes(out);
}

// The page size in points equals the image size, so a 72 dpi rendering is 1:1.
TIOParamsVals OneToOne(const TIVBitmap& bitmap, TPdfCompression compression)
{
    TIOParamsVals params;
    params.PdfPageWidth = bitmap.Width();
    params.PdfPageHeight = bitmap.Height();
    params.PdfCompression = compression;
    return params;
}

void ExpectQpdfClean(const std::string& fileName)
{
    // The file name is put between single quotes for the shell, so it must not contain one itself.
    const CommandResult check = RunCommand("qpdf --check '" + fileName + "'");
    EXPECT_EQ(check.exitCode, 0) << check.output;
    // Warnings are looked for in the text as well, so a file that qpdf merely tolerates does not
    // pass.
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
}

// Without colour management (-N), so device CMYK maps to RGB by the plain formula.
Pnm Render(const TempDir& dir, const std::string& pdf, const char* colour, const char* extension)
{
    const std::string out = dir.File(std::string("render.") + extension);
    // At 72 dpi one point becomes one pixel, and -A 0 turns smoothing off, so samples can be
    // compared for equality. The final 1 picks the first page, the only one drawn.
    const CommandResult draw =
        RunCommand("mutool draw -q -N -r 72 -A 0 -c " + std::string(colour) + " -o '" + out + "' '" + pdf + "' 1");
    EXPECT_EQ(draw.exitCode, 0) << draw.output;
    return ReadPnm(out);
}

// Counts pixels whose rendered grey is not exactly 255 for a set bit or 0 for a clear one. A
// different size gives -1, which fails a comparison with 0 and also keeps the loop from indexing
// samples with the wrong row length.
int OneBitMismatches(const TIVBitmap& bitmap, const Pnm& rendered)
{
    if (rendered.width != bitmap.Width() || rendered.height != bitmap.Height())
        return -1;
    int mismatches = 0;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            // The leftmost pixel is the highest bit of its byte. For x = 10 the byte is 10 >> 3 =
            // 1 and the shift is 7 - 2 = 5.
            const bool white = (bitmap.ScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1;
            mismatches += rendered.samples[size_t(y) * size_t(bitmap.Width()) + size_t(x)] != (white ? 255 : 0);
        }
    return mismatches;
}

// Counts differing samples, not pixels, so one wrong pixel can add up to three. Bitmap rows hold
// blue, green, red while the rendering holds red, green, blue: for c = 0 the bitmap index is 3 * x
// + 2, the red byte. The bitmap must therefore have 24-bit pixels.
int RgbMismatches(const TIVBitmap& bitmap, const Pnm& rendered)
{
    if (rendered.width != bitmap.Width() || rendered.height != bitmap.Height() || rendered.channels != 3)
        return -1;
    int mismatches = 0;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            for (int c = 0; c < 3; ++c)
                mismatches += rendered.samples[(size_t(y) * size_t(bitmap.Width()) + size_t(x)) * 3 + size_t(c)] !=
                              bitmap.ScanLine(y)[3 * x + 2 - c];
    return mismatches;
}

// Rendered inks seen as light: each colour is what its ink and black leave.
Pnm InksToRgb(const Pnm& cmyk)
{
    Pnm rgb{cmyk.width, cmyk.height, 3, {}};
    // Without four channels the result keeps its size but has no samples.
    if (cmyk.channels != 4)
        return rgb;
    // With 55 of an ink and 51 of black, the light left is (255 - 55) * (255 - 51) / 255 = 160.
    // The bound pixel + 3 stops before an incomplete last pixel.
    for (size_t pixel = 0; pixel + 3 < cmyk.samples.size(); pixel += 4)
        for (size_t c = 0; c < 3; ++c)
            rgb.samples.push_back(uint8_t((255 - cmyk.samples[pixel + c]) * (255 - cmyk.samples[pixel + 3]) / 255));
    return rgb;
}

// One line of `pdfimages -list`: filter ("image" for none), width, height, components, bits.
std::string ImageListEntry(const std::string& pdf)
{
    const CommandResult list = RunCommand("pdfimages -list '" + pdf + "'");
    std::istringstream lines(list.output);
    std::string line;
    // The first two lines are the column titles and a dashed rule; each read replaces the one
    // before, so the third, the first image, is what remains. Further images are not looked at.
    std::getline(lines, line);
    std::getline(lines, line);
    std::getline(lines, line);
    std::istringstream fields(line);
    std::string page, num, type, width, height, color, comp, bpc, enc;
    fields >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc;
    // The filter is the ninth column but is put first, giving for example "ccitt 2480x3508 gray 1
    // 1".
    return enc + " " + width + "x" + height + " " + color + " " + comp + " " + bpc;
}

// The decoded data of object N as qpdf reads it.
std::string FilteredStream(const std::string& pdf, int object)
{
    // qpdf undoes the stream's filters before printing. In a file with one page the image is
    // object 3, behind the catalog and the resources.
    return RunCommand("qpdf --show-object=" + std::to_string(object) + " --filtered-stream-data '" + pdf + "'")
        .output;
}

// The value of one "Key: value" line of pdfinfo, blanks trimmed.
std::string InfoField(const std::string& output, const std::string& key)
{
    // The key must follow a line break, so that it is not found in the middle of another line.
    // Callers therefore put "\n" in front of the tool's output, or its first line could not be
    // found.
    const size_t at = output.find("\n" + key + ":");
    if (at == std::string::npos)
        return "(missing " + key + ")";
    // The 2 steps over the line break and the colon: in "\nPages:  2" the key is 5 long, so the
    // search for a non-blank starts at index 7.
    const size_t start = output.find_first_not_of(' ', at + key.size() + 2);
    return output.substr(start, output.find('\n', start) - start);
}

std::string PackBits(const std::string& source)
{
    // The coder writes into a buffer it is given, so the room must cover the worst case. Twice the
    // source is enough from two bytes on ("AB" packs to 4), but one byte packs to 3: length,
    // literal and end mark.
    std::vector<uint8_t> out(std::max<size_t>(2 * source.size(), 3));
    const int64_t n = PackBitsEncode(reinterpret_cast<const uint8_t*>(source.data()), int64_t(source.size()),
                                     out.data());
    return std::string(out.begin(), out.begin() + n);
}

} // namespace

TEST(PdfDocument, OnePageFileHasTheDocumentedLayout)
{
    // A4 at 300 dpi. Its height on a page 595 wide is 3508 * 595 / 2480 = 841.6, cut to 841, which
    // is why the layout below moves the image up by 842 - 841 = 1 point to touch the top edge.
    TIVBitmap page = TextLikePage(2480, 3508, 1);
    TIOParamsVals params;
    params.InfoCreator = "Leafmint";
    params.InfoProducer = "Leafmint PDF";
    std::string file = OnePage(page, params);
    // Cut the coded data out (its length is checked by the regex): the rest is plain text.
    const size_t lengthAt = file.find("/Length ", file.find("3 0 obj"));
    // The 7 is the length of "stream\n". The search starts at /Length so that it finds the keyword
    // belonging to object 3.
    const size_t dataAt = file.find("stream\n", lengthAt) + 7;
    const size_t dataLength = std::stoul(file.substr(lengthAt + 8));
    const std::string data = file.substr(dataAt, dataLength);
    file.replace(dataAt, dataLength, "DATA");

    // Objects are numbered in file order, and the catalog in object 1 already names the page tree,
    // object 6. The header is 15 bytes long, hence the first offset 0000000015. The content
    // stream's 30 bytes leave out the line break before endstream. Size 8 is seven objects plus
    // the free entry 0, so six entries follow the two written out.
    const std::regex layout(
        "%PDF-1\\.4\n%\xC8\xD2\xF0\xFE\n"
        "1 0 obj\n<< /Type /Catalog\n/Pages 6 0 R\n>>\nendobj\n"
        "2 0 obj\n<< /ProcSet \\[/PDF /ImageB \\]\n/XObject << /lm1 3 0 R\n>>\n>>\nendobj\n"
        "3 0 obj\n<< /Type /XObject\n/Subtype /Image\n/Length ([0-9]+)\n/Filter /CCITTFaxDecode\n"
        "/DecodeParms << /K -1\n/BlackIs1 true\n/Columns 2480\n/Rows 3508\n/EndOfLine false\n"
        "/Uncompressed true\n/EncodedByteAlign false\n/EndOfBlock false\n>>\n"
        "/ColorSpace /DeviceGray\n/BitsPerComponent 1\n/Width 2480\n/Height 3508\n>>\nstream\n"
        "DATA\nendstream\nendobj\n"
        "4 0 obj\n<< /Length 30\n>>\nstream\nq\n595 0 0 841 0 1 cm\n/lm1 Do\nQ\nendstream\nendobj\n"
        "5 0 obj\n<< /Type /Page\n/Resources 2 0 R\n/MediaBox \\[0 0 595 842 \\]\n/Contents 4 0 R\n"
        "/Parent 6 0 R\n>>\nendobj\n"
        "6 0 obj\n<< /Type /Pages\n/Kids \\[5 0 R \\]\n/Count 1\n>>\nendobj\n"
        "7 0 obj\n<< /Creator \\(Leafmint\\)\n/Producer \\(Leafmint PDF\\)\n/CreationDate \\(D:[0-9]{14}\\)\n>>\n"
        "endobj\n"
        "xref\n0 8\n0000000000 65535 f \n0000000015 00000 n \n(?:[0-9]{10} 00000 n \n){6}"
        "trailer\n<< /Size 8\n/Root 1 0 R\n/Info 7 0 R\n>>\nstartxref\n([0-9]+)\n%%EOF\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(file, match, layout));
    // The matches point into file, so both numbers have to be read before the data is put back and
    // the string changes.
    EXPECT_EQ(std::stoul(match[1].str()), dataLength);
    const size_t xref = std::stoul(match[2].str());
    // The startxref offset was computed for the whole file, so it is valid only once the coded
    // data replaces the four letters of DATA.
    file.replace(dataAt, 4, data);
    EXPECT_EQ(file.substr(xref, 5), "xref\n");
    EXPECT_EQ(params.BitsPerSample, 1);
    EXPECT_EQ(params.SamplesPerPixel, 1);

    TempDir dir;
    WriteFile(dir.File("page.pdf"), file);
    ExpectQpdfClean(dir.File("page.pdf"));
    const std::string info = "\n" + RunCommand("pdfinfo '" + dir.File("page.pdf") + "'").output;
    EXPECT_EQ(InfoField(info, "PDF version"), "1.4");
    EXPECT_EQ(InfoField(info, "Pages"), "1");
    EXPECT_EQ(InfoField(info, "Page size"), "595 x 842 pts (A4)");
    EXPECT_EQ(InfoField(info, "Creator"), "Leafmint");
    EXPECT_EQ(InfoField(info, "Producer"), "Leafmint PDF");
    EXPECT_EQ(ImageListEntry(dir.File("page.pdf")), "ccitt 2480x3508 gray 1 1");
}

TEST(PdfDocument, EmptyAndTwoPageDocuments)
{
    TIOParamsVals params;
    params.InfoTitle = "Scan (draft) \\ 1";
    // With no pages the file still has four objects: catalog, resources, page tree and
    // information. The empty XObject dictionary and the empty Kids array must still be valid PDF,
    // which qpdf confirms below.
    const std::string empty = Emit(NewPdfDocument(), params);
    EXPECT_NE(empty.find("2 0 obj\n<< /ProcSet [/PDF /ImageB ]\n/XObject << >>\n>>"), std::string::npos);
    EXPECT_NE(empty.find("3 0 obj\n<< /Type /Pages\n/Kids []\n/Count 0\n>>"), std::string::npos);
    EXPECT_NE(empty.find("4 0 obj\n<< /Title (Scan \\(draft\\) \\\\ 1)\n/CreationDate"), std::string::npos);
    EXPECT_NE(empty.find("trailer\n<< /Size 5\n/Root 1 0 R\n/Info 4 0 R\n>>"), std::string::npos);

    std::unique_ptr<TPdfDocument> document = NewPdfDocument();
    ProgressRecord progress;
    TIVBitmap bw = RandomBitmap(100, 50, iv1g, 1);
    TIVBitmap colour = ColourPhoto(60, 80);
    // Page settings count at the moment of the call. This page stays 595 by 842 although params is
    // changed before the next one, as the page sizes at the end show.
    AppendPdfImagePage(*document, bw, params, progress);
    params.PdfCompression = pcJpeg;
    params.PdfPageWidth = 842;
    params.PdfPageHeight = 595;
    AppendPdfImagePage(*document, colour, params, progress);
    // Each page takes three numbers when it is appended: image, content, page. The first has 3 to
    // 5 and the second 6 to 8, which leaves 9 for the page tree and 10 for the information, so
    // Size is 11.
    EXPECT_EQ(document->Images.back()->ObjectNumber, 6);
    EXPECT_EQ(document->Contents.back()->ObjectNumber, 7);
    EXPECT_EQ(document->Pages.back()->ObjectNumber, 8);
    const std::string two = Emit(std::move(document), params);
    EXPECT_NE(two.find("/XObject << /lm1 3 0 R\n/lm2 6 0 R\n>>"), std::string::npos);
    // The height limits here: 60 * 595 / 80 = 446.25, cut to 446. The image stays at the left edge
    // and is not centred in the 842 points.
    EXPECT_NE(two.find("stream\nq\n446 0 0 595 0 0 cm\n/lm2 Do\nQ\nendstream"), std::string::npos);
    EXPECT_NE(two.find("/Kids [5 0 R 8 0 R ]\n/Count 2"), std::string::npos);
    EXPECT_NE(two.find("/Size 11\n"), std::string::npos);

    TempDir dir;
    WriteFile(dir.File("empty.pdf"), empty);
    WriteFile(dir.File("two.pdf"), two);
    ExpectQpdfClean(dir.File("empty.pdf"));
    ExpectQpdfClean(dir.File("two.pdf"));
    // The page range makes pdfinfo print a size for each page, under labels that carry the page
    // number.
    const std::string info = "\n" + RunCommand("pdfinfo -f 1 -l 2 '" + dir.File("two.pdf") + "'").output;
    EXPECT_EQ(InfoField(info, "Title"), "Scan (draft) \\ 1");
    EXPECT_EQ(InfoField(info, "Pages"), "2");
    EXPECT_EQ(InfoField(info, "Page    1 size"), "595 x 842 pts (A4)");
    EXPECT_EQ(InfoField(info, "Page    2 size"), "842 x 595 pts (A4)");
}

TEST(PdfDocument, InformationTextsReadBackInEveryReader)
{
    TIOParamsVals params;
    params.InfoTitle = "Scan (draft) \\ 1";
    // The literal is split before the e because a hex escape takes all hex digits that follow, and
    // e is one.
    params.InfoAuthor = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln";
    params.InfoSubject = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
    params.InfoKeywords = "\xF0\x9F\x93\x84 scan";             // beyond 16 bits: a surrogate pair
    // The characters U+0128, U+010D, U+015C and U+010A have 28, 0D, 5C and 0A as low bytes.
    // Escaping must therefore act on the UTF-16 bytes, not on the text before conversion; a bare
    // 28 would open a parenthesis that nothing closes.
    params.InfoCreator = "\xC4\xA8\xC4\x8D\xC5\x9C\xC4\x8A"; // UTF-16 bytes ( CR \\ LF
    std::unique_ptr<TPdfDocument> document = NewPdfDocument();
    ProgressRecord progress;
    AppendPdfImagePage(*document, RandomBitmap(8, 8, iv1g, 1), params, progress);
    TempDir dir;
    const std::string pdf = dir.File("info.pdf");
    WriteFile(pdf, Emit(std::move(document), params));
    EXPECT_NE(ReadFile(pdf).find("/Title (Scan \\(draft\\) \\\\ 1)\n"), std::string::npos) << "ASCII keeps its bytes";
    // FE FF marks big-endian UTF-16. The length 17 is given because the text holds zero bytes: 9
    // for "/Author (", 2 for the mark and 6 for three characters.
    EXPECT_NE(ReadFile(pdf).find(std::string("/Author (\xFE\xFF\0G\0r\0\xFC", 17)), std::string::npos);
    ExpectQpdfClean(pdf);
    const std::string info = "\n" + RunCommand("pdfinfo -enc UTF-8 '" + pdf + "'").output;
    const std::string json = RunCommand("qpdf --json=2 --json-key=qpdf '" + pdf + "'").output;
    const std::pair<const char*, std::string> texts[] = {
        {"Title", params.InfoTitle},       {"Author", params.InfoAuthor},   {"Subject", params.InfoSubject},
        {"Keywords", params.InfoKeywords}, {"Creator", params.InfoCreator},
    };
    for (const auto& [key, text] : texts) {
        EXPECT_EQ(InfoField(info, key), text) << key;
        // JSON writes a backslash as two, so the title's single one must be doubled before the
        // search. The u: in front is qpdf's mark for a string it could read as Unicode text.
        const std::string quoted = std::regex_replace(text, std::regex("\\\\"), "\\\\");
        EXPECT_NE(json.find("\"/" + std::string(key) + "\": \"u:" + quoted + "\""), std::string::npos) << key << json;
    }
}

TEST(PdfDocument, OneBitPagesRenderExactlyForEveryCode)
{
    struct Case {
        int code;
        const char* listed;
    };
    const Case cases[] = {{0, "image"}, {1, "image"}, {2, "ccitt"}, {3, "ccitt"},
                          {4, "ccitt"}, {5, "image"}, {9, "image"}};
    TempDir dir;
    // 203 is 25 * 8 + 3, so each row takes 26 bytes and ends with five unused bits. A coder or
    // reader that counts those as pixels shows up as mismatches.
    TIVBitmap page = RandomBitmap(203, 61, iv1g, 4);
    for (int y = 20; y < 40; ++y)
        for (int x = 0; x < 26; ++x)
            page.ScanLine(y)[x] = 0xFF; // a white block: long runs beside the noise
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        TIOParamsVals params = OneToOne(page, TPdfCompression(c.code));
        const std::string pdf = dir.File("bw" + std::to_string(c.code) + ".pdf");
        WriteFile(pdf, OnePage(page, params));
        ExpectQpdfClean(pdf);
        EXPECT_EQ(ImageListEntry(pdf), std::string(c.listed) + " 203x61 gray 1 1");
        EXPECT_EQ(OneBitMismatches(page, Render(dir, pdf, "gray", "pgm")), 0);
        // Code 4 is accepted but written back as pcCcittG3, so the caller sees which coding was
        // really used.
        if (c.code == 4) {
            EXPECT_EQ(params.PdfCompression, pcCcittG3);
        }
    }
}

TEST(PdfDocument, ColourPagesRenderExactlyOrWithinJpegQuality)
{
    TempDir dir;
    const TIVBitmap photo = ColourPhoto(157, 93);
    // Codes 2 and 3, which give ccitt on one-bit pages, must fall back to a coding that can hold
    // 24-bit pixels: the listing shows image, not ccitt, and no sample may change.
    for (int code : {0, 1, 2, 3, 5, 7}) {
        SCOPED_TRACE(code);
        TIOParamsVals params = OneToOne(photo, TPdfCompression(code));
        const std::string pdf = dir.File("c" + std::to_string(code) + ".pdf");
        WriteFile(pdf, OnePage(photo, params));
        ExpectQpdfClean(pdf);
        EXPECT_EQ(ImageListEntry(pdf), "image 157x93 rgb 3 8");
        EXPECT_EQ(RgbMismatches(photo, Render(dir, pdf, "rgb", "ppm")), 0);
        EXPECT_EQ(params.BitsPerSample, 8);
        EXPECT_EQ(params.SamplesPerPixel, 3);
    }
    struct JpegCase {
        uint8_t colorSpace;
        const char* listed;
        double psnr; // against the colour page; grey against its own luminance is not compared
    };
    for (const JpegCase& c : {JpegCase{0, "jpeg 157x93 rgb 3 8", 30.0}, JpegCase{2, "jpeg 157x93 rgb 3 8", 30.0},
                              JpegCase{3, "jpeg 157x93 cmyk 4 8", 35.0}, JpegCase{4, "jpeg 157x93 cmyk 4 8", 35.0},
                              JpegCase{1, "jpeg 157x93 gray 1 8", 0.0}}) {
        SCOPED_TRACE(int(c.colorSpace));
        TIOParamsVals params = OneToOne(photo, pcJpeg);
        params.JpegColorSpace = c.colorSpace;
        const std::string pdf = dir.File("jpeg" + std::to_string(c.colorSpace) + ".pdf");
        WriteFile(pdf, OnePage(photo, params));
        ExpectQpdfClean(pdf);
        EXPECT_EQ(ImageListEntry(pdf), c.listed);
        // Pages in four inks are drawn as cmyk into a pam file, since ppm holds three channels
        // only, and then turned into RGB for the comparison. A psnr of 0 skips the comparison.
        if (c.colorSpace == 3 || c.colorSpace == 4) {
            EXPECT_GE(PsnrRgb(photo, InksToRgb(Render(dir, pdf, "cmyk", "pam"))), c.psnr);
        } else if (c.psnr > 0) {
            EXPECT_GE(PsnrRgb(photo, Render(dir, pdf, "rgb", "ppm")), c.psnr);
        }
    }
}

TEST(PdfDocument, RunLengthAndLzwStreamsDecodeToTheRows)
{
    TempDir dir;
    // Ten pixels wide: rows of two bytes.
    TIVBitmap bw = RandomBitmap(10, 30, iv1g, 8);
    std::string bwRows;
    // Only the two bytes that hold pixels are taken, so the stream must be exactly 2 * 30 = 60
    // bytes with no further row padding. Whole bytes are compared, including the six unused bits
    // at each row's end.
    for (int y = 0; y < bw.Height(); ++y)
        bwRows.append(reinterpret_cast<const char*>(bw.ScanLine(y)), 2);
    const TIVBitmap photo = ColourPhoto(33, 17);
    std::string rgbRows;
    for (int y = 0; y < photo.Height(); ++y)
        for (int x = 0; x < photo.Width(); ++x)
            for (int c = 2; c >= 0; --c)
                rgbRows += char(photo.ScanLine(y)[3 * x + c]);
    struct Case {
        const TIVBitmap* bitmap;
        TPdfCompression code;
        const std::string* rows;
    };
    for (const Case& c : {Case{&bw, pcNone, &bwRows}, Case{&bw, pcRunLength, &bwRows}, Case{&bw, pcLzw, &bwRows},
                          Case{&photo, pcLzw, &rgbRows}}) {
        SCOPED_TRACE(int(c.code));
        TIOParamsVals params;
        params.PdfCompression = c.code;
        const std::string pdf = dir.File("rows.pdf");
        WriteFile(pdf, OnePage(*c.bitmap, params));
        // The stream is compared without drawing it, so the default page size in params plays no
        // part.
        EXPECT_EQ(FilteredStream(pdf, 3), *c.rows);
    }
}

TEST(PdfDocument, OtherPixelFormatsAreReadThroughAConvertedCopy)
{
    TempDir dir;
    TIVBitmap grey(40, 20, iv8g);
    // The largest value is 39 * 6 + 19 = 253, so no grey wraps around in its byte.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            grey.ScanLine(y)[x] = uint8_t(x * 6 + y);
    TIVBitmap expected = grey;
    expected.ConvertTo24RGB();
    TIOParamsVals params = OneToOne(grey, pcNone);
    const std::string pdf = dir.File("grey.pdf");
    WriteFile(pdf, OnePage(grey, params));
    // The writer may convert only its own copy; the caller's bitmap must still be 8-bit grey.
    EXPECT_EQ(grey.PixelFormat(), iv8g);
    EXPECT_EQ(RgbMismatches(expected, Render(dir, pdf, "rgb", "ppm")), 0);
}

TEST(PdfDocument, RefusedPagesLeaveTheDocumentAsItWas)
{
    std::unique_ptr<TPdfDocument> document = NewPdfDocument();
    TIOParamsVals params;
    ProgressRecord progress;
    EXPECT_THROW(AppendPdfImagePage(*document, TIVBitmap(), params, progress), EPDFError);
    // The two objects are the catalog and the resources that a new document starts with. A refused
    // page must not leave a number taken, or later objects would be counted from the wrong place.
    EXPECT_EQ(document->Objects.size(), 2u);

    bool aborting = true;
    // progress keeps the address, so changing the local variable later is enough to switch the
    // abort off.
    progress.Aborting = &aborting;
    params.PdfCompression = pcJpeg;
    EXPECT_THROW(AppendPdfImagePage(*document, ColourPhoto(8, 8), params, progress), EIVJpegException);
    // A JPEG segment stores its length in 16 bits, so 70000 bytes cannot fit. The abort is cleared
    // before the next call, otherwise the same exception type could come from the abort and prove
    // nothing about the marker.
    params.JpegMarkers.Add(0xE1, std::vector<uint8_t>(70000, 0));
    aborting = false;
    EXPECT_THROW(AppendPdfImagePage(*document, ColourPhoto(8, 8), params, progress), EIVJpegException);
    EXPECT_EQ(document->Objects.size(), 2u);
    EXPECT_TRUE(document->Images.empty());
}

TEST(PdfDocument, CommaLocaleChangesNoByte)
{
    TempDir dir;
    auto write = [] {
        TIOParamsVals params;
        params.InfoAuthor = "A. N. Other";
        std::unique_ptr<TPdfDocument> document = NewPdfDocument();
        ProgressRecord progress;
        AppendPdfImagePage(*document, TextLikePage(400, 300, 2), params, progress);
        params.PdfCompression = pcJpeg;
        params.PdfPageWidth = 612;
        params.PdfPageHeight = 1008;
        AppendPdfImagePage(*document, ColourPhoto(123, 45), params, progress);
        std::string file = Emit(std::move(document), params);
        // The creation date is blanked out, as the two runs can fall in different seconds.
        return std::regex_replace(file, std::regex("D:[0-9]{14}"), "D:date");
    };
    // Must run before CommaLocale is created, which stays in force until the end of the test.
    const std::string plain = write();
    CommaLocale comma(dir);
    ASSERT_TRUE(comma.Active());
    EXPECT_TRUE(write() == plain);
}

// The image grows or shrinks until one side meets the page, and the other side is cut to whole
// points but not below 1. For 1000 by 1 the height is 595 / 1000, which cuts to 0 and is raised to
// 1. An image with a zero side gives 0 by 0 instead, so there is no division by zero to run into.
TEST(PdfDocument, FitSizeIntoPage)
{
    struct Case {
        int64_t w, h, pw, ph, drawnW, drawnH;
    };
    const Case cases[] = {
        {1190, 1684, 595, 842, 595, 842}, // the page's own proportions
        {500, 1684, 595, 842, 250, 842},  // tall: height limits
        {2380, 1000, 595, 842, 595, 250}, // wide: width limits
        {2480, 3508, 595, 842, 595, 841}, // A4 at 300 dpi: one point short of the height
        {3508, 2480, 842, 595, 841, 595}, // the same landscape
        {2550, 3300, 612, 792, 612, 792}, // Letter at 300 dpi fits exactly
        {1000, 1, 595, 842, 595, 1},      // a sliver keeps one point
        {1, 1000, 595, 842, 1, 842},
        {10, 10, 595, 842, 595, 595},
        {0, 10, 595, 842, 0, 0},
        {10, 0, 595, 842, 0, 0},
    };
    for (const Case& c : cases) {
        const TPdfDrawSize size = FitSizeIntoPage(c.w, c.h, c.pw, c.ph);
        EXPECT_EQ(size.Width, c.drawnW) << c.w << "x" << c.h;
        EXPECT_EQ(size.Height, c.drawnH) << c.w << "x" << c.h;
    }
}

TEST(PdfDocument, PackBits)
{
    // A length byte n below 128 copies n + 1 bytes, one above 128 repeats the next byte 257 - n
    // times, and 128 ends the data. So 130 times x is 0x81 for 128 of them and 0xFF for the last
    // 2. Explicit lengths keep zero bytes in the strings, and splits keep A from joining a hex
    // escape.
    const std::pair<std::string, std::string> cases[] = {
        {"", "\x80"},
        {"A", std::string("\x00" "A\x80", 3)},
        {std::string(130, 'x'), "\x81x\xFFx\x80"},
        {"XAAA", std::string("\x01XA\xFF" "A\x80", 6)}, // the literal takes the first of three equal bytes
        {"ABCD", std::string("\x03" "ABCD\x80", 6)},
    };
    for (const auto& [source, packed] : cases) {
        EXPECT_EQ(PackBits(source), packed) << source;
    }
    // Neighbours differ by 7 modulo 256, so there is no run to pack and the 300 bytes need
    // literals of 128, 128 and 44.
    std::string literal;
    for (int i = 0; i < 300; ++i)
        literal += char(i * 7);
    const std::string packed = PackBits(literal);
    EXPECT_EQ(uint8_t(packed[0]), 127); // literals stop at 128 bytes
    EXPECT_LE(packed.size(), 2 * literal.size());
}
