#pragma once
// The control's TWAIN side: one application session with the data source
// manager, the current source, the values sent to it before a scan, the
// scan's message loop with its native transfers, and the kept images.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/twaindsm/TwainRecords.h"
#include "platform/win/Exception.h"
#include "platform/win/WinTypes.h"

class EOuterTwain : public Exception {
public:
    using Exception::Exception;
};

// Values of the source that a scan negotiates. A value goes to the source
// before the next scan when it was written since it was last sent to the
// open source, so values written once hold for every source opened later.
enum class OuterTwainSetting { Units, PixelType, Resolution, FeederEnabled, AutoFeed, DuplexEnabled, XferCount };

struct OuterTwainFrame {
    float left = 0, top = 0, right = 0, bottom = 0;
};

class OuterTwainScanner {
public:
    // Called once per transfer with the flag of OnPostScan; may raise to end the scan.
    using PostScanHandler = std::function<void(int flag)>;

    explicit OuterTwainScanner(PostScanHandler onPostScan);
    ~OuterTwainScanner();
    OuterTwainScanner(const OuterTwainScanner&) = delete;
    OuterTwainScanner& operator=(const OuterTwainScanner&) = delete;

    // Loads and opens the manager once; raises when it cannot.
    void BeginSession();
    // These begin the session themselves and report no source without one.
    int SourceCount();
    // Where the current source stands in the manager's list now; -1 when
    // the source chosen has left it.
    int SourceIndex();
    std::string SourceName(int index);
    // The manager's dialog; a cancel, a failure or a missing manager leaves
    // the source as it was (a failure shows in ErrorCode/ErrorText).
    void ChooseSource();

    void OpenSource();
    // Ends a running scan first, also from inside its OnPostScan handler.
    void CloseSource();
    bool SourceOpen() const { return sourceOpen_; }

    // Opens the source when needed, sends the values written, enables the
    // source and runs its messages until the scan ends: by the source, by
    // CloseSource, or by the application quitting, which also closes the
    // source.
    void StartAcquire();
    bool Scanning() const { return scanning_; }

    void WriteImage(int index, const std::string& fileName) const;
    std::size_t ImageCount() const { return images_.size(); }

    int ErrorCode() const { return errorCode_; }
    const std::string& ErrorText() const { return errorText_; }

    void SetProductName(const std::string& name);
    const std::string& ProductName() const { return productName_; }

    int Setting(OuterTwainSetting setting) const;
    void SetSetting(OuterTwainSetting setting, int value);
    void SetLayout(const OuterTwainFrame& frame);

    bool showUI = true;
    bool disableAfterAcquire = true;
    bool autoCleanBuffer = true;
    int maxImages = 1;

private:
    struct Value {
        int value;
        bool written = false;
        bool unsent = false;
    };
    // What one transfer left behind, so the next failure can be judged.
    struct Transfer {
        int flag = 0;  // as OnPostScan gets it
        TW_UINT16 rc = TWRC_SUCCESS;
        TW_UINT16 condition = TWCC_SUCCESS;
        static constexpr TW_UINT16 kUnknownCount = 0xFFFF;
        TW_UINT16 pending = kUnknownCount;  // left after it
        bool SameFailureAs(const Transfer& other) const;
    };

    static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void PassToSource(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    TW_UINT16 ToManager(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 ToSource(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 Condition(bool ofSource);
    void Fail(TW_UINT16 condition, const std::string& text);
    std::vector<TW_IDENTITY> Sources();
    int CurrentIn(const std::vector<TW_IDENTITY>& sources) const;
    bool TryBeginSession();
    void EndSession();
    void RefuseWhileScanning(const char* what) const;

    void SendSettings();
    void SendOneValue(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 item);
    void SendLayout();
    bool CloseOpenSource();
    bool RunScan();
    void TransferPages();
    Transfer TransferOnePage(const Transfer& last);
    TW_UINT16 PendingCount();
    bool KeepImage(TW_HANDLE dib);
    TW_UINT16 EndTransfer();
    void ResetTransfers();
    void EndScan();

    PostScanHandler onPostScan_;
    void* library_ = nullptr;
    DSMENTRYPROC entry_ = nullptr;
    HWND window_ = nullptr;
    TW_IDENTITY app_{};
    TW_IDENTITY source_{};
    std::string productName_;
    std::optional<TW_UINT32> chosenId_;  // the source chosen in the manager's dialog
    bool sourceOpen_ = false;
    int sourceState_ = 0;  // 4 open, 5 enabled, 6 transfer ready
    bool scanning_ = false;
    std::deque<TW_UINT16> events_;
    std::vector<Value> settings_;
    std::optional<OuterTwainFrame> layout_;
    bool layoutUnsent_ = false;
    std::vector<std::vector<std::uint8_t>> images_;
    int errorCode_ = 0;
    std::string errorText_;
};
