#include "app/ScanRoad.h"

#include "acquire/ivmio.h"
#include "app/Discovery.h"
#include "app/Handlers.h"
#include "app/Unit5.h"
#include "app/Unitscan.h"
#include "app/UnitTwain.h"
#include "app/WiaRoad.h"
#include "platform/imvane/ImvaneMView.h"
#include "platform/win/MessageBoxes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

void ConnectScanRoad(TFormScan& form)
{
    BindSignal(form.SpeedButton1, &QToolButton::clicked, [&form] { form.SpeedButton1Click(); });
    ConnectDiscovery(form);
    ConnectWiaRoad(form);
    // A WIA batch stops at its device's next progress report, whose answer
    // is then "stop"; the TWAIN controls close their source.
    form.ScanSave.EndScan = [&form] {
        form.IO1->Aborting() = true;
        if (FormTwain)
            FormTwain->EndScan();
    };
}

bool WiaChosen()
{
    return Form5 && Form5->CheckBox6->isChecked();
}

TPageCorrections CurrentCorrections()
{
    TPageCorrections settings;
    settings.ScannerDialog = FormScan->CheckBox2->isChecked();
    settings.ColourMode = FormScan->ComboBox2->currentIndex();
    settings.Density = FormScan->ComboBox3->currentIndex();
    settings.Negative = Form5->CheckBox1->isChecked();
    settings.Grey = Form5->CheckBox4->isChecked();
    settings.FitToPaper = Form5->CheckBox3->isChecked();
    settings.SmartCompression = Form5->CheckBox2->isChecked();
    settings.PaperSize = Form5->ComboBox3->currentIndex();
    return settings;
}

// One scan at a time, and none while a save or a page action runs: a page
// arriving during a save would be cleared unsaved, a scan inside a scan
// would take the source from under the first.
void TFormScan::SpeedButton1Click()
{
    if (!ScanSave.MayScan())
        return;
    WriteSetting("cscanner", ScannerName);
    EN1->DeselectAll();
    ScanEngine = Form5->CheckBox10->isChecked() ? "halv" : "vs";
    if (WiaChosen()) {
        // click() calls the connected handler before it returns, so the scan stays recorded for as
        // long as that handler works.
        TScanSaveOwner::TRun scan(ScanSave, TWork::Scan);
        Button3->click();
        return;
    }
    if (Label2->text() == NoScannersLabel) {
        ShowMessage("There is no scanner selected, press the \"Select\" button and select a "
                    "scanning source");
        return;
    }
    if (CheckBox2->isChecked()) {
        // With the scanner's own dialog, the resolution, pixel type, layout and feeder variables
        // are not written and keep their earlier values.
        ShowScannerDialog = 1;
    } else {
        ShowScannerDialog = 0;
        ScanDPI = ScanResolution(ComboBox1->currentIndex(), ComboBox2->currentIndex());
        ScanPixelType = ComboBox2->currentIndex();
        LayoutLeft = LayoutTop = LayoutRight = LayoutBottom = 0;
        const TPaperLayout paper = PaperLayout(Form5->ComboBox3->currentIndex());
        LayoutRight = paper.Right;
        LayoutBottom = paper.Bottom;
        // True when "FreeImage" first appears after exactly seven other characters. Such a source
        // gets its edges times 100: a right edge of 8.5 becomes 850.
        if (ScannerName.find("FreeImage") == 7) {
            LayoutRight = float(LayoutRight * 100.0);
            LayoutBottom = float(LayoutBottom * 100.0);
        }
        FeederMode = CheckBox1->isChecked() ? 1 : 0;
    }
    // Taken after the checks, so a refused click records no run.
    TScanSaveOwner::TRun scan(ScanSave, TWork::Scan);
    FormTwain->StartScan();
}
