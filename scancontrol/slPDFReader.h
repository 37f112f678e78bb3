#pragma once
// Reading an existing PDF file as the incremental page insertion needs it:
// lines and tokens, the cross-reference chain with its trailers, and the
// page tree flattened to the pages in document order.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// The lines of a PDF file held in memory.
class TPdfLineReader {
public:
    TPdfLineReader(const uint8_t* data, int64_t size) : data_(data), size_(size) {}

    // The next non-empty line without its line end, trimmed of blanks and
    // control characters; raises EReadError at the end of the data.
    std::string ReadPDFLine();
    void Seek(int64_t position) { position_ = position; }
    int64_t Position() const { return position_; }
    int64_t Size() const { return size_; }

    // Start of the last line (searching back from `before`) whose trimmed
    // text satisfies the test, or -1. Linear in the bytes examined.
    template <typename Test>
    int64_t FindLineBackwards(int64_t before, Test test) const;

private:
    std::string LineAt(int64_t start) const;

    const uint8_t* data_;
    int64_t size_;
    int64_t position_ = 0;
};

struct TPdfToken {
    std::string text;
    size_t start = 0;  // position of the token's first character in the line
    size_t end = 0;    // one past its last character
};

// The next token from the cursor: blanks separate tokens, "/" and "["
// also start one; the cursor is left on the first character not consumed.
TPdfToken NextPDFToken(const std::string& line, size_t& cursor);
std::vector<TPdfToken> PDFTokens(const std::string& line);
bool IsDecimal(const std::string& text);
// The length of the token's leading digits when a delimiter or the token's
// end follows them ("3>>", "12]"), else 0.
size_t LeadingDigits(const std::string& token);

struct TPdfObjectEntry {
    int64_t offset = 0;
    uint32_t generation = 0;
    bool free = false;
    uint32_t parent = 0;
    bool changed = false;
};

struct TPdfTrailer {
    bool hasSize = false, hasRoot = false, hasInfo = false, hasPrev = false, encrypted = false;
    bool crossReferenceStream = false;  // a hybrid file's /XRefStm
    uint64_t size = 0, prev = 0, startXref = 0;
    uint32_t root = 0, info = 0;
    std::string id;  // the whole "/ID [...]" entry, when present
};

struct TPdfStructure {
    std::vector<TPdfObjectEntry> objects;
    TPdfTrailer newest;       // the trailer at the end of the file
    uint32_t root = 0;        // catalog, from the newest trailer naming one
    bool hasInfo = false;
    uint32_t info = 0;
    std::string id;
    uint32_t pagesRoot = 0;   // root node of the page tree
    int32_t pageCount = 0;    // its /Count
    std::vector<uint32_t> pages;  // page objects in document order
    std::map<uint32_t, int64_t> nodeCounts;  // every node's /Count, -1 when it has none
};

// Whether every node's /Count is the number of pages below it.
bool PageCountsAgree(const TPdfStructure& pdf);

// Reads the cross-reference chain and the page tree; raises EPDFError with
// the messages callers show, or EReadError for an object that runs past
// the end of the data.
TPdfStructure ReadPdfStructure(const uint8_t* data, int64_t size);

// The lines of one object from its offset through "endobj", a /Kids array
// that spans lines joined into one line with single blanks.
std::vector<std::string> ReadPdfObjectLines(TPdfLineReader& reader, int64_t offset);
