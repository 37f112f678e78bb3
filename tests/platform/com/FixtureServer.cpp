// A minimal in-process server for the creation tests: one class whose
// objects count themselves, registered under a class identifier and ProgID.
#include <dlfcn.h>

#include <atomic>

#include "platform/com/ComObject.h"
#include "platform/com/Runtime.h"
#include "platform/registry/Registry.h"

namespace {

const CLSID kClsid{0x5A1F0001, 0x0C0E, 0x4D11, {0x9A, 0x10, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};
// Together with serverLocks this decides in DllCanUnloadNow whether the library may go. Both are
// atomic so that threads may create and release objects at once.
std::atomic<int> liveObjects{0};
std::atomic<int> serverLocks{0};

class Counted final : public TComObject<Counted, IUnknown> {
public:
    Counted() { ++liveObjects; }
    ~Counted() { --liveObjects; }
    // Knows IUnknown alone. A refusal clears the caller's pointer, and success adds the reference
    // the caller must release.
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (riid != IID_IUnknown) return *object = nullptr, E_NOINTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
};

HRESULT CreateCounted(REFIID riid, void** object) { return HandOutNew(new Counted, riid, object); }

// One factory with static lifetime serves all requests; it is given the lock counter that
// DllCanUnloadNow reads.
TClassFactory factory{CreateCounted, serverLocks};

// Asks the loader which file contains this very function, so registration records the path the
// library was loaded from.
std::string ModulePath() {
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&ModulePath), &info);
    return info.dli_fname;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                            void** object) {
    // The comma expression clears the caller's pointer before the error code is returned.
    if (clsid != kClsid) return *object = nullptr, CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(riid, object);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return liveObjects == 0 && serverLocks == 0 ? S_OK : S_FALSE;
}

// Writes two links: the class identifier leads to the library's path, and the ProgID leads to the
// class identifier.
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    TRegistry registry(HKEY_CLASSES_ROOT);
    registry.OpenKey("\\CLSID\\" + GuidToString(kClsid) + "\\InprocServer32", true);
    registry.WriteString("", ModulePath());
    registry.OpenKey("\\Fixture.Counted\\Clsid", true);
    registry.WriteString("", GuidToString(kClsid));
    return S_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    TRegistry registry(HKEY_CLASSES_ROOT);
    registry.DeleteKey("\\CLSID\\" + GuidToString(kClsid));
    registry.DeleteKey("\\Fixture.Counted");
    return S_OK;
}
