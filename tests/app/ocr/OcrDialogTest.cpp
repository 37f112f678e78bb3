// The OCR dialog: page choice, runs over the page list with a fake engine,
// cancelling, and engines that fail.
#include "tests/app/ocr/OcrFixture.h"

#include "app/Globals.h"
#include "app/Unit2.h"
#include "app/Unitscan.h"
#include "platform/imvane/Imvane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <cerrno>
#include <csignal>

namespace {

// Per call: counts the calls, records the command line and working folder,
// keeps the page image, then writes two lines of text (with noise) for tout.
const char* const CountingEngine = R"sh(n=$(cat count 2>/dev/null || echo 0); n=$((n+1)); echo $n > count
printf '%s|%s|%s|%s\n' "$(pwd)" "$#" "$1" "$2" > "args$n"
cp "$1" "seen$n.bmp"
sleep 0.1
printf 'Page %s ---- of III text\r\nsecond line\r\n' "$n" > "$2.txt"
)sh";

// Shows the dialog, runs inspect inside it, then presses Cancel.
void inspectDialog(const std::function<void()>& inspect)
{
    // Queued before the click, because the click returns only when the dialog has closed; the
    // timer then fires from the dialog's own event loop. Without the final Cancel the click would
    // never return.
    QTimer::singleShot(0, Form2, [inspect] {
        inspect();
        Form2->Button1->click();
    });
    FormScan->SpeedButton8->click();
}

// Reads the image back from the file, so that a test can tell by its width which page the engine
// was given.
int bmpWidth(const std::string& path)
{
    TImvane holder;
    holder.IO().LoadBmpFile(path);
    return holder.Bitmap().Width();
}

} // namespace

// Each page counts as 10 seconds in the estimate, and the page count chosen in the combo box is
// cut down to the number of pages in the list.
TEST_F(OcrTest, ShowingCountsPagesAndTheChoiceNeverExceedsThem)
{
    FormScan->SpeedButton8->click();
    EXPECT_FALSE(Form2->isVisible()) << "an empty list shows no dialog";

    for (int width : {30, 40, 50})
        AddPage(width);
    // A selection and old keywords are left behind on purpose: showing the dialog has to reset
    // both, to entry 0 and to an empty field.
    FormScan->EN1->SetSelectedEntry(2);
    Form2->Edit1->setText("old keywords");
    inspectDialog([] {
        EXPECT_TRUE(Form2->isVisible());
        EXPECT_EQ(Form2->Label2->text(), "3 Page Document");
        EXPECT_EQ(Form2->Label3->text(), "Estimated process time is 30 seconds");
        EXPECT_EQ(OcrPagesToDo, 3);
        // The texts are sized to the page count plus three: 6 for three pages here, 5 for two
        // pages further down.
        EXPECT_EQ(OcrTexts.size(), 6u);
        EXPECT_TRUE(Form2->Edit1->text().isEmpty());
        EXPECT_FALSE(Form2->Label7->isVisible());
        EXPECT_FALSE(Form2->ComboBox1->isEnabled());
        EXPECT_EQ(FormScan->EN1->SelectedEntry(), 0);

        Form2->CheckBox1->setChecked(false);
        EXPECT_TRUE(Form2->ComboBox1->isEnabled());
        EXPECT_EQ(OcrPagesToDo, 1);
        EXPECT_EQ(Form2->Label3->text(), "Estimated process time is 10 seconds");
        // The text is set from code and the handler then called by hand, which stands for a user's
        // choice.
        Form2->ComboBox1->setCurrentText("2");
        Form2->ComboBox1Change();
        EXPECT_EQ(OcrPagesToDo, 2);
        // 5 is more than the three pages present, so 3 pages remain to do and the estimate is 3 x
        // 10 = 30 seconds.
        Form2->ComboBox1->setCurrentText("5");
        Form2->ComboBox1Change();
        EXPECT_EQ(OcrPagesToDo, 3);
        EXPECT_EQ(Form2->Label3->text(), "Estimated process time is 30 seconds");
    });
    EXPECT_FALSE(Form2->isVisible()) << "Cancel closes an idle dialog";
    EXPECT_EQ(OcrDone, 0);

    // The list shrank while "5" stayed chosen.
    FormScan->EN1->DeleteEntry(0);
    // The unchecked box and the "5" outlive the closed dialog, so the limit has to be applied
    // again on showing: two pages are left, hence 2.
    inspectDialog([] {
        EXPECT_FALSE(Form2->CheckBox1->isChecked());
        EXPECT_EQ(OcrPagesToDo, 2);
        EXPECT_EQ(Form2->Label2->text(), "2 Page Document");
        EXPECT_EQ(OcrTexts.size(), 5u);
    });
}

// Follows three pages from the page file through the engine's text file into OcrTexts, and checks
// the progress shown on the way.
TEST_F(OcrTest, RunReadsEveryPageThroughTheEngine)
{
    for (int width : {30, 40, 50})
        AddPage(width);
    UseEngine(CountingEngine);

    RunOcr("invoice");

    EXPECT_FALSE(Form2->isVisible());
    EXPECT_EQ(OcrRunning, 0);
    EXPECT_EQ(OcrDone, 1);
    // An assertion and not an expectation, because the next lines index the first three texts.
    ASSERT_GE(OcrTexts.size(), 3u);
    // The keywords and two spaces come before the first page's text only. The line break after
    // them comes from the empty line that the filter puts first; "----", "III" and the carriage
    // returns are gone.
    EXPECT_EQ(OcrTexts[0], "invoice  \nPage 1 of text \nsecond line ");
    EXPECT_EQ(OcrTexts[1], "\nPage 2 of text \nsecond line ");
    EXPECT_EQ(OcrTexts[2], "\nPage 3 of text \nsecond line ");
    EXPECT_EQ(progressLines, (std::vector<std::string>{"Processing page 1 of 3",
                                                       "Processing page 2 of 3",
                                                       "Processing page 3 of 3"}));
    EXPECT_EQ(progressValues, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(Form2->findChild<QWidget*>("Animate1")->isVisible());
    const int widths[] = {30, 40, 50};
    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        // The script wrote its folder, argument count and two arguments: it runs in OcrFolder and
        // gets the image name and the output name without ".txt", which the engine adds itself.
        EXPECT_EQ(ReadText(WorkPath("args" + std::to_string(page))),
                  OcrFolder + "|2|cpage.bmp|tout\n");
        // The page file's image, not the thumbnail.
        EXPECT_EQ(bmpWidth(WorkPath("seen" + std::to_string(page) + ".bmp")), widths[page - 1]);
    }
}

// The choice is made while the dialog is hidden and has to survive its showing. Two of three pages
// are read, so the engine's counter ends at 2 and the third text stays empty.
TEST_F(OcrTest, FirstPagesOnlyWhenChosen)
{
    for (int width : {30, 40, 50})
        AddPage(width);
    UseEngine(CountingEngine);
    Form2->CheckBox1->setChecked(false);
    Form2->ComboBox1->setCurrentText("2");

    RunOcr("");

    EXPECT_EQ(ReadText(WorkPath("count")), "2\n");
    EXPECT_EQ(OcrTexts[0], "  \nPage 1 of text \nsecond line ");
    EXPECT_EQ(OcrTexts[2], "");
}

// Cancels during page 2 of 3, once by the button and once by Escape. The first page's text is
// kept, the second stays empty and the third is never started.
TEST_F(OcrTest, CancelEndsTheRunAndTheEngine)
{
    // Page 2 never finishes: the engine sleeps in place of the shell.
    const std::string engine = R"sh(n=$(cat count 2>/dev/null || echo 0); n=$((n+1)); echo $n > count
if [ $n = 2 ]; then echo $$ > pid; exec sleep 30; fi
printf 'page %s\n' "$n" > "$2.txt"
)sh";
    struct Case {
        const char* how;
        std::function<void()> cancel;
    };
    const Case cases[] = {
        {"Cancel", [] { Form2->Button1->click(); }},
        {"Escape", [] { QTest::keyClick(Form2, Qt::Key_Escape); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        FormScan->EN1->ClearEntries();
        for (int width : {30, 40, 50})
            AddPage(width);
        // Both files outlive a case in the work folder. An old pid would trigger the cancel before
        // page 2, and an old count would start the numbering at 3.
        QFile::remove(QString::fromStdString(WorkPath("count")));
        QFile::remove(QString::fromStdString(WorkPath("pid")));
        UseEngine(engine);
        progressLines.clear();
        bool cancelled = false;
        bool visibleAfterCancel = false;
        RunOcr("", [&] {
            // The pid file appears only when page 2 is running, so this is the moment to cancel.
            // The flag keeps later ticks of the watch from cancelling again.
            if (!cancelled && QFile::exists(QString::fromStdString(WorkPath("pid")))) {
                cancelled = true;
                c.cancel();
                visibleAfterCancel = Form2->isVisible();
            }
        });

        EXPECT_TRUE(cancelled);
        EXPECT_TRUE(visibleAfterCancel) << "the dialog stays up until the run has ended";
        EXPECT_FALSE(Form2->isVisible());
        EXPECT_EQ(progressLines.back(), "Canceling, please wait...");
        EXPECT_EQ(ReadText(WorkPath("count")), "2\n") << "no engine starts after Cancel";
        EXPECT_EQ(OcrDone, 1);
        EXPECT_EQ(OcrTexts[0], "  \npage 1 ");
        EXPECT_EQ(OcrTexts[1], "");
        // The script's exec keeps the shell's process id, so the number written by echo $$ is that
        // of the sleeping engine.
        const int pid = std::stoi(ReadText(WorkPath("pid")));
        // Signal 0 sends nothing and only asks whether the process exists. ESRCH means that it is
        // gone and has been reaped; a zombie would still be found.
        EXPECT_EQ(::kill(pid, 0), -1) << "the engine was stopped";
        EXPECT_EQ(errno, ESRCH);
    }
}

// Leaves the program's event loop in the middle of page 1 of 2, and expects the run to end without
// a message and without a second engine.
TEST_F(OcrTest, QuittingTheProgramEndsTheRunAndTheEngine)
{
    // The engine outlasts the watchdog: only the program's end can stop the run.
    UseEngine("echo run >> runs; echo $$ > pid; exec sleep 120\n");
    for (int width : {30, 40})
        AddPage(width);
    const QString pidFile = QString::fromStdString(WorkPath("pid"));
    bool quit = false;
    asked.clear();
    // The run is started from a timer so that it is nested inside exec() below, as in the real
    // program; exit(0) then has to end the dialog's loop as well as the outer one.
    QTimer::singleShot(0, [&] {
        RunOcr("", [&] {
            if (!quit && QFile::exists(pidFile)) {
                quit = true;
                QCoreApplication::exit(0);
            }
        });
    });
    QCoreApplication::exec();

    EXPECT_TRUE(quit);
    EXPECT_FALSE(Form2->isVisible());
    // The streamed front() is evaluated only when the expectation fails, that is when asked has an
    // entry.
    EXPECT_TRUE(asked.empty()) << "a quit is no engine failure: " << asked.front().text;
    EXPECT_EQ(OcrTexts[0], "");
    // The script appends one line per start, so a second engine would leave two lines here.
    EXPECT_EQ(ReadText(WorkPath("runs")), "run\n") << "no engine starts after the quit";
    const int pid = std::stoi(ReadText(WorkPath("pid")));
    EXPECT_EQ(::kill(pid, 0), -1) << "the engine was stopped";
    EXPECT_EQ(errno, ESRCH);
}

// Each failure ends the run with a message, keeps the texts read before it and leaves OcrDone at 1
// only if page 1 was read.
TEST_F(OcrTest, FailingEngineEndsTheRunWithAMessage)
{
    struct Case {
        const char* name;
        const char* engine; // nullptr: no such program
        bool blankSecondPage;
        const char* message;
        unsigned char done;
        const char* firstText;
    };
    // Success is judged by the text file, not by the exit code: in "second page fails" the first
    // call creates the file "once" and writes its text, the second finds "once" and exits with 0
    // but no text, and the run still fails.
    const Case cases[] = {
        {"missing", nullptr, false, "could not be started", 0, ""},
        {"no output", "exit 3\n", false, "wrote no text for page 1 (exit code 3)", 0, ""},
        {"second page fails",
         "if [ -f once ]; then exit 0; fi; touch once; echo ok > \"$2.txt\"\n", false,
         "wrote no text for page 2 (exit code 0)", 1, "  \nok "},
        {"second page has no page file", "echo ok > \"$2.txt\"\n", true,
         "Page 2 has no page file to read", 1, "  \nok "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormScan->EN1->ClearEntries();
        AddPage(30);
        // Width 0 appends an entry without a page file, which has to stop the run at page 2 before
        // an engine is started for it.
        AddPage(c.blankSecondPage ? 0 : 40);
        OcrDone = 0;
        // With "once" left over, the engine would already give no text on page 1.
        QFile::remove(QString::fromStdString(WorkPath("once")));
        if (c.engine)
            UseEngine(c.engine);
        else
            setenv("LEAFMINT_OCR", Path("no-such-engine").c_str(), 1);
        // A text left by an earlier run must not pass for this run's.
        QFile stale(QString::fromStdString(WorkPath("tout.txt")));
        // In the "no output" case this old text would otherwise be taken for page 1, and the
        // expected message would not come.
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("stale text\n");
        stale.close();
        asked.clear();

        RunOcr("");

        EXPECT_FALSE(Form2->isVisible());
        EXPECT_EQ(OcrRunning, 0);
        ASSERT_FALSE(asked.empty());
        EXPECT_NE(asked.back().text.find(c.message), std::string::npos) << asked.back().text;
        EXPECT_EQ(OcrDone, c.done);
        EXPECT_EQ(OcrTexts[0], c.firstText);
        EXPECT_EQ(OcrTexts[1], "");
    }
}
