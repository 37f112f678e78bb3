// The bench driver, run as a program on page files of each kind it reads.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/imvane/ImvaneIO.h"
#include "tests/pdf/PdfTestSupport.h"

using namespace pdftest;

namespace {

// Built beside the test binary; LEAFMINT_BENCH names another.
std::string Driver()
{
    // A value in the environment is used as it stands. Without one, the /proc/self/exe link
    // resolves to the running test binary, and the driver's name is joined to that binary's
    // directory, so the working directory plays no part.
    const char* path = std::getenv("LEAFMINT_BENCH");
    return path ? path : (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "leafmint-bench").string();
}

} // namespace

TEST(BenchDriver, WritesEveryPageFileIntoOneDocument)
{
    TempDir dir;
    TIVBitmap text = TextLikePage(620, 877, 1);
    TImvaneIO io(&text);
    io.SaveBmpFile(dir.File("page1.bmp"));
    // A 16 by 2 bitmap takes two bytes a row, so four in all. The explicit length 4 is needed
    // because the second byte is zero and would otherwise end the string.
    WriteFile(dir.File("page2.pbm"), "P4\n16 2\n" + std::string("\xFF\x00\x0F\xF0", 4));
    WritePpm(dir.File("page3.ppm"), ColourPhoto(300, 200));
    const std::string pdf = dir.File("out.pdf");
    // The single quotes keep the shell from reading the space and parentheses of the title as
    // syntax.
    const CommandResult run =
        RunCommand("'" + Driver() + "' pdf --paper Letter --title 'Bench (1)' --producer Leafmint -o '" + pdf + "' '" +
                   dir.File("page1.bmp") + "' '" + dir.File("page2.pbm") + "' '" + dir.File("page3.ppm") + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("pages per second:"), std::string::npos);
    EXPECT_NE(run.output.find("peak memory:"), std::string::npos);

    const std::string info = RunCommand("pdfinfo -f 1 -l 3 '" + pdf + "'").output;
    EXPECT_NE(info.find("Bench (1)"), std::string::npos) << info;
    EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
    // The third page file is 300 by 200, wider than high, so the Letter sheet is expected on its
    // side: 792 by 612 points.
    EXPECT_NE(info.find("Page    3 size:  792 x 612 pts (letter)"), std::string::npos) << info;
    const std::string images = RunCommand("pdfimages -list '" + pdf + "'").output;
    EXPECT_NE(images.find("620   877  gray    1   1  ccitt"), std::string::npos) << images;
    EXPECT_NE(images.find("16     2  gray    1   1  ccitt"), std::string::npos) << images;
    EXPECT_NE(images.find("300   200  rgb     3   8  jpeg"), std::string::npos) << images;
}

TEST(BenchDriver, RefusesBadArgumentsAndUnreadablePages)
{
    TempDir dir;
    const std::string pdf = dir.File("out.pdf"), good = dir.File("good.pbm"), missing = dir.File("missing.bmp");
    WriteFile(good, "P4\n8 1\n\x0F");
    // A 4 by 4 colour page needs 4 * 4 * 3 = 48 sample bytes; five follow the header.
    WriteFile(dir.File("broken.ppm"), "P6\n4 4\n255\nshort");
    struct Case {
        const char* name;
        std::string arguments;
        int exitCode;
        std::string message;
    };
    // Bad arguments must exit with 2 and page files that cannot be read with 1. The last two cases
    // name a good page first, so the bad one is not the first the driver meets.
    const Case cases[] = {
        {"unknown compression", "--compression zip -o '" + pdf + "' '" + good + "'", 2, "usage:"},
        {"no page", "-o '" + pdf + "'", 2, "usage:"},
        {"only page missing", "-o '" + pdf + "' '" + missing + "'", 1, "Cannot open file \"" + missing + "\""},
        {"last page missing", "-o '" + pdf + "' '" + good + "' '" + missing + "'", 1, "Cannot open file"},
        {"page cut short", "-o '" + pdf + "' '" + good + "' '" + dir.File("broken.ppm") + "'", 1,
         "Truncated netpbm file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old content is put back for each case, so that a case which overwrote it cannot
        // affect the next one.
        WriteFile(pdf, "the previous document");
        const CommandResult run = RunCommand("'" + Driver() + "' pdf " + c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_EQ(ReadFile(pdf), "the previous document");
        // The three entries are good.pbm, broken.ppm and out.pdf; missing.bmp is never created. A
        // temporary file left by a failed run would make a fourth.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("")), {}), 3) << "nothing left beside it";
    }
}
