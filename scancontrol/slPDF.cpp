#include "scancontrol/slPDF.h"

#include <cstdio>
#include <limits>
#include <map>

#include "platform/vcl/AtomicFile.h"
#include "platform/vcl/DateTime.h"
#include "platform/vcl/TextEncoding.h"
#include "scancontrol/TIFImage.h"
#include "scancontrol/jpegextra.h"
#include "scancontrol/slPDFReader.h"
#include "scancontrol/sxUtils.h"

namespace {

constexpr long double kPointsPerMetre = 2834.645669L;
constexpr int64_t kMaxXrefOffset = 9999999999;

// Lines of the writer's files end with a lone CR.
class PdfOutput {
public:
    explicit PdfOutput(TMemoryStream& stream) : stream_(stream) {}

    void Line(const std::string& text)
    {
        stream_.WriteBuffer(text);
        stream_.WriteBuffer("\r", 1);
    }
    void Bytes(const TMemoryStream& data) { stream_.WriteBuffer(data.Memory(), data.Size()); }
    int64_t Position() { return stream_.Position(); }

    // Starts object `number`, recording where its first line begins.
    void BeginObject(std::map<uint32_t, int64_t>& offsets, uint32_t number)
    {
        offsets[number] = Position();
        Line(std::to_string(number) + " 0 obj");
    }

private:
    TMemoryStream& stream_;
};

std::string FormatXrefOffset(int64_t offset)
{
    if (offset > kMaxXrefOffset)
        throw EPDFError("PDF file too large for its cross reference table");
    char text[24];
    std::snprintf(text, sizeof text, "%010lld", static_cast<long long>(offset));
    return text;
}

std::string PadNumber(int value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", digits, value);
    return text;
}

// An information text between its parentheses: ASCII as it is, anything
// else as UTF-16BE after the byte-order mark (readers take other bytes as
// PDFDocEncoding). Line ends are escaped, as a reader would turn a bare one
// into LF and the file holds no LF.
std::string PdfString(const std::string& text)
{
    const std::string bytes = IsAscii(text) ? text : "\xFE\xFF" + Utf16BigEndian(text);
    std::string escaped;
    for (char c : bytes) {
        if (c == '\r' || c == '\n') {
            escaped += c == '\r' ? "\\r" : "\\n";
            continue;
        }
        if (c == '\\' || c == '(' || c == ')')
            escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

std::string CreationDate()
{
    const TDateTime now = NowUTC();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    DecodeDate(now, year, month, day);
    DecodeTime(now, hour, minute, second, ms);
    return PadNumber(year, 4) + PadNumber(month, 2) + PadNumber(day, 2) + PadNumber(hour, 2) +
           PadNumber(minute, 2) + PadNumber(second, 2);
}

// Object numbers and names of one page's four objects.
struct PageObjects {
    uint32_t page, image, content, length, parent;
    std::string imageName;
    // A page put into another program's tree states what it could
    // otherwise inherit from its new parent.
    bool ownAttributes = false;
};

void WritePageObject(PdfOutput& out, std::map<uint32_t, int64_t>& offsets, const TPDFImage& image,
                     const PageObjects& o)
{
    out.BeginObject(offsets, o.page);
    out.Line("<<");
    out.Line("/Type /Page");
    out.Line("/Parent " + std::to_string(o.parent) + " 0 R ");
    const std::string box = "[ 0 0 " + std::to_string(image.PageWidth) + " " + std::to_string(image.PageHeight) + "]";
    out.Line("/MediaBox " + box);
    if (o.ownAttributes) {
        out.Line("/CropBox " + box);
        out.Line("/Rotate 0");
    }
    out.Line("/Resources ");
    out.Line("<<");
    out.Line("/XObject <<");
    out.Line(o.imageName + " " + std::to_string(o.image) + " 0 R ");
    out.Line(">>");
    out.Line("/ProcSet [ /PDF /ImageC ]");
    out.Line(">>");
    out.Line("/Contents " + std::to_string(o.content) + " 0 R");
    out.Line(">>");
    out.Line("endobj");
}

void WriteImageObject(PdfOutput& out, std::map<uint32_t, int64_t>& offsets, const TPDFImage& image,
                      const PageObjects& o)
{
    out.BeginObject(offsets, o.image);
    out.Line("<<");
    out.Line("/Type /XObject");
    out.Line("/Subtype /Image");
    if (image.Kind == pkCcittG4) {
        out.Line("/Filter /CCITTFaxDecode");
        out.Line("/DecodeParms ");
        out.Line("<<");
        out.Line("/K -1 /Columns " + std::to_string(image.ImageWidth) + ">>");
    } else {
        out.Line("/Filter /DCTDecode");
    }
    out.Line("/Width " + std::to_string(image.ImageWidth));
    out.Line("/Height " + std::to_string(image.ImageHeight));
    out.Line(image.Kind == pkCcittG4 ? "/BitsPerComponent 1" : "/BitsPerComponent 8");
    out.Line(image.Kind == pkJpegRgb ? "/ColorSpace /DeviceRGB" : "/ColorSpace /DeviceGray");
    out.Line("/Length " + std::to_string(image.Data.Size() + 1) + " >>");
    out.Line("stream");
    out.Bytes(image.Data);
    out.Line("");
    out.Line("endstream");
    out.Line("endobj");
}

void WriteContentObjects(PdfOutput& out, std::map<uint32_t, int64_t>& offsets, const TPDFImage& image,
                         const PageObjects& o)
{
    out.BeginObject(offsets, o.content);
    out.Line("<< /Length " + std::to_string(o.length) + " 0 R >>");
    out.Line("stream");
    const int64_t start = out.Position();
    out.Line("q");
    out.Line("q");
    out.Line(std::to_string(image.PageWidth) + " 0 0 " + std::to_string(image.PageHeight) + " 0 0 cm");
    out.Line(o.imageName + " Do");
    out.Line("");
    out.Line("Q");
    out.Line("Q");
    const int64_t length = out.Position() - start;
    out.Line("endstream");
    out.Line("endobj");
    out.BeginObject(offsets, o.length);
    out.Line(std::to_string(length));
    out.Line("endobj");
}

void WritePage(PdfOutput& out, std::map<uint32_t, int64_t>& offsets, const TPDFImage& image,
               const PageObjects& o)
{
    WritePageObject(out, offsets, image, o);
    WriteImageObject(out, offsets, image, o);
    WriteContentObjects(out, offsets, image, o);
}

void WriteInformation(PdfOutput& out, std::map<uint32_t, int64_t>& offsets, const TslPDF& pdf,
                      uint32_t number)
{
    out.BeginObject(offsets, number);
    out.Line("<< ");
    const std::pair<const char*, const std::string*> texts[] = {
        {"/Producer (", &pdf.Producer}, {"/Title (", &pdf.Title}, {"/Subject (", &pdf.Subject},
        {"/Author (", &pdf.Author},     {"/Keywords (", &pdf.Keywords},
    };
    for (const auto& [key, text] : texts)
        if (!text->empty())
            out.Line(key + PdfString(*text) + ")");
    out.Line("/CreationDate (D:" + CreationDate() + "Z)");
    out.Line(">> ");
    out.Line("endobj");
}

std::string XrefEntry(int64_t offset, uint32_t generation)
{
    return FormatXrefOffset(offset) + " " + PadNumber(int(generation), 5) + " n ";
}

// ---- incremental insertion ----

// Raises the line's /Count by one, keeping what follows the number: "3>>"
// becomes "4>>". A count left unread fails the check of the result.
void IncreaseCount(std::string& line)
{
    const std::vector<TPdfToken> tokens = PDFTokens(line);
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        const size_t digits = LeadingDigits(tokens[i + 1].text);
        if (tokens[i].text != "/Count" || digits == 0 || digits > 18)
            continue;
        const std::string count = std::to_string(std::stoll(tokens[i + 1].text.substr(0, digits)) + 1);
        line = line.substr(0, tokens[i].start) + "/Count " + count + line.substr(tokens[i + 1].start + digits);
        return;
    }
}

// Puts the reference to `object` into the /Kids array of the line: after
// the reference to `predecessor`, or first when there is none (0).
void InsertKid(std::string& line, uint32_t object, uint32_t predecessor)
{
    const size_t kids = line.find("/Kids");
    const size_t open = line.find('[', kids);
    const std::string reference = std::to_string(object) + " 0 R";
    if (predecessor == 0) {
        const bool blank = open + 1 < line.size() && line[open + 1] == ' ';
        line.insert(open + 1, " " + reference + (blank ? "" : " "));
        return;
    }
    size_t cursor = open + 1;
    for (;;) {
        const TPdfToken number = NextPDFToken(line, cursor);
        const TPdfToken generation = NextPDFToken(line, cursor);
        const TPdfToken r = NextPDFToken(line, cursor);
        if (r.text.empty())
            throw EPDFError("Error reading Pages table in source PDF file");
        if (number.text != std::to_string(predecessor))
            continue;
        const size_t after = r.start + 1;
        if (after < line.size() && line[after] == ' ')
            line.insert(after + 1, reference + " ");
        else
            line.insert(after, " " + reference + " ");
        return;
    }
}

class Insertion {
public:
    Insertion(TMemoryStream& stream, const TPDFImage& page, int32_t position)
        : stream_(stream), page_(page), out_(stream)
    {
        pdf_ = ReadPdfStructure(stream.Memory(), stream.Size());
        const int32_t n = pdf_.pageCount;
        position_ = (position <= 0 || position > n) ? n + 1 : position;
    }

    void Run()
    {
        const uint32_t n = uint32_t(pdf_.objects.size());
        newPage_ = n;
        const uint32_t predecessor = position_ > 1 ? pdf_.pages[size_t(position_ - 2)] : 0;
        const uint32_t parent = predecessor != 0 ? pdf_.objects[predecessor].parent
                              : pdf_.pages.empty() ? pdf_.pagesRoot
                                                   : pdf_.objects[pdf_.pages[0]].parent;
        stream_.Seek(0, TSeekOrigin::soEnd);
        if (stream_.Size() > 0 && stream_.Memory()[stream_.Size() - 1] != '\r' &&
            stream_.Memory()[stream_.Size() - 1] != '\n')
            out_.Line("");
        RewriteNode(parent, true, predecessor);
        std::set<uint32_t> visited = {parent};
        for (uint32_t node = parent; node != pdf_.pagesRoot;) {
            node = pdf_.objects[node].parent;
            if (node == 0 || !visited.insert(node).second)
                throw EPDFError("Error reading Pages table in source PDF file");
            RewriteNode(node, false, 0);
        }
        pdf_.objects.resize(n + 4);
        std::map<uint32_t, int64_t> offsets;
        WritePage(out_, offsets, page_,
                  {n, n + 1, n + 2, n + 3, parent, "/Im" + std::to_string(n + 10000), true});
        for (const auto& [number, offset] : offsets)
            Mark(number, offset);
        WriteXrefAndTrailer();
    }

    // The source's pages in order with the new one in place.
    std::vector<uint32_t> ExpectedPages() const
    {
        std::vector<uint32_t> pages = pdf_.pages;
        pages.insert(pages.begin() + (position_ - 1), newPage_);
        return pages;
    }

private:
    void Mark(uint32_t number, int64_t offset)
    {
        pdf_.objects[number].offset = offset;
        pdf_.objects[number].changed = true;
        pdf_.objects[number].free = false;
    }

    void RewriteNode(uint32_t node, bool addKid, uint32_t predecessor)
    {
        TPdfLineReader reader(stream_.Memory(), stream_.Size());
        std::vector<std::string> lines = ReadPdfObjectLines(reader, pdf_.objects[node].offset);
        stream_.Seek(0, TSeekOrigin::soEnd);
        const int64_t offset = out_.Position();
        for (std::string& line : lines) {
            if (addKid && line.find("/Kids") != std::string::npos && line.find('[') != std::string::npos) {
                InsertKid(line, newPage_, predecessor);
                addKid = false;
            }
            IncreaseCount(line);
            out_.Line(line);
        }
        Mark(node, offset);
    }

    void WriteXrefAndTrailer()
    {
        const int64_t xref = out_.Position();
        out_.Line("xref");
        out_.Line("0 1");
        out_.Line("0000000000 65535 f ");
        const uint32_t size = uint32_t(pdf_.objects.size());
        for (uint32_t first = 1; first < size;) {
            if (!pdf_.objects[first].changed) {
                ++first;
                continue;
            }
            uint32_t last = first;
            while (last + 1 < size && pdf_.objects[last + 1].changed)
                ++last;
            out_.Line(std::to_string(first) + " " + std::to_string(last - first + 1));
            for (uint32_t o = first; o <= last; ++o)
                out_.Line(XrefEntry(pdf_.objects[o].offset, pdf_.objects[o].generation));
            first = last + 1;
        }
        out_.Line("trailer");
        out_.Line("<< ");
        out_.Line("/Size " + std::to_string(size));
        out_.Line("/Root " + std::to_string(pdf_.root) + " 0 R");
        if (pdf_.hasInfo)
            out_.Line("/Info " + std::to_string(pdf_.info) + " 0 R");
        if (!pdf_.id.empty())
            out_.Line(pdf_.id);
        out_.Line("/Prev " + std::to_string(pdf_.newest.startXref));
        out_.Line(">> ");
        out_.Line("startxref");
        out_.Line(std::to_string(xref));
        out_.Line("%%EOF");
    }

    TMemoryStream& stream_;
    const TPDFImage& page_;
    PdfOutput out_;
    TPdfStructure pdf_;
    int32_t position_ = 0;
    uint32_t newPage_ = 0;
};

// The update must read back as the old pages with the new one in place,
// and every node of the tree must count the pages below it.
void CheckInsertion(TMemoryStream& result, const Insertion& insertion)
{
    const TPdfStructure check = ReadPdfStructure(result.Memory(), result.Size());
    if (check.pages != insertion.ExpectedPages() || !PageCountsAgree(check))
        throw EPDFError("Error in source PDF file");
}

}  // namespace

void SetPDFPageSize(TPDFImage& page, const TBMPImage& bitmap)
{
    page.ImageWidth = bitmap.GetWidth();
    page.ImageHeight = bitmap.GetHeight();
    const auto points = [](int32_t pixels, int32_t perMetre) {
        if (perMetre <= 0)
            return pixels;
        const long double x = perMetre;
        const long double size = (x * 0.5L + (long double)(uint32_t(pixels)) * kPointsPerMetre) / x;
        if (size > std::numeric_limits<int32_t>::max())
            throw EPDFError("The page is too large for a PDF page size");
        return int32_t(size);
    };
    page.PageWidth = points(page.ImageWidth, bitmap.XPelsPerMeter);
    page.PageHeight = points(page.ImageHeight, bitmap.YPelsPerMeter);
}

void TslPDF::AddJPEGPage(const TBMPImage& bitmap, uint32_t position, uint8_t quality)
{
    auto page = std::make_unique<TPDFImage>();
    {
        TJPEGImageExtra jpeg;
        jpeg.Assign(const_cast<TBMPImage*>(&bitmap));
        jpeg.Quality = quality;
        jpeg.Grayscale = bitmap.IsGrayPalette();
        jpeg.EnsureCompressed();
        TMemoryStream* data = jpeg.DataStream();
        if (!data || data->Size() == 0)
            throw EPDFError("An empty image cannot become a PDF page");
        page->Data.WriteBuffer(data->Memory(), data->Size());
    }
    page->Kind = bitmap.IsGrayPalette() ? pkJpegGray : pkJpegRgb;
    SetPDFPageSize(*page, bitmap);
    Pages.Insert(std::move(page), position);
}

void TslPDF::AddCCITTPage(const TBMPImage& bitmap, uint32_t position)
{
    auto page = std::make_unique<TPDFImage>();
    TBMPImage normalized;
    normalized.Assign(const_cast<TBMPImage*>(&bitmap));
    NormalizeBilevelBitmap(normalized);
    EncodeCCITTG4(normalized, page->Data);
    page->Kind = pkCcittG4;
    SetPDFPageSize(*page, bitmap);
    Pages.Insert(std::move(page), position);
}

void TslPDF::WriteNewFile(TStream& destination) const
{
    TMemoryStream file;
    PdfOutput out(file);
    std::map<uint32_t, int64_t> offsets;
    const uint32_t n = uint32_t(PageCount());
    out.Line("%PDF-1.2");
    out.BeginObject(offsets, 1);
    for (const char* line : {"<<", "/Type /Catalog", "/Pages 2 0 R >>", "endobj"})
        out.Line(line);
    out.BeginObject(offsets, 2);
    out.Line("<<");
    out.Line("/Type /Pages");
    std::string kids = "/Kids [";
    for (uint32_t i = 1; i <= n; ++i)
        kids += std::to_string(4 * i - 1) + " 0 R ";
    out.Line(kids + "]");
    out.Line("/Count " + std::to_string(n));
    out.Line(">>");
    out.Line("endobj");
    for (uint32_t i = 1; i <= n; ++i)
        WritePage(out, offsets, *Pages.Get(i),
                  {4 * i - 1, 4 * i, 4 * i + 1, 4 * i + 2, 2, "/Im" + std::to_string(i)});
    WriteInformation(out, offsets, *this, 4 * n + 3);
    const int64_t xref = out.Position();
    out.Line("xref");
    out.Line("0 " + std::to_string(4 * n + 4));
    out.Line("0000000000 65535 f ");
    for (const auto& [number, offset] : offsets)
        out.Line(XrefEntry(offset, 0));
    for (const std::string& line :
         {std::string("trailer"), std::string("<< "), "/Size " + std::to_string(4 * n + 4),
          "/Info " + std::to_string(4 * n + 3) + " 0 R", std::string("/Root 1 0 R"), std::string(">> "),
          std::string("startxref"), std::to_string(xref), std::string("%%EOF")})
        out.Line(line);
    destination.WriteBuffer(file.Memory(), file.Size());
}

void TslPDF::SaveToFile(const std::string& fileName) const
{
    TMemoryStream file;
    WriteNewFile(file);
    WriteFileReplacing(fileName, file.Memory(), file.Size());
}

void InsertPageIntoPDF(TMemoryStream& source, const TPDFImage& page, int32_t position)
{
    // The update is appended in place; a failure cuts it off again, so the
    // cost follows the update, not the file.
    const int64_t originalSize = source.Size();
    try {
        Insertion insertion(source, page, position);
        insertion.Run();
        CheckInsertion(source, insertion);
    } catch (...) {
        source.SetSize(originalSize);
        throw;
    }
}

void TslPDF::InsertIntoFile(const std::string& sourceFile, const std::string& destinationFile,
                            int32_t position) const
{
    if (!FileExistsByAttributes(sourceFile))
        return;
    const TPDFImage* page = Pages.Get(1);
    if (!page)
        throw EPDFError("The document holds no page to insert");
    TMemoryStream stream;
    stream.LoadFromFile(sourceFile);
    InsertPageIntoPDF(stream, *page, position);
    WriteFileReplacing(destinationFile, stream.Memory(), stream.Size());
}
