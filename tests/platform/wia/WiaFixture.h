/*
 * Drives the virtual acquisition service from tests and records what it sends back. WiaTest puts a
 * default device, scripted dialogs and a counting wait hook in place before each test and takes
 * the dialogs and hook out afterwards. Within a test, OpenDevice walks from the manager to the
 * root and its first child, WriteProperty sets properties on either item, and a TBandRecorder
 * passed to a transfer collects the messages. Ref holds the interface pointers on the way and
 * releases them at scope end.
 */
#pragma once
// Tests against the virtual acquisition service: scripted dialogs, a clock
// that advances instead of sleeping, and fresh devices per test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/wia/VirtualWia.h"

// Gathers each page from its bands and writes each message as one letter:
// H header, D data, S status, N new page, T end.
class TBandRecorder final : public IWiaDataCallback {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The counts are constants because the recorder is a local object of the test: releasing it
    // must not delete it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT BandedDataCallback(LONG message, LONG, LONG, LONG offset, LONG length, LONG, LONG, BYTE* buffer) override {
        // The message number is the index into the string, so 2 gives D and 5 gives N; a number
        // outside 1 to 5 gives a question mark.
        sequence += "?HDSTN"[message >= 1 && message <= 5 ? message : 0];
        if (message == IT_MSG_DATA) {
            // A band is placed by its offset, and the page grows to fit: offset 200 with length
            // 160 makes it 360 bytes. A band that lies within the present size overwrites without
            // shrinking.
            if (page.size() < size_t(offset + length)) page.resize(size_t(offset + length));
            std::memcpy(page.data() + offset, buffer, size_t(length));
        }
        // A page is stored only when a new page message comes. If the transfer ends without one,
        // the last page's bytes stay in page and don't reach pages.
        if (message != IT_MSG_NEW_PAGE) return S_OK;
        pages.push_back(std::move(page));
        // A moved-from vector has no promised contents, so it is cleared before the next page
        // starts.
        page.clear();
        return int(pages.size()) == cancelAfterPages ? S_FALSE : S_OK;
    }
    std::string sequence;
    std::vector<uint8_t> page;
    std::vector<std::vector<uint8_t>> pages;
    // Number of stored pages at which the callback answers S_FALSE to stop the transfer; -1 never
    // matches a page count.
    int cancelAfterPages = -1;
};

// A reference the test owns, released at the end of its scope.
template <class T>
struct Ref {
    T* p = nullptr;
    ~Ref() { Reset(); }
    void Reset() {
        if (p) p->Release();
        p = nullptr;
    }
    T* operator->() const { return p; }
    // Out parameter for calls that return an interface. It overwrites the pointer without
    // releasing it, so call Reset first if the Ref is already in use.
    void** Void() { return reinterpret_cast<void**>(&p); }
};

// Writes one LONG property and passes the service's result back unchecked, so that tests can
// expect refusals as well as success.
inline HRESULT WriteProperty(IWiaItem* item, PROPID id, LONG value) {
    Ref<IWiaPropertyStorage> storage;
    EXPECT_EQ(item->QueryInterface(IID_IWiaPropertyStorage, storage.Void()), S_OK);
    PROPSPEC spec;
    spec.propid = id;
    PROPVARIANT variant;
    variant.vt = VT_I4;
    variant.lVal = value;
    return storage->WriteMultiple(1, &spec, &variant, 0);
}

// A new device manager, the device's root and its first child.
inline void OpenDevice(const std::string& id, Ref<IWiaDevMgr>& manager, Ref<IWiaItem>& root, Ref<IWiaItem>& image) {
    image.Reset();
    root.Reset();
    manager.Reset();
    ASSERT_EQ(WiaCreateInstance(CLSID_WiaDevMgr, CLSCTX_LOCAL_SERVER, IID_IWiaDevMgr, manager.Void()), S_OK);
    BSTR name = BstrFromUtf8(id);
    const HRESULT created = manager->CreateDevice(name, &root.p);
    // The string is freed before the result is checked, because a failed ASSERT would return and
    // leak it.
    SysFreeString(name);
    ASSERT_EQ(created, S_OK);
    Ref<IEnumWiaItem> children;
    ASSERT_EQ(root->EnumChildItems(&children.p), S_OK);
    ULONG fetched = 0;
    ASSERT_EQ(children->Next(1, &image.p, &fetched), S_OK);
}

class TScriptedWiaDialogs final : public TWiaDialogs {
public:
    // Returns the index of the device whose id equals selectId, or -1 for a cancelled dialog.
    int SelectDevice(WiaWindowHandle parent, const std::vector<WiaDeviceChoice>& devices) override {
        ++selectCalls;
        lastParent = parent;
        for (size_t i = 0; i < devices.size(); ++i)
            if (devices[i].id == selectId) return int(i);
        return -1;
    }
    bool AcquireSettings(WiaWindowHandle parent, const std::string&, LONG& dataType, LONG& dpi) override {
        ++acquireCalls;
        lastParent = parent;
        // Answers left at their defaults keep the values the caller passed in. The data type uses
        // -1 for this, so 0 can still be given as an answer.
        if (answerDataType >= 0) dataType = answerDataType;
        if (answerDpi > 0) dpi = answerDpi;
        return acquireOk;
    }

    std::string selectId;  // the device the user picks; no match = cancel
    bool acquireOk = true;
    LONG answerDataType = -1;
    LONG answerDpi = 0;
    int selectCalls = 0;
    int acquireCalls = 0;
    WiaWindowHandle lastParent = 0;
};

class WiaTest : public ::testing::Test {
protected:
    void SetUp() override {
        VirtualWia::SetServiceAvailable(true);
        VirtualWia::SetDevices({TVirtualWiaDevice{}});
        SetWiaDialogs(&dialogs);
        // Waiting only adds to clock, so tests can check how long the code would have waited
        // without spending that time.
        SetWiaWaitHook([this](int milliseconds) { clock += milliseconds; });
    }
    void TearDown() override {
        // Pending events run while the dialogs and the wait hook are still installed. Both refer
        // to this fixture, so they must be removed before it is destroyed.
        WiaProcessEvents();
        SetWiaDialogs(nullptr);
        SetWiaWaitHook(nullptr);
        VirtualWia::SetDevices({TVirtualWiaDevice{}});
    }

    // The id is derived from the name, so different names give different devices: "A" becomes
    // {A}\0000.
    static TVirtualWiaDevice Device(const std::string& name) {
        TVirtualWiaDevice device;
        device.Name = name;
        device.Id = "{" + name + "}\\0000";
        return device;
    }
    // Counts the log lines that contain the text; a line with two matches counts once.
    static int LogCount(const std::string& part) {
        const auto& log = VirtualWia::Log();
        return int(std::count_if(log.begin(), log.end(),
                                 [&](const std::string& line) { return line.find(part) != std::string::npos; }));
    }

    TScriptedWiaDialogs dialogs;
    int clock = 0;
};
