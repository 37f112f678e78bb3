// The control on the real client, the data source manager and the virtual
// scanner: stored settings, the client's lifetime, acquisition and savers.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <QClipboard>
#include <QImage>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "scancontrol/Scanlatch.h"
#include "scancontrol/TwainImpl1.h"
#include "scancontrol/bmpimage.h"
#include "scancontrol/slTwain.h"
#include "tests/scancontrol/control/ControlFixture.h"
#include "tests/scancontrol/control/OutsideReaders.h"

namespace {

// Calls the control directly, without the COM object around it. Each test gets a fresh control
// that has a client but no source selected.
class Scanlatch : public ControlTest {
protected:
    // A control on the feeder scanner, without the source's dialog.
    void SelectFeeder() {
        // With MultiImage and KeepImages both on, one acquisition leaves the three pages of the
        // feeder in memory, and many tests below count on that number. The dialog is off because
        // nobody would be there to close it.
        control.SetCurrentDevice(0);
        control.SetUseInterface(false);
        control.SetUseADF(true);
        control.SetMultiImage(true);
        control.SetKeepImages(true);
    }
    std::string File(const std::string& name) const { return (folder.Root() / name).string(); }

    TScanlatch control;
};

// The selected image as the control saves it to a BMP file.
QByteArray SavedBmp(TScanlatch& control, const std::string& path) {
    // With no image the saver writes nothing, and the array comes back empty unless a file of that
    // name was there before.
    control.SaveToFile(path);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

TEST_F(Scanlatch, ANewControlHasAClientAndNoSourceSelected) {
    EXPECT_TRUE(control.ClientExists());
    EXPECT_EQ(control.DeviceCount(), 1);
    // -1 stands for no source; reading the device count does not select one.
    EXPECT_EQ(control.CurrentDevice(), -1);
    EXPECT_FALSE(control.Connected());
    control.SetCurrentDevice(0);
    EXPECT_TRUE(control.Connected());
}

TEST_F(Scanlatch, OutOfRangeDeviceIndexesChangeNothing) {
    control.SetCurrentDevice(0);
    // Index 1 is the first one past the single source. -1 is left out because it is the value for
    // no source.
    for (int index : {1, 5, -2}) {
        control.SetCurrentDevice(index);
        EXPECT_EQ(control.CurrentDevice(), 0) << index;
    }
}

TEST_F(Scanlatch, ClampsQualityAndBorder) {
    // The quality is held within 1 to 100, so 0 and -5 both become 1.
    for (auto [put, stored] : {std::pair{0, 1}, {101, 100}, {-5, 1}, {300, 100}, {42, 42}}) {
        control.SetJPEGQuality(put);
        EXPECT_EQ(control.JPEGQuality(), stored) << put;
    }
    // The border is held within 0 to 40 percent. NaN compares false with everything and would slip
    // through a plain pair of limit checks, so it has a case of its own, stored as 0.
    for (auto [put, stored] : {std::pair{-1.0, 0.0}, {50.0, 40.0}, {12.5, 12.5},
                               {std::numeric_limits<double>::quiet_NaN(), 0.0}}) {
        control.SetBlankBorder(put);
        EXPECT_EQ(control.BlankBorder(), stored) << put;
    }
}

// A setting can live in two places, the client and the copy the control keeps for the time without
// one. The test walks through client, no client and next client twice to show which of the two
// answers.
TEST_F(Scanlatch, SettingsSurviveUnloadAndReachTheNextClient) {
    EXPECT_TRUE(control.ClearBeforeAcquire()) << "the client's own value";
    control.Unload();
    EXPECT_FALSE(control.ClearBeforeAcquire()) << "the stored copy starts False";
    // This read also creates the second client, so the two setters that follow reach a client as
    // well as the stored copy.
    EXPECT_EQ(control.DeviceCount(), 1);
    control.SetClearBeforeAcquire(false);
    control.SetImagesToRead(-5);
    EXPECT_EQ(control.ImagesToRead(), 0);  // the client keeps no negative count
    control.SetAppName("Leafmint");
    control.Unload();
    EXPECT_FALSE(control.ClientExists());
    EXPECT_FALSE(control.ClearBeforeAcquire());
    // The stored copy keeps the number as it was given, although the client answered 0 for it.
    EXPECT_EQ(control.ImagesToRead(), -5);
    // Without a client the reads give fixed neutral answers, and neither they nor the setter below
    // create one, as the check after them confirms.
    EXPECT_EQ(control.SelectedImage(), 1);
    EXPECT_EQ(control.BMPHandle(), 0u);
    EXPECT_FALSE(control.Busy());
    EXPECT_FALSE(control.SelectDevice());
    control.SetResolution(300);  // dropped: no client
    EXPECT_FALSE(control.ClientExists());

    EXPECT_EQ(control.DeviceCount(), 1);  // a source read creates the next client
    EXPECT_TRUE(control.ClientExists());
    EXPECT_TRUE(control.ClearBeforeAcquire()) << "every new client starts with True";
    // The stored -5 was handed to the new client, which again keeps it as 0.
    EXPECT_EQ(control.ImagesToRead(), 0);
    EXPECT_EQ(control.AppName(), "Leafmint");
}

TEST_F(Scanlatch, ASourceThatCannotBeLocatedStillGetsTheOtherSettings) {
    control.SetCurrentDevice(0);
    control.SetMultiImage(true);
    control.SetKeepImages(true);
    control.SetAppName("Leafmint");
    control.Unload();
    // The file must go after Unload and before the next read. That read creates a client and tries
    // to select the stored device again, which is no longer there.
    std::filesystem::remove(folder.Sources() / "scanner.ds");
    EXPECT_THROW(control.DeviceCount(), ETwainError);
    // The error leaves the new client in place. The settings after it are asked of that client, so
    // they must have been applied in spite of the failed selection.
    ASSERT_TRUE(control.ClientExists());
    EXPECT_TRUE(control.MultiImage());
    EXPECT_TRUE(control.KeepImages());
    EXPECT_EQ(control.AppName(), "Leafmint");
}

TEST_F(Scanlatch, AcquiresTheFeederPagesWithEventsInOrder) {
    SelectFeeder();
    std::vector<std::string> events;
    // The count is taken inside the handler, so "acquire 1" shows that a page is already in the
    // list when its event fires.
    control.OnAcquire = [&](void*) { events.push_back("acquire " + std::to_string(control.ImageCount())); };
    control.OnFinish = [&](void*) { events.push_back("finish"); };
    control.OnCancel = [&](void*) { events.push_back("cancel"); };
    control.Acquire();
    // The events are complete as soon as Acquire returns, because the control waits for the end of
    // the scan unless told otherwise.
    EXPECT_EQ(events, (std::vector<std::string>{"acquire 1", "acquire 2", "acquire 3", "finish"}));
    EXPECT_EQ(control.ImageCount(), 3);
    EXPECT_EQ(control.PageCount(), 3);
}

TEST_F(Scanlatch, WithoutWaitingAcquireReturnsBeforeTheImages) {
    SelectFeeder();
    control.SetWaitForAcquire(false);
    int acquired = 0;
    bool finished = false;
    control.OnAcquire = [&](void*) { ++acquired; };
    control.OnFinish = [&](void*) { finished = true; };
    control.Acquire();
    // No page may arrive inside Acquire itself; the images come while the loop below runs the
    // event queue.
    EXPECT_EQ(acquired, 0);
    while (!finished) QCoreApplication::processEvents();
    EXPECT_EQ(acquired, 3);
}

TEST_F(Scanlatch, UnloadFromInsideAnEventEndsTheScan) {
    SelectFeeder();
    int acquired = 0;
    control.OnAcquire = [&](void*) {
        ++acquired;
        // The handler removes the client that is in the middle of delivering a page. The control
        // has to notice this when the handler returns and must not go on to pages two and three.
        control.Unload();
        EXPECT_FALSE(control.ClientExists());
    };
    control.Acquire();
    EXPECT_EQ(acquired, 1);
    // The source has to be led down through the TWAIN states in order: disabled exactly once, from
    // state 5 to 4, and then closed, from 4 to 3, as the last entry of its log.
    EXPECT_EQ(folder.LogWith("scanner", {"MSG_DISABLEDS 5->4"}).size(), 1u);
    EXPECT_EQ(folder.Log("scanner").back(), "DG_CONTROL/DAT_IDENTITY/MSG_CLOSEDS 4->3 TWRC_SUCCESS");
}

TEST_F(Scanlatch, ASecondAcquireFromInsideAnEventRaises) {
    SelectFeeder();
    int acquired = 0;
    control.OnAcquire = [&](void*) {
        ++acquired;
        try {
            // The error is caught inside the handler, so the outer scan does not see it and still
            // delivers its three pages.
            control.Acquire();
            ADD_FAILURE() << "no error";
        } catch (const ETwainError& error) {
            EXPECT_STREQ(error.what(), "Twain device is busy acquiring");
        }
    };
    control.Acquire();
    EXPECT_EQ(acquired, 3);
    EXPECT_EQ(control.ImageCount(), 3);
}

TEST_F(Scanlatch, AcquireToFileLetsTheSourceWriteTheFileWithoutEvents) {
    // Adds file transfer and the BMP format to what the feeder offers. The script must be set
    // before the device is selected, since the source reads it on opening.
    folder.SetScript("scanner", std::string(kFeederScript) +
                                    "ICAP_XFERMECH = enum UINT16 0 1\nICAP_IMAGEFILEFORMAT = enum UINT16 2\n");
    control.SetCurrentDevice(0);
    control.SetUseInterface(false);
    int events = 0;
    // One counter serves all three events, so whichever fires by mistake is noticed.
    control.OnAcquire = control.OnFinish = control.OnCancel = [&](void*) { ++events; };
    ASSERT_TRUE(control.FileTransferSupported());
    control.SetFileFormat(ffBMP);
    EXPECT_EQ(control.FileFormat(), ffBMP);
    control.AcquireToFile(File("direct.bmp"));
    EXPECT_FALSE(QImage(QString::fromStdString(File("direct.bmp")), "BMP").isNull());
    EXPECT_EQ(events, 0);
    // The source wrote the page straight to disk, so it never entered the image list.
    EXPECT_EQ(control.ImageCount(), 0);
}

TEST_F(Scanlatch, SavesBmpByExtensionInAnyCaseWithoutSurroundingBlanks) {
    SelectFeeder();
    control.SetMultiImage(false);
    control.SaveToFile(File("none.bmp"));  // no image yet: nothing
    EXPECT_FALSE(std::filesystem::exists(File("none.bmp")));
    control.Acquire();
    // The blanks and the tab are cut off, and the file keeps the capitals of its name although the
    // extension is recognised without regard to case.
    control.SaveToFile("  " + File("Page.BMP") + " \t");
    EXPECT_FALSE(QImage(QString::fromStdString(File("Page.BMP")), "BMP").isNull());
}

TEST_F(Scanlatch, CopyPutsTheSelectedImageOnTheClipboard) {
    control.Copy();  // no image: nothing
    SelectFeeder();
    control.Acquire();
    // The middle of three pages is chosen, so copying the first or the last one by mistake would
    // not match.
    control.SetSelectedImage(2);
    control.Copy();
    const QImage copied = QApplication::clipboard()->image();
    QImage page;
    ASSERT_TRUE(page.loadFromData(SavedBmp(control, File("second.bmp"))));
    EXPECT_EQ(copied.convertToFormat(QImage::Format_RGB32), page.convertToFormat(QImage::Format_RGB32));
}

TEST_F(Scanlatch, RefusesUnknownExtensionsOnlyWhenThereIsAnImage) {
    // Without an image the saver returns before it looks at the name, so even a bad extension
    // raises nothing.
    for (const char* name : {"page.gif", "page"}) EXPECT_NO_THROW(control.SaveToFile(File(name)));
    SelectFeeder();
    control.Acquire();
    // In the last name the dot belongs to the directory. The extension must come from the file
    // name alone, so this counts as having none.
    for (const char* name : {"page.gif", "page", "dir.bmp/page"}) {
        try {
            control.SaveToFile(File(name));
            ADD_FAILURE() << name;
        } catch (const EInvalidFormat& e) {
            EXPECT_STREQ(e.what(), "File extension is not a supported graphics format");
        }
        EXPECT_FALSE(std::filesystem::exists(File(name)));
    }
}

TEST_F(Scanlatch, TiffSaversWritePagesAndKeepTheSelection) {
    SelectFeeder();
    control.Acquire();
    ASSERT_EQ(control.ImageCount(), 3);
    control.SaveToFile(File("one.tif"));
    const std::vector<DecodedPage> one = DecodeTiff(File("one.tif"));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].compression, COMPRESSION_NONE);  // 24-bit page
    EXPECT_EQ(one[0].xResolution, 100.0f);

    control.SetSelectedImage(2);
    control.SaveMultiPageTIF(File("all.doc"));
    // An extension that is not a TIFF one is kept and .tif is added behind it; stored.TIFF further
    // down is accepted as it is.
    EXPECT_EQ(DecodeTiff(File("all.doc.tif")).size(), 3u);
    EXPECT_EQ(control.SelectedImage(), 2);

    // Both calls store the selected image 2, once appended and once put first, so the file has two
    // pages from one image.
    control.AddToTIF(0);
    control.AddToTIF(1);
    control.WriteTIF(File("stored.TIFF"));
    EXPECT_EQ(DecodeTiff(File("stored.TIFF")).size(), 2u);
    // With an empty store WriteTIF creates no file at all.
    control.ClearTIF();
    control.WriteTIF(File("empty.tif"));
    EXPECT_FALSE(std::filesystem::exists(File("empty.tif")));
}

TEST_F(Scanlatch, PdfSaversWriteOneFileForAllPagesAndLeaveTheLastSelected) {
    SelectFeeder();
    control.Acquire();
    control.SetSelectedImage(2);
    control.SaveMultiPagePDF(File("all"));
    // Unlike the TIFF saver, which returns to image 2, the PDF saver stays on the last page it
    // wrote.
    EXPECT_EQ(control.SelectedImage(), 3);
    EXPECT_EQ(QpdfProblems(File("all.pdf")), "");

    control.AddToPDF(0);
    control.AddToPDF(1);
    control.WritePDF(File("stored"));
    std::ifstream in(File("stored.pdf"), std::ios::binary);
    const std::string pdf((std::istreambuf_iterator<char>(in)), {});
    // The page tree of a PDF carries its number of pages as plain text, so a search of the bytes
    // is enough here.
    EXPECT_NE(pdf.find("/Count 2"), std::string::npos);
    EXPECT_NE(pdf.find("Halvern ScanlatchX"), std::string::npos);  // the producer

    control.InsertPDF(File("missing"), "", 1);  // no source: a new one-page file under its name
    EXPECT_EQ(QpdfProblems(File("missing.pdf")), "");
}

// ---------------------------------------------------------------------------
// The blank-page test and the other image helpers, on fixtures.

namespace {

// Builds a white page for the helpers. Format and size have to be set first, since they decide how
// long the rows are that ScanLine gives access to.
std::unique_ptr<TBitmap> Page(TPixelFormat format, int width, int height) {
    auto page = std::make_unique<TBitmap>();
    TBitmap& bitmap = *page;
    bitmap.SetPixelFormat(format);
    bitmap.SetSize(width, height);
    if (format == TPixelFormat::pf4bit || format == TPixelFormat::pf8bit) {
        const int levels = format == TPixelFormat::pf4bit ? 16 : 256;
        TPalette grey(levels);
        for (int i = 0; i < levels; ++i) {
            // Spreads the levels evenly over 0 to 255: with 16 entries the step is 17 and entry 15
            // is 255, with 256 entries the level equals the index. A byte of 0xFF thus means white
            // in both palettes.
            const auto level = uint8_t(i * 255 / (levels - 1));
            grey[i] = {level, level, level, 0};
        }
        bitmap.SetPaletteEntries(grey);
    }
    // Bytes of a row that hold pixels, starting with the 24-bit case. Partly used bytes are
    // rounded up: 10 pixels of 1 bit take 2 bytes, 5 pixels of 4 bits take 3. The padding behind
    // them is not filled, which the inversion test relies on.
    int bytes = 3 * width;
    switch (format) {
    case TPixelFormat::pf1bit: bytes = (width + 7) / 8; break;
    case TPixelFormat::pf4bit: bytes = (width + 1) / 2; break;
    case TPixelFormat::pf8bit: bytes = width; break;
    case TPixelFormat::pf16bit: bytes = 2 * width; break;
    case TPixelFormat::pf32bit: bytes = 4 * width; break;
    default: break;
    }
    for (int row = 0; row < height; ++row) std::fill_n(bitmap.ScanLine(row), bytes, 0xFF);  // white
    return page;
}

// Makes one pixel black by clearing its bits and leaving its neighbours in the same byte alone.
// The last branch writes three bytes to a pixel, so it fits 24-bit pages and not the 16- or 32-bit
// ones.
void Darken(TBitmap& bitmap, int x, int y) {
    uint8_t* line = bitmap.ScanLine(y);
    switch (bitmap.PixelFormat()) {
    // The leftmost pixel is the highest bit: for x = 10 the byte is 1 and the mask 0x80 >> 2,
    // which is 0x20.
    case TPixelFormat::pf1bit: line[x / 8] &= uint8_t(~(0x80 >> (x % 8))); break;
    // An even column sits in the high nibble, so 0x0F keeps its right neighbour; an odd one sits
    // in the low nibble.
    case TPixelFormat::pf4bit: line[x / 2] &= x % 2 ? 0xF0 : 0x0F; break;
    case TPixelFormat::pf8bit: line[x] = 0; break;
    default: line[3 * x] = line[3 * x + 1] = line[3 * x + 2] = 0;
    }
}

// Darkens `count` pixels inside the inner rectangle of a 1000 x 1000 page
// and one pixel in each border strip.
bool BlankWith(TPixelFormat format, int count) {
    auto page = Page(format, 1000, 1000);
    // A border of 5 % takes 50 pixels from each side, so the inner area runs from 50 to 949. The
    // pixels fill it row by row, 900 to a row; 81 or 82 of them all lie in row 50.
    for (int i = 0; i < count; ++i) Darken(*page, 50 + i % 900, 50 + i / 900);
    // This pixel lies in the left border and the next one in the bottom border. If either were
    // counted, a page with 81 inner pixels would no longer pass.
    Darken(*page, 10, 500);
    Darken(*page, 500, 960);
    // The inner area has 900 x 900 = 810000 pixels, and a tolerance of 100 millionths allows 81 of
    // them to be black.
    return IsBlankBitmap(*page, 5.0, 100);
}

}  // namespace

// A page exactly at the limit still counts as blank, and one pixel more does not. The three
// formats must agree although they measure darkness in different units.
TEST(BlankPage, CountsDarknessInsideTheBorderAgainstTheTolerance) {
    EXPECT_TRUE(BlankWith(TPixelFormat::pf8bit, 81));  // limit 61965 of 765 per black pixel
    EXPECT_FALSE(BlankWith(TPixelFormat::pf8bit, 82));
    EXPECT_TRUE(BlankWith(TPixelFormat::pf1bit, 81));  // limit 81 zero bits
    EXPECT_FALSE(BlankWith(TPixelFormat::pf1bit, 82));
    EXPECT_TRUE(BlankWith(TPixelFormat::pf24bit, 81));
    EXPECT_FALSE(BlankWith(TPixelFormat::pf24bit, 82));
}

// Five percent of 20 pixels is one column, and of a single row nothing, so columns 1 to 18 are
// tested. Columns 0 and 1 share a byte, as do 18 and 19, so a test that mixed up the nibbles would
// give the opposite answers. With a tolerance of 0 a single dark pixel is enough.
TEST(BlankPage, FourBitRowsHoldTheEvenColumnInTheHighNibble) {
    // A 20-pixel row with a border of one column at each side.
    for (auto [column, blank] : {std::pair{0, true}, {19, true}, {1, false}, {18, false}}) {
        auto page = Page(TPixelFormat::pf4bit, 20, 1);
        Darken(*page, column, 0);
        EXPECT_EQ(IsBlankBitmap(*page, 5.0, 0), blank) << column;
    }
}

TEST(BlankPage, ATolerancePastAMillionLetsEveryPagePass) {
    // The inner 2700 x 2700 pixels at 765 each add up to 5576850000, which is more than 32 bits
    // can hold, so the page also shows that the sum is kept in a wider type.
    auto black = Page(TPixelFormat::pf8bit, 3000, 3000);
    for (int row = 0; row < 3000; ++row) std::fill_n(black->ScanLine(row), 3000, 0);
    EXPECT_FALSE(IsBlankBitmap(*black, 5.0, 999999));
    EXPECT_TRUE(IsBlankBitmap(*black, 5.0, 1000000));
    // The largest tolerance checks that multiplying it with so large an area does not turn the
    // limit round.
    EXPECT_TRUE(IsBlankBitmap(*black, 5.0, std::numeric_limits<int>::max()));
}

TEST(BlankPage, TestsAtLeastOnePixelOfTinyPages) {
    auto white = Page(TPixelFormat::pf24bit, 1, 1);
    EXPECT_TRUE(IsBlankBitmap(*white, 5.0, 100));
    // One step below white is a darkness of 1, while 100 millionths of 765 is less than 1, so the
    // page fails.
    white->ScanLine(0)[0] = 0xFE;
    EXPECT_FALSE(IsBlankBitmap(*white, 5.0, 100));

    auto twoRows = Page(TPixelFormat::pf1bit, 8, 2);  // border 40: only the second row counts
    // Column 3 is inside the tested columns, since 40 % of 8 pixels takes three from each side and
    // leaves 3 and 4. Only the row then decides the answer.
    Darken(*twoRows, 3, 0);
    EXPECT_TRUE(IsBlankBitmap(*twoRows, 40.0, 0));
    Darken(*twoRows, 3, 1);
    EXPECT_FALSE(IsBlankBitmap(*twoRows, 40.0, 0));

    // These two formats are never reported as blank, even though the page is white and the
    // tolerance would let any supported page pass.
    EXPECT_FALSE(IsBlankBitmap(*Page(TPixelFormat::pf32bit, 4, 4), 5.0, 1000000));
    EXPECT_FALSE(IsBlankBitmap(*Page(TPixelFormat::pf16bit, 4, 4), 5.0, 1000000));
}

TEST(ImageHelpers, InvertTouchesEveryByteThatHoldsPixels) {
    auto bilevel = Page(TPixelFormat::pf1bit, 10, 3);
    const int stride = bilevel->Stride();
    InvertBilevel(*bilevel);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(bilevel->ScanLine(row)[0], 0x00);
        // Ten pixels use two bits of the second byte. The other six are inverted along with them,
        // so the byte goes from 0xFF to 0x00 as a whole.
        EXPECT_EQ(bilevel->ScanLine(row)[1], 0x00);  // with the padding bits
        if (stride > 2) {
            // Page did not fill this byte, so it is still 0x00; an inversion reaching this far
            // would have made it 0xFF.
            EXPECT_EQ(bilevel->ScanLine(row)[2], 0x00) << "row padding stays";
        }
    }
    auto colour = Page(TPixelFormat::pf24bit, 2, 2);
    InvertBilevel(*colour);
    // Pages that are not 1-bit are left as they are.
    EXPECT_EQ(colour->ScanLine(0)[0], 0xFF);
}

TEST(ImageHelpers, ConvertsResolutionAndFindsExtensions) {
    // 11811 pixels a metre times 0.0254 is 299.9994, so the result has to be rounded; cutting it
    // off would give 299.
    EXPECT_EQ(DpiFromPelsPerMeter(11811), 300u);
    EXPECT_EQ(DpiFromPelsPerMeter(0), 0u);
    // The result is unsigned, so a negative value must be caught before it wraps to a huge number.
    EXPECT_EQ(DpiFromPelsPerMeter(-38), 0u);  // a source without resolution
    // The extension comes back in lower case with its dot, and a dot in a directory name does not
    // count.
    EXPECT_EQ(FileExtension("/tmp/a.b/Page.TIFF"), ".tiff");
    EXPECT_EQ(FileExtension("/tmp/a.b/page"), "");
    EXPECT_EQ(FileExtension("page."), ".");
}
