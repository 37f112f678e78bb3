#pragma once
// TslTwain: the control library's TWAIN 1.x client. It loads the data source
// manager at run time, keeps a hidden window through which the manager and
// the sources deliver their messages, lists and opens sources, runs native
// and file acquisitions, negotiates capabilities with small caches, and turns
// every transferred bitmap into a TBMPImage of its image list.
//
// Everything runs on the thread that created it. Acquisitions run inside the
// hidden window's procedure, from whatever loop dispatches its messages; the
// owner pumps messages until Finished. A failure inside a batch ends the
// batch cleanly (source stepped down and closed, Finished set, OnCancel
// fired) before it passes on to that loop. A failed transfer in a feeder
// batch costs only its sheet, unless the failure repeats or the pending
// count stalls. MSG_RESET goes only to a source in its transfer-ready state.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/twaindsm/TwainRecords.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/StringList.h"
#include "platform/win/Exception.h"
#include "platform/win/WinTypes.h"

class TBMPImage;

class ETwainError : public Exception {
public:
    using Exception::Exception;
};

// What the source answered last for a range capability (brightness,
// contrast, resolution); all values -1 when empty.
struct TslRangePart {
    double Min = -1, Max = -1, Step = -1, Current = -1;
};

struct TslRangeCache {
    bool Valid = false;
    bool Settable = false;
    TslRangePart X;  // the only part for brightness and contrast
    TslRangePart Y;  // resolution only
};

// What the source allows for a value-set capability (pixel type, units,
// file format), values 0..N.
struct TslValueSetCache {
    bool Valid = false;
    bool Settable = false;
    std::vector<bool> Allowed;
};

class TslTwain {
public:
    using TNotifyEvent = std::function<void(TslTwain* sender)>;

    TslTwain();
    // Never throws: the source is stepped down and closed (a refused close is
    // tried once more), the hidden window goes first, so no message reaches a
    // client that is gone. Safe also from inside one of the client's own
    // notifications: the batch is left at once.
    ~TslTwain();
    TslTwain(const TslTwain&) = delete;
    TslTwain& operator=(const TslTwain&) = delete;

    // --- Fields the owner writes (settings) and reads (state) -------------
    TW_IDENTITY AppIdentity{};
    TW_IDENTITY SourceIdentity{};
    TW_USERINTERFACE UserInterface{};
    TStringList SourceNames;
    int32_t CurrentDevice = -1;
    bool SourceOpen = false;
    bool Acquiring = false;
    bool Finished = true;
    bool DialogRunning = false;
    bool UseInterface = true;
    bool KeepInterfaceOpen = false;
    bool ShowProgress = true;
    bool MultiImage = false;
    int32_t ImagesToRead = 0;
    bool KeepImages = false;
    bool ClearBeforeAcquire = true;
    bool FileMode = false;
    std::string FileName;
    int32_t PageCount = 0;
    TNotifyEvent OnAcquire;
    TNotifyEvent OnCancel;
    TNotifyEvent OnFinish;

    // Image list (oldest first, owned by the client).
    std::vector<std::unique_ptr<TBMPImage>> Images;
    int32_t ImageCount = 0;
    int32_t SelectedImage = 1;
    bool ImageValid = false;

    // --- Sources ----------------------------------------------------------
    bool HasSourceManager() const { return entry_ != nullptr; }
    void ReadSourceNames();
    int32_t DeviceCount() const;
    // "" at or beyond the end; a negative index with sources listed raises
    // the list's "List index out of bounds (%d)".
    std::string DeviceName(int32_t index) const;
    // A failed locate restores the previous index and identity before the
    // error passes on, so the previous source stays the current one.
    void SetCurrentDevice(int32_t index);
    void LocateSource();
    void OpenSource();
    void CloseSource();
    bool Connected();
    bool Busy() const { return SourceOpen && Acquiring; }
    bool SelectDevice();
    bool SelectDeviceByName(const std::string& name);
    void SetAppName(const std::string& name);
    std::string GetAppName() const;

    // --- Acquisition ------------------------------------------------------
    // Raises ETwainError "Twain device is busy acquiring" while the source is
    // enabled; once it has closed a new acquisition starts, also from the
    // notifications that follow the close (OnCancel, and OnFinish of a close
    // request).
    void Acquire();
    void RefuseWhileAcquiring() const;
    // Ends any acquisition at once, without notifications, and closes the
    // source: it is stepped down (its dialog goes), and a close it refuses is
    // tried once more; the second refusal passes on as "Error while unloading
    // Twain device" with the source left open. From inside a notification the
    // batch ends when the handler returns.
    void StopAndClose();
    void SetImagesToRead(int32_t value);
    // True while one of the client's notifications runs.
    bool InNotification() const { return notifying_ > 0; }

    // --- Capabilities -----------------------------------------------------
    bool ADFLoaded();
    bool AutoBright();
    void SetAutoBright(bool value);
    bool AutoBorder();
    void SetAutoBorder(bool value);
    bool AutoDeskew();
    void SetAutoDeskew(bool value);
    bool CanDisableInterface();
    bool DuplexEnabled();
    void SetDuplexEnabled(bool value);
    int32_t DuplexSupported();
    bool HasADF();
    bool UseADF();
    void SetUseADF(bool value);
    bool MICREnabled();
    void SetMICREnabled(bool value);
    uint32_t MICRHandle();

    void ReadBrightness();
    void ReadContrast();
    void ReadResolution();
    double Brightness();
    double BrightnessMin();
    double BrightnessMax();
    double BrightnessStep();
    void SetBrightness(double value);
    double Contrast();
    double ContrastMin();
    double ContrastMax();
    double ContrastStep();
    void SetContrast(double value);
    double XResolution();
    double XResolutionMin();
    double XResolutionMax();
    double XResolutionStep();
    void SetXResolution(double value);
    double YResolution();
    double YResolutionMin();
    double YResolutionMax();
    double YResolutionStep();
    void SetYResolution(double value);
    double Resolution() { return XResolution(); }
    double ResolutionMin() { return XResolutionMin(); }
    double ResolutionMax() { return XResolutionMax(); }
    double ResolutionStep() { return XResolutionStep(); }
    void SetResolution(double value);

    int32_t PixelType();
    bool PixelTypeAllowed(int32_t value);
    void SetPixelType(uint8_t value);
    int32_t Units();
    bool UnitsAllowed(int32_t value);
    void SetUnits(uint8_t value);
    int32_t FileFormat();
    bool FileFormatAllowed(int32_t value);
    void SetFileFormat(uint8_t value);

    double MaxWidth();
    double MaxHeight();
    double Threshold();
    void SetThreshold(double value);
    bool FileTransferSupported();

    double ImageLeft();
    double ImageTop();
    double ImageRight();
    double ImageBottom();
    void SetImageLeft(double value);
    void SetImageTop(double value);
    void SetImageRight(double value);
    void SetImageBottom(double value);
    void SetImageLayout(double left, double right, double top, double bottom);
    void SetSupportedSizes(uint16_t value);

    void ResetCaches();
    void ResetBrightnessCache();
    void ResetContrastCache();
    void ResetResolutionCache();
    void ResetPixelTypeCache();
    void ResetUnitsCache();
    void ResetFileFormatCache();

    // The caches as they stand (for the owner's display and for tests).
    const TslRangeCache& BrightnessCache() const { return brightness_; }
    const TslRangeCache& ContrastCache() const { return contrast_; }
    const TslRangeCache& ResolutionCache() const { return resolution_; }
    const TslValueSetCache& PixelTypeCache() const { return pixelTypes_; }
    const TslValueSetCache& UnitsCache() const { return units_; }
    const TslValueSetCache& FileFormatCache() const { return fileFormats_; }
    const TW_IMAGELAYOUT& LayoutRecord() const { return layout_; }

    // --- Images -----------------------------------------------------------
    // Converts one transferred DIB into a new last image and frees the
    // handle in every case. True (failure) when the block cannot be used:
    // no address, too short for what its header says, or an impossible size.
    bool DIBToImage(TW_HANDLE handle);
    void AddImage();
    void ClearImages();
    size_t ImageCapacity() const { return capacity_; }
    TBMPImage* SelectedBitmap() const;
    void SetSelectedImage(int32_t value);
    HBITMAP BMPHandle() const;
    int32_t SelectedXPelsPerMeter() const;
    int32_t SelectedYPelsPerMeter() const;

    // The hidden window's procedure (class "Dummy Window Class").
    static LRESULT DummyWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    HWND Window() const { return window_; }

private:
    TW_UINT16 Call(TW_IDENTITY* destination, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 ToSource(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

    void BuildAppIdentity();
    void CreateHiddenWindow();
    void LoadSourceManager();
    void UnloadSourceManager();
    void HandleEvent(UINT message, WPARAM wParam, LPARAM lParam);
    void TransferReady();
    void CloseRequested();
    void ClearPage();
    void Notify(const TNotifyEvent& event);
    bool IsHpSource() const;

    // Batch steps (slTwain.cpp).
    struct TransferOutcome;
    struct LeaveBatch;
    void FileBatch();
    void MultiImageBatch();
    void SingleImageBatch();
    TransferOutcome TransferOne(bool countPages);
    bool EndTransfer(TW_PENDINGXFERS& pending);
    void DropPending();
    void EndOfBatch(bool lastFailed);
    void StepDown();
    void StepDownAndClose();
    void AbortBatch();
    void EndUnstartedAcquisition();

    // Capability plumbing (slTwainCaps.cpp).
    struct Answer;
    Answer Ask(TW_UINT16 cap);
    void SetOneValue(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 item);
    void SetBool(TW_UINT16 cap, bool value);
    void SetFix32(TW_UINT16 cap, double value);
    void SetUInt16(TW_UINT16 cap, int32_t value);
    bool ReadBool(TW_UINT16 cap, bool needSuccess, bool enumerationToo = false);
    void FillRangePart(TW_UINT16 cap, TslRangeCache& cache, TslRangePart& part, bool setsFlags);
    double RangeValue(TslRangeCache& cache, void (TslTwain::*reader)(), const double TslRangePart::*field,
                      bool yPart = false);
    void SetRange(TslRangeCache& cache, void (TslTwain::*reader)(), TW_UINT16 cap, double value, bool yPart);
    int32_t ReadValueSet(TW_UINT16 cap, TslValueSetCache& cache, int32_t highest);
    bool ValueAllowed(TslValueSetCache& cache, int32_t (TslTwain::*getter)(), int32_t value);
    void SetValueSet(TslValueSetCache& cache, int32_t (TslTwain::*getter)(), TW_UINT16 cap, uint8_t value);
    void ReadLayout();
    void SetLayoutEdge(TW_FIX32 TW_FRAME::*edge, double value);

    // Image conversion (slTwainImages.cpp).
    void ConvertDIB(const uint8_t* block, size_t size);
    bool KeepsBitOrderForWhiteFirst() const;

    HWND window_ = nullptr;
    void* library_ = nullptr;
    DSMENTRYPROC entry_ = nullptr;

    TslRangeCache brightness_, contrast_, resolution_;
    TslValueSetCache pixelTypes_, units_, fileFormats_;
    TW_IMAGELAYOUT layout_{};
    size_t capacity_ = 10;

    int sourceState_ = 3;  // the protocol state the client believes the source in
    bool inBatch_ = false;    // a batch talks to the source; cleared once it has closed it
    bool abandoned_ = false;  // StopAndClose came from inside the batch's notification
    int notifying_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// TW_FIX32 conversions. Writing clamps to what TW_FIX32 holds
// (-32768 .. 32767 + 65535/65536); not-a-number writes 0.
double Fix32ToDouble(TW_FIX32 value);
TW_FIX32 DoubleToFix32(double value);
