#include "scancontrol/slPDFReader.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>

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

// A number that a delimiter may follow without a blank, as in "3>>".
template <typename Number>
Number LeadingNumberOr(const std::string& token, const char* message)
{
    return DecimalOr<Number>(token.substr(0, LeadingDigits(token)), message);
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

// The "/ID [...]" entry starting at the token, joined across lines, when
// it holds hex strings only: a literal string may hold line ends and
// brackets that a line reader cannot carry over intact.
std::string ReadIdEntry(TPdfLineReader& reader, const std::string& line, size_t start)
{
    std::string text = line.substr(start);
    while (text.find(']') == std::string::npos)
        text += " " + reader.ReadPDFLine();
    text = text.substr(0, text.find(']') + 1);
    const size_t open = text.find('[');
    if (open == std::string::npos ||
        text.find_first_not_of("<>0123456789ABCDEFabcdef ", open + 1) != text.size() - 1)
        return {};
    return text;
}

void ReadTrailerLine(TPdfLineReader& reader, const std::string& line, TPdfTrailer& trailer)
{
    const std::vector<TPdfToken> tokens = PDFTokens(line);
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& t = tokens[i].text;
        if (t == "/Size" || t == "<</Size") {
            trailer.size = LeadingNumberOr<uint64_t>(TokenAfter(tokens, i), kInvalidSource);
            trailer.hasSize = true;
        } else if (t == "/Root") {
            trailer.root = LeadingNumberOr<uint32_t>(TokenAfter(tokens, i), kInvalidSource);
            trailer.hasRoot = true;
        } else if (t == "/Prev") {
            trailer.prev = LeadingNumberOr<uint64_t>(TokenAfter(tokens, i), kInvalidSource);
            trailer.hasPrev = true;
        } else if (t == "/Info") {
            trailer.info = LeadingNumberOr<uint32_t>(TokenAfter(tokens, i), kInvalidSource);
            trailer.hasInfo = true;
        } else if (t == "/Encrypt") {
            trailer.encrypted = true;
        } else if (t == "/XRefStm") {
            trailer.crossReferenceStream = true;
        } else if (t == "/ID" && trailer.id.empty()) {
            trailer.id = ReadIdEntry(reader, line, tokens[i].start);
        }
    }
}

// Trailer values from the given line, then the reader's lines, up to and
// including "%%EOF".
TPdfTrailer ReadPDFTrailer(TPdfLineReader& reader, std::string line)
{
    TPdfTrailer trailer;
    for (;; line = reader.ReadPDFLine()) {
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

std::string ReadLineOr(TPdfLineReader& reader, const char* message)
{
    try {
        return reader.ReadPDFLine();
    } catch (const EReadError&) {
        throw EPDFError(message);
    }
}

// Leaves the reader after the "xref" line of the section at the offset; a
// cross-reference stream ("n 0 obj") is refused here.
void EnterSection(TPdfLineReader& reader, uint64_t offset)
{
    if (offset >= uint64_t(reader.Size()))
        throw EPDFError(kXrefError);
    reader.Seek(int64_t(offset));
    if (ReadLineOr(reader, kXrefError) != "xref")
        throw EPDFError(kXrefError);
}

// The newest section is the one the final "startxref" names, whatever
// older trailers stand after it; its trailer follows its table.
TPdfTrailer ReadNewestTrailer(TPdfLineReader& reader)
{
    const auto lineIs = [](const char* text) { return [text](const std::string& line) { return line == text; }; };
    const int64_t eof = reader.FindLineBackwards(reader.Size(), lineIs("%%EOF"));
    const int64_t startxref = eof < 0 ? -1 : reader.FindLineBackwards(eof, lineIs("startxref"));
    if (startxref < 0)
        throw EPDFError(kInvalidSource);
    reader.Seek(startxref);
    reader.ReadPDFLine();
    const uint64_t offset = DecimalOr<uint64_t>(reader.ReadPDFLine(), kInvalidSource);
    EnterSection(reader, offset);
    std::string line;
    do
        line = ReadLineOr(reader, kXrefError);
    while (!IsTrailerLine(line));
    TPdfTrailer trailer = ReadPDFTrailer(reader, line);
    trailer.startXref = offset;
    return trailer;
}

class XrefReader {
public:
    XrefReader(TPdfLineReader& reader, TPdfStructure& pdf) : reader_(reader), pdf_(pdf) {}

    // Reads one section and returns the trailer that follows it.
    TPdfTrailer ReadSection(uint64_t offset, bool sizesTable)
    {
        EnterSection(reader_, offset);
        for (bool first = true;; first = false) {
            const std::string line = ReadLineOr(reader_, kXrefError);
            const std::vector<TPdfToken> tokens = PDFTokens(line);
            uint64_t start = 0, count = 0;
            if (tokens.size() < 2 || !ParseDecimal(tokens[0].text, start) ||
                !ParseDecimal(tokens[1].text, count)) {
                return ReadPDFTrailer(reader_, line);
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
    void ReadEntries(uint64_t start, uint64_t count)
    {
        for (uint64_t k = 0; k < count; ++k) {
            const std::string line = ReadLineOr(reader_, kXrefError);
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
    if (trailer.crossReferenceStream)
        throw EPDFError(kXrefError);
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
}

// Objects that no section lists (as pdfseparate leaves them) are absent,
// which matters only when the catalog or the page tree names one.
const TPdfObjectEntry& ObjectEntry(const TPdfStructure& pdf, uint64_t number, const char* message)
{
    if (number >= pdf.objects.size() || pdf.objects[number].free || pdf.objects[number].offset == 0)
        throw EPDFError(message);
    return pdf.objects[number];
}

struct NodeText {
    bool hasKids = false;
    std::string kids;  // from the /Kids token through the array's "]"
    int64_t count = -1;  // -1 when there is none, or it is not a number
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
            } else if (tokens[i].text == "/Count" && node.count < 0) {
                const std::string value = TokenAfter(tokens, i);
                const size_t digits = LeadingDigits(value);
                if (digits == 0 || !ParseDecimal(value.substr(0, digits), node.count))
                    node.count = -1;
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
        if (number.text.empty() || number.text[0] == ']')
            return refs;
        if (int32_t(refs.size()) == limit)
            throw EPDFError(kPagesError);
        const uint32_t object = DecimalOr<uint32_t>(number.text, kPagesError);
        const std::string generation = NextPDFToken(kids, cursor).text;
        const std::string r = NextPDFToken(kids, cursor).text;
        if (generation != "0" || (r != "R" && r.rfind("R]", 0) != 0))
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
            pdf.nodeCounts[object] = text.count;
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
                pdf.pagesRoot = LeadingNumberOr<uint32_t>(TokenAfter(tokens, i), kNoPagesTable);
                found = true;
            }
    }
    if (!found)
        throw EPDFError(kNoPagesTable);
    const NodeText root = ReadNodeText(reader, ObjectEntry(pdf, pdf.pagesRoot, kNoPagesTable).offset);
    if (root.count < 0 || root.count > INT32_MAX)
        throw EPDFError(kPagesError);
    pdf.pageCount = int32_t(root.count);
    pdf.nodeCounts[pdf.pagesRoot] = root.count;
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

bool PageCountsAgree(const TPdfStructure& pdf)
{
    std::map<uint32_t, int64_t> below;
    for (uint32_t page : pdf.pages) {
        uint32_t node = pdf.objects[page].parent;
        for (size_t depth = 0;; ++depth) {
            if (depth == pdf.nodeCounts.size() || !pdf.nodeCounts.count(node))
                return false;
            ++below[node];
            if (node == pdf.pagesRoot)
                break;
            node = pdf.objects[node].parent;
        }
    }
    for (const auto& [node, count] : pdf.nodeCounts)
        if (below[node] != count)
            return false;
    return true;
}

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

size_t LeadingDigits(const std::string& token)
{
    size_t digits = 0;
    while (digits < token.size() && token[digits] >= '0' && token[digits] <= '9')
        ++digits;
    const bool delimited = digits == token.size() ||
                           (token[digits] != '\0' && std::strchr("()<>[]{}/%", token[digits]) != nullptr);
    return delimited ? digits : 0;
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
    TPdfStructure pdf;
    pdf.newest = ReadNewestTrailer(reader);
    ReadCrossReferences(reader, pdf, linearized);
    ReadPageTree(reader, pdf);
    return pdf;
}
