/*
 * Drives the two scanner controls and turns what they deliver into pages of the document.
 * StartScan picks the control by ScanEngine and sets it up from the scan globals, which the caller
 * must have filled before. Each page then arrives through that control's event, is written to
 * TransferFile and goes on to PostScan, which corrects it, saves it under its own name and appends
 * it to the main window's list. Either start first closes a source that the other control still
 * has open.
 */
#include "app/UnitTwain.h"

#include "app/FormLayout.h"
#include "app/Globals.h"
#include "app/PageCorrections.h"
#include "app/ScanControls.h"
#include "app/ScanRoad.h"
#include "app/Unit5.h"
#include "app/Unitscan.h"
#include "platform/sane/SaneDiscovery.h"
#include "platform/win/EventGuard.h"
#include "platform/win/MessageBoxes.h"
#include "platform/win/MessageWindows.h"
#include "platform/win/Paths.h"
#include "platform/win/Timer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>

#include <cfenv>

std::string ScannerName;
int SourceCount = 0;
std::string TransferFolder;
std::string ScanEngine;
unsigned char ShowScannerDialog = 0;
int ScanDPI = 0;
int ScanPixelType = 0;
// A LayoutRight of 0 means that no scan area is chosen: both engines then skip their layout call.
float LayoutLeft = 0, LayoutTop = 0, LayoutRight = 0, LayoutBottom = 0;
// 0 turns the feeder off, 1 feeds single-sided, 2 feeds with duplex; another value leaves the
// feeder properties as they were.
int FeederMode = 0;
TFormTwain* FormTwain = nullptr;

namespace {

const char* const CRLF = "\r\n";

// Form5 is created after FormTwain and can still be null; the connection then counts as not kept
// open.
bool keepConnectionOpen()
{
    return Form5 && Form5->CheckBox11->isChecked();
}

} // namespace

std::string TransferFile()
{
    // A fixed name in a shared temporary folder could be a planted link
    // that the write follows onto one of the user's files: once the private
    // work folder exists, the transfer file lives there.
    return JoinPath(WorkFolder.empty() ? TransferFolder : WorkFolder, "twain.bmp");
}

TFormTwain::TFormTwain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("FormTwain");
    resize(556, 338);
    Label1 = NewLabel(this, "Label1", "Scanner Select...");
    Label1->setGeometry(8, 8, 200, 17);
    // The hook and the controls must be in place before FormCreate opens the session, and the
    // timer starts last, so the first reading finds all of them ready.
    GetScanners = [this] { ReadScanners(); };
    CreateControls();
    Timer1 = std::make_unique<TTimer>();
    Timer1->SetInterval(2000);
    Timer1->SetOnTimer([this] { Timer1Timer(); });
    FormCreate();
    Timer1->SetEnabled(true);
}

TFormTwain::~TFormTwain() = default;

void TFormTwain::CreateControls()
{
    // Each control has its own try block, so one that cannot be created leaves the other usable.
    // ControlError keeps the first message, for CheckControls to raise later.
    try {
        Twain1 = std::make_unique<TTwain2>();
        Twain1->OnAcquire = [this] { Twain1Acquire(); };
        Twain1->OnFinish = [this] { Twain1Finish(); };
    } catch (const std::exception& error) {
        ControlError = std::string("ScanlatchX: ") + error.what();
    }
    try {
        OuterTwain1 = std::make_unique<TOuterTwain>();
        OuterTwain1->OnPostScan = [this](LONG flag) { OuterTwain1PostScan(flag); };
    } catch (const std::exception& error) {
        if (ControlError.empty())
            ControlError = std::string("TWAIN control: ") + error.what();
    }
}

void TFormTwain::CheckControls() const
{
    if (!ControlError.empty())
        throw Exception(ControlError);
}

TTwain2& TFormTwain::Twain()
{
    if (!Twain1)
        throw Exception("The scanner control could not be created");
    return *Twain1;
}

TOuterTwain& TFormTwain::Outer()
{
    if (!OuterTwain1)
        throw Exception("The TWAIN control could not be created");
    return *OuterTwain1;
}

void TFormTwain::FormCreate()
{
    // All floating-point exceptions masked, round to nearest: the default state.
    std::fesetenv(FE_DFL_ENV);
    TransferFolder = TempDirectory();
    // Outer raises when its control is absent; swallowing that here lets the window be built all
    // the same.
    try {
        Outer().SetAppProductName("LeafMint");
        Outer().vsBeginSession();
    } catch (...) {
    }
}

void TFormTwain::Timer1Timer()
{
    // Switched off first, so the start-up reading happens once and not every 2000 ms.
    Timer1->SetEnabled(false);
    if (GetScanners)
        GetScanners();
}

void TFormTwain::ReadScanners()
{
    // If the name cannot be read, both globals keep their former values; if just the count fails,
    // the new name stays beside the old count.
    try {
        ScannerName = Outer().vsSourceName(Outer().sourceIndex());
        SourceCount = Outer().vsSourceCount();
    } catch (...) {
    }
    // What can be read counts now (the virtual scanner is always there);
    // a SANE listing that still runs may bring more, read once it is in.
    if (listingPending_ || !SaneDiscovery::Running())
        return;
    // Lets one callback wait at a time, however often the scanners are read meanwhile. The
    // QPointer turns the callback into a no-op when the window has been deleted by then.
    listingPending_ = true;
    SaneDiscovery::WhenListed([form = QPointer<TFormTwain>(this)] {
        if (form)
            form->ListingIn();
    });
}

void TFormTwain::ListingIn()
{
    // Cleared before the reading, because ReadScanners registers again only when no callback is
    // pending.
    listingPending_ = false;
    if (GetScanners)
        GetScanners();
    if (FormScan)
        FormScan->ShowListedSources();
}

void TFormTwain::SelectScanner()
{
    // A failed or cancelled choice leaves whatever source the control reports.
    try {
        Outer().vsChooseSource();
    } catch (...) {
    }
    if (GetScanners)
        GetScanners();
}

// An engine name other than these two, such as the initial empty one, starts nothing.
void TFormTwain::StartScan()
{
    if (ScanEngine == "vs")
        StartOuterScan();
    else if (ScanEngine == "halv")
        StartTwainScan();
}

void TFormTwain::StartOuterScan()
{
    TOuterTwain& outer = Outer();
    if (Twain().Connected())
        Twain().Unload();
    if (outer.vsSourceOpen() == 0)
        outer.vsOpenSource();
    outer.SetTransferMode(0);
    outer.SetMaxImages(1);
    outer.SetAutoCleanBuffer(1);
    outer.SetAppProductName("Leafmint");
    // With the scanner's own dialog, the user chooses there: resolution, pixel type, layout and
    // feeder are not set, and the source is not closed here afterwards.
    if (ShowScannerDialog == 1) {
        outer.SetShowUI(1);
        outer.SetDisableAfterAcquire(1);
        try {
            outer.vsStartAcquire();
        } catch (...) {
        }
        return;
    }
    outer.SetShowUI(0);
    outer.SetUnitOfMeasure(0);
    // Choices 0 and 1 both scan as pixel type 1, while 2 stays 2. The corrections still see the 0,
    // since CurrentCorrections reads the list itself and not this global.
    if (ScanPixelType == 0)
        ScanPixelType = 1;
    outer.SetPixelType(ScanPixelType);
    outer.SetResolution(ScanDPI);
    if (LayoutRight > 0)
        outer.vsSetLayout(LayoutLeft, LayoutTop, LayoutRight, LayoutBottom);
    if (FeederMode == 0) {
        outer.SetFeederEnabled(0);
        outer.SetAutoFeed(0);
        outer.SetDuplexEnabled(0);
    } else if (FeederMode == 1 || FeederMode == 2) {
        outer.SetFeederEnabled(1);
        outer.SetXferCount(-1);
        outer.SetAutoFeed(1);
        outer.SetDuplexEnabled(FeederMode == 2 ? 1 : 0);
    }
    try {
        outer.vsStartAcquire();
        // A source left open is found by vsSourceOpen at the next start and is not opened again.
        if (!keepConnectionOpen() && outer.vsSourceOpen() != 0)
            outer.vsCloseSource();
    } catch (...) {
    }
}

void TFormTwain::StartTwainScan()
{
    TTwain2& twain = Twain();
    if (Outer().vsSourceOpen() != 0)
        Outer().vsCloseSource();
    // The index comes from the outside control, so this engine needs both controls to exist.
    twain.SetCurrentDevice(Outer().sourceIndex());
    twain.SetKeepImages(false);
    twain.SetAppName("Leafmint");
    twain.SetMultiImage(true);
    if (ShowScannerDialog == 1) {
        twain.SetUseInterface(true);
        try {
            twain.Acquire();
        } catch (...) {
        }
        return;
    }
    twain.SetUseInterface(false);
    twain.SetUnits(unInches);
    if (ScanPixelType == 0)
        ScanPixelType = 1;
    twain.SetPixelType(static_cast<TxPixelType>(ScanPixelType));
    twain.SetResolution(double(ScanDPI));
    // The order here is left, right, top, bottom, whereas vsSetLayout takes left, top, right,
    // bottom. Swapping the middle two would still compile.
    if (LayoutRight > 0)
        twain.SetImageLayout(0, LayoutRight, 0, LayoutBottom);
    if (FeederMode == 0) {
        twain.SetUseADF(false);
        twain.SetDuplexEnabled(false);
    } else if (FeederMode == 1 || FeederMode == 2) {
        twain.SetUseADF(true);
        twain.SetMultiImage(true);
        twain.SetDuplexEnabled(FeederMode == 2);
    }
    try {
        twain.Acquire();
        // Connected opens the source to answer: not while the program ends.
        if (!FormScan->ScanSave.Ending() && !keepConnectionOpen() && twain.Connected())
            twain.Unload();
    } catch (...) {
    }
}

// Either control's scan ends with it, also from inside a page event: the
// source is disabled (its dialog goes) and closed.
void TFormTwain::EndScan()
{
    // Tests the pointers instead of calling Twain or Outer, so an absent control is passed over
    // without an exception.
    try {
        if (ScanEngine == "halv" && Twain1)
            Twain1->Unload();
        else if (OuterTwain1 && OuterTwain1->vsSourceOpen() != 0)
            OuterTwain1->vsCloseSource();
    } catch (...) {
    }
}

void TFormTwain::Twain1Acquire()
{
    Twain().SetFileFormat(ffBMP);
    // A page the control could not write is reported, not replaced by
    // whatever an earlier page left at the transfer path.
    try {
        Twain().SaveToFile(TransferFile());
    } catch (...) {
        HandleApplicationException(std::current_exception());
        // Skips PostScan for this page alone; the exception stays out of the control, so its batch
        // can go on.
        return;
    }
    PostScan();
}

void TFormTwain::Twain1Finish() {}

void TFormTwain::OuterTwain1PostScan(int flag)
{
    if (flag == 0) {
        Outer().SetFileFormat(2);
        Outer().vsWriteImage(0, TransferFile());
        PostScan();
        return;
    }
    // A failed transfer with error code 0 ends without a message.
    if (Outer().vsErrorCode() != 0)
        ShowMessage(std::string("Scanner did not return an image") + CRLF + CRLF
                    + "Additional info: " + Outer().vsErrorText() + CRLF);
}

void TFormTwain::PostScan()
{
    // The corrections are read anew for each page, so a setting changed during a batch applies
    // from the next page on.
    EN2.IO().LoadBmpFile(TransferFile());
    CorrectTwainPage(EN2, CurrentCorrections());

    // The next page overwrites the transfer file, so each page needs a file of its own. It is
    // saved before the entry is appended: if saving raises, the list gets no entry without a file.
    const std::string pageFile = NextPageFile();
    EN2.IO().SaveBmpFile(pageFile);

    TImvaneMView& pages = *FormScan->EN1;
    const int entry = pages.AppendEntry();
    pages.SetEntryBitmap(entry, EN2.Bitmap());
    pages.SetEntryFileName(entry, pageFile);

    FormScan->ShowPageCount();
    FormScan->Label5->setVisible(true);
    pages.SetSelectedEntry(pages.EntryCount() - 1);
    pages.CenterSelected();
    {
        // Clicks may run now: the page operations wait until the page is in.
        TScanSaveOwner::TRun work(FormScan->ScanSave, TWork::PageAction);
        ProcessMessages();
    }
    try {
        if (ScanEngine == "vs") {
            FormScan->raise();
            FormScan->activateWindow();
        }
    } catch (...) {
    }
}
