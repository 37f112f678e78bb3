// Start-up: the forms in order, the timeline, the work folder, the first
// activation and the exception event.
#include "tests/app/AppFixture.h"
#include "tests/app/TimelineSpy.h"

#include "app/Globals.h"
#include "app/Program.h"
#include "app/Unit1.h"
#include "app/Unitscan.h"
#include "app/UnitTwain.h"
#include "platform/win/EventGuard.h"
#include "platform/win/Timer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include <sys/stat.h>

// The order matters because the first form made is the main window, and the list of forms is
// expected to keep the order of creation.
TEST_F(AppTest, FormsAreCreatedInOrderWithTheMainWindowFirst)
{
    Application.SetTitle("Quorbel Leafmint");
    Application.CreateForms();
    // Seen before any timer can run: the start-up window hides on its own.
    EXPECT_TRUE(Form1->isVisible());
    std::vector<std::string> classes;
    for (QWidget* form : Application.Forms())
        classes.push_back(form->metaObject()->className());
    EXPECT_EQ(classes, (std::vector<std::string>{"TFormScan", "TFormTwain", "TForm1", "TForm5",
                                                 "TForm2", "TForm3", "TForm4", "TScanDialog"}));
    // The window title carries a leading blank that the application title does not.
    EXPECT_EQ(FormScan->windowTitle(), " Quorbel Leafmint");
    EXPECT_EQ(Application.Title(), "Quorbel Leafmint");
    EXPECT_FALSE(FormTwain->isVisible());
}

TEST_F(AppTest, TimelineReadsSourcesHidesSplashThenEnablesScan)
{
    // At the program's own intervals: the scan button's timer starts with the
    // main window, the start-up window's only once the scanner form and the
    // start-up window are made, which on a busy machine takes longer than a
    // scaled gap of 75 ms.
    UseTimeScale("1");
    Application.CreateForms();
    TimelineSpy spy;
    // Replaces the reading of sources by an entry in the spy, so the test sees when the tick comes
    // without depending on the devices present.
    FormTwain->GetScanners = [&spy] { spy.events.push_back("sources read"); };
    FormScan->show();

    EXPECT_FALSE(FormScan->SpeedButton1->isEnabled());
    EXPECT_TRUE(FormScan->Timer1->Enabled());
    // At scale 1 the intervals are the real milliseconds. Sources are due after 2000, the start-up
    // window goes at 4000 and 4500 follows it, which gives the order expected below.
    EXPECT_EQ(FormScan->Timer1->Interval(), 4500u);
    EXPECT_EQ(FormTwain->Timer1->Interval(), 2000u);
    EXPECT_EQ(Form1->Timer1->Interval(), 4000u);
    EXPECT_EQ(FormScan->Timer5->Interval(), 5500u);

    ASSERT_TRUE(WaitFor([] { return FormScan->SpeedButton1->isEnabled(); }, 20000));
    EXPECT_EQ(spy.events,
              (std::vector<std::string>{"sources read", "splash hidden", "scan enabled"}));
    // Both timers have stopped by the time scanning is enabled, so neither step repeats.
    EXPECT_FALSE(FormScan->Timer5->Enabled());
    EXPECT_FALSE(FormTwain->Timer1->Enabled());
}

TEST_F(AppTest, WorkFolderFollowsTheTrimmedTemporaryFolder)
{
    // The two environment variables and the folder and prefix they must lead to.
    struct Case {
        const char* name;
        std::string temp;
        std::string tmpdir;
        std::string expectedBase;
        std::string expectedPrefix;
    };
    const std::string base = Path("base");
    const std::string fallback = Path("fallback");
    QDir().mkpath(QString::fromStdString(fallback));
    // The folder uses the trimmed text, the prefix the raw one plus a slash. So "  base  " gives
    // the folder base/Quorbel/LMDOC1 but the prefix "  base  /". A text that is empty or all
    // blanks sends the folder to TMPDIR, while the prefix is still made from TEMP, for example "/"
    // alone.
    const Case cases[] = {
        {"plain", base, "", base, base + "/"},
        {"blanks around", "  " + base + "  ", "", base, "  " + base + "  /"},
        {"empty uses the fallback", "", fallback, fallback, "/"},
        {"blank uses the fallback", "   ", fallback, fallback, "   /"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("TEMP", c.temp.c_str(), 1);
        setenv("TMPDIR", c.tmpdir.c_str(), 1);
        Application.CreateForms();
        EXPECT_EQ(WorkFolder, c.expectedBase + "/Quorbel/LMDOC1");
        EXPECT_EQ(OcrFolder, WorkFolder);
        EXPECT_EQ(TempPrefix, c.expectedPrefix);
        struct stat info {};
        ASSERT_EQ(stat(WorkFolder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // Only the owner may enter or list the folder, since scanned pages are stored there.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        Application.FreeForms();
    }
}

TEST_F(AppTest, PlantedWorkFolderIsRefused)
{
    const std::string base = Path("shared");
    const std::string elsewhere = Path("elsewhere");
    QDir().mkpath(QString::fromStdString(elsewhere + "/LMDOC1"));
    QDir().mkpath(QString::fromStdString(base));
    // The usual parent folder is a link leading elsewhere, and LMDOC1 already exists behind it, so
    // simply following the path would appear to work.
    ASSERT_EQ(symlink(elsewhere.c_str(), (base + "/Quorbel").c_str()), 0);

    const std::string folder = MakeWorkFolder(base);
    EXPECT_NE(folder, base + "/Quorbel/LMDOC1");
    // The replacement is made directly inside the base folder, not below the link.
    EXPECT_EQ(QFileInfo(QString::fromStdString(folder)).absolutePath().toStdString(), base);
    struct stat info {};
    // lstat does not follow links, so this proves that the result is a real directory and not
    // another link.
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(AppTest, FirstActivationLoadsSettingsOnce)
{
    WriteRegistryValue("rsaved224", "True");
    WriteRegistryValue("dialog", "True");
    WriteRegistryValue("dpi", "2");
    WriteRegistryValue("color", "1");
    StartProgram();
    EXPECT_TRUE(FormScan->CheckBox2->isChecked());
    EXPECT_EQ(FormScan->ComboBox1->currentIndex(), 2);
    EXPECT_EQ(FormScan->Label3->text(), "0 Page PDF");

    FormScan->CheckBox2->setChecked(false);
    FormScan->ComboBox1->setCurrentIndex(4);
    // A second activation must not load again; it would bring back the stored "True" and index 2
    // over the changes just made.
    FormScan->FormActivate();
    EXPECT_FALSE(FormScan->CheckBox2->isChecked());
    EXPECT_EQ(FormScan->ComboBox1->currentIndex(), 4);
}

TEST_F(AppTest, ExceptionEventShowsAllButAccessViolationsAndStoresEach)
{
    StartProgram();
    // Drops messages from the start, so that the counts below concern only the two exceptions.
    asked.clear();
    // An access violation is recognized by its text: it is stored as the last error but not shown.
    RunGuarded([] { throw Exception("Access violation at address 00000000"); });
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(ReadRegistryValue("lasterror"), "Access violation at address 00000000");

    RunGuarded([] { throw Exception("Cannot find Twain device"); });
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "Cannot find Twain device");
    // The value holds only the latest error, so the second text has replaced the first.
    EXPECT_EQ(ReadRegistryValue("lasterror"), "Cannot find Twain device");
}

TEST_F(AppTest, MessageLoopEndsWhenTheMainWindowCloses)
{
    Application.CreateForms();
    // Queued before the loop starts and run as soon as it does; closing the main window must then
    // make Run return 0.
    QTimer::singleShot(0, [] { FormScan->close(); });
    EXPECT_EQ(Application.Run(), 0);
    EXPECT_FALSE(FormScan->isVisible());
}
