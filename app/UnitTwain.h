#pragma once
// The hidden engine form that hosts the scanner controls, and the scan
// globals that carry the user's choices from the main window to it.
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "platform/imvane/Imvane.h"

class QLabel;
class TTimer;

extern std::string ScannerName;   // product name of the current TWAIN source
extern int SourceCount;           // number of TWAIN sources
extern std::string TransferFolder; // folder of the transfer file "twain.bmp"
extern std::string ScanEngine;    // "vs" or "halv"
extern unsigned char ShowScannerDialog;
extern int ScanDPI;
extern int ScanPixelType;         // 0 black and white, 1 grey, 2 colour
extern float LayoutLeft, LayoutTop, LayoutRight, LayoutBottom; // inches; right 0: none
extern int FeederMode;            // 0 flatbed, 1 feeder, 2 feeder with duplex

class TFormTwain : public QWidget {
    Q_OBJECT
public:
    explicit TFormTwain(QWidget* parent = nullptr);
    ~TFormTwain() override;

    QLabel* Label1;
    std::unique_ptr<TTimer> Timer1; // 2000 ms, once: reads the sources
    TImvane EN2;                    // the TWAIN page being corrected

    // Reads the current source's name and the source count; discovery fills it.
    std::function<void()> GetScanners;

    void FormCreate();
    void Timer1Timer();
};

extern TFormTwain* FormTwain;
