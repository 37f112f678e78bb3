#include "app/Discovery.h"

#include "acquire/ivmio.h"
#include "acquire/ivwia.h"
#include "app/Handlers.h"
#include "app/ScanRoad.h"
#include "app/Unitscan.h"
#include "app/UnitTwain.h"
#include "platform/win/MessageBoxes.h"
#include "platform/win/MessageWindows.h"
#include "platform/win/Timer.h"

#include <QLabel>
#include <QToolButton>

namespace {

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

// The current TWAIN source, or the no-scanner report after the retry.
void showSource(TFormScan& form)
{
    form.Label2->setText(QString::fromStdString(ScannerName));
    form.hide_controls();
    if (SourceCount == 0 && DiscoveryTicks > 1) {
        form.Label2->setText(NoScannersLabel);
        ShowMessage(noScannerHelp());
    }
}

} // namespace

void ConnectDiscovery(TFormScan& form)
{
    BindSignal(form.SpeedButton13, &QToolButton::clicked, [&form] { form.SpeedButton13Click(); });
    form.Timer1->SetOnTimer([&form] { form.Timer1Timer(); });
    form.GetBestWiaDevice = [&form] { form.OpenBestWiaDevice(); };
}

void TFormScan::Timer1Timer()
{
    Timer1->SetInterval(2000);
    Timer1->SetEnabled(false);
    ++DiscoveryTicks;
    if (WiaChosen()) {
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
    // No source is final while SANE still lists its devices: the listing
    // shows what it brought once it is in.
    if (SourceCount == 0 && FormTwain->ListingPending()) {
        Label2->setText("Retrying - " + QString::number(DiscoveryTicks));
        return;
    }
    showSource(*this);
}

// A listing that comes in after the first tick: the sources it brought are
// shown as the tick would, unless a tick is due anyway (a retry, a Select).
void TFormScan::ShowListedSources()
{
    if (DiscoveryTicks == 0 || Timer1->Enabled() || WiaChosen())
        return;
    showSource(*this);
}

// A selection closes the open device or source: it waits for any scan (the
// button is disabled meanwhile), and while its dialog runs nothing else starts.
void TFormScan::SpeedButton13Click()
{
    if (!ScanSave.MaySelect())
        return;
    {
        // Lives only in this block, so the selection is over before Timer1 starts again below.
        TScanSaveOwner::TRun selection(ScanSave, TWork::Select);
        if (WiaChosen()) {
            IO1->PickAcquireSource(saWia);
            Label2->setText("Initializing Scanner");
        } else {
            // Stopped so that no tick rewrites the label while the TWAIN dialog is up.
            Timer1->SetEnabled(false);
            FormTwain->resize(1, 1);
            FormTwain->show();
            ProcessMessages();
            FormTwain->SelectScanner();
            Label2->setText("Initializing Scanner");
            FormTwain->hide();
            scanReady_ = true;
        }
    }
    Timer1->SetEnabled(true);
}

void TFormScan::OpenBestWiaDevice()
{
    TIVWia* wia = IO1->WiaClient();
    const int count = wia->WiaDeviceCount();
    for (int i = 0; i < count; ++i) {
        const TIVWiaDeviceInfo* device = wia->WiaDeviceAt(i);
        // Type 0 also covers devices of unknown kind. The first match ends the search whether or
        // not it opens.
        if (device && device->DevType == 0) {
            wia->OpenWiaDevice(i);
            break;
        }
    }
    // Started even when nothing matched, so that the label still gets its report.
    Timer1->SetEnabled(true);
}
