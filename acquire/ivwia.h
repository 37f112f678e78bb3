#pragma once
// The image acquisition client: device list, the open device's item tree,
// the two dialogs, single property writes, three item events, and the
// banded transfer that brings pages back as bitmaps. It never raises: every
// operation reports failure as false, 0 or nullptr.
#include <array>
#include <bitset>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <QObject>

#include "platform/com/ComObject.h"
#include "platform/imvane/IOParams.h"
#include "platform/imvane/IVBitmap.h"
#include "platform/wia/Wia.h"

struct TIVWiaDeviceInfo {
    std::string DevName;
    std::string DevID;
    uint8_t DevType = 0;  // 0 scanner (also any unknown kind), 1 camera, 2 video
    std::string DriverVersion;
    std::string PortName;
    std::string ServerName;
    std::string VendorDesc;
};

// One member per item-type constant, in this order: Free, Image, File,
// Folder, Root, AnalyzeItem, Audio, Device, Deleted, Disconnected,
// HPanorama, VPanorama, Burst, Storage, Transfer, Generated,
// HasAttachments, Video, 0x20000, Removed, Mask.
enum TIVWiaItemType {
    ivwFree,
    ivwImage,
    ivwFile,
    ivwFolder,
    ivwRoot,
    ivwMask = 20,
};
using TIVWiaItemTypeSet = std::bitset<21>;

class TIVWiaItem {
public:
    explicit TIVWiaItem(IWiaItem* item = nullptr) : WiaItem(item) {}  // takes over the reference
    ~TIVWiaItem();
    TIVWiaItem(const TIVWiaItem&) = delete;
    TIVWiaItem& operator=(const TIVWiaItem&) = delete;

    IWiaItem* WiaItem = nullptr;
    std::vector<std::unique_ptr<TIVWiaItem>> SubItems;
    TIVWiaItemTypeSet TypeSet;
};

// A property value: a 32-bit integer, 8-bit text or wide text.
using TIVWiaValue = std::variant<int32_t, std::string, std::u16string>;

// The page hand-off: the decoded page, its parameters and whether they are
// taken whole (a JPEG page) or only its size, samples and resolution.
using TIVWiaPageCallback = std::function<void(TIVBitmap& bitmap, const TIOParamsVals& decoded, bool whole)>;
using TIVWiaProgressCallback = std::function<bool(int percent)>;

class TWiaEventCallBack;

class TIVWia {
public:
    // owner: start of the search for the dialogs' parent window.
    explicit TIVWia(QObject* owner);
    ~TIVWia();
    TIVWia(const TIVWia&) = delete;
    TIVWia& operator=(const TIVWia&) = delete;

    void ListWiaDevices();
    void ClearWiaDeviceList();
    int WiaDeviceCount();
    TIVWiaDeviceInfo* WiaDeviceAt(int index);
    void EnsureWiaDeviceOpen();
    bool OpenWiaDevice(int index);
    void RefreshWiaItemTree();
    bool PickWiaDeviceDialog();
    bool RunWiaDeviceDialog(bool singleImage);

    bool WriteWiaDeviceProperty(PROPID id, int32_t value);
    bool WriteWiaDeviceProperty(PROPID id, const TIVWiaValue& value);
    // item nullptr: the first image item of the open device.
    bool WriteWiaItemProperty(PROPID id, int32_t value, TIVWiaItem* item = nullptr);
    bool WriteWiaItemProperty(PROPID id, const TIVWiaValue& value, TIVWiaItem* item = nullptr);
    bool WriteItemPropertyValue(PROPID id, const TIVWiaValue& value, IWiaItem* item);
    void FireWiaItemsChanged();

    // Transfers the pages of item (nullptr: the device's first image item;
    // a camera first takes a picture and transfers it) through the page
    // callback. True when the whole transfer succeeded. An exception of the
    // page callback ends the transfer and passes on to the caller.
    bool RunWiaTransfer(TIVWiaItem* item, bool multipage);

    void BuildWiaItemTree(TIVWiaItem* item);
    static TIVWiaItem* FirstImageItem(TIVWiaItem* item);
    static TIVWiaItem* LastImageItem(TIVWiaItem* item);
    bool ResolveTransferItem(TIVWiaItem*& item, bool last);
    static TIVWiaItemTypeSet MapWiaItemFlags(LONG flags);
    static void ToPropVariant(const TIVWiaValue& value, PROPVARIANT& out);
    static void ClearPropVariant(PROPVARIANT& value);

    bool OleStarted = false;
    IWiaDevMgr* DeviceManager = nullptr;
    std::vector<std::unique_ptr<TIVWiaDeviceInfo>> DeviceList;
    std::unique_ptr<TIVWiaItem> RootItem;
    QObject* OwnerComponent = nullptr;
    TIVWiaPageCallback PageCallback;
    std::array<IUnknown*, 3> EventRegistrations{};
    TIVWiaProgressCallback ProgressCallback;
    bool CommandBeforeTransfer = true;
    bool DeleteItemAfterTransfer = false;
    std::string RawBufferFile;
    uint8_t PageEncoding = 0;  // 0 the device's format, 1 memory bitmap, 2 JPEG
    int CurrentDeviceIndex = 0;
    std::function<void()> ItemsChangedCallback;
    uint8_t LastEvent = 0;  // 0 none, 1 tree updated, 2 item created, 3 item deleted
    TIVBitmap* TargetBitmap = nullptr;
    int LastPageDpiX = 0;
    int LastPageDpiY = 0;

private:
    IWiaItem* TakePicture();

    std::array<TWiaEventCallBack*, 3> eventCallbacks_{};
};

class TWiaEventCallBack final : public TComObject<TWiaEventCallBack, IWiaEventCallback> {
public:
    explicit TWiaEventCallBack(TIVWia* client) : Client(client) {}
    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT ImageEventCallback(const GUID* eventGuid, BSTR eventDescription, BSTR deviceId, BSTR deviceDescription,
                               DWORD deviceType, BSTR fullItemName, ULONG* eventType, ULONG reserved) override;

    TIVWia* Client;  // nullptr once the client is gone
};

// false: the page could not be taken (it does not decode), which ends the
// transfer as failed.
using TWiaPageHandler = std::function<bool(const WIA_DATA_CALLBACK_HEADER& header, const uint8_t* data, int size)>;

// Gathers one transfer's bands into pages. A page is handed on when a
// new-page or termination message (or a further header) ends it, and only
// when it holds bytes; a cancelled or failed transfer hands on nothing more.
// Bands are appended in arrival order, the header's buffer size being only
// a hint. Offsets that cover the page without a gap place the bands, a band
// sent again overwriting what it covers; offsets that leave gaps but never
// overlap leave the arrival order; offsets with both make a page that fails.
class TWiaDataCallBack final : public TComObject<TWiaDataCallBack, IWiaDataCallback> {
public:
    TWiaDataCallBack(TWiaPageHandler pageHandler, TIVWiaProgressCallback progressHandler)
        : PageHandler(std::move(pageHandler)), ProgressHandler(std::move(progressHandler)) {}
    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT BandedDataCallback(LONG message, LONG status, LONG percentComplete, LONG offset, LONG length,
                               LONG reserved, LONG resLength, BYTE* buffer) override;
    // A page handler's exception, kept to pass on once the transfer returned.
    std::exception_ptr Failure() const { return failure_; }
    // A page could not be taken: refused by the handler, grown past the cap
    // or its bands placed nowhere.
    bool PageFailed() const { return pageFailed_; }

    WIA_DATA_CALLBACK_HEADER Header;
    std::vector<uint8_t> PageBuffer;
    int PageBufferSize = 0;
    bool PagePending = false;
    TWiaPageHandler PageHandler;
    TIVWiaProgressCallback ProgressHandler;

    // What one page's assembly may hold, its bytes and the record of its
    // bands together; a page that needs more fails the transfer.
    int64_t MaxHeldBytes = int64_t(1) << 30;

private:
    // A run of bands that came one after the other, each starting at the
    // offset where the one before ended.
    struct TBand {
        int64_t offset;  // as the device gave it
        int64_t at;      // where it stands in the buffer
        int64_t length;
    };

    int64_t HeldBytes() const { return PageBufferSize + int64_t(bands_.size() * sizeof(TBand)); }
    bool AppendBand(LONG offset, LONG length, const BYTE* buffer);
    bool PlaceBandsByOffset();
    void CopyBandsToOffsets(int64_t first, int64_t end);
    bool FlushWiaPage();
    void DropPage();
    HRESULT Answer(LONG percentComplete, bool failed);

    bool cancelled_ = false;
    bool pageFailed_ = false;
    std::vector<TBand> bands_;
    bool offsetsDiffer_ = false;  // not every band of the page came at the same offset
    std::exception_ptr failure_;
};

bool HandleWiaPage(TIVWia& client, const WIA_DATA_CALLBACK_HEADER& header, const uint8_t* data, int size);
void CopyTransferParams(TIOParamsVals& destination, const TIOParamsVals& decoded, bool whole);

// The window of the first widget met walking from the object up its
// parents, when that window already exists; else 0.
WiaWindowHandle FindOwnerWindowHandle(QObject* component);
std::string GuidToText(const GUID& guid);
// The reverse of GuidToText; GUID_NULL for text of any other form.
GUID TextToGuid(const std::string& text);
