#include "app/UnitTwain.h"

#include "app/FormLayout.h"
#include "platform/win/Paths.h"
#include "platform/win/Timer.h"

#include <QLabel>

#include <cfenv>

std::string ScannerName;
int SourceCount = 0;
std::string TransferFolder;
std::string ScanEngine;
unsigned char ShowScannerDialog = 0;
int ScanDPI = 0;
int ScanPixelType = 0;
float LayoutLeft = 0, LayoutTop = 0, LayoutRight = 0, LayoutBottom = 0;
int FeederMode = 0;
TFormTwain* FormTwain = nullptr;

TFormTwain::TFormTwain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("FormTwain");
    resize(556, 338);
    Label1 = NewLabel(this, "Label1", "Scanner Select...");
    Label1->setGeometry(8, 8, 200, 17);
    Timer1 = std::make_unique<TTimer>();
    Timer1->SetInterval(2000);
    Timer1->SetOnTimer([this] { Timer1Timer(); });
    FormCreate();
    Timer1->SetEnabled(true);
}

TFormTwain::~TFormTwain() = default;

void TFormTwain::FormCreate()
{
    // All floating-point exceptions masked, round to nearest: the default state.
    std::fesetenv(FE_DFL_ENV);
    TransferFolder = TempDirectory();
}

void TFormTwain::Timer1Timer()
{
    Timer1->SetEnabled(false);
    if (GetScanners)
        GetScanners();
}
