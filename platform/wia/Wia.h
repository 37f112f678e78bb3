#pragma once
// Image acquisition service: the device manager, items, property storage,
// banded transfer and event callbacks, declared as far as our client uses
// them. Interfaces are plain abstract structs on the COM layer's IUnknown.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/ComBase.h"

using BYTE = std::uint8_t;
using PROPID = std::uint32_t;
using VARTYPE = std::uint16_t;
using WiaWindowHandle = std::uintptr_t;  // 0 = no parent window

// ---- property values --------------------------------------------------------

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_LPSTR = 30;  // 8-bit text, allocated with CoTaskMemAlloc
inline constexpr VARTYPE VT_CLSID = 72;

struct PROPVARIANT {
    VARTYPE vt = VT_EMPTY;
    union {
        LONG lVal;
        ULONG ulVal;
        BSTR bstrVal;
        char* pszVal;
        CLSID* puuid;
    };
    PROPVARIANT() : lVal(0) {}
};

inline constexpr ULONG PRSPEC_PROPID = 1;
struct PROPSPEC {
    ULONG ulKind = PRSPEC_PROPID;
    PROPID propid = 0;
};

void* CoTaskMemAlloc(std::size_t bytes);
void CoTaskMemFree(void* block);
// Frees what each value owns and empties it.
HRESULT FreePropVariantArray(ULONG count, PROPVARIANT* values);
HRESULT PropVariantClear(PROPVARIANT* value);

// ---- identifiers -------------------------------------------------------------

extern const CLSID CLSID_WiaDevMgr;
extern const IID IID_IWiaDevMgr;
extern const IID IID_IWiaItem;
extern const IID IID_IWiaPropertyStorage;
extern const IID IID_IWiaDataTransfer;
extern const IID IID_IWiaDataCallback;
extern const IID IID_IWiaEventCallback;
extern const IID IID_IEnumWIA_DEV_INFO;
extern const IID IID_IEnumWiaItem;

extern const GUID WIA_EVENT_ITEM_CREATED;
extern const GUID WIA_EVENT_ITEM_DELETED;
extern const GUID WIA_EVENT_TREE_UPDATED;
extern const GUID WIA_CMD_TAKE_PICTURE;
extern const GUID WIA_CMD_SYNCHRONIZE;
extern const GUID WiaImgFmt_MEMORYBMP;
extern const GUID WiaImgFmt_BMP;
extern const GUID WiaImgFmt_JPEG;

// Device information properties.
inline constexpr PROPID WIA_DIP_DEV_ID = 2;
inline constexpr PROPID WIA_DIP_VEND_DESC = 3;
inline constexpr PROPID WIA_DIP_DEV_TYPE = 5;
inline constexpr PROPID WIA_DIP_PORT_NAME = 6;
inline constexpr PROPID WIA_DIP_DEV_NAME = 7;
inline constexpr PROPID WIA_DIP_SERVER_NAME = 8;
inline constexpr PROPID WIA_DIP_DRIVER_VERSION = 15;
// Device properties.
inline constexpr PROPID WIA_DPS_DOCUMENT_HANDLING_SELECT = 3088;
inline constexpr PROPID WIA_DPS_PAGES = 3096;
// Item properties.
inline constexpr PROPID WIA_IPA_DATATYPE = 4103;
inline constexpr PROPID WIA_IPA_FORMAT = 4106;
inline constexpr PROPID WIA_IPA_TYMED = 4108;
inline constexpr PROPID WIA_IPS_XRES = 6147;
inline constexpr PROPID WIA_IPS_YRES = 6148;
inline constexpr PROPID WIA_IPS_XPOS = 6149;
inline constexpr PROPID WIA_IPS_YPOS = 6150;
inline constexpr PROPID WIA_IPS_XEXTENT = 6151;
inline constexpr PROPID WIA_IPS_YEXTENT = 6152;

inline constexpr LONG WIA_DATA_THRESHOLD = 0;
inline constexpr LONG WIA_DATA_GRAYSCALE = 2;
inline constexpr LONG WIA_DATA_COLOR = 3;
inline constexpr LONG FEEDER = 1;
inline constexpr LONG FLATBED = 2;
inline constexpr LONG TYMED_CALLBACK = 128;
inline constexpr LONG TYMED_MULTIPAGE_CALLBACK = 512;

// Device kinds (high word of WIA_DIP_DEV_TYPE).
inline constexpr LONG StiDeviceTypeScanner = 1;
inline constexpr LONG StiDeviceTypeDigitalCamera = 2;
inline constexpr LONG StiDeviceTypeStreamingVideo = 3;

// Item type flags.
inline constexpr LONG WiaItemTypeImage = 0x1;
inline constexpr LONG WiaItemTypeFile = 0x2;
inline constexpr LONG WiaItemTypeFolder = 0x4;
inline constexpr LONG WiaItemTypeRoot = 0x8;
inline constexpr LONG WiaItemTypeDevice = 0x40;

inline constexpr LONG WIA_DEVINFO_ENUM_LOCAL = 16;
inline constexpr LONG WIA_SELECT_DEVICE_NODEFAULT = 1;
inline constexpr LONG WIA_DEVICE_DIALOG_SINGLE_IMAGE = 4;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 4;

// Band messages.
inline constexpr LONG IT_MSG_DATA_HEADER = 1;
inline constexpr LONG IT_MSG_DATA = 2;
inline constexpr LONG IT_MSG_STATUS = 3;
inline constexpr LONG IT_MSG_TERMINATION = 4;
inline constexpr LONG IT_MSG_NEW_PAGE = 5;

inline constexpr HRESULT WIA_ERROR_PAPER_JAM = MakeHResult(0x80210002);
inline constexpr HRESULT WIA_ERROR_PAPER_EMPTY = MakeHResult(0x80210003);
inline constexpr HRESULT WIA_ERROR_OFFLINE = MakeHResult(0x80210005);

// ---- records -----------------------------------------------------------------

#pragma pack(push, 4)
struct WIA_DATA_TRANSFER_INFO {
    ULONG ulSize = 0;
    ULONG ulSection = 0;
    ULONG ulBufferSize = 0;
    int bDoubleBuffer = 0;
    ULONG ulReserved1 = 0;
    ULONG ulReserved2 = 0;
    ULONG ulReserved3 = 0;
};
struct WIA_DATA_CALLBACK_HEADER {
    LONG lSize = 0;
    GUID guidFormatID;
    LONG lBufferSize = 0;
    LONG lPageCount = 0;
};
#pragma pack(pop)
static_assert(sizeof(WIA_DATA_TRANSFER_INFO) == 28);
static_assert(sizeof(WIA_DATA_CALLBACK_HEADER) == 28);

// ---- interfaces --------------------------------------------------------------

struct IWiaPropertyStorage : IUnknown {
    virtual HRESULT ReadMultiple(ULONG count, const PROPSPEC* specs, PROPVARIANT* values) = 0;
    virtual HRESULT WriteMultiple(ULONG count, const PROPSPEC* specs, const PROPVARIANT* values,
                                  PROPID firstNameId) = 0;
};

struct IEnumWIA_DEV_INFO : IUnknown {
    virtual HRESULT Next(ULONG count, IWiaPropertyStorage** elements, ULONG* fetched) = 0;
    virtual HRESULT Reset() = 0;
};

struct IWiaItem;
struct IEnumWiaItem : IUnknown {
    virtual HRESULT Next(ULONG count, IWiaItem** elements, ULONG* fetched) = 0;
    virtual HRESULT Reset() = 0;
};

struct IWiaItem : IUnknown {
    virtual HRESULT GetItemType(LONG* flags) = 0;
    virtual HRESULT EnumChildItems(IEnumWiaItem** children) = 0;
    // *items is a CoTaskMemAlloc'ed array of *count references.
    virtual HRESULT DeviceDlg(WiaWindowHandle parent, LONG flags, LONG intent, LONG* count,
                              IWiaItem*** items) = 0;
    virtual HRESULT DeviceCommand(LONG flags, const GUID* command, IWiaItem** item) = 0;
};

struct IWiaDataCallback : IUnknown {
    virtual HRESULT BandedDataCallback(LONG message, LONG status, LONG percentComplete, LONG offset,
                                       LONG length, LONG reserved, LONG resLength, BYTE* buffer) = 0;
};

struct IWiaDataTransfer : IUnknown {
    virtual HRESULT idtGetBandedData(WIA_DATA_TRANSFER_INFO* info, IWiaDataCallback* callback) = 0;
};

struct IWiaEventCallback : IUnknown {
    virtual HRESULT ImageEventCallback(const GUID* eventGuid, BSTR eventDescription, BSTR deviceId,
                                       BSTR deviceDescription, DWORD deviceType, BSTR fullItemName,
                                       ULONG* eventType, ULONG reserved) = 0;
};

struct IWiaDevMgr : IUnknown {
    virtual HRESULT EnumDeviceInfo(LONG flags, IEnumWIA_DEV_INFO** devices) = 0;
    virtual HRESULT CreateDevice(BSTR deviceId, IWiaItem** root) = 0;
    virtual HRESULT SelectDeviceDlgID(WiaWindowHandle parent, LONG deviceType, LONG flags, BSTR* deviceId) = 0;
    virtual HRESULT RegisterEventCallbackInterface(LONG flags, BSTR deviceId, const GUID* eventGuid,
                                                   IWiaEventCallback* callback, IUnknown** registration) = 0;
};

// ---- service entry points -----------------------------------------------------

// OLE start-up: nothing to do on this platform; always succeeds.
HRESULT OleInitialize(void* reserved);
void OleUninitialize();

// The service's class object: only CLSID_WiaDevMgr in the local-server
// context is known; it is the virtual device manager unless a test or the
// program installed another source.
HRESULT WiaCreateInstance(REFCLSID clsid, DWORD context, REFIID iid, void** object);
using WiaDevMgrSource = std::function<HRESULT(REFIID iid, void** object)>;
void SetWiaDevMgrSource(WiaDevMgrSource source);  // empty = the virtual device manager

// Events the service has queued are delivered on the user-interface thread
// while it processes its messages; WiaWait is the one way the client lets
// time pass, so it delivers them as well. The wait blocks on the program's
// event queue, so its windows stay live; false when it ended early because
// the program is quitting.
void WiaProcessEvents();
bool WiaWait(int milliseconds);
// A test clock: WiaWait then advances it instead of sleeping.
using WiaWaitHook = std::function<void(int milliseconds)>;
void SetWiaWaitHook(WiaWaitHook hook);

// The two dialogs of the service go through this seam: the program uses Qt
// dialogs, tests install scripted answers.
struct WiaDeviceChoice {
    std::string id;
    std::string name;
};
class TWiaDialogs {
public:
    virtual ~TWiaDialogs() = default;
    // Index into devices, or -1 when cancelled.
    virtual int SelectDevice(WiaWindowHandle parent, const std::vector<WiaDeviceChoice>& devices) = 0;
    // The device's acquisition dialog: the user may change the data type and
    // resolution; false when cancelled.
    virtual bool AcquireSettings(WiaWindowHandle parent, const std::string& deviceName, LONG& dataType,
                                 LONG& dpi) = 0;
};
TWiaDialogs& WiaDialogs();
void SetWiaDialogs(TWiaDialogs* dialogs);  // nullptr = the Qt dialogs
