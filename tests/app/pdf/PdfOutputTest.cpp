// PDF output of the main window, driven through its buttons and scripted
// dialogs; every file is read back by qpdf, poppler, mupdf or ImageMagick.
#include "tests/app/AppFixture.h"
#include "tests/pdf/PdfTestSupport.h"

#include "acquire/ivmio.h"
#include "app/Globals.h"
#include "app/PdfOutput.h"
#include "app/SystemDialogs.h"
#include "app/Unit3.h"
#include "app/Unit5.h"
#include "app/Unitscan.h"
#include "platform/imvane/Imvane.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <deque>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>

using namespace pdftest;

namespace {

// The two ways of saving leave different creator texts: the whole list is saved with this one, the
// selected page with the next, which has quotation marks around the program's name. A test can so
// tell which road wrote a file.
const char* const DocumentCreator = "Leafmint by Quorbel Software (www.quorbel.example)";
const char* const OnePageCreator = "\"Leafmint\" by Quorbel Software (www.quorbel.example)";

// Stands in for the system's file and folder dialogs. SetUp hands it to SetSystemDialogs, so the
// program's buttons reach it without any window appearing, and the tests read the requests and
// fill the answers through the fixture's pointer.
class ScriptedDialogs : public TSystemDialogs {
public:
    std::vector<TFileDialogRequest> requests;
    std::deque<std::string> answers; // the chosen paths; none left: cancel

    bool RunFileDialog(const TFileDialogRequest& request, std::string& chosen) override
    {
        // Recorded before an answer is looked up, so a cancelled dialog counts as well; several
        // tests use the number of requests to prove that a dialog did or did not open.
        requests.push_back(request);
        if (answers.empty())
            return false;
        // Copied out before pop_front destroys the element. Each answer serves one dialog, and an
        // answer that no dialog took stays queued for the next one.
        chosen = answers.front();
        answers.pop_front();
        return true;
    }
    std::string RunFolderDialog(const TFolderDialogRequest&) override { return {}; }
};

// Ink (190, 215, 200) on (240, 245, 250): both colours lie above grey level
// 150. The ink fills the top third of the left half.
bool isInk(int x, int y, int width, int height)
{
    // The limits are whole-number divisions: in a 200 x 300 page the ink covers x 0 to 99 and y 0
    // to 99, which is 10,000 of 60,000 pixels.
    return x < width / 2 && y < height / 3;
}

// A 24-bit page with exactly two colours. The whole-list save stores it as a bilevel image and the
// selected-page save as JPEG, so one page checks both choices.
TIVBitmap twoLightColours(int width, int height)
{
    TIVBitmap page(width, height, iv24RGB);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Bytes lie in the order blue, green, red, so the ink (190, 215, 200) is stored as
            // 200, 215, 190.
            uint8_t* pixel = page.ScanLine(y) + 3 * x;
            const bool ink = isInk(x, y, width, height);
            pixel[0] = ink ? 200 : 250;
            pixel[1] = ink ? 215 : 245;
            pixel[2] = ink ? 190 : 240;
        }
    return page;
}

// What the tests read from pdfinfo. The sizes are in points, width first, in page order; the list
// stays empty when no page count was found.
struct DocumentInfo {
    std::vector<std::pair<int, int>> pageSizes;
    std::string creator;
    std::string producer;
};

// The path goes to the shell in single quotes, so spaces in case names such as "read-only folder"
// do no harm, but a path must not hold a single quote. A failing exit code is recorded as a test
// failure and the output is returned all the same.
std::string pdfinfo(const std::string& options, const std::string& pdf)
{
    const CommandResult result = RunCommand("pdfinfo " + options + " '" + pdf + "'");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

// Runs pdfinfo twice: the first output gives the page count and the two names, and the count then
// sets the range of the second run, which prints one size line per page.
DocumentInfo readInfo(const std::string& pdf)
{
    DocumentInfo info;
    int pages = 0;
    std::istringstream lines(pdfinfo("", pdf));
    // regex_match needs the whole line to fit, and " +" swallows the padding after the colon, so
    // "Pages:           4" yields "4" without blanks.
    const std::regex field(R"((Creator|Producer|Pages): +(.*))");
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_match(line, match, field))
            continue;
        if (match[1] == "Pages")
            pages = std::stoi(match[2]);
        else
            (match[1] == "Creator" ? info.creator : info.producer) = match[2];
    }
    // Also the way out when pdfinfo failed: without a count there is no page range to ask for.
    if (pages == 0)
        return info;
    std::istringstream sizes(pdfinfo("-f 1 -l " + std::to_string(pages), pdf));
    // Takes whole points and nothing else: "595 x 842 pts (A4)" fits, while "595.28 x 841.89 pts"
    // does not and its page would be missing from the list. A page with a fractional size
    // therefore fails both the size checks and the counts of pageCount.
    const std::regex size(R"(Page +\d+ size: +(\d+) x (\d+) pts.*)");
    for (std::string line; std::getline(sizes, line);) {
        std::smatch match;
        if (std::regex_match(line, match, size))
            info.pageSizes.emplace_back(std::stoi(match[1]), std::stoi(match[2]));
    }
    return info;
}

// The encoding column of pdfimages -list, one entry per image.
std::vector<std::string> imageEncodings(const std::string& pdf)
{
    const CommandResult result = RunCommand("pdfimages -list '" + pdf + "'");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::string> encodings;
    std::istringstream lines(result.output);
    std::string line;
    // The first two lines are the column titles and a row of dashes, not images.
    std::getline(lines, line);
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> columns;
        for (std::string column; fields >> column;)
            columns.push_back(column);
        // Columns run page, num, type, width, height, color, comp, bpc, enc, which puts the
        // encoding at index 8. Shorter lines are passed over instead of being read out of range.
        if (columns.size() > 8)
            encodings.push_back(columns[8]);
    }
    return encodings;
}

// qpdf leaves with 0 when it found neither errors nor warnings, so a file that qpdf merely warns
// about fails here too.
void expectQpdfClean(const std::string& pdf)
{
    const CommandResult check = RunCommand("qpdf --check '" + pdf + "'");
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

// Counts the size lines that readInfo could read, so a file pdfinfo cannot open gives 0 besides
// the failure recorded there.
int pageCount(const std::string& pdf)
{
    return int(readInfo(pdf).pageSizes.size());
}

// The error_code overload does not throw; a path that cannot be examined counts as absent.
bool exists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// A tmpfs of its own on folder, mounted in a mount namespace of this test
// thread only; it goes away with the test. Needs the right to mount.
class SmallDisk {
public:
    // The folder is made even if mounting then fails, because the caller can fall back on its
    // mode. The three calls depend on their order: the thread leaves the shared namespace first,
    // then marks every mount private so that nothing spreads back to the rest of the system, and
    // only then mounts the tmpfs. The first failure stops the chain.
    SmallDisk(const std::string& folder, const char* options) : folder_(folder)
    {
        std::filesystem::create_directories(folder);
        mounted_ = ::unshare(CLONE_NEWNS) == 0
                   && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                   && ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options) == 0;
    }
    ~SmallDisk()
    {
        // MNT_DETACH takes the mount out of the tree at once, even if a file on it is still open,
        // where a plain unmount would fail as busy.
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    // Remounts the same tmpfs, so files already on it stay readable. Whatever the test needs there
    // must be written before this call.
    bool MakeReadOnly()
    {
        return ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string folder_;
    bool mounted_ = false;
};

// Starts the program with scripted file dialogs, a fake opener and fixed options. A test adds
// pages, queues dialog answers, presses a button and then checks the messages, the labels and the
// file on disk.
class PdfOutputTest : public AppTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because Path needs the temporary folder; the dialogs and the
        // opener are in place before the program starts.
        AppTest::SetUp();
        auto scripted = std::make_unique<ScriptedDialogs>();
        // The pointer is taken before the move, which empties scripted. The fixture does not own
        // the object, and no test may use it after TearDown has called SetSystemDialogs again.
        dialogs = scripted.get();
        SetSystemDialogs(std::move(scripted));
        openLog = Path("opened.txt");
        const std::string opener = Path("open.sh");
        // The opener appends its first argument as a line to the log, so the log holds the opened
        // files in order and earlier ones are kept.
        WriteFile(opener, "#!/bin/sh\necho \"$1\" >> '" + openLog + "'\n");
        ::chmod(opener.c_str(), 0755);
        setenv("LEAFMINT_OPEN", opener.c_str(), 1);
        StartProgram();
        // These are globals and outlive a test in the same process. A tiny image takes over the
        // previous page size, so a leftover value would change the result of a later test.
        PageWidthPt = 0;
        PageHeightPt = 0;
        // In the order given: start in the default folder, clear the list after saving, open the
        // saved file, and use the system dialog road. Tests switch on what they need.
        for (QCheckBox* option : {Form5->CheckBox5, Form5->CheckBox7, Form5->CheckBox8,
                                  Form5->CheckBox12})
            option->setChecked(false);
        Form5->ComboBox3->setCurrentIndex(0); // A4
        Form5->ComboBox2->setCurrentIndex(6); // "60"
    }
    void TearDown() override
    {
        unsetenv("LEAFMINT_OPEN");
        SetSystemDialogs(nullptr);
        AppTest::TearDown();
    }

    // A page as the page-file writer leaves it: the file, the entry, the labels.
    std::string AddPage(const TIVBitmap& bitmap)
    {
        // Counted up before the name is built, so with the counter at 0 the first page file is
        // "scan1".
        ++PageCounter;
        const std::string fileName = WorkFolder + "/scan" + std::to_string(PageCounter);
        TImvane page;
        page.Bitmap() = bitmap;
        page.IO().SaveBmpFile(fileName);
        const int index = FormScan->EN1->AppendEntry();
        FormScan->EN1->SetEntryBitmap(index, bitmap);
        FormScan->EN1->SetEntryFileName(index, fileName);
        // The newest page ends up selected, and the selected-page save and the rotation act on it;
        // tests that add several pages count on this.
        FormScan->EN1->SetSelectedEntry(index);
        FormScan->ShowPageCount();
        FormScan->Label5->setVisible(true);
        return fileName;
    }

    // The answer has to be queued first, since the dialog opens and the save runs inside click().
    // When it returns, the save is over and its results can be checked at once.
    void SaveAs(const std::string& target)
    {
        dialogs->answers.push_back(target);
        FormScan->SpeedButton2->click();
    }

    // Texts of the message boxes since asked was last cleared; captions and flags have to be read
    // from asked itself.
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> texts;
        for (const MessageBoxRequest& request : asked)
            texts.push_back(request.text);
        return texts;
    }

    // The files the shell was asked to open, once count of them have arrived.
    std::vector<std::string> Opened(size_t count, int milliseconds = 5000)
    {
        std::vector<std::string> files;
        // The opener runs as a process of its own, so its lines arrive some time after the click.
        // Each poll reads the whole log afresh, hence the clear. The result of WaitFor is dropped
        // on purpose: after a timeout the caller gets the files that did arrive and compares
        // those.
        WaitFor([&] {
            files.clear();
            std::istringstream lines(exists(openLog) ? ReadFile(openLog) : std::string());
            for (std::string line; std::getline(lines, line);)
                files.push_back(line);
            return files.size() >= count;
        }, milliseconds);
        return files;
    }

    ScriptedDialogs* dialogs = nullptr;
    std::string openLog;
};

// One document with four kinds of page, checked from the dialog request through the structure of
// the file down to single pixels.
TEST_F(PdfOutputTest, SavePdfWritesEveryPageTurnedToItsImage)
{
    const TIVBitmap text = TextLikePage(595, 842, 1);
    AddPage(text);
    AddPage(ColourPhoto(300, 200));
    const TIVBitmap light = twoLightColours(200, 300);
    AddPage(light);
    AddPage(TextLikePage(842, 595, 2));
    const std::string target = Path("out.pdf");
    SaveAs(target);

    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(FormScan->Label3->text(), "Document Saved");
    EXPECT_FALSE(Form3->isVisible());
    EXPECT_EQ(FormScan->EN1->EntryCount(), 4);
    const TFileDialogRequest& request = dialogs->requests.at(0);
    // On this road the dialog itself is told to ask before overwriting; the system dialog road
    // leaves that to the program's own message box.
    EXPECT_TRUE(request.overwritePrompt);
    EXPECT_EQ(request.defaultExt, "pdf");
    EXPECT_EQ(request.filter, (std::vector<std::pair<std::string, std::string>>{
                                  {"Adobe PDF", "*.pdf"}, {"All Files", "*.*"}}));
    EXPECT_EQ(request.initialFolder, "");

    expectQpdfClean(target);
    const DocumentInfo info = readInfo(target);
    // The list says A4, and each page is turned to its image: 300 x 200 lies on 842 x 595, 200 x
    // 300 on 595 x 842.
    EXPECT_EQ(info.pageSizes,
              (std::vector<std::pair<int, int>>{{595, 842}, {842, 595}, {595, 842}, {842, 595}}));
    EXPECT_EQ(info.creator, DocumentCreator);
    EXPECT_EQ(info.producer, "Quorbel PDF 2.38");
    // The third page is a 24-bit image like the second, yet its two colours make it bilevel.
    EXPECT_EQ(imageEncodings(target), (std::vector<std::string>{"ccitt", "jpeg", "ccitt", "ccitt"}));

    const std::string jpeg = Path("page2");
    // With -j the JPEG data are written out as they stand in the PDF, so the quality identify
    // reports is the one the program used: "60", as SetUp chose.
    ASSERT_EQ(RunCommand("pdfimages -j -f 2 -l 2 '" + target + "' '" + jpeg + "'").exitCode, 0);
    EXPECT_EQ(RunCommand("identify -format %Q '" + jpeg + "-000.jpg'").output, "60");

    // Page 1 fills its page at one pixel per point: a 72 dpi rendering is the page file.
    const std::string rendered = Path("page1.pgm");
    // "-A 0" turns anti-aliasing off, so no grey edge pixels appear and the rendering can be
    // compared exactly.
    ASSERT_EQ(RunCommand("mutool draw -q -r 72 -A 0 -c gray -o '" + rendered + "' '" + target
                         + "' 1").exitCode,
              0);
    const Pnm page1 = ReadPnm(rendered);
    ASSERT_EQ(page1.width, text.Width());
    ASSERT_EQ(page1.height, text.Height());
    int mismatches = 0;
    for (int y = 0; y < text.Height(); ++y)
        for (int x = 0; x < text.Width(); ++x) {
            // One bit per pixel, leftmost pixel in the highest bit, 1 for white. For x = 10 the
            // byte is 10 >> 3 = 1 and the shift 7 - (10 & 7) = 5.
            const bool white = (text.ScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1;
            mismatches += page1.samples[size_t(y * text.Width() + x)] != (white ? 255 : 0);
        }
    EXPECT_EQ(mismatches, 0);

    // The two light colours come out as black ink on white, not as a blank page.
    const std::string bilevel = Path("page3");
    // Without -j the bilevel image comes out as a PBM file, where 1 is black; that is why the
    // samples below are compared with isInk directly.
    ASSERT_EQ(RunCommand("pdfimages -f 3 -l 3 '" + target + "' '" + bilevel + "'").exitCode, 0);
    const Pnm page3 = ReadPnm(bilevel + "-000.pbm");
    ASSERT_EQ(page3.width, light.Width());
    ASSERT_EQ(page3.height, light.Height());
    mismatches = 0;
    for (int y = 0; y < light.Height(); ++y)
        for (int x = 0; x < light.Width(); ++x)
            mismatches += page3.samples[size_t(y * light.Width() + x)]
                          != uint8_t(isInk(x, y, light.Width(), light.Height()));
    EXPECT_EQ(mismatches, 0);
}

// Each row sets a list entry and an image size and names the expected page. The page is turned
// when the image is wider than high, so entry 4 gives 1008 x 612 for 141 x 100; a square image
// keeps the upright page. Entry 6 goes by the image: 2480 x 3508 gives 595 x 842, and images of 10
// pixels fall back to 612 x 792, as does a list without selection.
TEST_F(PdfOutputTest, PageSizeFollowsTheListTurnedToTheImage)
{
    struct Case {
        int index;
        int width;
        int height;
        int pageWidth;
        int pageHeight;
    };
    const Case cases[] = {
        {0, 100, 141, 595, 842},    {0, 141, 100, 842, 595},    {0, 100, 100, 595, 842},
        {1, 100, 141, 421, 595},    {2, 141, 100, 1190, 842},   {3, 100, 141, 612, 792},
        {4, 141, 100, 1008, 612},   {5, 100, 141, 792, 1224},   {6, 2480, 3508, 595, 842},
        {6, 3508, 2480, 842, 595},  {6, 10, 40, 612, 792},      {6, 10, 10, 612, 792},
        {-1, 141, 100, 792, 612},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + ": " + std::to_string(c.width) + " x "
                     + std::to_string(c.height));
        Form5->ComboBox3->setCurrentIndex(c.index);
        // getpdfsize takes no arguments: its input is this bitmap and the list, and its result is
        // left in the two globals checked below.
        FormScan->en2.Bitmap().Allocate(c.width, c.height, iv24RGB);
        FormScan->getpdfsize();
        EXPECT_EQ(PageWidthPt, c.pageWidth);
        EXPECT_EQ(PageHeightPt, c.pageHeight);
    }
}

// The order of the calls matters here, because the globals carry the size from one call to the
// next. At first both are 0, so the 40 x 5 image gets the fallback of 612 x 792, turned to 792 x
// 612.
TEST_F(PdfOutputTest, TinyImageTakesThePreviousPageSizeOrTheListSize)
{
    Form5->ComboBox3->setCurrentIndex(6); // Variable
    FormScan->en2.Bitmap().Allocate(40, 5, iv24RGB);
    FormScan->getpdfsize();
    EXPECT_EQ(PageWidthPt, 792);
    EXPECT_EQ(PageHeightPt, 612);

    Form5->ComboBox3->setCurrentIndex(0);
    // Leaves 842 x 595 behind. The upright 5 x 40 image that follows keeps this size instead of
    // getting 595 x 842.
    FormScan->en2.Bitmap().Allocate(141, 100, iv24RGB);
    FormScan->getpdfsize();
    FormScan->en2.Bitmap().Allocate(5, 40, iv24RGB);
    FormScan->getpdfsize();
    EXPECT_EQ(PageWidthPt, 842);
    EXPECT_EQ(PageHeightPt, 595);
}

TEST_F(PdfOutputTest, EmptyListOrCancelledDialogWritesNothing)
{
    // Three roads to a file dialog: the Save PDF button without and with the system dialog, and
    // the save of the selected page.
    const auto clickEveryRoad = [] {
        for (bool systemDialog : {false, true}) {
            Form5->CheckBox12->setChecked(systemDialog);
            FormScan->SpeedButton2->click();
        }
        FormScan->SaveSelectedPage1->trigger();
    };
    clickEveryRoad();
    // The preview is pressed while the list is empty and not again below: it asks for no path, so
    // with a page listed there would be no dialog to cancel.
    FormScan->SpeedButton12->click();
    EXPECT_TRUE(dialogs->requests.empty());
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(exists(TempPdfFileName()));
    EXPECT_FALSE(exists(openLog));

    AddPage(ColourPhoto(40, 30));
    const QString label = FormScan->Label3->text();
    clickEveryRoad();
    // One request from each road. No answer is queued, so each dialog is cancelled.
    EXPECT_EQ(dialogs->requests.size(), 3u);
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(exists(TempPdfFileName()));
    EXPECT_EQ(FormScan->Label3->text(), label);
}

// The default folder need not exist for this: its path is passed to the dialog and nothing is
// saved, as each dialog is cancelled.
TEST_F(PdfOutputTest, DialogsStartInTheDefaultFolderOnlyWhenItIsOn)
{
    AddPage(ColourPhoto(40, 30));
    Form5->Edit1->setText(QString::fromStdString(Path("default")));
    struct Road {
        const char* name;
        bool systemDialog;
        std::function<void()> run;
    };
    const Road roads[] = {
        {"Save PDF", false, [] { FormScan->SpeedButton2->click(); }},
        {"Save PDF, system dialog", true, [] { FormScan->SpeedButton2->click(); }},
        {"Save selected page", false, [] { FormScan->SaveSelectedPage1->trigger(); }},
    };
    for (const Road& road : roads)
        for (bool useDefault : {false, true}) {
            SCOPED_TRACE(std::string(road.name) + (useDefault ? ", default folder" : ""));
            Form5->CheckBox12->setChecked(road.systemDialog);
            Form5->CheckBox5->setChecked(useDefault);
            // Cleared so that each run is judged by its own single request.
            dialogs->requests.clear();
            road.run();
            ASSERT_EQ(dialogs->requests.size(), 1u);
            EXPECT_EQ(dialogs->requests[0].initialFolder, useDefault ? Path("default") : "");
        }
}

TEST_F(PdfOutputTest, SystemDialogRoadAsksBeforeReplacingAFile)
{
    AddPage(ColourPhoto(40, 30));
    Form5->CheckBox12->setChecked(true);
    const std::string target = Path("existing.pdf");
    struct Case {
        int answer;
        bool replaced;
    };
    for (const Case& c : {Case{IDNO, false}, Case{IDYES, true}}) {
        SCOPED_TRACE(c.answer);
        WriteFile(target, "old");
        asked.clear();
        dialogs->requests.clear();
        // This is the fixture's queue for message boxes, not the one of dialogs, which SaveAs
        // fills. The road uses both: first a path, then the answer to the question whether to
        // replace the file.
        answers = {c.answer};
        SaveAs(target);

        const TFileDialogRequest& request = dialogs->requests.at(0);
        EXPECT_EQ(request.title, "Save PDF Document");
        EXPECT_EQ(request.fileName, "");
        EXPECT_FALSE(request.openMode);
        // The dialog must not ask as well, or the user would have to confirm twice.
        EXPECT_FALSE(request.overwritePrompt);
        EXPECT_EQ(request.filter, (std::vector<std::pair<std::string, std::string>>{
                                      {"Adobe PDF", "*.pdf"}, {"All files", "*.*"}}));
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].caption, "Confirm");
        EXPECT_EQ(asked[0].flags, MB_YESNO);
        if (c.replaced) {
            expectQpdfClean(target);
        } else {
            EXPECT_EQ(ReadFile(target), "old");
        }
    }
    // A new file is written without a question.
    asked.clear();
    SaveAs(Path("new.pdf"));
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(pageCount(Path("new.pdf")), 1);
}

// The file has both pages although the list is empty afterwards, so clearing must come after
// writing. The page parameters and the numbering start over with the list.
TEST_F(PdfOutputTest, ClearingAndOpeningSave)
{
    AddPage(ColourPhoto(40, 30));
    AddPage(TextLikePage(420, 600, 3));
    Form5->CheckBox7->setChecked(true);
    Form5->CheckBox8->setChecked(true);
    const std::string target = Path("cleared.pdf");
    SaveAs(target);

    EXPECT_EQ(pageCount(target), 2);
    EXPECT_EQ(FormScan->EN1->EntryCount(), 0);
    EXPECT_EQ(FormScan->IO1->PageParamsCount(), 0);
    EXPECT_EQ(PageCounter, 0);
    EXPECT_FALSE(FormScan->Label5->isVisible());
    EXPECT_EQ(FormScan->Label3->text(), "Document Saved");
    EXPECT_EQ(Opened(1), std::vector<std::string>{target});
}

// A clearing save removes the pages it wrote; an entry it left out, having
// no page file, stays listed, and so does the numbering.
TEST_F(PdfOutputTest, ClearingSaveKeepsTheEntryWithoutPageFile)
{
    AddPage(ColourPhoto(40, 30));
    // This entry gets a bitmap but no file name. Its width of 20 identifies it after the save,
    // when it has moved from index 1 to 0.
    FormScan->EN1->SetEntryBitmap(FormScan->EN1->AppendEntry(), ColourPhoto(20, 10));
    AddPage(TextLikePage(420, 600, 3));
    Form5->CheckBox7->setChecked(true);
    const std::string target = Path("cleared.pdf");
    SaveAs(target);

    EXPECT_EQ(pageCount(target), 2);
    ASSERT_EQ(FormScan->EN1->EntryCount(), 1);
    EXPECT_EQ(FormScan->EN1->EntryBitmap(0)->Width(), 20);
    EXPECT_EQ(FormScan->IO1->PageParamsCount(), 1);
    // AddPage counted two pages, and the entry put in by hand did not count. The counter must not
    // return to 0 while something is still listed.
    EXPECT_EQ(PageCounter, 2);
    EXPECT_TRUE(FormScan->Label5->isVisible());
}

TEST_F(PdfOutputTest, PreviewOpensNumberedCopiesThatOutliveEachOther)
{
    AddPage(ColourPhoto(40, 30));
    FormScan->SpeedButton12->click();
    AddPage(TextLikePage(420, 600, 4));
    // An ordinary save between two previews must not use up a preview number: the next copy is
    // document2.pdf.
    SaveAs(Path("between.pdf"));
    FormScan->SpeedButton12->click();

    const std::string first = WorkFolder + "/document1.pdf";
    const std::string second = WorkFolder + "/document2.pdf";
    EXPECT_EQ(Opened(2), (std::vector<std::string>{first, second}));
    EXPECT_EQ(pageCount(first), 1);
    EXPECT_EQ(pageCount(second), 2);
    expectQpdfClean(TempPdfFileName());
    EXPECT_FALSE(Form3->isVisible());
    EXPECT_TRUE(Messages().empty());

    // A copy that cannot be made is reported, and no older file opened.
    std::filesystem::create_directory(WorkFolder + "/document3.pdf");
    // The folder just made has the name of the next copy, which blocks it for any user, root
    // included; file modes would not stop root.
    FormScan->SpeedButton12->click();
    EXPECT_EQ(Messages(),
              std::vector<std::string>{"Error 41 - Unable to create temp PDF: " + TempPdfFileName()});
    // A failed preview does not take its number.
    EXPECT_EQ(PreviewCounter, 2);
    // Asks for a third file that must not come, so this waits the full 500 ms before it gives back
    // the two known ones.
    EXPECT_EQ(Opened(3, 500).size(), 2u);
    EXPECT_FALSE(Form3->isVisible());
}

// Two causes of failure: a page file that the entry still names but that is gone, and a quality
// list without selection. Unlike an entry with no file name, which is left out, a missing file
// stops the whole save.
TEST_F(PdfOutputTest, TemporaryDocumentFailuresKeepThePages)
{
    struct Case {
        const char* name;
        bool preview;
        bool deletePageFile;
        const char* message;
    };
    const Case cases[] = {
        {"page file deleted", false, true, "Error 46 - Unable to create temp file: "},
        {"quality list without selection", false, false, "Error 46 - Unable to create temp file: "},
        {"page file deleted, preview", true, true, "Error 41 - Unable to create temp PDF: "},
    };
    const TIVBitmap photo = ColourPhoto(40, 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormScan->EN1->ClearEntries();
        const std::string pageFile = AddPage(photo);
        AddPage(photo);
        FormScan->Label3->setText("unchanged");
        if (c.deletePageFile)
            std::filesystem::remove(pageFile);
        else
            Form5->ComboBox2->setCurrentIndex(-1);
        asked.clear();
        const std::string target = Path(std::string(c.name) + ".pdf");
        if (c.preview)
            FormScan->SpeedButton12->click();
        else
            SaveAs(target);

        // Exactly one message: once the temporary document has failed, the target is not tried and
        // raises no error of its own.
        EXPECT_EQ(Messages(), std::vector<std::string>{c.message + TempPdfFileName()});
        EXPECT_FALSE(exists(target));
        EXPECT_FALSE(Form3->isVisible());
        EXPECT_EQ(FormScan->EN1->EntryCount(), 2);
        EXPECT_EQ(FormScan->Label3->text(), "unchanged");
        EXPECT_EQ(PreviewCounter, 0);

        // Mended, the next save works.
        TImvane page;
        // Puts back the page file and, below, the quality, whichever of them was spoilt. This also
        // gives the next case a clean start.
        page.Bitmap() = photo;
        page.IO().SaveBmpFile(pageFile);
        Form5->ComboBox2->setCurrentIndex(6);
        SaveAs(target);
        EXPECT_EQ(pageCount(target), 2);
    }
}

TEST_F(PdfOutputTest, UnwritableTargetKeepsTheOldFile)
{
    // Random pixels hardly compress, which keeps the document larger than the 64 KB disk.
    AddPage(RandomBitmap(300, 300, iv24RGB, 7));
    Form5->ComboBox2->setCurrentIndex(10); // "100": a document far beyond the small disk
    struct Case {
        const char* name;
        const char* options;
        bool readOnly;
    };
    for (const Case& c : {Case{"read-only folder", "size=1m", true},
                          Case{"full disk", "size=64k", false}}) {
        SCOPED_TRACE(c.name);
        const std::string folder = Path(c.name);
        SmallDisk disk(folder, c.options);
        // Without the right to mount, a folder's mode still stops anyone but root.
        const bool byMode = !disk.Mounted() && c.readOnly && ::geteuid() != 0;
        // A full disk can't be imitated by a folder's mode, so that case needs the mount. The
        // read-only case does without it unless the user is root.
        if (!disk.Mounted() && !byMode) {
            GTEST_SKIP() << "no right to mount a small disk";
        }
        const std::string target = folder + "/old.pdf";
        // Has to be written before the folder turns read-only.
        WriteFile(target, "the old document");
        if (c.readOnly) {
            ASSERT_TRUE(byMode ? ::chmod(folder.c_str(), 0555) == 0 : disk.MakeReadOnly());
        }
        FormScan->Label3->setText("unchanged");
        asked.clear();
        SaveAs(target);

        EXPECT_EQ(Messages(), std::vector<std::string>{"Error 22 - Unable to save to " + target});
        EXPECT_EQ(ReadFile(target), "the old document");
        // The old file is the one entry left: a failed save leaves no partial or temporary file
        // beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                                std::filesystem::directory_iterator()),
                  1);
        EXPECT_EQ(FormScan->EN1->EntryCount(), 1);
        EXPECT_EQ(FormScan->Label3->text(), "unchanged");
        EXPECT_FALSE(Form3->isVisible());
        // The folder must be writable again, or its content could not be deleted with the test's
        // temporary folder.
        if (byMode)
            ::chmod(folder.c_str(), 0755);
        SaveAs(Path(std::string(c.name) + ".pdf"));
        EXPECT_EQ(pageCount(Path(std::string(c.name) + ".pdf")), 1);
    }
}

// The save normally goes from the temporary document to the target. Here both are the same path,
// and the document must neither be lost nor emptied on the way.
TEST_F(PdfOutputTest, TargetThatIsTheTemporaryDocumentIsSaved)
{
    AddPage(ColourPhoto(40, 30));
    SaveAs(TempPdfFileName());
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(FormScan->Label3->text(), "Document Saved");
    EXPECT_EQ(pageCount(TempPdfFileName()), 1);
}

TEST_F(PdfOutputTest, EntriesWithoutPageFileAreLeftOutAndNamedOnce)
{
    AddPage(ColourPhoto(40, 30));
    for (int i = 0; i < 2; ++i)
        FormScan->EN1->SetEntryBitmap(FormScan->EN1->AppendEntry(), ColourPhoto(40, 30));
    AddPage(TextLikePage(420, 600, 5));
    const std::string target = Path("out.pdf");
    SaveAs(target);
    // Pages are numbered from 1, so the entries at index 1 and 2 are named as 2 and 3, together in
    // one message.
    EXPECT_EQ(Messages(), std::vector<std::string>{
                              "Pages without a page file are left out of the PDF: 2, 3"});
    EXPECT_EQ(pageCount(target), 2);
    EXPECT_EQ(FormScan->Label3->text(), "Document Saved");

    // Nothing but such entries: no document.
    FormScan->EN1->DeleteEntry(3);
    FormScan->EN1->DeleteEntry(0);
    asked.clear();
    SaveAs(Path("none.pdf"));
    // Only the last message is compared, as the one about pages left out may come before it.
    EXPECT_EQ(Messages().back(), "Error 46 - Unable to create temp file: " + TempPdfFileName());
    EXPECT_FALSE(exists(Path("none.pdf")));
}

// This road goes by the pixel format alone: the 24-bit page of two colours stays a JPEG, where the
// whole-list save stores it as bilevel.
TEST_F(PdfOutputTest, SaveSelectedPageWritesOnePageByPixelFormat)
{
    struct Case {
        const char* name;
        TIVBitmap page;
        const char* encoding;
        std::pair<int, int> size;
    };
    const Case cases[] = {
        {"one bit, landscape", TextLikePage(842, 595, 6), "ccitt", {842, 595}},
        {"24-bit of two colours", twoLightColours(200, 300), "jpeg", {595, 842}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddPage(c.page);
        const std::string target = Path(std::string(c.name) + ".pdf");
        dialogs->answers.push_back(target);
        FormScan->SaveSelectedPage1->trigger();

        EXPECT_TRUE(dialogs->requests.back().overwritePrompt);
        expectQpdfClean(target);
        const DocumentInfo info = readInfo(target);
        EXPECT_EQ(info.pageSizes, (std::vector<std::pair<int, int>>{c.size}));
        EXPECT_EQ(info.creator, OnePageCreator);
        EXPECT_EQ(info.producer, "Quorbel PDF");
        EXPECT_EQ(imageEncodings(target), std::vector<std::string>{c.encoding});
    }
    EXPECT_TRUE(asked.empty());
    // Still the page count that AddPage showed, not "Document Saved".
    EXPECT_EQ(FormScan->Label3->text(), "2 Page PDF");
    EXPECT_FALSE(exists(openLog));
}

TEST_F(PdfOutputTest, SaveSelectedPageFailureKeepsTheOldFile)
{
    AddPage(RandomBitmap(200, 200, iv24RGB, 8));
    const std::string target = Path("old.pdf");
    WriteFile(target, "the old page");
    // Going over the file size limit raises this signal, which ends the process by default.
    // Ignored, it lets the write fail with an error that the program can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit tiny = saved;
    // Lowers the soft limit alone. With the hard limit untouched, the old value can be set again
    // without special rights.
    tiny.rlim_cur = 1024;
    setrlimit(RLIMIT_FSIZE, &tiny);
    dialogs->answers.push_back(target);
    FormScan->SaveSelectedPage1->trigger();
    // Restored before anything else happens, because the limit holds for the whole process and
    // would also hit files the test framework writes.
    setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_EQ(Messages(), std::vector<std::string>{"Unable to save, Try a different destination"});
    EXPECT_EQ(ReadFile(target), "the old page");

    // Without a selection nothing is asked and nothing raised; a page
    // without a page file is named instead of raising.
    FormScan->EN1->DeselectAll();
    asked.clear();
    dialogs->requests.clear();
    FormScan->SaveSelectedPage1->trigger();
    EXPECT_TRUE(asked.empty());
    // The new entry has index 1 and no file name, hence "Page 2" in the message.
    FormScan->EN1->SetSelectedEntry(FormScan->EN1->AppendEntry());
    FormScan->SaveSelectedPage1->trigger();
    EXPECT_EQ(Messages(), std::vector<std::string>{"Page 2 has no page file"});
    EXPECT_TRUE(dialogs->requests.empty());
}

// Replacing the link by a new file would lose the place it points to, so the document has to
// arrive in real/scan.pdf while the link stays a link.
TEST_F(PdfOutputTest, EverySaveWritesTheFileALinkNamesAndRefusesAFifo)
{
    AddPage(ColourPhoto(40, 30));
    struct Road {
        const char* name;
        std::function<void()> run;
        const char* refusal;
    };
    const Road roads[] = {
        {"Save PDF", [] { FormScan->SpeedButton2->click(); }, "Error 22 - Unable to save to "},
        {"Save selected page", [] { FormScan->SaveSelectedPage1->trigger(); },
         "Unable to save, Try a different destination"},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        const std::string folder = Path(road.name);
        std::filesystem::create_directories(folder + "/real");
        const std::string real = folder + "/real/scan.pdf", link = folder + "/scan.pdf";
        WriteFile(real, "old");
        std::filesystem::create_symlink("real/scan.pdf", link);
        asked.clear();
        dialogs->answers.push_back(link);
        road.run();
        EXPECT_TRUE(Messages().empty());
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(pageCount(real), 1);

        const std::string fifo = folder + "/pipe.pdf";
        // Opening a fifo for writing waits until someone reads from it, so a save that did not
        // refuse it could hang the program.
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        dialogs->answers.push_back(fifo);
        road.run();
        const std::string refusal = road.refusal;
        // A refusal that ends in a space is followed by the path; the other one is the complete
        // message.
        EXPECT_EQ(Messages(), std::vector<std::string>{refusal.back() == ' ' ? refusal + fifo : refusal});
        EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
    }
}

TEST_F(PdfOutputTest, PageActionsWaitWhileASaveRuns)
{
    for (int i = 0; i < 3; ++i)
        AddPage(ColourPhoto(40, 30));
    // The test file a double click on the page count would load.
    const std::string testFolder = Path("temporary");
    std::filesystem::create_directory(testFolder);
    ASSERT_EQ(RunCommand("convert -size 8x8 xc:red '" + testFolder + "/test.tif'").exitCode, 0);
    setenv("TMPDIR", testFolder.c_str(), 1);
    // Both start with the value that fails the checks below, so the test also fails if the timer
    // never fires during the save.
    bool clearWasEnabled = true, deleteWasEnabled = true;
    int selectedAfterScan = -1;  // a scan would deselect every page
    // Queued before the save starts, it fires as soon as the save lets messages run, which puts
    // these calls in the middle of it.
    QTimer::singleShot(0, FormScan, [&] {
        clearWasEnabled = FormScan->SpeedButton5->isEnabled();
        deleteWasEnabled = FormScan->DeletePage1->isEnabled();
        FormScan->SpeedButton5->click();
        FormScan->SpeedButton6->click();
        FormScan->DeletePage1->trigger();
        FormScan->SpeedButton2->click();
        FormScan->SpeedButton12->click();
        FormScan->Label3DblClick();
        // Selects a page first, so that a scan started by the two handlers below would show by the
        // selection being gone.
        FormScan->EN1->SetSelectedEntry(1);
        FormScan->SpeedButton1Click();
        FormScan->Button1Click();
        selectedAfterScan = FormScan->EN1->SelectedEntry();
    });
    const std::string target = Path("out.pdf");
    SaveAs(target);

    EXPECT_FALSE(clearWasEnabled);
    EXPECT_FALSE(deleteWasEnabled);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(selectedAfterScan, 1);
    // The outer save's own request; a nested save would have added another.
    EXPECT_EQ(dialogs->requests.size(), 1u);
    EXPECT_EQ(FormScan->EN1->EntryCount(), 3);
    EXPECT_EQ(pageCount(target), 3);
    EXPECT_FALSE(exists(WorkFolder + "/document1.pdf"));
    EXPECT_TRUE(FormScan->SpeedButton5->isEnabled());
    unsetenv("TMPDIR");
}

// Saving the selected page lets messages run too: meanwhile the pages stay
// as they are and no other save starts.
TEST_F(PdfOutputTest, PageActionsWaitWhileTheSelectedPageIsSaved)
{
    for (int i = 0; i < 2; ++i)
        AddPage(ColourPhoto(40, 30));
    // Calls the handlers themselves, since a click on a disabled button does nothing and would not
    // show whether the handler holds back too.
    QTimer::singleShot(0, FormScan, [&] {
        FormScan->SpeedButton5Click();
        FormScan->SpeedButton6Click();
        FormScan->SpeedButton4Click();
        FormScan->SpeedButton2Click();
    });
    const std::string target = Path("page.pdf");
    // The second answer is there for a nested save: if one started, it would get a path and show
    // as a second request.
    dialogs->answers.assign(2, target);
    FormScan->SaveSelectedPage1->trigger();

    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(dialogs->requests.size(), 1u);
    EXPECT_EQ(FormScan->EN1->EntryCount(), 2);
    // A rotation would have made the 40 x 30 page 30 wide.
    EXPECT_EQ(FormScan->EN1->SelectedEntryBitmap()->Width(), 40) << "not turned";
    EXPECT_EQ(pageCount(target), 1);
}

// A rotation lets messages run: every save road, reached through its button
// or its handler, waits until the page is turned, and the buttons follow.
TEST_F(PdfOutputTest, SavesWaitWhileAPageActionRuns)
{
    AddPage(ColourPhoto(40, 30));
    AddPage(ColourPhoto(30, 40));
    bool saveWasEnabled = true, previewWasEnabled = true;
    QTimer::singleShot(0, FormScan, [&] {
        saveWasEnabled = FormScan->SpeedButton2->isEnabled();
        previewWasEnabled = FormScan->SpeedButton12->isEnabled();
        // With paths waiting, a save that got through would really write during.pdf instead of
        // ending as cancelled.
        dialogs->answers.assign(4, Path("during.pdf"));
        FormScan->SpeedButton2Click();
        FormScan->esavepdf();
        FormScan->SpeedButton12Click();
        FormScan->SaveSelectedPage1->trigger();
    });
    // The rotation runs inside this click, and the timer above fires while it lets messages run.
    FormScan->SpeedButton4->click();

    EXPECT_FALSE(saveWasEnabled);
    EXPECT_FALSE(previewWasEnabled);
    EXPECT_TRUE(dialogs->requests.empty());
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(exists(Path("during.pdf")));
    EXPECT_FALSE(exists(TempPdfFileName()));
    EXPECT_EQ(PreviewCounter, 0);
    EXPECT_TRUE(FormScan->SpeedButton2->isEnabled());
    EXPECT_TRUE(FormScan->SpeedButton12->isEnabled());
    // The selected page is the second, 30 x 40, so a width of 40 shows that the rotation was
    // completed.
    EXPECT_EQ(FormScan->EN1->SelectedEntryBitmap()->Width(), 40) << "the page was turned";
}

} // namespace
