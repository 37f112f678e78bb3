// The document's way out: few large writes, one position query, offsets
// counted from where the stream stood.
#include "pdf/PdfSink.h"

#include <sstream>

#include <gtest/gtest.h>

#include "pdf/PdfDocument.h"
#include "tests/pdf/PdfTestSupport.h"

using namespace pdftest;

namespace {

// Counts the calls to Write and Seek before passing them on, so a test can judge how a document is
// handed over as well as which bytes arrive.
class CountingStream : public TMemoryStream {
public:
    int64_t Write(const void* buffer, int64_t count) override
    {
        ++writes;
        return TMemoryStream::Write(buffer, count);
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        ++seeks;
        return TMemoryStream::Seek(offset, origin);
    }
    int writes = 0;
    int seeks = 0;
};

} // namespace

TEST(PdfCountingSink, ADocumentReachesTheStreamInLargeWritesAndItsOffsetsHold)
{
    std::unique_ptr<TPdfDocument> document = NewPdfDocument();
    TIOParamsVals params;
    ProgressRecord progress;
    for (uint32_t seed = 0; seed < 30; ++seed)
        AppendPdfImagePage(*document, RandomBitmap(64, 64, iv1g, seed), params, progress);
    // From here the pages are appended uncompressed, which gives the photo its full 200 * 200 * 3
    // bytes.
    params.PdfCompression = pcNone;
    AppendPdfImagePage(*document, ColourPhoto(200, 200), params, progress); // 120000 bytes in one piece
    CountingStream out;
    const std::string before = "bytes already in the stream\n";
    out.WriteBuffer(before);
    // The prefix has gone through this stream too, so the counts restart here and belong to
    // EmitPdfDocument alone.
    out.writes = out.seeks = 0;
    EmitPdfDocument(std::move(document), out, params);
    EXPECT_EQ(out.seeks, 1);
    EXPECT_LE(out.writes, 4) << "what comes before the large image, the image, the rest";

    const std::string bytes = Bytes(out);
    ASSERT_EQ(bytes.compare(0, before.size(), before), 0);
    // Ten characters is the length of "startxref" and its newline. The offset is used on the whole
    // stream, with the 28 prefix bytes included.
    const int64_t xref = std::stoll(bytes.substr(bytes.rfind("startxref\n") + 10));
    ASSERT_EQ(bytes.compare(size_t(xref), 5, "xref\n"), 0);
    std::istringstream table(bytes.substr(size_t(xref)));
    std::string word, offset, generation, kind;
    int size = 0;
    // Takes "xref", the first object number, the size and the entry of object 0, which has no body
    // to look up; the loop therefore starts at 1.
    table >> word >> word >> size >> offset >> generation >> kind;
    for (int object = 1; object < size; ++object) {
        table >> offset >> generation >> kind;
        const std::string line = std::to_string(object) + " 0 obj\n";
        EXPECT_EQ(bytes.compare(size_t(std::stoll(offset)), line.size(), line), 0) << object;
    }
    // 30 noise pages and one photo make 31, so the table holds 3 * 31 + 5 = 98 entries, object 0
    // included.
    EXPECT_EQ(size, 3 * 31 + 5);
}
