#pragma once
// The hidden engine form that hosts the two scanner controls, and the scan
// globals that carry the user's choices from the main window to it.
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "platform/imvane/Imvane.h"

class QLabel;
class TOuterTwain;
class TTimer;
class TTwain2;

extern std::string ScannerName;   // product name of the current TWAIN source
extern int SourceCount;           // number of TWAIN sources
extern std::string TransferFolder; // folder of the transfer file "twain.bmp"
extern std::string ScanEngine;    // "vs" or "halv"
extern unsigned char ShowScannerDialog;
extern int ScanDPI;
extern int ScanPixelType;         // 0 black and white, 1 grey, 2 colour
extern float LayoutLeft, LayoutTop, LayoutRight, LayoutBottom; // inches; right 0: none
extern int FeederMode;            // 0 flatbed, 1 feeder, 2 feeder with duplex

// "twain.bmp" in the work folder (in TransferFolder before the work folder
// exists): every TWAIN page passes through it.
std::string TransferFile();

class TFormTwain : public QWidget {
    Q_OBJECT
public:
    // Creates both controls; one that cannot be created leaves its pointer
    // empty and its reason in ControlError, which ends the program's start.
    explicit TFormTwain(QWidget* parent = nullptr);
    ~TFormTwain() override;

    std::unique_ptr<TTwain2> Twain1;           // the system's control, engine "halv"
    std::unique_ptr<TOuterTwain> OuterTwain1;  // the outside control, engine "vs"
    std::string ControlError;
    // Raises ControlError when a control could not be created.
    void CheckControls() const;
    QLabel* Label1;
    std::unique_ptr<TTimer> Timer1; // 2000 ms, once: reads the sources
    TImvane EN2;                    // the TWAIN page being corrected

    // Reads the current source's name and the source count into the scan
    // globals; never raises. Replaceable, so a test can watch the timeline.
    std::function<void()> GetScanners;

    void FormCreate();
    void Timer1Timer();
    void ReadScanners();
    // A SANE listing runs whose devices are read once it is in: until
    // then no source count is final.
    bool ListingPending() const { return listingPending_; }
    // The outside control's source dialog, then GetScanners.
    void SelectScanner();
    // Sets the acquisition properties on the control that ScanEngine names
    // and scans; any other engine does nothing.
    void StartScan();
    void Twain1Acquire();
    void Twain1Finish();
    void OuterTwain1PostScan(int flag);
    // The transfer file, corrected, becomes the next page file and entry.
    void PostScan();
    // Ends the scan that runs, through the control's members: the system's
    // control is unloaded, the outside control's source closed.
    void EndScan();

private:
    // The controls; raise when one could not be created.
    TTwain2& Twain();
    TOuterTwain& Outer();
    void StartOuterScan();
    void StartTwainScan();
    void CreateControls();
    // The listing is in: the sources are read again and shown.
    void ListingIn();

    bool listingPending_ = false;
};

extern TFormTwain* FormTwain;
