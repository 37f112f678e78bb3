#include "app/PdfOutput.h"

#include "acquire/ivmio.h"
#include "app/FileDialogU.h"
#include "app/Globals.h"
#include "app/Handlers.h"
#include "app/Unit2.h"
#include "app/Unit3.h"
#include "app/Unit5.h"
#include "app/Unitscan.h"
#include "pdf/ImvanePdf.h"
#include "platform/vcl/AtomicFile.h"
#include "platform/win/MessageBoxes.h"
#include "platform/win/MessageWindows.h"
#include "platform/win/Paths.h"
#include "platform/win/Rounding.h"
#include "platform/win/Shell.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

int PageWidthPt = 0;
int PageHeightPt = 0;

namespace {

const char* const MakerAddress = "www.quorbel.example";
const char* const DocumentProducer = "Quorbel PDF 2.38";
const char* const OnePageProducer = "Quorbel PDF";
const char* const PdfFilter = "Adobe PDF|*.pdf|All files|*.*";

std::string documentCreator()
{
    return std::string("Leafmint by Quorbel Software (") + MakerAddress + ")";
}

std::string onePageCreator()
{
    return std::string("\"Leafmint\" by Quorbel Software (") + MakerAddress + ")";
}

constexpr int PaperVariable = 6;

// The two sides in points for the page-size list's index, fixed sizes given
// portrait; "Variable" follows the image at 4.166 pixels per point.
std::pair<int, int> paperSize(int index, int imageWidth, int imageHeight)
{
    static constexpr std::pair<int, int> fixed[] = {
        {595, 842}, {421, 595}, {842, 1190}, {612, 792}, {612, 1008}, {792, 1224}};
    if (index >= 0 && index < int(std::size(fixed)))
        return fixed[index];
    if (index == PaperVariable && imageWidth > 10)
        return {int(Round(imageWidth / 4.166L)), int(Round(imageHeight / 4.166L))};
    return {612, 792};
}

std::string defaultSaveFolder()
{
    return Form5->CheckBox5->isChecked() ? Form5->SaveFolder() : std::string();
}

// The quality list's item read as a decimal number; no selection raises.
int jpegQuality()
{
    const QString text = Form5->ComboBox2->currentText();
    bool isNumber = false;
    const int quality = text.toInt(&isNumber, 10);
    if (!isNumber)
        throw Exception("'" + text.toStdString() + "' is not a valid integer value");
    return quality;
}

void setBlackAndWhite(TIOParamsVals& params)
{
    params.SamplesPerPixel = 1;
    params.BitsPerSample = 1;
    params.PdfCompression = pcCcittG4;
}

void setJpeg(TIOParamsVals& params)
{
    params.PdfCompression = pcJpeg;
    params.JpegQuality = jpegQuality();
}

void setPage(TIOParamsVals& params, std::string creator, const char* producer)
{
    params.PdfPageWidth = PageWidthPt;
    params.PdfPageHeight = PageHeightPt;
    params.InfoCreator = std::move(creator);
    params.InfoProducer = producer;
}

int greyWeight(const uint8_t* bgr)
{
    return 114 * bgr[0] + 587 * bgr[1] + 299 * bgr[2];
}

const uint8_t* colourOtherThan(const TIVBitmap& bitmap, const uint8_t* colour)
{
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            if (const uint8_t* pixel = bitmap.ScanLine(y) + 3 * x;
                !std::equal(colour, colour + 3, pixel))
                return pixel;
    return colour;
}

// A 24-bit page of exactly two colours: the darker one (by grey level, then
// by its bytes) becomes black and the other white, whatever their levels, so
// two light colours never give a blank page.
void twoColoursToBlackAndWhite(TIVBitmap& bitmap)
{
    const uint8_t* first = bitmap.ScanLine(0);
    const uint8_t* second = colourOtherThan(bitmap, first);
    const auto key = [](const uint8_t* c) { return std::tuple(greyWeight(c), c[2], c[1], c[0]); };
    const uint8_t* black = key(first) <= key(second) ? first : second;

    TIVBitmap target(bitmap.Width(), bitmap.Height(), iv1g);
    target.SetResolution(bitmap.HorzDPI(), bitmap.VertDPI());
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* from = bitmap.ScanLine(y);
        uint8_t* to = target.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x)
            if (!std::equal(black, black + 3, from + 3 * x))
                to[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    bitmap = std::move(target);
}

// The page files in list order, taken before the first page is written:
// whatever runs between the pages cannot shift them. Entries without a page
// file are named once and left out; a list of nothing but those raises.
std::vector<std::string> pageFilesToWrite(TFormScan& form)
{
    std::vector<std::string> pageFiles;
    std::string missing;
    for (int i = 0; i < form.IO1->PageParamsCount(); ++i) {
        pageFiles.push_back(form.EN1->EntryFileName(i));
        if (pageFiles.back().empty())
            missing += (missing.empty() ? "" : ", ") + std::to_string(i + 1);
    }
    if (!missing.empty())
        ShowMessage("Pages without a page file are left out of the PDF: " + missing);
    if (std::all_of(pageFiles.begin(), pageFiles.end(), [](const std::string& name) { return name.empty(); }))
        throw Exception("No page of the document has a page file");
    return pageFiles;
}

void finishAfterFailure(TImvaneIO& io) noexcept
{
    try {
        FinishPdfDocument(io);
    } catch (...) {
    }
}

// The finished document takes the target's place in one step (a temporary
// file beside it, renamed over it): a failed copy leaves an existing target
// as it was. A target that is the source itself is already saved.
bool copyReplacing(const std::string& source, const std::string& target)
{
    std::error_code error;
    if (std::filesystem::equivalent(source, target, error))
        return true;
    QFile file(QString::fromStdString(source));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    try {
        WriteFileReplacing(target, bytes.constData(), bytes.size());
        return true;
    } catch (...) {
        return false;
    }
}

bool fileExists(const std::string& fileName)
{
    std::error_code error;
    return std::filesystem::exists(fileName, error);
}

// A clearing save removes only the pages it wrote: pages that arrived while
// it ran stay listed, and so does the page-file numbering that names them.
void clearSavedPages(TFormScan& form, const std::vector<std::string>& written)
{
    const std::set<std::string> saved(written.begin(), written.end());
    for (int i = form.EN1->EntryCount() - 1; i >= 0; --i)
        if (const std::string pageFile = form.EN1->EntryFileName(i);
            !pageFile.empty() && saved.count(pageFile))
            form.EN1->DeleteEntry(i);
    if (form.EN1->EntryCount() > 0)
        return;
    PageCounter = 0;
    form.Label5->setVisible(false);
}

// Save PDF from the temporary document on: copy, messages, clearing,
// opening. True once the document is in the target.
bool saveDocumentAs(TFormScan& form, const std::string& target)
{
    const std::string tempPdf = TempPdfFileName();
    std::vector<std::string> written;
    try {
        written = form.savetemppdf();
        Form3->Label2->setText("Writing PDF to file");
        ProcessMessages();
    } catch (...) {
        ShowMessage("Error 46 - Unable to create temp file: " + tempPdf);
        Form3->close();
        return false;
    }
    if (!copyReplacing(tempPdf, target)) {
        ShowMessage("Error 22 - Unable to save to " + target);
        Form3->close();
        return false;
    }
    Form3->close();
    form.Label3->setText("Document Saved");
    if (Form5->CheckBox7->isChecked())
        clearSavedPages(form, written);
    OcrDone = 0;
    ProcessMessages();
    if (Form5->CheckBox8->isChecked())
        ShellOpen(target);
    return true;
}

void saveSelectedPage(TFormScan& form)
{
    if (!form.ScanSave.MaySave() || form.EN1->EntryCount() == 0 || form.EN1->SelectedEntry() < 0)
        return;
    const int selected = form.EN1->SelectedEntry();
    const std::string pageFile = form.EN1->EntryFileName(selected);
    if (pageFile.empty()) {
        ShowMessage("Page " + std::to_string(selected + 1) + " has no page file");
        return;
    }
    TScanSaveOwner::TRun save(form.ScanSave, TWork::Save);
    form.save1->InitialDir = defaultSaveFolder();
    if (!form.save1->Execute())
        return;
    TImvaneIO& io = form.en2.IO();
    io.LoadBmpFile(pageFile);
    if (form.en2.Bitmap().PixelFormat() == iv1g)
        setBlackAndWhite(io.Params());
    else
        setJpeg(io.Params());
    form.getpdfsize();
    setPage(io.Params(), onePageCreator(), OnePageProducer);
    ProcessMessages();
    try {
        SaveOnePagePdfFile(io, form.save1->FileName);
    } catch (...) {
        ShowMessage("Unable to save, Try a different destination");
    }
}

} // namespace

std::string TempPdfFileName()
{
    return JoinPath(WorkFolder, "document.pdf");
}

std::string PreviewCopyFileName(int number)
{
    return JoinPath(WorkFolder, "document" + std::to_string(number) + ".pdf");
}

void ConnectPdfOutput(TFormScan& form)
{
    BindSignal(form.SpeedButton2, &QToolButton::clicked, [&form] { form.SpeedButton2Click(); });
    BindSignal(form.SpeedButton12, &QToolButton::clicked, [&form] { form.SpeedButton12Click(); });
    form.save1page = [&form] { saveSelectedPage(form); };
}

void TFormScan::getpdfsize()
{
    const int width = en2.Bitmap().Width();
    const int height = en2.Bitmap().Height();
    const bool tiny = width < 10 || height < 10;
    // A tiny image takes the size of the page before it; the first page
    // handled gets the list's size (612 x 792 for "Variable").
    if (tiny && PageWidthPt > 0 && PageHeightPt > 0)
        return;
    const auto [side1, side2] = paperSize(Form5->ComboBox3->currentIndex(), tiny ? 0 : width,
                                          height);
    const bool landscape = height < width;
    PageWidthPt = landscape ? std::max(side1, side2) : std::min(side1, side2);
    PageHeightPt = landscape ? std::min(side1, side2) : std::max(side1, side2);
}

std::vector<std::string> TFormScan::savetemppdf()
{
    const std::string tempPdf = TempPdfFileName();
    if (EN1->EntryCount() == 0)
        return {};
    TScanSaveOwner::TRun save(ScanSave, TWork::Save);
    std::remove(tempPdf.c_str());
    const std::vector<std::string> pageFiles = pageFilesToWrite(*this);
    Form3->ProgressBar1->setMaximum(int(pageFiles.size()));
    Form3->ProgressBar1->setValue(0);
    Form3->show();
    TImvaneIO& io = en2.IO();
    try {
        BeginPdfDocument(io, tempPdf);
        for (size_t i = 0; i < pageFiles.size(); ++i) {
            Form3->Label2->setText("Compressing images...");
            Form3->ProgressBar1->setValue(int(i));
            ProcessMessages();
            if (pageFiles[i].empty())
                continue;
            io.LoadBmpFile(pageFiles[i]);
            getpdfsize();
            if (en2.Proc().CountColors() == 2) {
                if (en2.Bitmap().PixelFormat() != iv1g)
                    twoColoursToBlackAndWhite(en2.Bitmap());
                setBlackAndWhite(io.Params());
            } else {
                setJpeg(io.Params());
            }
            setPage(io.Params(), documentCreator(), DocumentProducer);
            AddPdfPage(io);
        }
        FinishPdfDocument(io);
    } catch (...) {
        finishAfterFailure(io);
        throw;
    }
    try {
        Form3->ProgressBar1->setValue(Form3->ProgressBar1->maximum());
        ProcessMessages();
    } catch (...) {
    }
    return pageFiles;
}

void TFormScan::SpeedButton2Click()
{
    SavePdf();
}

bool TFormScan::SavePdf()
{
    if (Form5->CheckBox12->isChecked())
        return esavepdf();
    if (!ScanSave.MaySave() || EN1->EntryCount() == 0)
        return false;
    TScanSaveOwner::TRun save(ScanSave, TWork::Save);
    OcrDone = 0;
    save1->InitialDir = defaultSaveFolder();
    if (!save1->Execute())
        return false;
    return saveDocumentAs(*this, save1->FileName);
}

bool TFormScan::esavepdf()
{
    if (!ScanSave.MaySave() || EN1->EntryCount() == 0)
        return false;
    TScanSaveOwner::TRun save(ScanSave, TWork::Save);
    std::string fileName;
    if (!ExecuteFileDialog(this, "pdf", PdfFilter, defaultSaveFolder(), "Save PDF Document",
                           fileName, false))
        return false;
    // The system dialog never asks before an existing file is chosen.
    if (fileExists(fileName)
        && MessageBox(this, fileName + " already exists.\nDo you want to replace it?", "Confirm",
                      MB_YESNO)
               != IDYES)
        return false;
    return saveDocumentAs(*this, fileName);
}

void TFormScan::SpeedButton12Click()
{
    if (!ScanSave.MaySave() || EN1->EntryCount() == 0)
        return;
    TScanSaveOwner::TRun save(ScanSave, TWork::Save);
    try {
        savetemppdf();
        Form3->Label2->setText("Opening PDF...");
        // The number is taken only once its copy exists, so a failed copy
        // never opens an older file of that name.
        const std::string copy = PreviewCopyFileName(PreviewCounter + 1);
        if (!copyReplacing(TempPdfFileName(), copy))
            throw Exception("Cannot copy the document to " + copy);
        PreviewCounter += 1;
        ShellOpen(copy);
    } catch (...) {
        ShowMessage("Error 41 - Unable to create temp PDF: " + TempPdfFileName());
    }
    Form3->hide();
}
