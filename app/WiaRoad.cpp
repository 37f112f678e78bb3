/*
 * Scans pages through WIA into the page list. The button handler either lets the device's own
 * dialog choose the settings or writes colour, resolution and scan area itself, then starts the
 * acquisition. For a page, the first event copies the arriving bitmap into enb; the second
 * corrects that copy together with the shown one and saves it as the page file. An entry without a
 * bitmap is left to Timer3, which removes it.
 */
#include "app/WiaRoad.h"

#include "acquire/ivmio.h"
#include "acquire/ivwia.h"
#include "app/Handlers.h"
#include "app/PageCorrections.h"
#include "app/ScanRoad.h"
#include "app/Unit5.h"
#include "app/Unitscan.h"
#include "platform/win/EventGuard.h"
#include "platform/win/Rounding.h"
#include "platform/win/Timer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <cstdint>

namespace {

// Inches times dots per inch, kept as a Single and rounded (ties to even).
int32_t extentPixels(double inches, int dpi)
{
    // 8.5 inches at 75 dpi give 637.5, which rounds to 638; at 25 dpi 212.5 rounds to 212.
    const float pixels = float(inches * dpi);
    return int32_t(Round(pixels));
}

} // namespace

void ConnectWiaRoad(TFormScan& form)
{
    BindSignal(form.Button3, &QPushButton::clicked, [&form] { form.Button3Click(); });
    form.Timer3->SetOnTimer([&form] { form.Timer3Timer(); });
    form.IO1->OnAcquireBitmap = [&form](void* sender, TIVBitmap& bitmap, bool& handled) {
        form.IO1AcquireBitmap(sender, bitmap, handled);
    };
    form.IO1->OnAfterAcquireBitmap = [&form](void* sender, int index) {
        form.IO1AfterAcquireBitmap(sender, index);
    };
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
    // Entries 0 and 1 both scan in grayscale, as does -1, the combo box's answer when nothing is
    // chosen.
    if (colour < 2)
        wia->WriteWiaItemProperty(WIA_IPA_DATATYPE, WIA_DATA_GRAYSCALE);
    if (colour == 2)
        wia->WriteWiaItemProperty(WIA_IPA_DATATYPE, WIA_DATA_COLOR);
    const int dpi = ScanResolution(ComboBox1->currentIndex(), colour);
    // The extents below are counted in pixels at this resolution, so it is written before them.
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
    // The new page is taken to be the last entry; the index the event passes is ignored.
    const int last = EN1->EntryCount() - 1;
    EN1->SetSelectedEntry(last);
    TIVBitmap* shown = EN1->SelectedEntryBitmap();
    if (!shown) {
        // The entry is not deleted inside the event: the timer looks again later and removes it if
        // it is still empty.
        Timer3->SetEnabled(true);
        return;
    }
    CorrectWiaPage(*shown, enb.Bitmap(), CurrentCorrections());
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
    // Stopped first, so that one arming gives one check.
    Timer3->SetEnabled(false);
    if (!EN1->SelectedEntryBitmap()) {
        EN1->DeleteEntry(EN1->EntryCount() - 1);
        ShowPageCount();
    }
}
