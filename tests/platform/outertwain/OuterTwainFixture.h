/*
 * Gives each test one control with a listening sink, and wraps COM calls in helpers that work with
 * plain C++ values. SetUp creates the control, finds its event connection point and advises the
 * sink; during a scan the control calls the sink's Invoke, which runs the test's handler. TearDown
 * undoes this in reverse and checks that neither the control nor the sink has references left.
 */
#pragma once
// Test set-up for the outside TWAIN control: a private sources folder with
// the virtual scanner, a private registry, the control created directly,
// an OnPostScan sink that records each flag, property helpers, and a
// watchdog for anything that runs a scan's message loop.
#include "platform/com/Ole.h"
#include "platform/outertwain/OuterTwain.h"
#include "tests/platform/twaindsm/VirtualScannerFixture.h"
#include "tests/ErrorInfoText.h"
#include "tests/Watchdog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <functional>


// The program's side of OnPostScan: records every flag and runs the test's handler.
class PostScanSink final : public IDispatch {
public:
    std::vector<LONG> flags;
    // Its answer is the sink's; a failure text makes it DISP_E_EXCEPTION.
    std::function<std::string(LONG flag)> onPostScan;

    HRESULT QueryInterface(REFIID riid, void** object) override {
        // The events identifier is answered with the IDispatch pointer, since a dispinterface is
        // called through Invoke.
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != DIID_IOuterTwainEvents)
            return *object = nullptr, E_NOINTERFACE;
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    // Counts without deleting, because the sink is a member of the fixture; TearDown uses the
    // count to find references that were not given back.
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT* count) override { return *count = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPCOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flagsOfCall, DISPPARAMS* params, VARIANT*, EXCEPINFO* info,
                   UINT*) override {
        // Accepts one call shape: OnPostScan as a method with a single VT_I4 argument. Another
        // shape is refused before a flag is recorded.
        if (id != DISPID_OnPostScan || flagsOfCall != DISPATCH_METHOD || params->cArgs != 1 ||
            params->rgvarg[0].vt != VT_I4)
            return DISP_E_MEMBERNOTFOUND;
        const LONG flag = params->rgvarg[0].lVal;
        // Recorded before the handler runs, so a flag whose handler fails is counted too.
        flags.push_back(flag);
        const std::string failure = onPostScan ? onPostScan(flag) : "";
        if (failure.empty()) return S_OK;
        info->bstrDescription = BstrFromUtf8(failure);
        info->scode = E_FAIL;
        return DISP_E_EXCEPTION;
    }

    ULONG refs = 0;
};

inline HRESULT PutProperty(IDispatch* control, DISPID id, VARIANT value, EXCEPINFO* info = nullptr) {
    // A property put passes its value as one argument named DISPID_PROPERTYPUT. With no info
    // given, the error strings are freed here; otherwise they are the caller's to free.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    EXCEPINFO ignored;
    const HRESULT hr =
        control->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, info ? info : &ignored, nullptr);
    if (!info) SysFreeString(ignored.bstrDescription), SysFreeString(ignored.bstrSource);
    return hr;
}

inline HRESULT PutInteger(IDispatch* control, DISPID id, LONG number) {
    VARIANT value;
    value.vt = VT_I4;
    value.lVal = number;
    return PutProperty(control, id, value);
}

inline HRESULT PutText(IDispatch* control, DISPID id, const std::string& text) {
    VARIANT value;
    value.vt = VT_BSTR;
    value.bstrVal = BstrFromUtf8(text);
    const HRESULT hr = PutProperty(control, id, value);
    VariantClear(&value);
    return hr;
}

// A failed read is reported by EXPECT_EQ and does not stop the test. The caller owns the result
// and clears it if it holds a string.
inline VARIANT GetProperty(IDispatch* control, DISPID id) {
    DISPPARAMS none;
    VARIANT result;
    EXCEPINFO info;
    const HRESULT hr = control->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, &info, nullptr);
    EXPECT_EQ(hr, S_OK) << "DISPID " << id << ": " << Utf8FromBstr(info.bstrDescription);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    return result;
}

inline LONG GetInteger(IDispatch* control, DISPID id) {
    const VARIANT value = GetProperty(control, id);
    EXPECT_EQ(value.vt, VT_I4) << "DISPID " << id;
    return value.lVal;
}

inline std::string GetText(IDispatch* control, DISPID id) {
    VARIANT value = GetProperty(control, id);
    EXPECT_EQ(value.vt, VT_BSTR) << "DISPID " << id;
    std::string text = Utf8FromBstr(value.bstrVal);
    VariantClear(&value);
    return text;
}

inline std::string SourceName(IOuterTwain* control, LONG index) {
    BSTR name = nullptr;
    EXPECT_EQ(control->vsSourceName(index, &name), S_OK);
    std::string text = Utf8FromBstr(name);
    SysFreeString(name);
    return text;
}

// Hands the result back unchecked, as some tests expect the write to fail.
inline HRESULT WriteImage(IOuterTwain* control, LONG index, const std::string& path) {
    BSTR name = BstrFromUtf8(path);
    const HRESULT hr = control->vsWriteImage(index, name);
    SysFreeString(name);
    return hr;
}

// One control on a private sources folder and registry, its sink advised.
class OuterTwainTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LEAFMINT_REGISTRY_DIR", (folder.Root() / "registry").c_str(), 1);
        ASSERT_EQ(OuterTwainCreateInstance(IID_IOuterTwain, reinterpret_cast<void**>(&control)), S_OK);
        IConnectionPointContainer* container = nullptr;
        ASSERT_EQ(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
        ASSERT_EQ(container->FindConnectionPoint(DIID_IOuterTwainEvents, &point), S_OK);
        // Needed only to find the point; keeping it would stop the control's count from reaching
        // zero in TearDown.
        container->Release();
        ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when an ASSERT in SetUp has failed, so the point and the
        // control may still be null. The point is given up first, because control->Release() is
        // expected to return 0.
        if (point) {
            EXPECT_EQ(point->Unadvise(cookie), S_OK);
            point->Release();
        }
        if (control) { EXPECT_EQ(control->Release(), 0u); }
        EXPECT_EQ(sink.refs, 0u);
    }

    std::string Path(const std::string& name) const { return (folder.Root() / name).string(); }

    VirtualScannerFolder folder;
    PostScanSink sink;
    IOuterTwain* control = nullptr;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
};
