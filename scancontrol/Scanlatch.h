#pragma once
// TScanlatch: the windowed control behind the ActiveX object. It keeps the
// control's stored settings, owns the TWAIN client (created on first need
// and again after Unload), relays the client's notifications as its events,
// runs the wait loop of Acquire, keeps the stored PDF and TIFF pages, saves
// the selected image, and shows an icon while its container is in design
// mode. Text arguments and results are UTF-8.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/win/Exception.h"
#include "platform/vcl/Graphics.h"

class TslTwain;
class TBMPImage;
class TslPDF;
class TTIFImage;
class TTIFList;
class TStream;
struct IUnknown;

// SaveToFile with a name whose extension names no supported format.
class EInvalidFormat : public Exception {
public:
    using Exception::Exception;
};

// The extension from the last "." after the last "/", lower-cased; empty without one.
std::string FileExtension(const std::string& fileName);
// Whole dots per inch; 0 for no resolution (0 or negative).
uint32_t DpiFromPelsPerMeter(int32_t pelsPerMeter);
// 1-bit images only: every byte that holds pixels of a row, so the padding
// bits of the last byte too, becomes 255 minus itself.
void InvertBilevel(TBitmap& bitmap);
// The blank-page test: border in percent of width and height skipped at
// each side, tolerance in parts per million of full darkness.
bool IsBlankBitmap(const TBitmap& bitmap, double border, int tolerance);

class TScanlatch : public QWidget {
public:
    using TNotifyEvent = std::function<void(void* sender)>;

    explicit TScanlatch(QWidget* owner = nullptr);
    ~TScanlatch() override;

    // Stored settings; while a client exists most of them read and write it.
    int CurrentDevice();
    void SetCurrentDevice(int value);
    bool UseInterface() const;
    void SetUseInterface(bool value);
    bool KeepInterfaceOpen() const;
    void SetKeepInterfaceOpen(bool value);
    bool ShowProgress() const;
    void SetShowProgress(bool value);
    bool MultiImage() const;
    void SetMultiImage(bool value);
    bool KeepImages() const;
    void SetKeepImages(bool value);
    int ImagesToRead() const;
    void SetImagesToRead(int value);
    std::string AppName() const;
    void SetAppName(const std::string& value);
    bool UseADF();
    void SetUseADF(bool value);
    bool ClearBeforeAcquire() const;
    void SetClearBeforeAcquire(bool value);
    bool WaitForAcquire() const { return waitForAcquire_; }
    void SetWaitForAcquire(bool value) { waitForAcquire_ = value; }
    int JPEGQuality() const { return jpegQuality_; }
    // Clamps to 1..100.
    void SetJPEGQuality(int value);
    int BlankTol() const { return blankTol_; }
    void SetBlankTol(int value) { blankTol_ = value; }
    double BlankBorder() const { return blankBorder_; }
    // Not >= 0 (negative or not a number) gives 0, above 40 gives 40.
    void SetBlankBorder(double value);
    std::string PDFTitle, PDFSubject, PDFAuthor, PDFKeywords;

    // Source reads: each makes sure a client exists first.
    int DeviceCount();
    std::string DeviceName(int index);
    bool Connected();
    bool CanDisableInterface();
    bool HasADF();
    bool ADFLoaded();
    int ImageCount();
    int PageCount();
    int8_t PixelType();
    int8_t Units();
    int8_t FileFormat();
    bool PixelTypeAllowed(uint8_t value);
    bool UnitsAllowed(uint8_t value);
    bool FileFormatAllowed(uint8_t value);
    double Resolution();
    double ResolutionMin();
    double ResolutionMax();
    double ResolutionStep();
    double XResolution();
    double XResolutionMin();
    double XResolutionMax();
    double XResolutionStep();
    double YResolution();
    double YResolutionMin();
    double YResolutionMax();
    double YResolutionStep();
    double ImageLeft();
    double ImageTop();
    double ImageRight();
    double ImageBottom();
    double Contrast();
    double ContrastMin();
    double ContrastMax();
    double ContrastStep();
    double Brightness();
    double BrightnessMin();
    double BrightnessMax();
    double BrightnessStep();
    bool AutoBright();
    bool AutoDeskew();
    bool AutoBorder();
    double Threshold();
    int DuplexSupported();
    bool DuplexEnabled();
    double MaxWidth();
    double MaxHeight();
    bool FileTransferSupported();
    bool MICREnabled();
    int MICRHandle();
    bool SelectDeviceByName(const std::string& name);

    // Source writes: dropped while no client exists.
    void SetPixelType(uint8_t value);
    void SetUnits(uint8_t value);
    void SetFileFormat(uint8_t value);
    void SetResolution(double value);
    void SetXResolution(double value);
    void SetYResolution(double value);
    void SetImageLeft(double value);
    void SetImageTop(double value);
    void SetImageRight(double value);
    void SetImageBottom(double value);
    void SetImageLayout(double left, double right, double top, double bottom);
    void SetContrast(double value);
    void SetBrightness(double value);
    void SetThreshold(double value);
    void SetAutoBright(bool value);
    void SetAutoDeskew(bool value);
    void SetAutoBorder(bool value);
    void SetDuplexEnabled(bool value);
    void SetMICREnabled(bool value);
    void SetSelectedImage(int value);

    // Image and selection operations: a fixed answer while no client exists.
    int SelectedImage() const;
    HBITMAP BMPHandle() const;
    bool HasSelectedImage() const;
    bool Busy() const;
    void Clear();
    void Copy();
    bool SelectDevice();

    // With WaitForAcquire they return when the acquisition is over, or when
    // the application quits (the acquisition then ends). Raise "Twain device
    // is busy acquiring" while one runs; from an event after the source has
    // closed (OnCancel) a new one starts.
    void Acquire();
    void AcquireToFile(const std::string& fileName);
    // Ends any acquisition and frees the client, also from inside an event:
    // the source is disabled and closed, its dialog goes, a waiting Acquire
    // returns. A source that refuses to close twice keeps the client, and
    // "Error while unloading Twain device" passes on.
    void Unload();
    bool ClientExists() const { return client_ != nullptr; }
    // An event, a wait loop or a transfer of the client is on the stack.
    bool InUse() const;

    // Savers and the blank-page test of the selected image.
    void SaveToFile(const std::string& fileName);
    void SaveMultiPageTIF(const std::string& fileName);
    void InsertTIF(const std::string& source, const std::string& dest, int page);
    void SaveMultiPagePDF(const std::string& fileName);
    void AddToPDF(int page);
    void WritePDF(const std::string& fileName);
    void ClearPDF();
    void AddToTIF(int page);
    void WriteTIF(const std::string& fileName);
    void ClearTIF();
    void Invert();
    bool IsBlank() const;
    void InsertPDF(const std::string& source, const std::string& dest, int page);

    TNotifyEvent OnAcquire, OnCancel, OnFinish;

    // The ActiveX object that hosts this control, asked once for the
    // container's ambient UserMode. Not owned and not kept alive: the
    // object clears it before it goes away.
    void SetContainer(IUnknown* container) { container_ = container; }
    bool DesignMode() const { return designMode_; }

    // The published properties, saved and loaded with the class library's
    // component streaming in their declared order, each through its read and
    // write operation; one equal to its declared default is not written.
    // Loading reads the whole component before it sets anything.
    void WriteState(TStream& stream);
    void ReadState(TStream& stream);

    // The class library's control members that the ActiveX object exposes
    // or that are saved with the control.
    bool DoubleBuffered = false;
    int16_t CursorNumber = 0;
    int32_t HelpType = 1;  // htContext
    std::string HelpKeyword;
    int32_t HelpContext = 0;
    int32_t Tag = 0;
    std::string Hint;
    bool SubComponent = false;
    bool ControlVisible = true;
    bool IsRightToLeft() const { return layoutDirection() == Qt::RightToLeft; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    TslTwain& EnsureClient();
    void FeedClient(TslTwain& client);
    void WaitUntilFinished();
    void Relay(const TNotifyEvent& event, void* sender);
    void KeepIconSize();
    void UpdateDesignFlag();
    bool IsDesignMode();
    bool ReadAmbientUserMode();
    TBMPImage* SelectedBitmap() const;
    std::unique_ptr<TTIFImage> MakeTIFFPage(TBMPImage& image, bool forInsertion) const;
    void AddPDFPage(TslPDF& pdf, const TBMPImage& image, uint32_t position) const;
    void SetPDFTexts(TslPDF& pdf) const;
    void SavePDFFile(const TBMPImage& image, const std::string& name) const;

    std::unique_ptr<TslTwain> client_;
    std::unique_ptr<TslPDF> pdfPages_;
    std::unique_ptr<TTIFList> tiffPages_;
    int waitDepth_ = 0;
    int eventDepth_ = 0;
    int currentDevice_ = -1;
    bool useInterface_ = true;
    bool showProgress_ = false;
    bool waitForAcquire_ = true;
    bool designMode_ = false;
    bool windowCreated_ = false;
    int jpegQuality_ = 90;
    std::string appName_ = "Halvern ScanlatchX";
    bool useADF_ = false;
    bool multiImage_ = false;
    int imagesToRead_ = 0;
    bool keepImages_ = false;
    // Read only while no client exists: every new client starts with True.
    bool clearBeforeAcquire_ = false;
    int blankTol_ = 100;
    bool keepInterfaceOpen_ = false;
    double blankBorder_ = 5.0;
    IUnknown* container_ = nullptr;
};
