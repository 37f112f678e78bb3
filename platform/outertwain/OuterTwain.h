#pragma once
// The outside TWAIN control: an in-process COM object that scans through the
// TWAIN data source manager. Properties are reached by DISPID through
// IDispatch, methods through the vtable of IOuterTwain, and every finished
// or failed transfer raises OnPostScan (event DISPID 1, one Integer flag)
// on the sink advised for DIID_IOuterTwainEvents.
//
// The shared library OuterTwain serves the class through DllGetClassObject
// and registers it with DllRegisterServer (regsvr); a program that links
// lm_outertwain may also create the object directly.
#include "platform/com/Automation.h"

inline constexpr CLSID CLSID_OuterTwain{0x6D3A2F41, 0x58C2, 0x4E7B, {0x9B, 0x21, 0x4F, 0x0A, 0x7E, 0x35, 0xC1, 0x02}};
inline constexpr IID IID_IOuterTwain{0x6D3A2F42, 0x58C2, 0x4E7B, {0x9B, 0x21, 0x4F, 0x0A, 0x7E, 0x35, 0xC1, 0x02}};
inline constexpr IID DIID_IOuterTwainEvents{0x6D3A2F43, 0x58C2, 0x4E7B,
                                            {0x9B, 0x21, 0x4F, 0x0A, 0x7E, 0x35, 0xC1, 0x02}};
inline constexpr const char* kOuterTwainProgId = "OuterTwain.Control";

// Property DISPIDs. Integer and enumeration properties are VT_I4, texts VT_BSTR.
struct OuterTwainDispid {
    static constexpr DISPID disableAfterAcquire = 11;  // nonzero: end the scan after a batch, also with the dialog
    static constexpr DISPID showUI = 12;               // nonzero: the source shows its own dialog
    static constexpr DISPID autoCleanBuffer = 13;      // nonzero: each scan starts with no kept images
    static constexpr DISPID vsSourceCount = 14;        // read only: number of sources
    static constexpr DISPID sourceIndex = 15;          // read only: current source in the manager's order, -1 none
    static constexpr DISPID maxImages = 16;            // images kept, the newest; below 1: all
    static constexpr DISPID vsErrorCode = 18;          // read only: condition of the last failure, 0 none
    static constexpr DISPID vsErrorText = 19;          // read only: its description
    static constexpr DISPID xferCount = 24;            // pages per scan, -1 all
    static constexpr DISPID feederEnabled = 26;
    static constexpr DISPID autoFeed = 28;
    static constexpr DISPID resolution = 34;           // dots per unit
    static constexpr DISPID unitOfMeasure = 36;        // 0 inches, 1 centimetres, ...
    static constexpr DISPID pixelType = 38;            // 0 black and white, 1 grey, 2 colour
    static constexpr DISPID vsSourceOpen = 62;         // read only: 1 while a source is open
    static constexpr DISPID duplexEnabled = 65;
    static constexpr DISPID appProductName = 98;       // the application's product name for the manager
    static constexpr DISPID transferMode = 105;        // 0 native, the only mode served
    static constexpr DISPID fileFormat = 114;          // 2 BMP, the only format served
};

inline constexpr DISPID DISPID_OnPostScan = 1;
// OnPostScan flags: 0 a page was kept, otherwise the transfer's TWAIN return
// code (1 failed, with vsErrorCode set; 3 cancelled, with vsErrorCode 0).
inline constexpr LONG kOuterTwainTransferDone = 0;
inline constexpr LONG kOuterTwainTransferFailed = 1;
inline constexpr LONG kOuterTwainTransferCancelled = 3;
inline constexpr LONG kOuterTwainNativeTransfer = 0;
inline constexpr LONG kOuterTwainBmpFormat = 2;

// Slots that the interface keeps free answer E_NOTIMPL.
#define OUTERTWAIN_FREE_SLOT(n) \
    virtual HRESULT FreeSlot##n() { return E_NOTIMPL; }

// The methods, each at its vtable slot (IUnknown 0-2, IDispatch 3-6).
// Failures return a failure code with the thread's error information set.
struct IOuterTwain : IDispatch {
    virtual HRESULT vsBeginSession() = 0;                            // 7: loads and opens the manager
    OUTERTWAIN_FREE_SLOT(8)
    virtual HRESULT vsChooseSource() = 0;                            // 9: the manager's selection dialog
    virtual HRESULT vsSourceName(LONG index, BSTR* name) = 0;        // 10: product name, empty for no source
    virtual HRESULT vsStartAcquire() = 0;                            // 11: scans; returns when the scan ended
    OUTERTWAIN_FREE_SLOT(12) OUTERTWAIN_FREE_SLOT(13) OUTERTWAIN_FREE_SLOT(14) OUTERTWAIN_FREE_SLOT(15)
    OUTERTWAIN_FREE_SLOT(16) OUTERTWAIN_FREE_SLOT(17) OUTERTWAIN_FREE_SLOT(18) OUTERTWAIN_FREE_SLOT(19)
    OUTERTWAIN_FREE_SLOT(20) OUTERTWAIN_FREE_SLOT(21) OUTERTWAIN_FREE_SLOT(22) OUTERTWAIN_FREE_SLOT(23)
    OUTERTWAIN_FREE_SLOT(24) OUTERTWAIN_FREE_SLOT(25) OUTERTWAIN_FREE_SLOT(26) OUTERTWAIN_FREE_SLOT(27)
    OUTERTWAIN_FREE_SLOT(28) OUTERTWAIN_FREE_SLOT(29) OUTERTWAIN_FREE_SLOT(30)
    virtual HRESULT vsWriteImage(LONG index, BSTR fileName) = 0;     // 31: kept image `index` in fileFormat
    OUTERTWAIN_FREE_SLOT(32) OUTERTWAIN_FREE_SLOT(33)
    virtual HRESULT vsOpenSource() = 0;                              // 34: opens the current source
    virtual HRESULT vsCloseSource() = 0;                             // 35: closes it, ending a running scan
    OUTERTWAIN_FREE_SLOT(36) OUTERTWAIN_FREE_SLOT(37) OUTERTWAIN_FREE_SLOT(38) OUTERTWAIN_FREE_SLOT(39)
    OUTERTWAIN_FREE_SLOT(40) OUTERTWAIN_FREE_SLOT(41) OUTERTWAIN_FREE_SLOT(42) OUTERTWAIN_FREE_SLOT(43)
    OUTERTWAIN_FREE_SLOT(44) OUTERTWAIN_FREE_SLOT(45) OUTERTWAIN_FREE_SLOT(46) OUTERTWAIN_FREE_SLOT(47)
    OUTERTWAIN_FREE_SLOT(48) OUTERTWAIN_FREE_SLOT(49) OUTERTWAIN_FREE_SLOT(50) OUTERTWAIN_FREE_SLOT(51)
    OUTERTWAIN_FREE_SLOT(52) OUTERTWAIN_FREE_SLOT(53) OUTERTWAIN_FREE_SLOT(54) OUTERTWAIN_FREE_SLOT(55)
    OUTERTWAIN_FREE_SLOT(56) OUTERTWAIN_FREE_SLOT(57) OUTERTWAIN_FREE_SLOT(58) OUTERTWAIN_FREE_SLOT(59)
    OUTERTWAIN_FREE_SLOT(60)
    virtual HRESULT vsSetLayout(float left, float top, float right, float bottom) = 0;  // 61: frame in units
};

#undef OUTERTWAIN_FREE_SLOT

// The class factory and registration behind the library's exports.
HRESULT OuterTwainGetClassObject(REFCLSID clsid, REFIID riid, void** object);
HRESULT OuterTwainCanUnloadNow();
HRESULT OuterTwainRegisterServer(const std::string& modulePath);
HRESULT OuterTwainUnregisterServer();
// A new object without the registry, queried for riid.
HRESULT OuterTwainCreateInstance(REFIID riid, void** object);
