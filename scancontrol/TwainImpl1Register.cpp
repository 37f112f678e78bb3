// The server: its counters, the class factory and the registration.
#include <QApplication>

#include "platform/com/ComObject.h"
#include "platform/com/Runtime.h"
#include "platform/registry/Registry.h"
#include "scancontrol/TwainImpl1Parts.h"

// The counter is a local static so that it exists at the first call, whatever order the files'
// globals are initialised in. The factory object below already calls TwainServerLocks during that
// phase.
std::atomic<int>& TwainLiveObjects() {
    static std::atomic<int> count{0};
    return count;
}

std::atomic<int>& TwainServerLocks() {
    static std::atomic<int> count{0};
    return count;
}

namespace {

constexpr const char* kTwainDescription = "Twain Control";

// Creates one control for the class factory. A QCoreApplication alone is not enough: the cast also
// gives null for an application object without widgets, and for no application at all.
// Construction runs inside Safe so that an exception from the constructor becomes a result instead
// of crossing the COM boundary.
HRESULT CreateTwain(REFIID riid, void** object) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return ReportTwainFailure("The control needs a running QApplication", E_UNEXPECTED);
    TTwain* twain = nullptr;
    const HRESULT created = Safe([&] { twain = new TTwain; });
    if (FAILED(created)) return created;
    return HandOutNew(twain, riid, object);
}

TClassFactory factory{CreateTwain, TwainServerLocks()};

// misc status 0 with the class library's standard control flags:
// recompose on resize, cannot link inside, inside-out, activate when
// visible, set client site first.
constexpr int kMiscStatus = 0x1 | 0x10 | 0x80 | 0x100 | 0x20000;
static_assert(kMiscStatus == 131473);

// These globals are initialised in the order they stand in, so kTypeLibKey must stay above
// kTypeLibVersionKey, which is built from it.
const std::string kClassKey = "\\CLSID\\" + GuidToString(CLSID_Twain);
const std::string kProgIdKey = std::string("\\") + kTwainProgId;
const std::string kTypeLibKey = "\\TypeLib\\" + GuidToString(LIBID_ScanlatchX);
const std::string kTypeLibVersionKey = kTypeLibKey + "\\" + kTwainLibraryVersion;
// The standard automation marshaller, for interfaces described by a type library.
const std::string kAutomationMarshaller = "{00020424-0000-0000-C000-000000000046}";

void RegisterInterface(TRegistry& registry, const IID& iid, const std::string& name) {
    const std::string key = "\\Interface\\" + GuidToString(iid);
    WriteKeyDefault(registry, key, name);
    WriteKeyDefault(registry, key + "\\ProxyStubClsid32", kAutomationMarshaller);
    WriteKeyDefault(registry, key + "\\TypeLib", GuidToString(LIBID_ScanlatchX));
    // WriteString names no key and writes to the one that is current. This line therefore has to
    // stay right after the write to the TypeLib key.
    registry.WriteString("Version", kTwainLibraryVersion);
}

void RegisterTypeLibrary(TRegistry& registry, const std::string& modulePath) {
    WriteKeyDefault(registry, kTypeLibVersionKey, "ScanlatchX Library");
    WriteKeyDefault(registry, kTypeLibVersionKey + "\\0\\win32", modulePath);
    WriteKeyDefault(registry, kTypeLibVersionKey + "\\FLAGS", "2");  // control
    // The help directory is the module's own: "/opt/scan/lib.so" gives "/opt/scan". A bare file
    // name has no slash and gives an empty value.
    const std::size_t slash = modulePath.rfind('/');
    WriteKeyDefault(registry, kTypeLibVersionKey + "\\HELPDIR",
                 slash == std::string::npos ? std::string() : modulePath.substr(0, slash));
    RegisterInterface(registry, IID_ITwain, "ITwain");
    RegisterInterface(registry, DIID_ITwainEvents, "ITwainEvents");
}

void RegisterClass(TRegistry& registry, const std::string& modulePath) {
    const std::string clsid = GuidToString(CLSID_Twain);
    WriteKeyDefault(registry, kClassKey, kTwainDescription);
    // The path is written whole: the loader takes the value as it stands.
    WriteKeyDefault(registry, kClassKey + "\\InprocServer32", modulePath);
    // Goes to the current key, InprocServer32, so no other key may be written between the two
    // lines.
    registry.WriteString("ThreadingModel", "Apartment");
    WriteKeyDefault(registry, kClassKey + "\\ProgID", kTwainProgId);
    WriteKeyDefault(registry, kClassKey + "\\TypeLib", GuidToString(LIBID_ScanlatchX));
    WriteKeyDefault(registry, kClassKey + "\\Version", kTwainLibraryVersion);
    // The Control key marks the class as a control by its mere presence and carries no value.
    // CreateKey reports failure by its result, which is turned into an exception here so that
    // registration fails as a whole.
    if (!registry.CreateKey(kClassKey + "\\Control")) throw ERegistryException("Cannot create " + kClassKey);
    // The plain MiscStatus value is the default for all aspects. The subkey 1 overrides it for the
    // content aspect, which is where the control's flags belong.
    WriteKeyDefault(registry, kClassKey + "\\MiscStatus", "0");
    WriteKeyDefault(registry, kClassKey + "\\MiscStatus\\1", std::to_string(kMiscStatus));
    WriteKeyDefault(registry, kClassKey + "\\ToolboxBitmap32", modulePath + ",1");
    WriteKeyDefault(registry, kClassKey + "\\Verb\\0", "Properties,0,2");
    WriteKeyDefault(registry, kProgIdKey, kTwainDescription);
    WriteKeyDefault(registry, kProgIdKey + "\\Clsid", clsid);
}

// Does nothing when the key does not exist. The key is closed before it is deleted, and either a
// subkey or a value is enough to keep it.
void DeleteKeyWhenEmpty(TRegistry& registry, const std::string& key) {
    if (!registry.OpenKeyReadOnly(key)) return;
    const bool empty = registry.GetKeyNames().empty() && registry.GetValueNames().empty();
    registry.CloseKey();
    if (empty) registry.DeleteKey(key);
}

}  // namespace

// The output pointer is cleared before the class is checked, so a caller asking for another class
// gets null with the error.
HRESULT TwainGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (clsid != CLSID_Twain) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(riid, object);
}

// A lock held on the factory or the type library keeps the server loaded even when no control or
// picture is alive, and the reverse holds too.
HRESULT TwainCanUnloadNow() { return TwainLiveObjects() == 0 && TwainServerLocks() == 0 ? S_OK : S_FALSE; }

HRESULT TwainRegisterServer(const std::string& modulePath) {
    // Whatever goes wrong inside is reduced to SELFREG_E_CLASS. Keys written before the failure
    // stay in the registry.
    const HRESULT hr = Safe([&] {
        TRegistry registry(HKEY_CLASSES_ROOT);
        RegisterTypeLibrary(registry, modulePath);
        RegisterClass(registry, modulePath);
    });
    return FAILED(hr) ? SELFREG_E_CLASS : S_OK;
}

HRESULT TwainUnregisterServer() {
    const HRESULT hr = Safe([&] {
        TRegistry registry(HKEY_CLASSES_ROOT);
        registry.DeleteKey(kClassKey);
        registry.DeleteKey(kProgIdKey);
        registry.DeleteKey(kTypeLibVersionKey);
        // The version key has to be gone before this test. Another registered version of the
        // library leaves a subkey here, and then the parent key is kept.
        DeleteKeyWhenEmpty(registry, kTypeLibKey);
        registry.DeleteKey("\\Interface\\" + GuidToString(IID_ITwain));
        registry.DeleteKey("\\Interface\\" + GuidToString(DIID_ITwainEvents));
    });
    return FAILED(hr) ? SELFREG_E_CLASS : S_OK;
}
