// The OCR run with the real engine (tesseract) on a 300 dpi page of known
// words; skipped when the engine or its English data are not installed.
#include "tests/app/ocr/OcrFixture.h"

#include "app/Unit2.h"
#include "app/Unitscan.h"
#include "platform/imvane/Imvane.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>

#include <set>
#include <sstream>

namespace {

const char* const Words[] = {
    "river",   "garden",  "window",  "silver",  "market",  "winter",  "pencil",  "butter",
    "castle",  "forest",  "planet",  "rocket",  "basket",  "candle",  "dinner",  "engine",
    "father",  "guitar",  "harbor",  "island",  "jacket",  "kitten",  "ladder",  "mirror",
    "number",  "orange",  "pepper",  "rabbit",  "saddle",  "ticket",  "valley",  "wallet",
    "yellow",  "anchor",  "bridge",  "carpet",  "desert",  "finger",  "hammer",  "insect",
    "jungle",  "lemon",   "meadow",  "needle",  "office",  "pillow",  "rubber",  "shadow",
    "tunnel",  "velvet",  "wonder",  "button",  "cotton",  "dragon",  "feather", "gravel",
    "honey",   "kettle",  "lantern", "marble",  "nickel",  "parrot",  "quarter", "ribbon",
    "summer",  "timber",  "violet",  "walnut",  "blanket", "copper",  "saucer",  "tomato",
};

bool engineInstalled()
{
    if (QStandardPaths::findExecutable("tesseract").isEmpty())
        return false;
    QProcess languages;
    languages.start("tesseract", {"--list-langs"});
    languages.waitForFinished(20000);
    return languages.readAll().split('\n').contains("eng");
}

// A 300 dpi page, eight words a line in 12 point type, black on white.
TIVBitmap textPage()
{
    QImage image(2400, 900, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font("DejaVu Sans");
    font.setPixelSize(50);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (size_t line = 0; line * 8 < std::size(Words); ++line) {
        QStringList text;
        for (size_t word = line * 8; word < line * 8 + 8; ++word)
            text << Words[word];
        painter.drawText(100, 120 + int(line) * 85, text.join("  "));
    }
    painter.end();
    TIVBitmap page(image.width(), image.height(), iv24RGB);
    page.SetResolution(300, 300);
    for (int y = 0; y < image.height(); ++y) {
        const uchar* rgb = image.constScanLine(y);
        uint8_t* bgr = page.ScanLine(y);
        for (int x = 0; x < image.width(); ++x)
            for (int c = 0; c < 3; ++c)
                bgr[3 * x + c] = rgb[3 * x + 2 - c];
    }
    return page;
}

} // namespace

TEST_F(OcrTest, TheRealEngineReadsTheScannedPage)
{
    if (!engineInstalled())
        GTEST_SKIP() << "tesseract with English data is not installed";
    unsetenv("LEAFMINT_OCR");
    // The engine's worker threads spin while they wait for each other: on a
    // busy machine (a parallel test run) one page then takes a minute instead
    // of a second. One thread reads the same text.
    setenv("OMP_THREAD_LIMIT", "1", 0);
    TImvane page;
    page.Bitmap() = textPage();
    const std::string file = WorkPath("scan1");
    page.IO().SaveBmpFile(file);
    const int index = FormScan->EN1->AppendEntry();
    FormScan->EN1->SetEntryBitmap(index, page.Bitmap());
    FormScan->EN1->SetEntryFileName(index, file);
    ASSERT_LT(FormScan->EN1->EntryBitmap(index)->Width(), 600) << "the list holds a thumbnail";

    RunOcr("");

    ASSERT_EQ(OcrDone, 1);
    std::istringstream text(OcrTexts.at(0));
    const std::set<std::string> read{std::istream_iterator<std::string>(text), {}};
    int found = 0;
    for (const char* word : Words)
        found += read.count(word) ? 1 : 0;
    EXPECT_GE(found, 68) << found << " of " << std::size(Words) << " words read:\n" << OcrTexts[0];
}
