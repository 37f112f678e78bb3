#pragma once
// The main window: the page list, the page operations that need no scanner,
// the program-wide counters and the settings routines. Scanning and PDF
// output plug their handlers into this window.
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/FormLayout.h"
#include "app/ScanSaveOwner.h"
#include "platform/imvane/Imvane.h"
#include "platform/imvane/ImvaneMView.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QAction;
class QPushButton;
class QToolButton;
class TImvaneMIO;
class TImvaneMViewWidget;
class TSaveDialog;
class TTimer;

// Number in the name of the last page file ("scan" + number).
extern int PageCounter;
// Number of the last preview copy; never reset.
extern int PreviewCounter;
// 1 once the main window's first activation has run.
extern unsigned char SettingsLoaded;
// TEMP exactly as set, followed by the path separator.
extern std::string TempPrefix;
// Discovery-timer ticks since start.
extern int DiscoveryTicks;
// Index of the WIA device that the WIA road opens.
extern int WiaDeviceIndex;

class TFormScan : public QWidget {
    Q_OBJECT
public:
    explicit TFormScan(QWidget* parent = nullptr);
    ~TFormScan() override;

    // Top band.
    QToolButton* SpeedButton13; // Select
    QLabel* Label2;             // scanner name and discovery status
    QLabel* Label1;             // Settings:
    TCloseUpComboBox* ComboBox2; // colour mode
    QComboBox* ComboBox3;       // density
    TCloseUpComboBox* ComboBox1; // resolution
    QToolButton* SpeedButton7;  // Help
    QToolButton* SpeedButton11; // Exit
    // Page actions.
    QLabel* Label3;             // page count
    QLabel* Label4;             // Processing...
    QToolButton* SpeedButton3;  // Rotate Left
    QToolButton* SpeedButton4;  // Rotate Right
    QToolButton* SpeedButton6;  // Delete Selected Page
    QToolButton* SpeedButton5;  // Clear Document
    QToolButton* SpeedButton10; // Settings
    // The page list: the model other windows work on, and its widget "EN1".
    TImvaneMView* EN1;
    TImvaneMViewWidget* EN1View;
    // Bottom row.
    QToolButton* SpeedButton1;  // Scan
    QCheckBox* CheckBox1;       // Auto Feed
    QCheckBox* CheckBox2;       // Use Scanner's Dialog
    QLabel* Label5;             // Press Scan again ...
    QToolButton* SpeedButton12; // Preview
    QToolButton* SpeedButton2;  // Save PDF
    // Hidden buttons.
    QPushButton* Button3;       // Scan WIA, clicked by code
    QPushButton* Button1;       // imvane scan
    QPushButton* Button2;       // Focus
    QToolButton* SpeedButton8;  // OCR
    QToolButton* SpeedButton9;  // Edit Text
    // Popup menu of the page list.
    QMenu* PopupMenu1;
    QAction* SaveSelectedPage1;
    QAction* DeletePage1;
    QAction* Cancel1;
    std::unique_ptr<TSaveDialog> save1;
    // Timers.
    std::unique_ptr<TTimer> Timer1; // discovery, 4500 ms
    std::unique_ptr<TTimer> Timer3; // empty WIA entry, 100 ms
    std::unique_ptr<TTimer> Timer5; // enables Scan, 5500 ms
    // Hidden holders and the acquisition front attached to EN1.
    TImvaneView en2;
    TImvane enb;
    std::unique_ptr<TImvaneMIO> IO1;

    // Entry points that other windows call and later work fills.
    std::function<void()> GetBestWiaDevice; // discovery: best WIA device
    std::function<void()> save1page;        // PDF output: the selected page

    void FormCreate();
    void FormActivate();
    void FormResize();
    void hide_controls();
    void CheckBox2Click();
    void SpeedButton3Click();
    void SpeedButton4Click();
    void SpeedButton5Click();
    void SpeedButton6Click();
    void SpeedButton7Click();
    void SpeedButton10Click();
    void SpeedButton11Click();
    void Label3DblClick();
    // The count entries from first on, loaded from the pages of a TIFF file,
    // get page files (full size, from the file) and the count label.
    void GiveLoadedPagesFiles(const std::string& tiffFile, int first, int count);
    void DeletePage1Click();
    void SaveSelectedPage1Click();
    void ComboBox1CloseUp();
    void ComboBox2CloseUp();
    void Timer5Timer();
    void ApplicationEvents1Exception(void* sender, const std::exception& error);
    // Handlers that no control is bound to: a TWAIN bitmap handed over by an
    // event becomes a new entry; the menu's exit ends the application.
    void TwainAcquireBitmap(const TIVBitmap& bitmap);
    void Exit1Click();
    // The hidden "imvane scan" button: the image pack's own TWAIN road into
    // the page list, its dialog as "Use Scanner's Dialog" says; the pages
    // arrive through IO1's page handlers like WIA pages.
    void Button1Click();
    // Every page, from its page file, as one multi-page TIFF TempPrefix +
    // "TessScan.tif" (Group 4 black and white unless the colour mode is
    // "Color"), then "PDF Saved", an empty list and the main window closed.
    // A page that cannot be read or a file that cannot be written raises
    // and changes nothing.
    void SavePagesAsTiff();
    // Writes the page-count label from the entry count.
    void ShowPageCount();
    // Discovery (Discovery.cpp): the discovery tick, the sources a late
    // SANE listing brought, Select, the best WIA device.
    void Timer1Timer();
    void ShowListedSources();
    void SpeedButton13Click();
    void OpenBestWiaDevice();
    // The Scan button (ScanRoad.cpp).
    void SpeedButton1Click();
    // The WIA road (WiaRoad.cpp): "Scan WIA" and the page handlers.
    void Button3Click();
    void IO1AcquireBitmap(void* sender, TIVBitmap& bitmap, bool& handled);
    void IO1AfterAcquireBitmap(void* sender, int index);
    void Timer3Timer();
    // PDF output (PdfOutput.cpp): Save PDF, its system-dialog road, the
    // temporary document, the page size of the page in en2, Preview. The
    // saves answer whether the document reached the file chosen.
    void SpeedButton2Click();
    bool SavePdf();
    bool esavepdf();
    // Raises on failure; answers the page files it wrote.
    std::vector<std::string> savetemppdf();
    void getpdfsize();
    void SpeedButton12Click();
    // OCR (Unit2.cpp, Unit4.cpp): OCR, Edit Text and the filter of the
    // engine's text in Form2's Memo1.
    void SpeedButton8Click();
    void SpeedButton9Click();
    void cleanuptext();

    // Whether a scan, a selection, a save or a page action runs; the
    // buttons follow it.
    TScanSaveOwner ScanSave;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildTopBand();
    void buildPageActions();
    void buildPageList();
    void buildBottomRow();
    void buildHiddenButtons();
    void buildTimers();
    void RotatePage(double angle);
    // Enables the buttons by what may start now.
    void UpdateActions();

    TAnchorLayout layout_{QSize(782, 512)};
    bool shownOnce_ = false;
    bool scanReady_ = false; // Scan is enabled 5500 ms after start, or by a selection
};

extern TFormScan* FormScan;

// Settings in the registry under HKEY_CURRENT_USER
// "Software\Quorbel\leafmint\settings". None of them ever raises.
void WriteSetting(const std::string& name, const std::string& value);
// Hears every value WriteSetting has stored, in the order stored (the hive
// itself keeps no order); an empty observer stops it.
using TSettingWriteObserver = std::function<void(const std::string& name, const std::string& value)>;
void SetSettingWriteObserver(TSettingWriteObserver observer);
void ReadSetting(const std::string& name, std::string& value);
bool TextToBool(const std::string& text);
std::string BoolToText(bool value);
void SaveSettings();
void LoadSettings();
