// The main window's part of scanning (declared in Unitscan.h): discovery
// and selection of the scanner, the Scan button, the WIA road and the WIA
// page handlers.
#include "app/Handlers.h"
#include "app/PageCorrections.h"
#include "app/Unit5.h"
#include "app/Unitscan.h"
#include "app/UnitTwain.h"

#include "acquire/ivmio.h"
#include "acquire/ivwia.h"
#include "platform/win/EventGuard.h"
#include "platform/win/MessageBoxes.h"
#include "platform/win/MessageWindows.h"
#include "platform/win/Paths.h"
#include "platform/win/Rounding.h"
#include "platform/win/Timer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace {

const char* const NoScannersLabel = "No Scanners Found!";
const char* const CRLF = "\r\n";

std::string noScannerHelp()
{
    const std::string paragraph = std::string(CRLF) + CRLF;
    return "No Scanning devices have been found on your system" + paragraph
           + "If this is a newly installed PC or Scanner then most likely the device drivers are "
             "not installed please contact your device manufacturers for drivers/support"
           + paragraph
           + "If yor scanner has been working and this problem has just started then try the "
             "actions below:"
           + paragraph
           + "1) Exit \"Leafmint\" and reopen it, then press the \"Select\" button and re-select "
             "your scanner"
           + CRLF + "2) Check your scanner USB lead is connected securely then reboot your PC" + CRLF
           + "3) Power your scanner/MFD off and on but do not just use the standby button. "
             "Actually unplug it from the mains for 10 seconds"
           + CRLF;
}

bool wiaChosen()
{
    return Form5 && Form5->CheckBox6->isChecked();
}

// Inches times dots per inch, kept as a Single and rounded.
int32_t extentPixels(double inches, int dpi)
{
    const float pixels = float(inches * dpi);
    return int32_t(Round(pixels));
}

} // namespace

void TFormScan::ConnectScanRoad()
{
    BindSignal(SpeedButton1, &QToolButton::clicked, [this] { SpeedButton1Click(); });
    BindSignal(SpeedButton13, &QToolButton::clicked, [this] { SpeedButton13Click(); });
    BindSignal(Button3, &QPushButton::clicked, [this] { Button3Click(); });
    Timer1->SetOnTimer([this] { Timer1Timer(); });
    Timer3->SetOnTimer([this] { Timer3Timer(); });
    IO1->OnAcquireBitmap = [this](void* sender, TIVBitmap& bitmap, bool& handled) {
        IO1AcquireBitmap(sender, bitmap, handled);
    };
    IO1->OnAfterAcquireBitmap = [this](void* sender, int index) {
        IO1AfterAcquireBitmap(sender, index);
    };
    GetBestWiaDevice = [this] { OpenBestWiaDevice(); };
}

void TFormScan::Timer1Timer()
{
    Timer1->SetInterval(2000);
    Timer1->SetEnabled(false);
    ++DiscoveryTicks;
    if (wiaChosen()) {
        TIVWia* wia = IO1->WiaClient();
        if (wia->WiaDeviceCount() < 1) {
            Label2->setText("No WIA Scanners Found !");
        } else {
            WiaDeviceIndex = wia->CurrentDeviceIndex;
            const TIVWiaDeviceInfo* device = wia->WiaDeviceAt(WiaDeviceIndex);
            if (!device)
                return;
            Label2->setText(QString::fromStdString(device->DevName));
        }
        hide_controls();
        return;
    }
    if (SourceCount == 0 && DiscoveryTicks == 1) {
        Label2->setText("Retrying - " + QString::number(DiscoveryTicks));
        Timer1->SetInterval(3000);
        Timer1->SetEnabled(true);
        return;
    }
    Label2->setText(QString::fromStdString(ScannerName));
    hide_controls();
    if (SourceCount == 0 && DiscoveryTicks > 1) {
        Label2->setText(NoScannersLabel);
        ShowMessage(noScannerHelp());
    }
}

void TFormScan::SpeedButton13Click()
{
    if (wiaChosen()) {
        IO1->PickAcquireSource(saWia);
        Label2->setText("Initializing Scanner");
    } else {
        SpeedButton13->setEnabled(false);
        SpeedButton1->setEnabled(false);
        Timer1->SetEnabled(false);
        FormTwain->resize(1, 1);
        FormTwain->show();
        ProcessMessages();
        FormTwain->SelectScanner();
        Label2->setText("Initializing Scanner");
        SpeedButton13->setEnabled(true);
        SpeedButton1->setEnabled(true);
        FormTwain->hide();
    }
    Timer1->SetEnabled(true);
}

void TFormScan::OpenBestWiaDevice()
{
    TIVWia* wia = IO1->WiaClient();
    const int count = wia->WiaDeviceCount();
    for (int i = 0; i < count; ++i) {
        const TIVWiaDeviceInfo* device = wia->WiaDeviceAt(i);
        if (device && device->DevType == 0) {
            wia->OpenWiaDevice(i);
            break;
        }
    }
    Timer1->SetEnabled(true);
}

void TFormScan::SpeedButton1Click()
{
    // A page arriving while a save runs could be cleared unsaved.
    if (PageWorkRunning())
        return;
    WriteSetting("cscanner", ScannerName);
    EN1->DeselectAll();
    ScanEngine = Form5->CheckBox10->isChecked() ? "halv" : "vs";
    if (wiaChosen()) {
        Button3->click();
        return;
    }
    if (Label2->text() == NoScannersLabel) {
        ShowMessage("There is no scanner selected, press the \"Select\" button and select a "
                    "scanning source");
        return;
    }
    if (CheckBox2->isChecked()) {
        ShowScannerDialog = 1;
        FormTwain->StartScan();
        return;
    }
    ShowScannerDialog = 0;
    ScanDPI = ScanResolution(ComboBox1->currentIndex(), ComboBox2->currentIndex());
    ScanPixelType = ComboBox2->currentIndex();
    LayoutLeft = LayoutTop = LayoutRight = LayoutBottom = 0;
    const TPaperLayout paper = PaperLayout(Form5->ComboBox3->currentIndex());
    LayoutRight = paper.Right;
    LayoutBottom = paper.Bottom;
    if (ScannerName.find("FreeImage") == 7) {
        LayoutRight = float(LayoutRight * 100.0);
        LayoutBottom = float(LayoutBottom * 100.0);
    }
    FeederMode = CheckBox1->isChecked() ? 1 : 0;
    FormTwain->StartScan();
}

void TFormScan::Button3Click()
{
    TIVWia* wia = IO1->WiaClient();
    if (CheckBox2->isChecked()) {
        if (wia->RunWiaDeviceDialog(true))
            IO1->AcquirePages(saWia);
        return;
    }
    wia->OpenWiaDevice(WiaDeviceIndex);
    const int colour = ComboBox2->currentIndex();
    if (colour < 2)
        wia->WriteWiaItemProperty(WIA_IPA_DATATYPE, WIA_DATA_GRAYSCALE);
    if (colour == 2)
        wia->WriteWiaItemProperty(WIA_IPA_DATATYPE, WIA_DATA_COLOR);
    const int dpi = ScanResolution(ComboBox1->currentIndex(), colour);
    wia->WriteWiaItemProperty(WIA_IPS_XRES, dpi);
    wia->WriteWiaItemProperty(WIA_IPS_YRES, dpi);
    const int32_t width = extentPixels(Form5->PaperWidthInches(), dpi);
    const int32_t height = extentPixels(Form5->PaperHeightInches(), dpi);
    wia->WriteWiaItemProperty(WIA_IPS_XPOS, 0);
    wia->WriteWiaItemProperty(WIA_IPS_YPOS, 0);
    wia->WriteWiaItemProperty(WIA_IPS_XEXTENT, width);
    wia->WriteWiaItemProperty(WIA_IPS_YEXTENT, height);
    EN1->DeselectAll();
    IO1->AcquirePages(saWia);
}

void TFormScan::IO1AcquireBitmap(void*, TIVBitmap& bitmap, bool&)
{
    try {
        enb.Bitmap() = bitmap;
    } catch (...) {
    }
}

void TFormScan::IO1AfterAcquireBitmap(void*, int)
{
    const int last = EN1->EntryCount() - 1;
    EN1->SetSelectedEntry(last);
    const TIVBitmap* shown = EN1->SelectedEntryBitmap();
    if (!shown) {
        Timer3->SetEnabled(true);
        return;
    }
    const bool oneBit = shown->PixelFormat() == iv1g;
    if (Form5->CheckBox1->isChecked() && oneBit) {
        EN1->Proc().Negative();
        enb.Proc().Negative();
    }
    if (Form5->CheckBox4->isChecked() && !oneBit) {
        EN1->Proc().ConvertToGray();
        enb.Proc().ConvertToGray();
    }
    const int density = ComboBox3->currentIndex();
    if (ComboBox2->currentIndex() == 0) {
        enb.Proc().ConvertToBWThreshold(DensityThreshold(density));
    } else if (const auto gamma = DensityGamma(density); gamma && *gamma != 1.0) {
        EN1->Proc().GammaCorrect(*gamma, ivChRGB);
        enb.Proc().GammaCorrect(*gamma, ivChRGB);
    }
    const std::string pageFile = NextPageFile();
    try {
        enb.IO().SaveBmpFile(pageFile);
    } catch (...) {
        // An entry without its page file would be left out of the PDF unseen:
        // it goes, the user hears why, and the transfer ends.
        EN1->DeleteEntry(last);
        ShowPageCount();
        HandleApplicationException(std::current_exception());
        throw;
    }
    EN1->SetEntryFileName(last, pageFile);
    ShowPageCount();
    Label5->setVisible(true);
    EN1->SetSelectedEntry(EN1->EntryCount() - 1);
    EN1->CenterSelected();
}

void TFormScan::Timer3Timer()
{
    Timer3->SetEnabled(false);
    if (!EN1->SelectedEntryBitmap()) {
        EN1->DeleteEntry(EN1->EntryCount() - 1);
        ShowPageCount();
    }
}
