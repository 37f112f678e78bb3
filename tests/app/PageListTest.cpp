// The page operations of the main window: rotate, delete, clear, exit, help,
// resize and the test-file hook.
#include "tests/app/AppFixture.h"

#include "app/Globals.h"
#include "app/SystemDialogs.h"
#include "app/Unit2.h"
#include "app/Unit5.h"
#include "app/Unitscan.h"
#include "platform/imvane/Imvane.h"
#include "platform/imvane/MViewWidget.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <sys/resource.h>

#include <csignal>

namespace {

// Pixel (x, y) gets the colour of the test page's pixel (fromX, fromY):
// every pixel of the test page has its own colour.
void setPixel(TIVBitmap& bitmap, int x, int y, int fromX, int fromY)
{
    // Three bytes per pixel: the first holds the column and the second the row, so a pixel from
    // (2, 1) becomes 12, 101, 200. The bytes wrap, so colours stay distinct only on pages up to
    // 256 pixels each way.
    uint8_t* pixel = bitmap.ScanLine(y) + 3 * x;
    pixel[0] = uint8_t(10 + fromX);
    pixel[1] = uint8_t(100 + fromY);
    pixel[2] = 200;
}

TIVBitmap asymmetricPage(int width, int height)
{
    TIVBitmap bitmap(width, height, iv24RGB);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            setPixel(bitmap, x, y, x, y);
    return bitmap;
}

std::vector<uint8_t> pixelsOf(const TIVBitmap& bitmap)
{
    // Copied row by row, 3 * Width bytes each, so padding at the end of a row cannot make equal
    // pictures differ. This holds for 24-bit bitmaps only.
    std::vector<uint8_t> pixels;
    for (int y = 0; y < bitmap.Height(); ++y)
        pixels.insert(pixels.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + 3 * bitmap.Width());
    return pixels;
}

TIVBitmap loadPage(const std::string& fileName)
{
    // The holder dies with this function, so the page is returned as a copy of its bitmap.
    TImvane holder;
    holder.IO().LoadBmpFile(fileName);
    return holder.Bitmap();
}

// A file that cannot be opened gives an empty array, which the help test relies on while it waits
// for its file to appear.
QByteArray fileBytes(const std::string& fileName)
{
    QFile file(QString::fromStdString(fileName));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Starts the whole program before each test, so the tests work on the real main window and on the
// global page counter and work folder.
class PageListTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        StartProgram();
    }

    // A page as the page-file writer leaves it: file, entry, label, Label5.
    std::string AddPage(int width = 3, int height = 2)
    {
        // Raised before the name is built, so with the counter at 0 the first page is "scan1".
        // Pages are numbered by this counter and not by their position in the list.
        ++PageCounter;
        const std::string fileName = WorkFolder + "/scan" + std::to_string(PageCounter);
        TImvane page;
        page.Bitmap() = asymmetricPage(width, height);
        page.IO().SaveBmpFile(fileName);
        const int index = FormScan->EN1->AppendEntry();
        FormScan->EN1->SetEntryBitmap(index, page.Bitmap());
        FormScan->EN1->SetEntryFileName(index, fileName);
        // Rotate and delete act on the selected entry, so the newest page is the one a following
        // click works on.
        FormScan->EN1->SetSelectedEntry(index);
        FormScan->ShowPageCount();
        FormScan->Label5->setVisible(true);
        return fileName;
    }
};

} // namespace

TEST_F(PageListTest, RotateTurnsPageFileAndThumbnailAlike)
{
    struct Case {
        const char* button;
        bool clockwise;
    };
    for (const Case& c : {Case{"SpeedButton4", true}, Case{"SpeedButton3", false}}) {
        SCOPED_TRACE(c.button);
        // Width and height differ, so a turn shows in the size as well: 3 by 2 becomes 2 by 3. The
        // second round adds another page and selects it, leaving the first one alone.
        const std::string fileName = AddPage(3, 2);
        Find<QToolButton>(FormScan, c.button)->click();

        const TIVBitmap page = loadPage(fileName);
        ASSERT_EQ(page.Width(), 2);
        ASSERT_EQ(page.Height(), 3);
        TIVBitmap expected(2, 3, iv24RGB);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 2; ++x) {
                // Clockwise, the old left column becomes the top row.
                const int oldX = c.clockwise ? y : 2 - y;
                // For the new top left pixel (0, 0), clockwise reads the old (0, 1), the bottom
                // left, and counterclockwise reads the old (2, 0), the top right.
                const int oldY = c.clockwise ? 1 - x : x;
                setPixel(expected, x, y, oldX, oldY);
            }
        EXPECT_EQ(pixelsOf(page), pixelsOf(expected));
        const TIVBitmap* thumbnail = FormScan->EN1->SelectedEntryBitmap();
        ASSERT_NE(thumbnail, nullptr);
        // The page is so small that its thumbnail is not reduced, which allows a comparison pixel
        // by pixel.
        EXPECT_EQ(pixelsOf(*thumbnail), pixelsOf(page));
        EXPECT_FALSE(FormScan->Label4->isVisible());
    }
}

TEST_F(PageListTest, FailedRotationKeepsPageFileAndThumbnail)
{
    const std::string fileName = AddPage(3, 2);
    const QByteArray before = fileBytes(fileName);
    const std::vector<uint8_t> thumbnailBefore = pixelsOf(*FormScan->EN1->SelectedEntryBitmap());

    // No file may grow past a few bytes: the rotated page cannot be written.
    std::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored because its default action ends the process; a write past the limit then
    // fails with an error that the program can handle. Only the soft limit is lowered, so the
    // saved one can be put back without special rights.
    rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit tiny = saved;
    tiny.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &tiny);
    FormScan->SpeedButton4->click();
    // Restored before the checks, as the limit holds for the whole process and would also stop
    // test output written to a file.
    setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_EQ(fileBytes(fileName), before);
    EXPECT_EQ(pixelsOf(*FormScan->EN1->SelectedEntryBitmap()), thumbnailBefore);
    EXPECT_FALSE(FormScan->Label4->isVisible());
}

TEST_F(PageListTest, RotateWithoutSelectionDoesNothing)
{
    const std::string fileName = AddPage(3, 2);
    const QByteArray before = fileBytes(fileName);
    FormScan->EN1->DeselectAll();
    FormScan->SpeedButton3->click();
    EXPECT_EQ(fileBytes(fileName), before);
    // A rotated 3 by 2 page would be 2 wide, so the width alone shows that the entry was not
    // turned.
    EXPECT_EQ(FormScan->EN1->EntryBitmap(0)->Width(), 3);
}

TEST_F(PageListTest, PageActionsWaitWhileARotationLetsMessagesRun)
{
    AddPage(3, 2);
    // Starts as true so that the test also fails when the timer never fires, that is, when the
    // rotation lets no messages run.
    bool clearWasEnabled = true;
    QTimer::singleShot(0, FormScan, [&] {
        clearWasEnabled = FormScan->SpeedButton5->isEnabled();
        // Both actions are tried in the middle of the rotation. Neither may reach its question,
        // which is why the asked list has to stay empty.
        FormScan->SpeedButton5->click();
        FormScan->DeletePage1->trigger();
    });
    asked.clear();
    FormScan->SpeedButton4->click();
    EXPECT_FALSE(clearWasEnabled);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(FormScan->EN1->EntryCount(), 1);
    // The buttons have to come back once the rotation is over, or no further page action would be
    // possible.
    EXPECT_TRUE(FormScan->SpeedButton5->isEnabled());
    EXPECT_TRUE(FormScan->SpeedButton6->isEnabled());
}

TEST_F(PageListTest, DeleteAsksAndRemovesOnlyTheEntry)
{
    struct Case {
        const char* name;
        int answer;
        bool selected;
        int countAfter;
    };
    // The question comes even without a selection. OK then removes nothing but still rewrites the
    // count, while Cancel leaves the label's text untouched.
    const Case cases[] = {
        {"OK with a selection", IDOK, true, 1},
        {"Cancel", IDCANCEL, true, 2},
        {"OK without a selection", IDOK, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty list and counter 0, so its two pages are always scan1 and
        // scan2.
        FormScan->EN1->ClearEntries();
        PageCounter = 0;
        AddPage();
        const std::string last = AddPage();
        if (!c.selected)
            FormScan->EN1->DeselectAll();
        FormScan->Label3->setText("unchanged");
        asked.clear();
        answers = {c.answer};
        FormScan->SpeedButton6->click();

        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].text, "Delete Page, are you sure ?");
        EXPECT_EQ(asked[0].caption, "Confirm");
        EXPECT_EQ(asked[0].flags, MB_OKCANCEL);
        EXPECT_EQ(asked[0].owner, FormScan);
        EXPECT_EQ(FormScan->EN1->EntryCount(), c.countAfter);
        const bool answered = c.answer == IDOK;
        EXPECT_EQ(FormScan->Label3->text().toStdString(),
                  answered ? std::to_string(c.countAfter) + " Page PDF" : "unchanged");
        // Only the list entry goes; the page file stays on disk and the counter stays at 2, so the
        // number of a deleted page is not given out again.
        EXPECT_TRUE(QFile::exists(QString::fromStdString(last)));
        EXPECT_EQ(PageCounter, 2);
        EXPECT_TRUE(FormScan->Label5->isVisible());
    }
}

TEST_F(PageListTest, DeletingTheLastPageHidesTheHintAndKeepsNumbering)
{
    AddPage();
    answers = {IDOK};
    FormScan->DeletePage1->trigger();
    EXPECT_EQ(FormScan->EN1->EntryCount(), 0);
    EXPECT_EQ(FormScan->Label3->text(), "0 Page PDF");
    // The hint goes only with the last page: in the test above it stays visible while one entry is
    // left.
    EXPECT_FALSE(FormScan->Label5->isVisible());
    // Deleting every page does not restart the numbering, unlike clearing the document, which sets
    // the counter back to 0.
    EXPECT_EQ(PageCounter, 1);
}

TEST_F(PageListTest, ClearDocumentAsksThenEmptiesAndRestartsNumbering)
{
    AddPage();
    AddPage();
    // Set by hand so that the reset to 0 at the end can be seen.
    OcrDone = 1;
    answers = {IDCANCEL};
    FormScan->SpeedButton5->click();
    EXPECT_EQ(FormScan->EN1->EntryCount(), 2);
    EXPECT_EQ(PageCounter, 2);

    answers = {IDOK};
    FormScan->SpeedButton5->click();
    // The list was not emptied between the clicks, so index 0 is the cancelled question and index
    // 1 the confirmed one.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].text, "Clear this document, are you sure");
    EXPECT_EQ(asked[1].caption, "Confirm");
    EXPECT_EQ(asked[1].flags, MB_OKCANCEL);
    EXPECT_EQ(FormScan->EN1->EntryCount(), 0);
    EXPECT_EQ(FormScan->Label3->text(), "0 Page PDF");
    EXPECT_FALSE(FormScan->Label5->isVisible());
    EXPECT_EQ(PageCounter, 0);
    EXPECT_EQ(OcrDone, 0);
}

TEST_F(PageListTest, EmptyListAsksNothing)
{
    asked.clear();
    for (const char* button : {"SpeedButton3", "SpeedButton4", "SpeedButton5", "SpeedButton6"})
        Find<QToolButton>(FormScan, button)->click();
    EXPECT_TRUE(asked.empty());
}

TEST_F(PageListTest, ClosingOtherwiseSavesNothing)
{
    AddPage();
    // Closing the window directly does not go through the exit button, so there is no question
    // even with a page present, and no settings value is written.
    FormScan->close();
    EXPECT_FALSE(FormScan->isVisible());
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(ReadRegistryValue("rsaved224"), "");
}

TEST_F(PageListTest, ExitSavesSettingsAndAsksOnlyWithPages)
{
    bool savePdfClicked = false;
    // Shows that Yes goes through the Save PDF button itself. The flag is a local captured by
    // reference, so the button must not be clicked after the test body ends.
    QObject::connect(FormScan->SpeedButton2, &QToolButton::clicked,
                     [&] { savePdfClicked = true; });
    // Save PDF's dialog is cancelled.
    struct CancelledDialogs : TSystemDialogs {
        bool RunFileDialog(const TFileDialogRequest&, std::string&) override { return false; }
        std::string RunFolderDialog(const TFolderDialogRequest&) override { return {}; }
    };
    SetSystemDialogs(std::make_unique<CancelledDialogs>());

    AddPage();
    answers = {IDYES};
    FormScan->SpeedButton11->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "Do you want to save this PDF before quiting");
    EXPECT_EQ(asked[0].caption, "Confirm");
    EXPECT_EQ(asked[0].flags, MB_YESNO);
    EXPECT_TRUE(savePdfClicked);
    // A cancelled save keeps the window open so that the pages are not lost, but the settings have
    // been written by then.
    EXPECT_TRUE(FormScan->isVisible());
    EXPECT_EQ(ReadRegistryValue("rsaved224"), "True");

    answers = {IDNO};
    FormScan->SpeedButton11->click();
    EXPECT_FALSE(FormScan->isVisible());

    // Shown again for the third case: with no pages left, the same button closes without a
    // question.
    FormScan->show();
    FormScan->EN1->ClearEntries();
    asked.clear();
    FormScan->SpeedButton11->click();
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(FormScan->isVisible());
    // The cancelling dialogs are installed for the whole process and this fixture's TearDown does
    // not remove them, so a later test would otherwise get them.
    SetSystemDialogs(nullptr);
}

TEST_F(PageListTest, ResizeKeepsTheMinimumAndSizesThumbnails)
{
    // Below the minimum on both sides; the events have to be processed before the corrected size
    // can be read.
    FormScan->resize(500, 300);
    QApplication::processEvents();
    EXPECT_GE(FormScan->frameGeometry().width(), 600);
    EXPECT_GE(FormScan->frameGeometry().height(), 350);

    FormScan->resize(900, 640);
    QApplication::processEvents();
    const int listHeight = FormScan->EN1View->height();
    // At a height of 640 the list is 482 high, which makes the thumbnails 442 high and 422 wide.
    EXPECT_EQ(listHeight, 354 + 128);
    EXPECT_EQ(FormScan->EN1->ThumbHeight(), listHeight - 40);
    EXPECT_EQ(FormScan->EN1->ThumbWidth(), listHeight - 60);
    // Comes to 891 for a width of 900, so the button moves with the right edge of the window.
    // QRect::right() is left + width - 1, one less than the true edge.
    EXPECT_EQ(FormScan->SpeedButton2->geometry().right(), 900 - 782 + 678 + 95);
}

TEST_F(PageListTest, HelpOpensTheHelpFileBesideTheProgram)
{
    const std::string opened = Path("opened.txt");
    const std::string opener = Path("opener.sh");
    QFile script(QString::fromStdString(opener));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script stands in for the system's opener and writes its first argument without a
    // newline, so the path can be compared exactly.
    script.write(("#!/bin/sh\nprintf '%s' \"$1\" > '" + opened + "'\n").c_str());
    // Closed before it is used, because Linux refuses to execute a file that is still open for
    // writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setenv("LEAFMINT_OPEN", opener.c_str(), 1);

    FormScan->SpeedButton7->click();
    // The opener runs as a process of its own, so its output may appear some time after the click.
    ASSERT_TRUE(WaitFor([&] { return fileBytes(opened).size() > 0; }));
    EXPECT_EQ(fileBytes(opened).toStdString(),
              QCoreApplication::applicationDirPath().toStdString() + "/help.chm");
    unsetenv("LEAFMINT_OPEN");
}

TEST_F(PageListTest, DoubleClickOnCountLoadsTheTestFilePagesAsPages)
{
    setenv("TMPDIR", folder.path().toStdString().c_str(), 1);
    const std::string testFile = Path("test.tif");
    // ImageMagick's convert writes both pictures into one TIFF file, so this test needs that tool
    // installed.
    ASSERT_EQ(QProcess::execute("convert", {"-size", "400x100", "xc:red", "-size", "10x20",
                                            "xc:blue", QString::fromStdString(testFile)}),
              0);
    AddPage();
    FormScan->EN1->SetSelectedEntry(0);
    QTest::mouseDClick(FormScan->Label3, Qt::LeftButton);
    ASSERT_EQ(FormScan->EN1->EntryCount(), 3);
    EXPECT_LT(FormScan->EN1->EntryBitmap(0)->Width(), 400) << "a thumbnail";
    // The page that was selected at index 0 is now at index 2: the two loaded pages were inserted
    // before it in file order, as scan2 and scan3.
    EXPECT_EQ(FormScan->EN1->EntryFileName(2), WorkFolder + "/scan1");
    // Full size, as any page file.
    struct Page {
        int width, height;
        uint8_t blue, red;
    };
    // A row holds blue first and red third, so the red page reads 0 and 255 and the blue page 255
    // and 0.
    const Page pages[] = {{400, 100, 0, 255}, {10, 20, 255, 0}};
    for (int page = 0; page < 2; ++page) {
        EXPECT_EQ(FormScan->EN1->EntryFileName(page), WorkFolder + "/scan" + std::to_string(page + 2));
        const TIVBitmap file = loadPage(FormScan->EN1->EntryFileName(page));
        EXPECT_EQ(file.Width(), pages[page].width);
        EXPECT_EQ(file.Height(), pages[page].height);
        EXPECT_EQ(file.ScanLine(file.Height() - 1)[0], pages[page].blue);
        EXPECT_EQ(file.ScanLine(file.Height() - 1)[2], pages[page].red);
    }
    EXPECT_EQ(FormScan->Label3->text(), "3 Page PDF");
    EXPECT_TRUE(FormScan->Label5->isVisibleTo(FormScan));
    EXPECT_NO_THROW(FormScan->savetemppdf());

    // Without the test file a second double-click changes neither the list nor the counter.
    QFile::remove(QString::fromStdString(testFile));
    QTest::mouseDClick(FormScan->Label3, Qt::LeftButton);
    EXPECT_EQ(FormScan->EN1->EntryCount(), 3);
    EXPECT_EQ(PageCounter, 3);
}

TEST_F(PageListTest, TwainBitmapBecomesAnEntryThroughTheTransferFile)
{
    FormScan->TwainAcquireBitmap(asymmetricPage(4, 3));
    ASSERT_EQ(FormScan->EN1->EntryCount(), 1);
    EXPECT_EQ(pixelsOf(*FormScan->EN1->EntryBitmap(0)), pixelsOf(asymmetricPage(4, 3)));
    // The bitmap reaches the list by way of this file, which still holds the same pixels
    // afterwards.
    EXPECT_EQ(pixelsOf(loadPage(TempPrefix + "twain.bmp")), pixelsOf(asymmetricPage(4, 3)));
    EXPECT_EQ(FormScan->Label3->text(), "1 Page PDF");
}

TEST_F(PageListTest, PopupMenuSavesOrDeletesTheSelectedPage)
{
    QStringList items;
    for (QAction* item : FormScan->PopupMenu1->actions())
        items << item->text();
    EXPECT_EQ(items, QStringList({"Save selected page", "Delete selected page", "Cancel"}));

    int saves = 0;
    // Replaces the save action with a counter, so the menu item is tested without a dialog.
    FormScan->save1page = [&] { ++saves; };
    AddPage();
    FormScan->SaveSelectedPage1->trigger();
    EXPECT_EQ(saves, 1);
    FormScan->Cancel1->trigger();
    EXPECT_EQ(FormScan->EN1->EntryCount(), 1);
    // The menu's delete asks the same question as the button and needs an answer; Cancel above
    // asked nothing and changed nothing.
    answers = {IDOK};
    FormScan->DeletePage1->trigger();
    EXPECT_EQ(FormScan->EN1->EntryCount(), 0);
}

TEST_F(PageListTest, HideControlsFollowsTheDialogAndWiaBoxes)
{
    struct Case {
        bool scannerDialog;
        bool nativeWia;
        bool listsShown;
        bool autoFeedShown;
    };
    // The scanner's own dialog hides all the options, whatever the other box says. Native WIA
    // alone hides just the automatic feed box.
    const Case cases[] = {
        {false, false, true, true},
        {false, true, true, false},
        {true, false, false, false},
        {true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scannerDialog) + std::to_string(c.nativeWia));
        Form5->CheckBox6->setChecked(c.nativeWia);
        // Set to the opposite first, because setChecked sends no signal when the state stays the
        // same, and the next line has to be a real change.
        FormScan->CheckBox2->setChecked(!c.scannerDialog);
        // The click on "Use Scanner's Dialog" runs hide_controls by itself.
        FormScan->CheckBox2->setChecked(c.scannerDialog);
        for (QWidget* option : std::initializer_list<QWidget*>{FormScan->Label1, FormScan->ComboBox1,
                                                              FormScan->ComboBox2, FormScan->ComboBox3})
            EXPECT_EQ(!option->isHidden(), c.listsShown) << option->objectName().toStdString();
        // isHidden looks at the widget's own flag and not at its parents, so the result does not
        // depend on whether the window is on screen.
        EXPECT_EQ(!FormScan->CheckBox1->isHidden(), c.autoFeedShown);
    }
}

TEST_F(PageListTest, ClosingTheResolutionOrColourListGivesFocusToThePages)
{
    FormScan->hide_controls();
    for (QComboBox* list : {static_cast<QComboBox*>(FormScan->ComboBox1),
                            static_cast<QComboBox*>(FormScan->ComboBox2)}) {
        SCOPED_TRACE(list->objectName().toStdString());
        // The focus starts on the list, so finding it on the page view afterwards shows that
        // closing the popup moved it.
        list->setFocus();
        list->showPopup();
        list->hidePopup();
        // The form's focusWidget also answers while the window is not active, which suits a run
        // without a screen.
        EXPECT_EQ(FormScan->focusWidget(), FormScan->EN1View);
    }
}
