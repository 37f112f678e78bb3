#include <gtest/gtest.h>

#include "PdfFixtures.h"

namespace {

// A document of bilevel pages whose widths tell them apart: 10, 11, 12, ...
TslPDF PagesOfWidths(int count, int firstWidth = 10)
{
    TslPDF pdf;
    for (int i = 0; i < count; ++i)
        pdf.AddCCITTPage(*BilevelPage(firstWidth + i, 8), 0);
    return pdf;
}

std::vector<std::string> Widths(std::initializer_list<int> widths)
{
    std::vector<std::string> sizes;
    for (int w : widths)
        sizes.push_back(std::to_string(w) + "x8");
    return sizes;
}

// Hand-made PDF from object bodies, LF line ends, with a correct table.
std::string HandMadePdf(const std::vector<std::string>& bodies, const std::string& trailerExtra = "")
{
    std::string file = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < bodies.size(); ++i) {
        offsets.push_back(file.size());
        file += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const size_t xref = file.size();
    file += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        file += line;
    }
    file += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R " + trailerExtra +
            ">>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return file;
}

std::string Page(int parent, int width)
{
    return "<< /Type /Page /Parent " + std::to_string(parent) + " 0 R /MediaBox [0 0 " +
           std::to_string(width) + " 8] >>";
}

void WriteFile(const std::string& name, const std::string& bytes)
{
    std::ofstream(name, std::ios::binary) << bytes;
}

class PdfInsert : public ::testing::Test {
protected:
    TempDir folder_;
    TslPDF newPage_ = PagesOfWidths(1, 90);

    std::string Insert(const std::string& sourceBytes, int position)
    {
        const std::string source = folder_.File("source.pdf");
        WriteFile(source, sourceBytes);
        const std::string target = folder_.File("target.pdf");
        newPage_.InsertIntoFile(source, target, position);
        return target;
    }

    std::string Saved(const TslPDF& pdf)
    {
        const std::string file = folder_.File("saved.pdf");
        pdf.SaveToFile(file);
        return ReadFile(file);
    }
};

}  // namespace

TEST_F(PdfInsert, UpdateOfOurOwnTwoPageFile)
{
    const std::string source = Saved(PagesOfWidths(2));
    const std::string oldXref = source.substr(source.rfind("startxref\r") + 10);
    const std::string target = Insert(source, 2);
    const std::string result = ReadFile(target);
    ASSERT_EQ(result.substr(0, source.size()), source);
    const std::string update = result.substr(source.size());
    EXPECT_EQ(update.rfind("2 0 obj\r<<\r/Type /Pages\r/Kids [3 0 R 12 0 R 7 0 R ]\r/Count 3\r>>\rendobj\r12 0 obj\r", 0), 0u)
        << update.substr(0, 120);
    EXPECT_NE(update.find("/Parent 2 0 R \r"), std::string::npos);
    EXPECT_NE(update.find("/Im10012 13 0 R \r"), std::string::npos);
    EXPECT_NE(update.find("xref\r0 1\r0000000000 65535 f \r2 1\r"), std::string::npos);
    EXPECT_NE(update.find("\r12 4\r"), std::string::npos);
    EXPECT_NE(update.find("/Size 16\r/Root 1 0 R\r/Info 11 0 R\r/Prev " + oldXref.substr(0, oldXref.find('\r')) + "\r"),
              std::string::npos);
    EXPECT_EQ(QpdfProblems(target), "");
    EXPECT_EQ(PdfImageSizes(target), Widths({10, 90, 11}));
}

TEST_F(PdfInsert, PositionsInAThreePageFile)
{
    const struct {
        int position;
        std::vector<std::string> order;
    } cases[] = {
        {1, Widths({90, 10, 11, 12})}, {2, Widths({10, 90, 11, 12})}, {3, Widths({10, 11, 90, 12})},
        {0, Widths({10, 11, 12, 90})}, {4, Widths({10, 11, 12, 90})}, {9, Widths({10, 11, 12, 90})},
        {-1, Widths({10, 11, 12, 90})},
    };
    const std::string source = Saved(PagesOfWidths(3));
    for (const auto& c : cases) {
        const std::string target = Insert(source, c.position);
        EXPECT_EQ(PdfImageSizes(target), c.order) << c.position;
        EXPECT_EQ(QpdfProblems(target), "") << c.position;
    }
}

TEST_F(PdfInsert, RepeatedUpdatesFollowThePrevChain)
{
    std::string bytes = Saved(PagesOfWidths(1));
    for (int round = 0; round < 3; ++round) {
        const std::string target = Insert(bytes, 1);
        bytes = ReadFile(target);
    }
    const std::string file = folder_.File("target.pdf");
    EXPECT_EQ(PdfImageSizes(file), Widths({90, 90, 90, 10}));
    EXPECT_EQ(QpdfProblems(file), "");
}

TEST_F(PdfInsert, FilesMadeByQpdf)
{
    const std::string original = folder_.File("original.pdf");
    PagesOfWidths(3).SaveToFile(original);
    const char* const variants[] = {"--qdf", "--object-streams=disable", "--linearize --object-streams=disable"};
    for (const char* options : variants) {
        const std::string made = folder_.File("made.pdf");
        CommandOutput(std::string("qpdf ") + options + " '" + original + "' '" + made + "' 2>&1");
        const std::string bytes = ReadFile(made);
        ASSERT_FALSE(bytes.empty()) << options;
        const std::string target = Insert(bytes, 2);
        const std::string result = ReadFile(target);
        EXPECT_EQ(result.substr(0, bytes.size()), bytes) << options;
        EXPECT_EQ(PdfImageSizes(target), Widths({10, 90, 11, 12})) << options;
        EXPECT_EQ(QpdfProblems(target), "") << options;
        const size_t id = bytes.find("/ID [");
        ASSERT_NE(id, std::string::npos) << options;
        const std::string idEntry = bytes.substr(id, bytes.find(']', id) - id + 1);
        EXPECT_NE(result.substr(bytes.size()).find(idEntry), std::string::npos) << options;
    }
}

TEST_F(PdfInsert, TwoLevelPageTree)
{
    // 1 catalog, 2 root node, 3 and 4 inner nodes, 5..8 pages.
    const std::string source = HandMadePdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 4 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 >>",
        "<< /Type /Pages /Parent 2 0 R\n/Kids [\n7 0 R\n8 0 R\n]\n/Count 2/Rotate 0 >>",
        Page(3, 10), Page(3, 11), Page(4, 12), Page(4, 13),
    });
    const std::string target = Insert(source, 4);
    const std::string update = ReadFile(target).substr(source.size());
    EXPECT_NE(update.find("4 0 obj\r<< /Type /Pages /Parent 2 0 R\r/Kids [ 7 0 R 9 0 R 8 0 R ]\r/Count 3/Rotate 0 >>\r"),
              std::string::npos) << update.substr(0, 200);
    EXPECT_NE(update.find("2 0 obj\r<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 5 >>\r"), std::string::npos);
    EXPECT_EQ(update.find("3 0 obj"), std::string::npos);
    EXPECT_EQ(QpdfProblems(target), "");
    EXPECT_EQ(PdfPageCount(target), 5);
    const std::string info = CommandOutput("pdfinfo -f 1 -l 5 '" + target + "'");
    EXPECT_NE(info.find("Page    4 size:  90 x 8 pts"), std::string::npos) << info;
    EXPECT_NE(info.find("Page    5 size:  13 x 8 pts"), std::string::npos) << info;
}

TEST_F(PdfInsert, KidsMatchedOnlyAsReferences)
{
    // Page 10 0 R follows a page whose generation-like token could match.
    const std::string source = HandMadePdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        Page(2, 10), Page(2, 11),
    });
    const std::string target = Insert(source, 2);
    EXPECT_NE(ReadFile(target).find("/Kids [3 0 R 5 0 R 4 0 R] /Count 3 >>"), std::string::npos);
    EXPECT_EQ(PdfPageCount(target), 3);
}

TEST_F(PdfInsert, BadSourcesFailAndTouchNothing)
{
    const std::string original = folder_.File("original.pdf");
    PagesOfWidths(2).SaveToFile(original);
    const std::string good = ReadFile(original);
    std::string noEof = good;
    noEof.resize(noEof.rfind("%%EOF"));
    std::string badXref = good;
    badXref.replace(badXref.rfind("startxref\r") + 10, 4, "1234");
    const std::string cycle = HandMadePdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>",
    });
    const std::string streams = folder_.File("streams.pdf");
    CommandOutput("qpdf --object-streams=generate '" + original + "' '" + streams + "'");
    const std::string encrypted = folder_.File("encrypted.pdf");
    CommandOutput("qpdf --encrypt u o 256 -- '" + original + "' '" + encrypted + "'");
    const struct {
        std::string bytes;
        const char* message;
    } cases[] = {
        {noEof, "Source PDF file is invalid"},
        {badXref, "Error reading cross reference table"},
        {cycle, "Error reading Pages table in source PDF file"},
        {ReadFile(streams), "Source PDF file is invalid"},  // a stream table has no trailer line
        {ReadFile(encrypted), "Encrypted PDF files are not supported"},
        {"not a pdf at all", "Source PDF file is invalid"},
    };
    const std::string target = folder_.File("target.pdf");
    for (const auto& c : cases) {
        ASSERT_FALSE(c.bytes.empty());
        WriteFile(target, "keep me");
        const std::string source = folder_.File("source.pdf");
        WriteFile(source, c.bytes);
        try {
            newPage_.InsertIntoFile(source, target, 1);
            ADD_FAILURE() << c.message;
        } catch (const EPDFError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.bytes.substr(0, 40);
        }
        EXPECT_EQ(ReadFile(target), "keep me");
        EXPECT_EQ(ReadFile(source), c.bytes);
    }
}

TEST_F(PdfInsert, MissingSourceDoesNothingAndSameFileIsReplacedWhole)
{
    newPage_.InsertIntoFile(folder_.File("absent.pdf"), folder_.File("out.pdf"), 1);
    EXPECT_FALSE(std::filesystem::exists(folder_.File("out.pdf")));
    const std::string file = folder_.File("same.pdf");
    PagesOfWidths(1).SaveToFile(file);
    newPage_.InsertIntoFile(file, file, 0);
    EXPECT_EQ(PdfImageSizes(file), Widths({10, 90}));
}
