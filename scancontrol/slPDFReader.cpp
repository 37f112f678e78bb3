#include "scancontrol/slPDFReader.h"

#include <algorithm>
#include <charconv>

#include "platform/vcl/Streams.h"
#include "scancontrol/slPDF.h"

namespace {

const char* const kInvalidSource = "Source PDF file is invalid";
const char* const kXrefError = "Error reading cross reference table";
const char* const kLinearizedError = "Error in source PDF file";
const char* const kMissingXref = "Missing data in cross reference tables";
const char* const kNoPagesTable = "Unable to find Pages table in source PDF file";
const char* const kPagesError = "Error reading Pages table in source PDF file";
const char* const kEncrypted = "Encrypted PDF files are not supported";

bool IsLineEnd(uint8_t byte)
{
    return byte == 0x0D || byte == 0x0A;
}

std::string Trimmed(const std::string& text)
{
    size_t first = 0, last = text.size();
    while (first < last && uint8_t(text[first]) <= 0x20)
        ++first;
    while (last > first && uint8_t(text[last - 1]) <= 0x20)
        --last;
    return text.substr(first, last - first);
}

template <typename Number>
bool ParseDecimal(const std::string& text, Number& value)
{
    if (!IsDecimal(text))
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

template <typename Number>
Number DecimalOr(const std::string& text, const char* message)
{
    Number value{};
    if (!ParseDecimal(text, value))
        throw EPDFError(message);
    return value;
}

std::string TokenAfter(const std::vector<TPdfToken>& tokens, size_t index)
{
    return index + 1 < tokens.size() ? tokens[index + 1].text : std::string();
}

bool IsTrailerLine(const std::string& line)
{
    return line == "trailer" ||
           (line.rfind("trailer", 0) == 0 && (line[7] == ' ' || line[7] == '<'));
}

// The "/ID [...]" entry starting at the token, joined across lines.
std::string ReadIdEntry(TPdfLineReader& reader, const std::string& line, size_t start)
{
    std::string text = line.substr(start);
    while (text.find(']') == std::string::npos)
        text += " " + reader.ReadPDFLine();
    return text.substr(0, text.find(']') + 1);
}

void ReadTrailerLine(TPdfLineReader& reader, const std::string& line, TPdfTrailer& trailer)
{
    const std::vector<TPdfToken> tokens = PDFTokens(line);
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& t = tokens[i].text;
        if (t == "/Size" || t == "<</Size") {
            trailer.size = DecimalOr<uint64_t>(TokenAfter(tokens, i), kInvalidSource);
            trailer.hasSize = true;
        } else if (t == "/Root") {
            trailer.root = DecimalOr<uint32_t>(TokenAfter(tokens, i), kInvalidSource);
            trailer.hasRoot = true;
        } else if (t == "/Prev") {
            trailer.prev = DecimalOr<uint64_t>(TokenAfter(tokens, i), kInvalidSource);
            trailer.hasPrev = true;
        } else if (t == "/Info") {
            trailer.info = DecimalOr<uint32_t>(TokenAfter(tokens, i), kInvalidSource);
            trailer.hasInfo = true;
        } else if (t == "/Encrypt") {
            trailer.encrypted = true;
        } else if (t == "/ID" && trailer.id.empty()) {
            trailer.id = ReadIdEntry(reader, line, tokens[i].start);
        }
    }
}

// Trailer values from the reader's line up to and including "%%EOF".
TPdfTrailer ReadPDFTrailer(TPdfLineReader& reader)
{
    TPdfTrailer trailer;
    for (;;) {
        const std::string line = reader.ReadPDFLine();
        if (line == "%%EOF")
            return trailer;
        if (line == "startxref")
            trailer.startXref = DecimalOr<uint64_t>(reader.ReadPDFLine(), kInvalidSource);
        else
            ReadTrailerLine(reader, line, trailer);
    }
}

// The file length that a linearization dictionary names, or -1 when the
// file is not linearized. Reads from the start up to the first "endobj".
int64_t LinearizedLength(TPdfLineReader& reader)
{
    reader.Seek(0);
    try {
        bool linearized = false;
        for (;;) {
            const std::vector<TPdfToken> tokens = PDFTokens(reader.ReadPDFLine());
            if (tokens.empty())
                continue;
            if (tokens[0].text == "endobj")
                return -1;
            for (size_t i = 0; i < tokens.size(); ++i) {
                linearized = linearized || tokens[i].text == "/Linearized";
                int64_t length = 0;
                if (linearized && tokens[i].text == "/L")
                    return ParseDecimal(TokenAfter(tokens, i), length) ? length : -2;
            }
        }
    } catch (const EReadError&) {
        return -1;
    }
}

class XrefReader {
public:
    XrefReader(TPdfLineReader& reader, TPdfStructure& pdf) : reader_(reader), pdf_(pdf) {}

    // Reads one section and returns the trailer that follows it.
    TPdfTrailer ReadSection(uint64_t offset, bool sizesTable)
    {
        if (offset >= uint64_t(reader_.Size()))
            throw EPDFError(kXrefError);
        reader_.Seek(int64_t(offset));
        std::string line = ReadLineOr(kXrefError);
        if (line.empty())
            line = ReadLineOr(kXrefError);
        if (line != "xref")
            throw EPDFError(kXrefError);
        for (bool first = true;; first = false) {
            const int64_t lineStart = reader_.Position();
            line = ReadLineOr(kXrefError);
            const std::vector<TPdfToken> tokens = PDFTokens(line);
            uint64_t start = 0, count = 0;
            if (tokens.size() < 2 || !ParseDecimal(tokens[0].text, start) ||
                !ParseDecimal(tokens[1].text, count)) {
                reader_.Seek(lineStart);
                return ReadPDFTrailer(reader_);
            }
            if (first && sizesTable)
                SizeTable(start + count);
            ReadEntries(start, count);
        }
    }

    void SizeTable(uint64_t size)
    {
        // Every object needs a cross-reference line of about 20 bytes.
        if (size > uint64_t(reader_.Size()) / 18 + 1)
            throw EPDFError(kMissingXref);
        pdf_.objects.assign(size, TPdfObjectEntry());
    }

private:
    std::string ReadLineOr(const char* message)
    {
        try {
            return reader_.ReadPDFLine();
        } catch (const EReadError&) {
            throw EPDFError(message);
        }
    }

    void ReadEntries(uint64_t start, uint64_t count)
    {
        for (uint64_t k = 0; k < count; ++k) {
            const std::string line = ReadLineOr(kXrefError);
            if (start + k >= pdf_.objects.size())
                throw EPDFError(kXrefError);
            TPdfObjectEntry& entry = pdf_.objects[start + k];
            if (entry.offset != 0 && !entry.free)
                continue;
            const std::vector<TPdfToken> tokens = PDFTokens(line);
            if (tokens.size() < 3)
                throw EPDFError(kXrefError);
            const int64_t offset = DecimalOr<int64_t>(tokens[0].text, kXrefError);
            const uint32_t generation = DecimalOr<uint32_t>(tokens[1].text, kXrefError);
            if (tokens[2].text != "n" && tokens[2].text != "f")
                throw EPDFError(kXrefError);
            entry.offset = offset;
            entry.generation = generation;
            entry.free = tokens[2].text == "f";
        }
    }

    TPdfLineReader& reader_;
    TPdfStructure& pdf_;
};

// Newest wins: the first trailer that names them.
void TakeTrailerValues(TPdfStructure& pdf, const TPdfTrailer& trailer, bool& haveRoot)
{
    if (trailer.encrypted)
        throw EPDFError(kEncrypted);
    if (trailer.hasRoot && !haveRoot) {
        pdf.root = trailer.root;
        haveRoot = true;
    }
    if (trailer.hasInfo && !pdf.hasInfo) {
        pdf.info = trailer.info;
        pdf.hasInfo = true;
    }
    if (pdf.id.empty())
        pdf.id = trailer.id;
}

void ReadCrossReferences(TPdfLineReader& reader, TPdfStructure& pdf, bool linearized)
{
    XrefReader xref(reader, pdf);
    if (!linearized)
        xref.SizeTable(pdf.newest.size);
    bool haveRoot = false;
    std::set<uint64_t> visited;
    uint64_t offset = pdf.newest.startXref;
    for (int section = 0;; ++section) {
        visited.insert(offset);
        const TPdfTrailer trailer = xref.ReadSection(offset, linearized && section == 0);
        TakeTrailerValues(pdf, trailer, haveRoot);
        if (linearized && section == 0 && trailer.size != pdf.objects.size())
            throw EPDFError(kLinearizedError);
        if ((linearized && section == 1) || trailer.prev == 0 || visited.count(trailer.prev))
            break;
        offset = trailer.prev;
    }
    for (const TPdfObjectEntry& entry : pdf.objects)
        if (!entry.free && entry.offset == 0)
            throw EPDFError(kMissingXref);
}

const TPdfObjectEntry& ObjectEntry(const TPdfStructure& pdf, uint64_t number, const char* message)
{
    if (number >= pdf.objects.size() || pdf.objects[number].free || pdf.objects[number].offset == 0)
        throw EPDFError(message);
    return pdf.objects[number];
}

struct NodeText {
    bool hasKids = false;
    std::string kids;  // from the /Kids token through the array's "]"
    bool hasCount = false;
    std::string count;
};

NodeText ReadNodeText(TPdfLineReader& reader, int64_t offset)
{
    NodeText node;
    for (const std::string& line : ReadPdfObjectLines(reader, offset)) {
        const std::vector<TPdfToken> tokens = PDFTokens(line);
        for (size_t i = 0; i < tokens.size(); ++i) {
            if (tokens[i].text == "/Kids" && !node.hasKids) {
                node.hasKids = true;
                node.kids = line.substr(tokens[i].start);
            } else if (tokens[i].text == "/Count" && !node.hasCount) {
                node.hasCount = true;
                node.count = TokenAfter(tokens, i);
            }
        }
    }
    if (node.hasKids && node.kids.find(']') == std::string::npos)
        throw EPDFError(kPagesError);
    return node;
}

// The references of one /Kids text, at most `limit` of them.
std::vector<uint32_t> ReadPDFKids(const std::string& kids, int32_t limit)
{
    std::vector<uint32_t> refs;
    const size_t open = kids.find('[', kids.size() > 5 ? 5 : kids.size());
    if (open == std::string::npos)
        throw EPDFError(kPagesError);
    size_t cursor = open + 1;
    for (;;) {
        TPdfToken number = NextPDFToken(kids, cursor);
        if (number.text.empty() || number.text == "]")
            return refs;
        if (int32_t(refs.size()) == limit)
            throw EPDFError(kPagesError);
        const uint32_t object = DecimalOr<uint32_t>(number.text, kPagesError);
        const std::string generation = NextPDFToken(kids, cursor).text;
        const std::string r = NextPDFToken(kids, cursor).text;
        if (generation != "0" || (r != "R" && r != "R]" && r != "R]>>"))
            throw EPDFError(kPagesError);
        refs.push_back(object);
        if (r != "R")
            return refs;
    }
}

void FlattenPageTree(TPdfLineReader& reader, TPdfStructure& pdf, const std::vector<uint32_t>& rootKids)
{
    std::vector<uint32_t> level = rootKids;
    std::set<uint32_t> nodes = {pdf.pagesRoot};
    for (bool foundNode = true; foundNode;) {
        foundNode = false;
        std::vector<uint32_t> next;
        for (uint32_t object : level) {
            const NodeText text = ReadNodeText(reader, ObjectEntry(pdf, object, kPagesError).offset);
            if (!text.hasKids) {
                next.push_back(object);
                continue;
            }
            if (!nodes.insert(object).second)
                throw EPDFError(kPagesError);
            foundNode = true;
            for (uint32_t kid : ReadPDFKids(text.kids, pdf.pageCount)) {
                ObjectEntry(pdf, kid, kPagesError);
                pdf.objects[kid].parent = object;
                next.push_back(kid);
            }
            if (int32_t(next.size()) > pdf.pageCount)
                throw EPDFError(kPagesError);
        }
        level = std::move(next);
    }
    if (int32_t(level.size()) != pdf.pageCount)
        throw EPDFError(kPagesError);
    pdf.pages = std::move(level);
}

void ReadPageTree(TPdfLineReader& reader, TPdfStructure& pdf)
{
    const TPdfObjectEntry& catalog = ObjectEntry(pdf, pdf.root, kNoPagesTable);
    bool found = false;
    for (const std::string& line : ReadPdfObjectLines(reader, catalog.offset)) {
        const std::vector<TPdfToken> tokens = PDFTokens(line);
        for (size_t i = 0; i < tokens.size() && !found; ++i)
            if (tokens[i].text == "/Pages") {
                pdf.pagesRoot = DecimalOr<uint32_t>(TokenAfter(tokens, i), kNoPagesTable);
                found = true;
            }
    }
    if (!found)
        throw EPDFError(kNoPagesTable);
    const NodeText root = ReadNodeText(reader, ObjectEntry(pdf, pdf.pagesRoot, kNoPagesTable).offset);
    pdf.pageCount = DecimalOr<int32_t>(root.count, kPagesError);
    std::vector<uint32_t> kids;
    if (root.hasKids)
        kids = ReadPDFKids(root.kids, pdf.pageCount);
    for (uint32_t kid : kids) {
        ObjectEntry(pdf, kid, kPagesError);
        pdf.objects[kid].parent = pdf.pagesRoot;
    }
    FlattenPageTree(reader, pdf, kids);
}

}  // namespace

std::string TPdfLineReader::ReadPDFLine()
{
    if (position_ < 0 || position_ >= size_)
        throw EReadError();
    std::string line;
    while (position_ < size_) {
        const uint8_t byte = data_[position_++];
        if (!IsLineEnd(byte))
            line.push_back(char(byte));
        else if (!line.empty())
            break;
    }
    return Trimmed(line);
}

std::string TPdfLineReader::LineAt(int64_t start) const
{
    int64_t end = start;
    while (end < size_ && !IsLineEnd(data_[end]))
        ++end;
    return Trimmed(std::string(reinterpret_cast<const char*>(data_ + start), size_t(end - start)));
}

template <typename Test>
int64_t TPdfLineReader::FindLineBackwards(int64_t before, Test test) const
{
    for (int64_t i = std::min(before, size_ - 1) - 1; i >= 0; --i)
        if (IsLineEnd(data_[i]) && test(LineAt(i + 1)))
            return i + 1;
    return -1;
}

TPdfToken NextPDFToken(const std::string& line, size_t& cursor)
{
    TPdfToken token;
    while (cursor < line.size()) {
        const char c = line[cursor];
        if (c == ' ') {
            if (!token.text.empty())
                break;
            ++cursor;
            continue;
        }
        if ((c == '/' || c == '[') && !token.text.empty())
            break;
        if (token.text.empty())
            token.start = cursor;
        token.text.push_back(c);
        ++cursor;
    }
    token.end = token.start + token.text.size();
    return token;
}

std::vector<TPdfToken> PDFTokens(const std::string& line)
{
    std::vector<TPdfToken> tokens;
    for (size_t cursor = 0;;) {
        TPdfToken token = NextPDFToken(line, cursor);
        if (token.text.empty())
            return tokens;
        tokens.push_back(std::move(token));
    }
}

bool IsDecimal(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::vector<std::string> ReadPdfObjectLines(TPdfLineReader& reader, int64_t offset)
{
    reader.Seek(offset);
    std::vector<std::string> lines;
    for (;;) {
        std::string line = reader.ReadPDFLine();
        if (line == "endobj") {
            lines.push_back(line);
            return lines;
        }
        const size_t kids = line.find("/Kids");
        while (kids != std::string::npos && line.find(']', kids) == std::string::npos) {
            const std::string more = reader.ReadPDFLine();
            if (more == "endobj")
                throw EPDFError(kPagesError);
            line += " " + more;
        }
        lines.push_back(std::move(line));
    }
}

TPdfStructure ReadPdfStructure(const uint8_t* data, int64_t size)
{
    TPdfLineReader reader(data, size);
    const int64_t length = LinearizedLength(reader);
    const bool linearized = length >= 0 && length == size;
    const int64_t eof = reader.FindLineBackwards(size, [](const std::string& l) { return l == "%%EOF"; });
    if (eof < 0)
        throw EPDFError(kInvalidSource);
    const int64_t trailer = reader.FindLineBackwards(eof, IsTrailerLine);
    if (trailer < 0)
        throw EPDFError(kInvalidSource);
    TPdfStructure pdf;
    reader.Seek(trailer);
    pdf.newest = ReadPDFTrailer(reader);
    ReadCrossReferences(reader, pdf, linearized);
    ReadPageTree(reader, pdf);
    return pdf;
}
