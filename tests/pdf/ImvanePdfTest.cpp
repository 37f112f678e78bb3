/*
 * Tests the writing of PDF documents from a bitmap, with qpdf and pdfimages as outside judges of
 * the result. A document is begun, given pages and finished on one I/O object, which reads its
 * bitmap and parameters afresh for each page; the one-page calls do all of this at once. Much of
 * the file is about failure: the target must keep its old content, and its directory must hold no
 * extra file, unless a document is finished successfully. The destructor finishes a document left
 * open, but not one with a failed page or one abandoned by an exception.
 */
#include "pdf/ImvanePdf.h"

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "pdf/JpegStream.h"
#include "pdf/PdfObjects.h"
#include "tests/pdf/PdfTestSupport.h"

using namespace pdftest;

namespace {

// Gives -1 when qpdf fails, for instance on a missing file, so a comparison with an expected count
// fails instead of std::stoi throwing. An empty document gives 0.
int PageCount(const std::string& pdf)
{
    const CommandResult pages = RunCommand("qpdf --show-npages '" + pdf + "'");
    return pages.exitCode == 0 ? std::stoi(pages.output) : -1;
}

// Both the exit code and the text are checked, so a file that qpdf merely warns about fails as
// well.
void ExpectQpdfClean(const std::string& fileName)
{
    const CommandResult check = RunCommand("qpdf --check '" + fileName + "'");
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
}

// True when the directory holds exactly this one entry. A temporary file beside it makes the
// answer false, and so does the absence of the file itself, as the count is then 0.
bool OnlyFile(const TempDir& dir, const std::string& name)
{
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(dir.File(name)).parent_path())) {
        ++entries;
        if (entry.path().filename() != name)
            return false;
    }
    return entries == 1;
}

// Makes writes past `bytes` fail with EFBIG for the life of the object.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // By default SIGXFSZ ends the process when a write crosses the limit. With the signal
        // ignored, the write returns an error that the code under test can handle.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without privileges. The limit holds for the whole process, so
        // other files written meanwhile are bound by it too.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is lifted before the old signal handling returns. In the other order, a write
    // between the two steps could still meet the limit and end the process.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int);
};

} // namespace

TEST(ImvanePdf, RecordDefaults)
{
    TIOParamsVals params;
    EXPECT_EQ(params.PdfCompression, pcCcittG4);
    EXPECT_EQ(params.JpegQuality, 80);
    EXPECT_EQ(params.PdfPageWidth, 595);
    EXPECT_EQ(params.PdfPageHeight, 842);
    TImvaneIO io;
    EXPECT_EQ(io.Params().HorzDPI, 300);
}

TEST(ImvanePdf, MultiPageDocument)
{
    TempDir dir;
    TIVBitmap bitmap;
    TImvaneIO io(&bitmap);
    const std::string pdf = dir.File("document.pdf");
    BeginPdfDocument(io, pdf);
    EXPECT_FALSE(std::filesystem::exists(pdf)); // written only when finished

    // The I/O object holds a pointer to this bitmap, so a new image assigned here becomes the next
    // page without another call.
    bitmap = TextLikePage(1240, 1754, 5);
    io.Params().PdfCompression = pcCcittG4;
    AddPdfPage(io);
    bitmap.Allocate(300, 200, iv8g); // grey: becomes a colour page in place
    io.Params().PdfCompression = pcJpeg;
    io.Params().PdfPageWidth = 842;
    io.Params().PdfPageHeight = 595;
    AddPdfPage(io);
    EXPECT_EQ(bitmap.PixelFormat(), iv24RGB);
    bitmap = RandomBitmap(100, 100, iv1g, 3);
    AddPdfPage(io); // asked for JPEG: a one-bit page becomes Group 3
    EXPECT_EQ(io.Params().PdfCompression, pcCcittG3);
    // Set after the last page and still expected in the file, so the document information has to
    // be taken from the parameters at the finish, not at the beginning.
    io.Params().InfoProducer = "set before finishing";
    FinishPdfDocument(io);
    FinishPdfDocument(io); // nothing open: nothing happens

    ExpectQpdfClean(pdf);
    EXPECT_EQ(PageCount(pdf), 3);
    const std::string list = RunCommand("pdfimages -list '" + pdf + "'").output;
    EXPECT_NE(list.find("ccitt"), std::string::npos) << list;
    EXPECT_NE(list.find("jpeg"), std::string::npos) << list;
    EXPECT_NE(ReadFile(pdf).find("/Producer (set before finishing)"), std::string::npos);
    EXPECT_TRUE(OnlyFile(dir, "document.pdf"));
}

TEST(ImvanePdf, EmptyDocumentAndDestructorFinish)
{
    TempDir dir;
    {
        TIVBitmap bitmap;
        TImvaneIO io(&bitmap);
        BeginPdfDocument(io, dir.File("empty.pdf"));
        FinishPdfDocument(io);
    }
    EXPECT_EQ(PageCount(dir.File("empty.pdf")), 0);
    // The size in a PDF trailer is one more than the highest object number, so a document without
    // pages has objects 1 to 4.
    EXPECT_NE(ReadFile(dir.File("empty.pdf")).find("/Size 5\n"), std::string::npos);
    {
        // The bitmap is declared before the I/O object and so destroyed after it. The I/O object's
        // destructor finishes the document at the closing brace, before the checks read the file.
        TIVBitmap bitmap = RandomBitmap(64, 64, iv1g, 1);
        TImvaneIO io(&bitmap);
        BeginPdfDocument(io, dir.File("unfinished.pdf"));
        AddPdfPage(io);
    }
    ExpectQpdfClean(dir.File("unfinished.pdf"));
    EXPECT_EQ(PageCount(dir.File("unfinished.pdf")), 1);
}

TEST(ImvanePdf, TheDestructorNeverCommitsAFailedDocument)
{
    TempDir dir;
    const std::string pdf = dir.File("keep.pdf");
    TIVBitmap bitmap = ColourPhoto(32, 32);
    // A JPEG marker's 16-bit length counts its own two bytes, which leaves room for 65533 bytes of
    // data; 70000 cannot fit. The markers are cleared afterwards so that later pages on the same
    // object can succeed.
    const auto failPage = [](TImvaneIO& io) {
        io.Params().JpegMarkers.Add(0xE1, std::vector<uint8_t>(70000, 0)); // the library refuses it
        EXPECT_THROW(AddPdfPage(io), EIVJpegException);
        io.Params().JpegMarkers.Clear();
    };
    WriteFile(pdf, "old");
    {
        TImvaneIO io(&bitmap);
        io.Params().PdfCompression = pcJpeg;
        BeginPdfDocument(io, pdf);
        AddPdfPage(io);
        failPage(io);
    }
    EXPECT_EQ(ReadFile(pdf), "old");
    // No page fails here. The exception destroys the I/O object while the stack unwinds, and this
    // alone must keep the destructor from writing the document that has one good page.
    try {
        TImvaneIO io(&bitmap);
        BeginPdfDocument(io, pdf);
        AddPdfPage(io);
        throw std::runtime_error("the next page file is missing");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(ReadFile(pdf), "old");
    EXPECT_TRUE(OnlyFile(dir, "keep.pdf"));

    // Finishing on purpose still writes the pages that did succeed.
    TImvaneIO io(&bitmap);
    io.Params().PdfCompression = pcJpeg;
    BeginPdfDocument(io, pdf);
    AddPdfPage(io);
    failPage(io);
    AddPdfPage(io);
    FinishPdfDocument(io);
    // Two pages succeeded, one on each side of the failure; the refused one leaves no page behind.
    EXPECT_EQ(PageCount(pdf), 2);
}

TEST(ImvanePdf, BeginningAgainFinishesTheOpenDocument)
{
    TempDir dir;
    TIVBitmap bitmap = RandomBitmap(64, 64, iv1g, 2);
    TImvaneIO io(&bitmap);
    BeginPdfDocument(io, dir.File("first.pdf"));
    AddPdfPage(io);
    // No finish comes before this call. The first document must be completed with its one page,
    // and the pages added next must go to the second.
    BeginPdfDocument(io, dir.File("second.pdf"));
    AddPdfPage(io);
    AddPdfPage(io);
    FinishPdfDocument(io);
    EXPECT_EQ(PageCount(dir.File("first.pdf")), 1);
    EXPECT_EQ(PageCount(dir.File("second.pdf")), 2);
}

TEST(ImvanePdf, MisuseAndUncreatableFiles)
{
    TempDir dir;
    TIVBitmap bitmap = RandomBitmap(8, 8, iv1g, 2);
    TImvaneIO io(&bitmap);
    EXPECT_THROW(AddPdfPage(io), EPDFError);

    const std::string missing = dir.File("no/such/folder/out.pdf");
    // Both calls have the same signature and must fail alike, with the system's reason at the end
    // of the message.
    for (auto operation : {BeginPdfDocument, SaveOnePagePdfFile}) {
        try {
            operation(io, missing);
            ADD_FAILURE() << "no exception";
        } catch (const EFCreateError& error) {
            EXPECT_EQ(error.Message(), "Cannot create file \"" + missing + "\". No such file or directory");
        }
    }
    EXPECT_THROW(AddPdfPage(io), EPDFError); // no document was begun
    // File("") names the directory itself, which cannot be created as a file.
    EXPECT_THROW(SaveOnePagePdfFile(io, dir.File("")), EFCreateError);

    TImvaneIO withoutBitmap;
    // This object has neither a bitmap nor an open document. No exception is expected, so the
    // missing bitmap has to be noticed before the missing document would raise.
    EXPECT_NO_THROW(AddPdfPage(withoutBitmap));
}

TEST(ImvanePdf, WritesTheFileALinkNamesAndRefusesAFifo)
{
    // The same checks run for both ways of saving, the three separate calls and the one-page call,
    // each in a fresh directory.
    const std::function<void(TImvaneIO&, const std::string&)> saves[] = {
        [](TImvaneIO& io, const std::string& name) {
            BeginPdfDocument(io, name);
            AddPdfPage(io);
            FinishPdfDocument(io);
        },
        SaveOnePagePdfFile,
    };
    for (const auto& save : saves) {
        TempDir dir;
        TIVBitmap bitmap = RandomBitmap(16, 16, iv1g, 4);
        TImvaneIO io(&bitmap);
        WriteFile(dir.File("target.pdf"), "old");
        // The link's target is relative and is resolved from the link's own directory. Moving a
        // finished file onto the link's name would replace the link and leave the target old, so
        // the name has to be followed first.
        std::filesystem::create_symlink("target.pdf", dir.File("link.pdf"));
        save(io, dir.File("link.pdf"));
        EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.pdf")));
        EXPECT_EQ(PageCount(dir.File("target.pdf")), 1);

        // Opening a FIFO for writing normally waits until something reads from it. The refusal
        // therefore has to come before such an open, or the test would hang.
        ASSERT_EQ(::mkfifo(dir.File("pipe.pdf").c_str(), 0600), 0);
        try {
            save(io, dir.File("pipe.pdf"));
            ADD_FAILURE() << "the FIFO was replaced";
        } catch (const EFCreateError& error) {
            EXPECT_EQ(error.Message(), "Cannot create file \"" + dir.File("pipe.pdf") + "\". Not a regular file");
        }
        EXPECT_EQ(std::filesystem::status(dir.File("pipe.pdf")).type(), std::filesystem::file_type::fifo);
    }
}

TEST(ImvanePdf, SaveOnePage)
{
    TempDir dir;
    TIVBitmap bitmap = ColourPhoto(200, 100);
    TImvaneIO io(&bitmap);
    io.Params().PdfCompression = pcJpeg;
    std::vector<std::string> events;
    io.OnProgress = [&](void*, int percent) { events.push_back(std::to_string(percent)); };
    io.OnFinishWork = [&](void*) { events.push_back("finished"); };
    const std::string pdf = dir.File("one.pdf");
    SaveOnePagePdfFile(io, pdf);
    ExpectQpdfClean(pdf);
    EXPECT_EQ(PageCount(pdf), 1);
    EXPECT_EQ(io.Params().FileName, pdf);
    EXPECT_EQ(io.Params().FileType, ioPDF);
    // Guards the indexing below, which reads the last two events, and demands at least one
    // progress report before the final 100.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[events.size() - 2], "100");
    EXPECT_EQ(events.back(), "finished");

    // Without a bitmap: an empty file, the finish-work notification, the name kept.
    TImvaneIO empty;
    events.clear();
    // The copied handlers still refer to the same events vector, which is why it was emptied
    // first.
    empty.OnProgress = io.OnProgress;
    empty.OnFinishWork = io.OnFinishWork;
    SaveOnePagePdfFile(empty, dir.File("nothing.pdf"));
    EXPECT_EQ(std::filesystem::file_size(dir.File("nothing.pdf")), 0u);
    EXPECT_EQ(events, (std::vector<std::string>{"100", "finished"}));
    EXPECT_EQ(empty.Params().FileName, dir.File("nothing.pdf"));
    EXPECT_EQ(empty.Params().FileType, ioPDF);
}

TEST(ImvanePdf, FailedSaveKeepsTheExistingFile)
{
    TempDir dir;
    const std::string pdf = dir.File("keep.pdf");
    WriteFile(pdf, "the user's old file");
    TIVBitmap bitmap = ColourPhoto(64, 64);
    TImvaneIO io(&bitmap);
    bool finished = false;
    io.OnFinishWork = [&](void*) { finished = true; };
    io.Params().PdfCompression = pcJpeg;
    io.Params().JpegMarkers.Add(0xE1, std::vector<uint8_t>(70000, 0)); // the library refuses it
    // The error leaves the call, yet the finish-work notification still runs and the abort flag
    // stays set. The file name in the parameters stays empty, as it is recorded only for a save
    // that succeeded.
    EXPECT_THROW(SaveOnePagePdfFile(io, pdf), EIVJpegException);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(ReadFile(pdf), "the user's old file");
    EXPECT_EQ(io.Params().FileName, "");
    EXPECT_TRUE(OnlyFile(dir, "keep.pdf"));
}

TEST(ImvanePdf, FullDiskFailsTheFinishAndLosesNothing)
{
    TempDir dir;
    const std::string pdf = dir.File("full.pdf");
    WriteFile(pdf, "previous");
    // Random one-bit pixels hardly compress: 800 * 800 / 8 is 80000 bytes before coding, so the
    // document is far above the 4096 bytes allowed below.
    TIVBitmap bitmap = RandomBitmap(800, 800, iv1g, 6);
    {
        std::optional<FileSizeLimit> limit; // outlives the I/O object
        TImvaneIO io(&bitmap);
        BeginPdfDocument(io, pdf);
        AddPdfPage(io);
        // The limit starts after the page was added, so that it is the finish that meets it.
        limit.emplace(4096);
        EXPECT_THROW(FinishPdfDocument(io), EWriteError);
        limit.reset();
        EXPECT_TRUE(ReadFile(pdf) == "previous");
        EXPECT_TRUE(OnlyFile(dir, "full.pdf"));
        EXPECT_NO_THROW(FinishPdfDocument(io)); // the failed document is gone
        EXPECT_THROW(AddPdfPage(io), EPDFError);

        // This second document is left open under the limit. At the closing brace the I/O object
        // goes first and its finish fails, and then the limit is lifted. An exception leaving that
        // destructor would end the program.
        BeginPdfDocument(io, pdf);
        AddPdfPage(io);
        limit.emplace(4096);
    } // the destructor's finish fails quietly
    EXPECT_TRUE(ReadFile(pdf) == "previous");
    EXPECT_TRUE(OnlyFile(dir, "full.pdf"));
}

TEST(ImvanePdf, WriteToAStream)
{
    TIVBitmap bitmap = RandomBitmap(30, 30, iv1g, 9);
    TImvaneIO io(&bitmap);
    // A flag left over from earlier work must not stop this call: it is expected to be reset and
    // the document written.
    io.Aborting() = true;
    TMemoryStream out;
    WriteOnePagePdfQueued(io, out);
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(Bytes(out).substr(0, 8), "%PDF-1.4");

    // The stream takes 300 bytes, fewer than a one-page document needs, so the refusal falls
    // inside the writing and must reach the caller as an exception.
    RefusingStream refusing(300);
    EXPECT_THROW(WriteOnePagePdf(io, refusing), EWriteError);
}
