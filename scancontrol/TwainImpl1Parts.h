#pragma once
// What the files of the COM object share: the server's counters, the
// ITwain vtable, the rule that turns exceptions into failure results, the
// picture object, the member table's function descriptions and the type
// library. Only the TwainImpl1 files include this.
#include <atomic>
#include <string>
#include <vector>

#include "platform/com/TypeLib.h"
#include "platform/win/GdiObjects.h"
#include "scancontrol/TwainImpl1.h"

// Objects alive (the control and every picture it handed out) and server
// locks (class factory, type library references), for DllCanUnloadNow.
std::atomic<int>& TwainLiveObjects();
std::atomic<int>& TwainServerLocks();

// The ITwain vtable: a static thunk per slot, each calling the member of
// the TTwain that owns the face.
extern const ITwainVtbl kTwainVtable;

// The functions of ITwain as the type library describes them, in vtable order.
const std::vector<FUNCDESC>& TwainFunctions();
// Invoke on the member table: the row of the DISPID and kind, its arguments
// converted, and the member's failure as exception information.
HRESULT InvokeTwainMember(TTwain& twain, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO* excepInfo, UINT* argError);

// The library ScanlatchX and its types, in their order.
enum TwainType : UINT { kITwainType, kEventsType, kCoclassType, kHelpTypeType, kPixelTypeType, kUnitsType,
                        kFileFormatType };
TTypeLibrary& TwainTypeLibrary();

// A new picture object that owns the bitmap handle.
IPictureDisp* NewTwainPicture(HBITMAP handle);

// Failures cross the boundary as error information plus a failure result.
HRESULT ReportTwainFailure(const std::string& message, HRESULT code);

template <typename F> HRESULT Safe(F&& body) {
    try {
        body();
        return S_OK;
    } catch (const EOleSysError& e) {
        return ReportTwainFailure(e.what(), e.ErrorCode());
    } catch (const std::exception& e) {
        return ReportTwainFailure(e.what(), E_UNEXPECTED);
    } catch (...) {
        return ReportTwainFailure("Unexpected failure", E_UNEXPECTED);
    }
}

template <typename T, typename F> HRESULT Out(T* value, F&& get) {
    if (!value) return E_POINTER;
    return Safe([&] { *value = static_cast<T>(get()); });
}

template <typename F> HRESULT OutBool(VARIANT_BOOL* value, F&& get) {
    if (!value) return E_POINTER;
    return Safe([&] { *value = get() ? VARIANT_TRUE : VARIANT_FALSE; });
}

template <typename F> HRESULT OutText(BSTR* value, F&& get) {
    if (!value) return E_POINTER;
    *value = nullptr;
    return Safe([&] { *value = BstrFromUtf8(get()); });
}
