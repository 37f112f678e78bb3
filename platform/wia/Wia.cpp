/*
 * Supplies the platform side of the acquisition service: identifier values, task memory, clearing
 * of property values, and the wait and dialog seams. WiaWait passes time through a test hook, a Qt
 * event loop or a plain sleep, in that order of preference, and then delivers queued events
 * whichever was used. The hook and the installed dialogs are process-wide state that stays in
 * force until replaced.
 */
#include "platform/wia/Wia.h"

#include "platform/wia/WiaQtDialogs.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

const CLSID CLSID_WiaDevMgr{0xA1F4E726, 0x8CF1, 0x11D1, {0xBF, 0x92, 0x00, 0x60, 0x08, 0x1E, 0xD8, 0x11}};
const IID IID_IWiaDevMgr{0x5EB2502A, 0x8CF1, 0x11D1, {0xBF, 0x92, 0x00, 0x60, 0x08, 0x1E, 0xD8, 0x11}};
const IID IID_IWiaItem{0x4DB1AD10, 0x3391, 0x11D2, {0x9A, 0x33, 0x00, 0xC0, 0x4F, 0xA3, 0x61, 0x45}};
const IID IID_IWiaPropertyStorage{0x98B5E8A0, 0x29CC, 0x491A, {0xAA, 0xC0, 0xE6, 0xDB, 0x4F, 0xDC, 0xCE, 0xB6}};
const IID IID_IWiaDataTransfer{0xA6CEF998, 0xA5B0, 0x11D2, {0xA0, 0x8F, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C}};
// Interfaces only this platform's own objects implement: identifiers of our own.
const IID IID_IWiaDataCallback{0x3F1C2B5A, 0x6D0E, 0x4E7A, {0x9B, 0x11, 0x5C, 0x2D, 0x7E, 0x40, 0xA1, 0x01}};
const IID IID_IWiaEventCallback{0x3F1C2B5A, 0x6D0E, 0x4E7A, {0x9B, 0x11, 0x5C, 0x2D, 0x7E, 0x40, 0xA1, 0x02}};
const IID IID_IEnumWIA_DEV_INFO{0x3F1C2B5A, 0x6D0E, 0x4E7A, {0x9B, 0x11, 0x5C, 0x2D, 0x7E, 0x40, 0xA1, 0x03}};
const IID IID_IEnumWiaItem{0x3F1C2B5A, 0x6D0E, 0x4E7A, {0x9B, 0x11, 0x5C, 0x2D, 0x7E, 0x40, 0xA1, 0x04}};

const GUID WIA_EVENT_ITEM_CREATED{0x4C8F4EF5, 0xE14F, 0x11D2, {0xB3, 0x26, 0x00, 0xC0, 0x4F, 0x68, 0xCE, 0x61}};
const GUID WIA_EVENT_ITEM_DELETED{0x1D22A559, 0xE14F, 0x11D2, {0xB3, 0x26, 0x00, 0xC0, 0x4F, 0x68, 0xCE, 0x61}};
const GUID WIA_EVENT_TREE_UPDATED{0xC9859B91, 0x4AB2, 0x4CD6, {0xA1, 0xFC, 0x58, 0x2E, 0xEC, 0x55, 0xE5, 0x85}};
const GUID WIA_CMD_TAKE_PICTURE{0xAF933CAC, 0xACAD, 0x11D2, {0xA0, 0x93, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C}};
const GUID WIA_CMD_SYNCHRONIZE{0x9B26B7B2, 0xACAD, 0x11D2, {0xA0, 0x93, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C}};
const GUID WiaImgFmt_MEMORYBMP{0xB96B3CAA, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const GUID WiaImgFmt_BMP{0xB96B3CAB, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const GUID WiaImgFmt_JPEG{0xB96B3CAE, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

// malloc may return null for zero bytes, so at least one is requested and null can only mean
// failure.
void* CoTaskMemAlloc(std::size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void CoTaskMemFree(void* block) { std::free(block); }

// The tag decides which allocator gets the pointer back, so vt must match what the union holds.
// Resetting to VT_EMPTY makes a second clear harmless.
HRESULT PropVariantClear(PROPVARIANT* value) {
    if (!value) return E_POINTER;
    switch (value->vt) {
    case VT_BSTR: SysFreeString(value->bstrVal); break;
    case VT_LPSTR: CoTaskMemFree(value->pszVal); break;
    case VT_CLSID: CoTaskMemFree(value->puuid); break;
    default: break;
    }
    *value = PROPVARIANT{};
    return S_OK;
}

// A null array is an error even when count is 0.
HRESULT FreePropVariantArray(ULONG count, PROPVARIANT* values) {
    if (!values) return E_POINTER;
    for (ULONG i = 0; i < count; ++i) PropVariantClear(&values[i]);
    return S_OK;
}

HRESULT OleInitialize(void*) { return S_OK; }
void OleUninitialize() {}

namespace {

// A local static is built on first use, so a hook can be set during static initialization of
// another file.
WiaWaitHook& WaitHook() {
    static WiaWaitHook hook;
    return hook;
}

// Not owned: whoever installs the dialogs must keep them alive until they are replaced or reset to
// nullptr.
TWiaDialogs*& InstalledDialogs() {
    static TWiaDialogs* dialogs = nullptr;
    return dialogs;
}

}  // namespace

void SetWiaWaitHook(WiaWaitHook hook) { WaitHook() = std::move(hook); }

bool WiaWait(int milliseconds) {
    constexpr int kElapsed = 0x57A1;  // what the wait's own timer ends it with
    bool elapsed = true;
    // The hook wins even when a Qt application is running, and this path reports the full wait as
    // elapsed.
    if (WaitHook()) {
        WaitHook()(milliseconds);
    } else if (QCoreApplication::instance()) {
        QEventLoop loop;
        // Using the loop as context drops the timer if the loop is destroyed first, so the lambda
        // never touches a dead loop.
        QTimer::singleShot(milliseconds, &loop, [&loop] { loop.exit(kElapsed); });
        // The timer ends the loop with kElapsed, whereas quitting the application ends it with its
        // own exit code, normally 0, which makes the result false.
        elapsed = loop.exec() == kElapsed;
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    // Runs after an early end too, so events already queued are still delivered when the program
    // is quitting.
    WiaProcessEvents();
    return elapsed;
}

// Looked up on each call, so a change made by SetWiaDialogs applies from the next dialog on.
TWiaDialogs& WiaDialogs() {
    TWiaDialogs* dialogs = InstalledDialogs();
    return dialogs ? *dialogs : *WiaQtDialogs();
}

void SetWiaDialogs(TWiaDialogs* dialogs) { InstalledDialogs() = dialogs; }
