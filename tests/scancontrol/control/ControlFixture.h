#pragma once
// Shared set-up of the control's tests: an application object, a private
// registry, a private sources folder holding one virtual scanner whose
// feeder holds three pages, and an event sink. Header-only, so a container
// test links nothing of the control library.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/com/Automation.h"
#include "scancontrol/TwainImpl1.h"
#include "tests/platform/twaindsm/VirtualScannerFixture.h"

inline constexpr const char* kFeederScript = "pages = 3\nCAP_FEEDERENABLED = one BOOL 1\n";

// A container's event sink: records the DISPIDs it is called with and can
// run a handler inside each call, as the program does in OnAcquire.
class Sink final : public IDispatch {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != DIID_ITwainEvents)
            return *object = nullptr, E_NOINTERFACE;
        *object = this;
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT* count) override { return *count = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPCOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO* info,
                   UINT*) override {
        EXPECT_EQ(flags, DISPATCH_METHOD);
        EXPECT_EQ(params->cArgs, 0u);
        events.push_back(id);
        if (id == DISPID_OnAcquire && onAcquire) onAcquire();
        if (failure.empty()) return S_OK;
        if (info) {
            *info = EXCEPINFO();
            info->scode = E_FAIL;
            info->bstrDescription = BstrFromUtf8(failure);
        }
        return DISP_E_EXCEPTION;
    }

    std::vector<DISPID> events;
    std::function<void()> onAcquire;
    std::string failure;  // when set, every event fails with this description
};

class ControlTest : public ::testing::Test {
protected:
    ControlTest() {
        setenv("LEAFMINT_REGISTRY_DIR", (folder.Root() / "registry").c_str(), 1);
        folder.AddSource("scanner", kFeederScript);
    }

    int argc = 1;
    char name[14] = "control_tests";
    char* argv[1] = {name};
    QApplication application{argc, argv};
    VirtualScannerFolder folder;
};

inline VARIANT LongVariant(LONG value) {
    VARIANT v;
    v.vt = VT_I4, v.lVal = value;
    return v;
}

inline VARIANT BoolVariant(bool value) {
    VARIANT v;
    v.vt = VT_BOOL, v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}
