/*
 * Inserts a single page into existing PDF files through TslPDF::InsertIntoFile and checks the
 * result both by its bytes and through qpdf, poppler and MuPDF. The sources come from the writer
 * itself, from hand-written object lists and from other programs. Page widths serve as identities:
 * the inserted page is 90 wide and no source page is, so a list of sizes shows the page order. The
 * fixture's helpers share source.pdf and target.pdf in one temporary folder, so a result must be
 * read before the next insertion overwrites it. Refusals arrive as EPDFError, and the tests then
 * expect the source and any earlier target to be unchanged.
 */
#include <gtest/gtest.h>

#include "PdfFixtures.h"

namespace {

// A document of bilevel pages whose widths tell them apart: 10, 11, 12, ...
TslPDF PagesOfWidths(int count, int firstWidth = 10)
{
    TslPDF pdf;
    // The pages carry no resolution, and one pixel then becomes one point: a bitmap of 90 by 8 is
    // reported by pdfinfo as 90 x 8 pts. Sizes in pixels and in points can therefore be compared
    // with the same numbers.
    for (int i = 0; i < count; ++i)
        pdf.AddCCITTPage(*BilevelPage(firstWidth + i, 8), 0);
    return pdf;
}

// Builds the form that PdfImageSizes returns: {10, 90} becomes "10x8", "90x8". The 8 is the height
// that PagesOfWidths gives its pages.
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
    // The body at index i becomes object i + 1, and the trailer names object 1 as the root, so the
    // catalog has to come first in the list.
    std::string file = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < bodies.size(); ++i) {
        // The offset is taken before the object's header is appended, since the table must point
        // at the object number. The header line is 9 bytes long, so object 1 starts at offset 9.
        offsets.push_back(file.size());
        file += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const size_t xref = file.size();
    // The section also counts the free entry 0: three bodies give "0 4".
    file += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        // An entry must be exactly 20 bytes, because readers compute its place from its number: 10
        // digits, a space, 5 digits, a space, the letter, a space and the line feed.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        file += line;
    }
    // /Size is the highest object number plus one. The extra text lands directly before ">>", so
    // callers end it with a space.
    file += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R " + trailerExtra +
            ">>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return file;
}

// A blank page without contents or resources; its width alone tells it from the others.
std::string Page(int parent, int width)
{
    return "<< /Type /Page /Parent " + std::to_string(parent) + " 0 R /MediaBox [0 0 " +
           std::to_string(width) + " 8] >>";
}

void WriteFile(const std::string& name, const std::string& bytes)
{
    // The temporary stream is closed at the end of the statement, so a tool started next sees the
    // complete file.
    std::ofstream(name, std::ios::binary) << bytes;
}

// Each page as poppler sees it: "WxH", then " rot R" and " cropped" when
// they apply.
std::vector<std::string> PageShapes(const std::string& file)
{
    // The range 1 to 999 is cut down to the pages that exist; it is given because without one
    // pdfinfo describes only the first page.
    const std::string info = CommandOutput("pdfinfo -box -f 1 -l 999 '" + file + "' 2>/dev/null");
    std::vector<std::string> shapes;
    for (int page = 1;; ++page) {
        // pdfinfo right-aligns the page number in four columns, so page 7 is looked up as "Page
        // 7". The three paddings cover numbers up to 999, the same limit as in the call.
        const std::string label = "Page " + std::string(page < 10 ? "   " : page < 100 ? "  " : " ") + std::to_string(page);
        // The first page number without a size line ends the list; a file that pdfinfo cannot read
        // gives an empty one.
        const size_t size = info.find(label + " size:");
        if (size == std::string::npos)
            return shapes;
        double width = 0, height = 0;
        int rotation = 0;
        double media[4] = {}, crop[4] = {};
        std::sscanf(info.c_str() + size + label.size(), " size: %lf x %lf", &width, &height);
        std::sscanf(info.c_str() + info.find(label + " rot:") + label.size(), " rot: %d", &rotation);
        std::sscanf(info.c_str() + info.find(label + " MediaBox:") + label.size(), " MediaBox: %lf %lf %lf %lf",
                    &media[0], &media[1], &media[2], &media[3]);
        std::sscanf(info.c_str() + info.find(label + " CropBox:") + label.size(), " CropBox: %lf %lf %lf %lf",
                    &crop[0], &crop[1], &crop[2], &crop[3]);
        std::string shape = std::to_string(int(width)) + "x" + std::to_string(int(height));
        if (rotation != 0)
            shape += " rot " + std::to_string(rotation);
        // poppler reports the media box as crop box when a page has none, so only a crop box that
        // differs counts.
        if (!std::equal(std::begin(media), std::end(media), std::begin(crop)))
            shape += " cropped";
        shapes.push_back(shape);
    }
}

// Every page rendered by MuPDF, as grey PGM bytes.
std::vector<std::string> Rendered(const std::string& file, const std::string& folder)
{
    // Pages are counted by the files found, so those left by an earlier and longer document have
    // to go first.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // At 36 dpi a point becomes half a pixel, so a page of 90 by 8 points renders to about 45 by 4
    // pixels. %d is replaced by the page number, starting at 1.
    CommandOutput("mutool draw -q -r 36 -c gray -o '" + folder + "/p%d.pgm' '" + file + "' 2>&1");
    std::vector<std::string> pages;
    for (int i = 1; std::filesystem::exists(folder + "/p" + std::to_string(i) + ".pgm"); ++i)
        pages.push_back(ReadFile(folder + "/p" + std::to_string(i) + ".pgm"));
    return pages;
}

// A classic file with a later update whose section is a cross-reference
// stream: a new revision of the information object, titled "edited".
std::string WithStreamUpdate(const std::string& classic, uint32_t info, uint32_t size)
{
    std::string file = classic;
    // Skips the nine letters and one line-end character, so it works for files with CR as well as
    // LF line ends.
    const size_t oldXref = file.rfind("startxref") + 10;
    const std::string prev = file.substr(oldXref, file.find_first_of("\r\n", oldXref) - oldXref);
    const size_t infoOffset = file.size();
    file += std::to_string(info) + " 0 obj\n<< /Title (edited) >>\nendobj\n";
    const size_t streamOffset = file.size();
    std::string entries;
    // Each entry has the widths 1, 4 and 1 that /W states: type 1 for an object stored directly,
    // the offset with its high byte first, and generation 0. Two entries of 6 bytes make the
    // /Length of 12.
    for (size_t offset : {infoOffset, streamOffset})
        entries += {'\x01', char(offset >> 24), char(offset >> 16), char(offset >> 8), char(offset), '\0'};
    // The stream takes the first free number, which is the old size, so the new /Size is one more.
    // With info 11 and size 12, /Index is [11 1 12 1] and /Size is 13. The entries above must
    // stand in that same order, and the second one describes this stream itself.
    file += std::to_string(size) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size + 1) + " /W [1 4 1] /Index [" +
            std::to_string(info) + " 1 " + std::to_string(size) + " 1] /Root 1 0 R /Info " + std::to_string(info) +
            " 0 R /Prev " + prev + " /Length 12 >>\nstream\n" + entries + "\nendstream\nendobj\nstartxref\n" +
            std::to_string(streamOffset) + "\n%%EOF\n";
    return file;
}

// gtest builds a new fixture for each test, so the folder and the new page are not shared between
// tests. Within a test the same newPage_ is inserted many times, which requires that
// InsertIntoFile leaves it usable.
class PdfInsert : public ::testing::Test {
protected:
    TempDir folder_;
    TslPDF newPage_ = PagesOfWidths(1, 90);

    // Inserts the new page, then checks what a user would: the old pages
    // render as before, the new one stands where asked, qpdf is content;
    // or the refusal, with the source as it was and no output.
    void ExpectInsertion(const std::string& label, const std::string& sourceBytes, int position,
                         const char* refusal = nullptr)
    {
        const std::string source = folder_.File("source.pdf");
        const std::string target = folder_.File("target.pdf");
        WriteFile(source, sourceBytes);
        // Removes the result of the previous call, so that a target found after a refusal can only
        // come from this one.
        std::filesystem::remove(target);
        SCOPED_TRACE(label + ", position " + std::to_string(position));
        try {
            newPage_.InsertIntoFile(source, target, position);
            if (refusal)
                ADD_FAILURE() << "accepted, expected: " << refusal;
        } catch (const EPDFError& e) {
            // When no refusal is expected the pointer is null, and EXPECT_STREQ fails for a text
            // against null, so an unexpected exception is reported here as well.
            EXPECT_STREQ(e.what(), refusal);
            EXPECT_EQ(ReadFile(source), sourceBytes);
            EXPECT_FALSE(std::filesystem::exists(target));
            return;
        }
        std::vector<std::string> shapes = PageShapes(source);
        std::vector<std::string> pages = Rendered(source, folder_.File("before"));
        // poppler and MuPDF must agree on the number of old pages before their lists are used with
        // a common index.
        ASSERT_EQ(pages.size(), shapes.size());
        // Positions start at 1 and name the page to insert before; anything else appends. With
        // three pages, position 2 gives index 1, while 0, 4 and -1 give 3.
        const size_t at = position >= 1 && size_t(position) <= shapes.size() ? size_t(position - 1) : shapes.size();
        shapes.insert(shapes.begin() + long(at), "90x8");
        EXPECT_EQ(PageShapes(target), shapes);
        std::vector<std::string> after = Rendered(target, folder_.File("after"));
        ASSERT_EQ(after.size(), pages.size() + 1);
        // With the new page taken out, the rest must equal the old renderings in the same order.
        after.erase(after.begin() + long(at));
        // EXPECT_TRUE keeps the binary images out of the failure message, which EXPECT_EQ would
        // print.
        EXPECT_TRUE(after == pages) << "an old page renders differently";
        EXPECT_EQ(QpdfProblems(target), "");
    }

    // For insertions that have to succeed: an exception is not caught and fails the test. Returns
    // the path of the target, which the next call overwrites.
    std::string Insert(const std::string& sourceBytes, int position)
    {
        const std::string source = folder_.File("source.pdf");
        WriteFile(source, sourceBytes);
        const std::string target = folder_.File("target.pdf");
        newPage_.InsertIntoFile(source, target, position);
        return target;
    }

    // Returns bytes instead of a path, so that a test can append to them or insert into them
    // again.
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
    // The table offset of the source, which the update must name as /Prev.
    const std::string oldXref = source.substr(source.rfind("startxref\r") + 10);
    const std::string target = Insert(source, 2);
    const std::string result = ReadFile(target);
    // The insertion is an incremental update: the source stays as a prefix, and changed or new
    // objects follow it.
    ASSERT_EQ(result.substr(0, source.size()), source);
    const std::string update = result.substr(source.size());
    // rfind with position 0 tests only the beginning. The page tree node is rewritten under its
    // old number 2, with the new page 12 between the old pages 3 and 7, and the new objects follow
    // it.
    EXPECT_EQ(update.rfind("2 0 obj\r<<\r/Type /Pages\r/Kids [3 0 R 12 0 R 7 0 R ]\r/Count 3\r>>\rendobj\r12 0 obj\r", 0), 0u)
        << update.substr(0, 120);
    EXPECT_NE(update.find("/Parent 2 0 R \r"), std::string::npos);
    EXPECT_NE(update.find("/Im10012 13 0 R \r"), std::string::npos);
    // The table lists only what the update contains: the free entry, object 2 alone, and below a
    // run of four from 12. Objects 12 to 15 give the /Size of 16.
    EXPECT_NE(update.find("xref\r0 1\r0000000000 65535 f \r2 1\r"), std::string::npos);
    EXPECT_NE(update.find("\r12 4\r"), std::string::npos);
    EXPECT_NE(update.find("/Size 16\r/Root 1 0 R\r/Info 11 0 R\r/Prev " + oldXref.substr(0, oldXref.find('\r')) + "\r"),
              std::string::npos);
    EXPECT_EQ(QpdfProblems(target), "");
    EXPECT_EQ(PdfImageSizes(target), Widths({10, 90, 11}));
}

TEST_F(PdfInsert, PositionsInAThreePageFile)
{
    // Positions 1 to 3 insert before that page. Zero, one past the end, far past the end and a
    // negative number all append.
    const struct {
        int position;
        std::vector<std::string> order;
    } cases[] = {
        {1, Widths({90, 10, 11, 12})}, {2, Widths({10, 90, 11, 12})}, {3, Widths({10, 11, 90, 12})},
        {0, Widths({10, 11, 12, 90})}, {4, Widths({10, 11, 12, 90})}, {9, Widths({10, 11, 12, 90})},
        {-1, Widths({10, 11, 12, 90})},
    };
    // The bytes are built once, and Insert writes them out again for each case, so no case sees an
    // earlier result.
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
    // Each result is the next source. In the third round the reader has to go through two updates
    // back to the original table to find all objects.
    for (int round = 0; round < 3; ++round) {
        const std::string target = Insert(bytes, 1);
        bytes = ReadFile(target);
    }
    const std::string file = folder_.File("target.pdf");
    // Each insertion goes to the front, so the first page of the source ends up last.
    EXPECT_EQ(PdfImageSizes(file), Widths({90, 90, 90, 10}));
    EXPECT_EQ(QpdfProblems(file), "");
}

TEST_F(PdfInsert, FilesMadeByQpdf)
{
    const std::string original = folder_.File("original.pdf");
    PagesOfWidths(3).SaveToFile(original);
    // Object streams are turned off where qpdf might write them, because files that use them are
    // refused, as another test checks.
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
        // The identifier of the source has to be repeated in the trailer of the update. The search
        // covers only the appended part, since the source's own copy would satisfy it otherwise.
        const size_t id = bytes.find("/ID [");
        ASSERT_NE(id, std::string::npos) << options;
        const std::string idEntry = bytes.substr(id, bytes.find(']', id) - id + 1);
        EXPECT_NE(result.substr(bytes.size()).find(idEntry), std::string::npos) << options;
    }
}

TEST_F(PdfInsert, FilesMadeByOtherPrograms)
{
    const std::string ps = folder_.File("pages.ps"), pdf = folder_.File("pages.pdf"), tif = folder_.File("pages.tif");
    // Three pages of different widths and contents, so that swapped or lost pages show both in the
    // sizes and in the renderings.
    WriteFile(ps, "%!PS\n"
                  "<< /PageSize [100 80] >> setpagedevice 10 10 moveto 50 50 lineto stroke showpage\n"
                  "<< /PageSize [110 80] >> setpagedevice 20 20 30 30 rectfill showpage\n"
                  "<< /PageSize [120 80] >> setpagedevice 30 10 moveto 50 70 lineto stroke showpage\n");
    const std::string gs = "gs -q -dSAFER -dNOPAUSE -dBATCH ";
    CommandOutput(gs + "-sDEVICE=pdfwrite -sOutputFile='" + pdf + "' '" + ps + "' 2>&1");
    CommandOutput(gs + "-sDEVICE=tiffg4 -r72 -sOutputFile='" + tif + "' '" + ps + "' 2>&1");
    const std::string made = folder_.File("made.pdf");
    const auto in = [](const std::string& file) { return " '" + file + "'"; };
    const char* const streams = "Error reading cross reference table";
    // A null refusal means that the insertion has to succeed; otherwise it is the exact message
    // expected.
    const struct {
        const char* label;
        std::string command;  // writes made.pdf
        const char* refusal;
    } cases[] = {
        {"gs 1.4", gs + "-sDEVICE=pdfwrite -dCompatibilityLevel=1.4 -o" + in(made) + in(ps), nullptr},
        {"gs 1.7", gs + "-sDEVICE=pdfwrite -dCompatibilityLevel=1.7 -o" + in(made) + in(ps), nullptr},
        {"qpdf --qdf", "qpdf --qdf" + in(pdf) + in(made), nullptr},
        {"qpdf linearized", "qpdf --linearize --object-streams=disable" + in(pdf) + in(made), nullptr},
        {"qpdf object streams", "qpdf --object-streams=generate" + in(pdf) + in(made), streams},
        {"mutool merge", "mutool merge -o" + in(made) + in(pdf) + in(pdf), nullptr},
        {"mutool clean", "mutool clean" + in(pdf) + in(made), nullptr},
        {"pdftocairo", "pdftocairo -pdf" + in(pdf) + in(made), nullptr},
        {"tiff2pdf", "tiff2pdf -o" + in(made) + in(tif), nullptr},
        {"pdfseparate", "pdfseparate -f 2 -l 2" + in(pdf) + in(made), nullptr},
        {"pdfunite", "pdfunite" + in(pdf) + in(pdf) + in(made), "Error reading cross reference table"},
    };
    for (const auto& c : cases) {
        // Without this, a program that fails would leave the previous program's file to be tested
        // under its own label.
        std::filesystem::remove(made);
        CommandOutput(c.command + " 2>&1");
        const std::string bytes = ReadFile(made);
        ASSERT_FALSE(bytes.empty()) << c.label;
        // Front, second place and end. The pdfseparate file has only one page, so position 2 lies
        // past its end and appends too.
        for (int position : {1, 2, 0})
            ExpectInsertion(c.label, bytes, position, c.refusal);
    }
}

TEST_F(PdfInsert, ANewerUpdateInAStreamIsRefusedNotDropped)
{
    const std::string classic = Saved(PagesOfWidths(2));  // information object 11, size 12
    const std::string updated = WithStreamUpdate(classic, 11, 12);
    WriteFile(folder_.File("updated.pdf"), updated);
    // The source has to be a valid file whose new title readers do show; only then is the refusal
    // about an update that would otherwise be lost, and not about a damaged file.
    ASSERT_EQ(QpdfProblems(folder_.File("updated.pdf")), "");
    ASSERT_NE(CommandOutput("pdfinfo '" + folder_.File("updated.pdf") + "'").find("edited"), std::string::npos);
    ExpectInsertion("stream update", updated, 1, "Error reading cross reference table");
}

TEST_F(PdfInsert, NewPageInheritsNeitherRotationNorCropBox)
{
    // /Rotate and /CropBox stand on the root node, from which pages inherit them unless they state
    // their own.
    const std::string source = HandMadePdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 /Rotate 90 /CropBox [0 0 5 5] >>",
        Page(2, 10),
    });
    const std::string target = Insert(source, 0);
    // The old page keeps both inherited values, while the new one has to appear upright and at its
    // full 90 by 8.
    EXPECT_EQ(PageShapes(target), (std::vector<std::string>{"5x5 rot 90 cropped", "90x8"}));
    EXPECT_EQ(QpdfProblems(target), "");
}

TEST_F(PdfInsert, OnlyAHexIdentifierIsCarriedIntoTheUpdate)
{
    const std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                             Page(2, 10)};
    // The literal string contains "]", so the first such character does not end the array; a copy
    // cut there would damage the trailer of the update.
    const std::string literal = Insert(HandMadePdf(bodies, "/ID [(a]b) (a]b)] "), 0);
    EXPECT_EQ(QpdfProblems(literal), "");
    EXPECT_EQ(PdfPageCount(literal), 2);
    const std::string hex = Insert(HandMadePdf(bodies, "/ID [<0A1B> <2C3D>] "), 0);
    EXPECT_NE(ReadFile(hex).find("\r/ID [<0A1B> <2C3D>]\r"), std::string::npos);
}

TEST_F(PdfInsert, TwoLevelPageTree)
{
    // 1 catalog, 2 root node, 3 and 4 inner nodes, 5..8 pages.
    const std::string source = HandMadePdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 4 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2>>",
        "<< /Type /Pages /Parent 2 0 R\n/Kids [\n7 0 R\n8 0 R\n]\n/Count 2/Rotate 0 >>",
        Page(3, 10), Page(3, 11), Page(4, 12), Page(4, 13),
    });
    // A count that a delimiter follows is counted too, or MuPDF loses a page.
    std::string target = Insert(source, 2);
    // The second page is object 6 in node 3, so the new object 9 goes before it there, and the
    // count of that node rises from 2 to 3.
    EXPECT_NE(ReadFile(target).find("/Kids [5 0 R 9 0 R 6 0 R] /Count 3>>"), std::string::npos);
    EXPECT_EQ(Rendered(target, folder_.File("pages")).size(), 5u);
    EXPECT_EQ(QpdfProblems(target), "");

    // The fourth page is object 8, the last child of node 4, so this time the other branch
    // changes.
    target = Insert(source, 4);
    const std::string update = ReadFile(target).substr(source.size());
    // The node is written again with CR line ends and with spaces inside /Kids, while the entry
    // after the count is kept.
    EXPECT_NE(update.find("4 0 obj\r<< /Type /Pages /Parent 2 0 R\r/Kids [ 7 0 R 9 0 R 8 0 R ]\r/Count 3/Rotate 0 >>\r"),
              std::string::npos) << update.substr(0, 200);
    // The root keeps its two children but counts one page more, from 4 to 5. Node 3 is not on the
    // path to the new page and must not appear in the update.
    EXPECT_NE(update.find("2 0 obj\r<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 5 >>\r"), std::string::npos);
    EXPECT_EQ(update.find("3 0 obj"), std::string::npos);
    EXPECT_EQ(QpdfProblems(target), "");
    EXPECT_EQ(PdfPageCount(target), 5);
    const std::string info = CommandOutput("pdfinfo -f 1 -l 5 '" + target + "'");
    // The new page takes the fourth place, and the page 13 wide that stood there moves to the
    // fifth.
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
    // The new object 5 has to stand directly before the reference 4 0 R, with the other references
    // whole.
    EXPECT_NE(ReadFile(target).find("/Kids [3 0 R 5 0 R 4 0 R] /Count 3 >>"), std::string::npos);
    EXPECT_EQ(PdfPageCount(target), 3);
}

TEST_F(PdfInsert, BadSourcesFailAndTouchNothing)
{
    const std::string original = folder_.File("original.pdf");
    PagesOfWidths(2).SaveToFile(original);
    const std::string good = ReadFile(original);
    std::string noEof = good;
    // Cuts the file before its last end marker, so the trailer and table offset are still there
    // but the ending is missing.
    noEof.resize(noEof.rfind("%%EOF"));
    std::string badXref = good;
    // Overwrites the first four characters of the offset, so startxref no longer leads to the
    // table.
    badXref.replace(badXref.rfind("startxref\r") + 10, 4, "1234");
    // Node 3 names the root as its child again, so a walk down the tree that did not notice would
    // never end.
    const std::string cycle = HandMadePdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>",
    });
    // An inner node off the new page's path counts a page it does not hold.
    const std::string staleCount = HandMadePdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 1 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [6 0 R] /Count 2 >>",
        Page(3, 10), Page(4, 11),
    });
    const std::string streams = folder_.File("streams.pdf");
    CommandOutput("qpdf --object-streams=generate '" + original + "' '" + streams + "'");
    const std::string encrypted = folder_.File("encrypted.pdf");
    CommandOutput("qpdf --encrypt u o 256 -- '" + original + "' '" + encrypted + "'");
    // A page listed twice: after its second listing is after its first.
    const std::string twice = HandMadePdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>",
        Page(2, 10),
    });
    // The position is 1 unless a case states another. The page listed twice uses 0, because the
    // place after the last page cannot be told from the reference alone.
    const struct {
        std::string bytes;
        const char* message;
        int position = 1;
    } cases[] = {
        {twice, "Error in source PDF file", 0},
        {noEof, "Source PDF file is invalid"},
        {badXref, "Error reading cross reference table"},
        {cycle, "Error reading Pages table in source PDF file"},
        {ReadFile(streams), "Error reading cross reference table"},
        {staleCount, "Error in source PDF file"},
        // A hybrid file keeps its compressed objects in a stream that an
        // update without /XRefStm would hide.
        {HandMadePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}, "/XRefStm 9 "),
         "Error reading cross reference table"},
        {ReadFile(encrypted), "Encrypted PDF files are not supported"},
        {"not a pdf at all", "Source PDF file is invalid"},
    };
    const std::string target = folder_.File("target.pdf");
    for (const auto& c : cases) {
        ASSERT_FALSE(c.bytes.empty());
        // The target exists beforehand with known contents, so a refusal that came only after the
        // file had been opened for writing would show as a change.
        WriteFile(target, "keep me");
        const std::string source = folder_.File("source.pdf");
        WriteFile(source, c.bytes);
        try {
            newPage_.InsertIntoFile(source, target, c.position);
            ADD_FAILURE() << c.message;
        } catch (const EPDFError& e) {
            // The first bytes of the source are added to the message to help tell the cases apart.
            EXPECT_STREQ(e.what(), c.message) << c.bytes.substr(0, 40);
        }
        EXPECT_EQ(ReadFile(target), "keep me");
        EXPECT_EQ(ReadFile(source), c.bytes);
    }
}

TEST_F(PdfInsert, MissingSourceDoesNothingAndSameFileIsReplacedWhole)
{
    // A missing source is no error: the call returns without an exception and creates no target.
    newPage_.InsertIntoFile(folder_.File("absent.pdf"), folder_.File("out.pdf"), 1);
    EXPECT_FALSE(std::filesystem::exists(folder_.File("out.pdf")));
    const std::string file = folder_.File("same.pdf");
    PagesOfWidths(1).SaveToFile(file);
    // Source and target are the same path, so the old contents must be read before they are
    // replaced. Position 0 puts the new page last.
    newPage_.InsertIntoFile(file, file, 0);
    EXPECT_EQ(PdfImageSizes(file), Widths({10, 90}));
}
