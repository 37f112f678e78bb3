// The handler bound to no control that writes every page as one multi-page
// TIFF: the file as libtiff's tools read it, and the window afterwards.
#include "tests/app/AppFixture.h"

#include "app/Globals.h"
#include "app/Unitscan.h"
#include "platform/imvane/Imvane.h"
#include "tests/platform/imvane/ImageFiles.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>

#include <cstdio>

namespace {

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
int count(const std::string& text, const std::string& word)
{
    int found = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++found;
    return found;
}

// Makes a pattern that differs at each seed, so swapped pages would be noticed. Values wrap at
// 256: with seed 1, x = 420 gives a blue of 421 - 256 = 165.
TIVBitmap colourPage(int width, int height, int seed)
{
    TIVBitmap bitmap(width, height, iv24RGB);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* bgr = bitmap.ScanLine(y) + 3 * x;
            bgr[0] = uint8_t(x + seed);
            bgr[1] = uint8_t(y * 2);
            bgr[2] = uint8_t((x ^ y) + seed * 40);
        }
    return bitmap;
}

// Starts the program before each test, because the work folder and the prefix used below are set
// when the forms are made.
class TiffHandlerTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        StartProgram();
    }

    // Pages larger than a thumbnail, each with its page file.
    void AddPages()
    {
        for (int page = 0; page < 2; ++page) {
            TImvane scan;
            // The pages are 420 and 430 pixels wide, so they also differ in size.
            scan.Bitmap() = colourPage(420 + page * 10, 330, page);
            const std::string file = WorkFolder + "/scan" + std::to_string(page + 1);
            scan.IO().SaveBmpFile(file);
            const int entry = FormScan->EN1->AppendEntry();
            FormScan->EN1->SetEntryBitmap(entry, scan.Bitmap());
            FormScan->EN1->SetEntryFileName(entry, file);
        }
    }

    // Page n of the TIFF, decoded by tiff2rgba and ImageMagick.
    RgbImage decodedPage(const std::string& tiff, int page)
    {
        // Each call overwrites both files. The page number counts from 0, as ImageMagick's index
        // does.
        const std::string rgba = Path("rgba.tif"), ppm = Path("page.ppm");
        RunTool("tiff2rgba -c none '" + tiff + "' '" + rgba + "'");
        RunTool("convert '" + rgba + "[" + std::to_string(page) + "]' -alpha off '" + ppm + "'");
        return ReadPpm(ppm);
    }

    // Built at each call, because the prefix is known only once the program has started.
    std::string tiffFile() const { return TempPrefix + "TessScan.tif"; }
};

} // namespace

TEST_F(TiffHandlerTest, EveryPageGoesFullSizeIntoOneTiffAndTheWindowCloses)
{
    struct Case {
        int colourMode;
        const char* compression;
    };
    // Modes 0 and 1 both store black and white pages in Group 4; mode 2 keeps the colours
    // uncompressed.
    for (const Case& c : {Case{0, "CCITT Group 4"}, Case{1, "CCITT Group 4"}, Case{2, "None"}}) {
        SCOPED_TRACE(c.colourMode);
        // Saving empties the list and closes the window, so every round adds its pages and shows
        // the window again.
        AddPages();
        FormScan->ComboBox2->setCurrentIndex(c.colourMode);
        FormScan->show();
        FormScan->SavePagesAsTiff();

        const std::string info = ToolOutput("tiffinfo '" + tiffFile() + "'");
        EXPECT_EQ(count(info, "TIFF Directory"), 2);
        EXPECT_EQ(count(info, std::string("Compression Scheme: ") + c.compression + "\n"), 2);
        for (int page = 0; page < 2; ++page) {
            TIVBitmap expected = colourPage(420 + page * 10, 330, page);
            // The expected page goes through the same threshold of 127, so the pixels can be
            // compared exactly.
            if (c.colourMode != 2)
                TImvaneProc(&expected).ConvertToBWThreshold(127);
            ExpectPixels(expected, decodedPage(tiffFile(), page));
        }
        EXPECT_EQ(FormScan->Label3->text(), "PDF Saved");
        EXPECT_EQ(FormScan->EN1->EntryCount(), 0);
        EXPECT_FALSE(FormScan->isVisible());
    }
}

TEST_F(TiffHandlerTest, APageThatCannotBeReadChangesNothing)
{
    AddPages();
    // Leaves an empty file at the target; if it is still empty afterwards, nothing was written
    // over it.
    QFile(QString::fromStdString(tiffFile())).open(QIODevice::WriteOnly);
    // The first page stays readable and the second entry keeps its bitmap, so the failure shows
    // that pages are read from their files and that one bad page stops the whole save.
    QFile::remove(QString::fromStdString(WorkFolder + "/scan2"));
    FormScan->ShowPageCount();
    EXPECT_THROW(FormScan->SavePagesAsTiff(), Exception);
    EXPECT_EQ(QFile(QString::fromStdString(tiffFile())).size(), 0);
    EXPECT_EQ(FormScan->EN1->EntryCount(), 2);
    EXPECT_EQ(FormScan->Label3->text(), "2 Page PDF");
    EXPECT_TRUE(FormScan->isVisible());
}
