/*
 * Creates COM objects from class identifiers by finding the server's library path in the registry,
 * loading that library and asking its exported entry point for a class factory. Loaded libraries
 * stay in a table guarded by one mutex until CoFreeUnusedLibraries finds that they can go.
 */
#include "platform/com/Runtime.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/registry/Registry.h"

namespace {

struct ServerLibrary {
    void* handle = nullptr;
    DllGetClassObjectProc getClassObject = nullptr;
    DllCanUnloadNowProc canUnloadNow = nullptr;
};

// Loaded server libraries by path; each is loaded once per process.
std::mutex librariesLock;
std::map<std::string, ServerLibrary> libraries;

// The default value of a HKEY_CLASSES_ROOT key; empty when the key is missing.
std::string ReadClassesRootDefault(const std::string& key) {
    try {
        TRegistry registry(HKEY_CLASSES_ROOT);
        if (!registry.OpenKeyReadOnly(key)) return {};
        return registry.ReadString("");
    } catch (const ERegistryException&) {
        // A registry error looks the same to callers as a missing key, so both end up as their
        // "not registered" or "bad class string" result.
        return {};
    }
}

HRESULT LoadServer(const std::string& path, ServerLibrary& server) {
    // Held across lookup, load and insert, so two threads asking for the same path cannot both
    // load it. Failures are not stored, and a later call tries again.
    std::lock_guard lock(librariesLock);
    auto found = libraries.find(path);
    if (found != libraries.end()) {
        server = found->second;
        return S_OK;
    }
    // RTLD_NOW makes unresolved functions fail here rather than at a later call; RTLD_LOCAL keeps
    // the servers' identically named exports apart.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return CO_E_DLLNOTFOUND;
    ServerLibrary loaded{handle, reinterpret_cast<DllGetClassObjectProc>(dlsym(handle, "DllGetClassObject")),
                         reinterpret_cast<DllCanUnloadNowProc>(dlsym(handle, "DllCanUnloadNow"))};
    // Only this export is required. A library without DllCanUnloadNow is accepted but stays
    // loaded.
    if (!loaded.getClassObject) {
        dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    libraries.emplace(path, loaded);
    server = loaded;
    return S_OK;
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    const std::string path = ReadClassesRootDefault("\\CLSID\\" + GuidToString(clsid) + "\\InprocServer32");
    if (path.empty()) return REGDB_E_CLASSNOTREG;
    ServerLibrary server;
    if (HRESULT hr = LoadServer(path, server); FAILED(hr)) return hr;
    return server.getClassObject(clsid, riid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    // The factory is needed just for this call, so its reference is dropped whether or not
    // creation succeeded.
    hr = factory->CreateInstance(outer, riid, object);
    factory->Release();
    return hr;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
    if (!progId || !clsid) return E_INVALIDARG;
    const std::string name = Utf8FromBstr(progId);
    // A backslash is refused because it would turn the name into a path to some other key.
    if (name.empty() || name.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
    const std::string text = ReadClassesRootDefault("\\" + name + "\\Clsid");
    return GuidFromString(text, *clsid) ? S_OK : CO_E_CLASSSTRING;
}

void CoFreeUnusedLibraries() {
    std::lock_guard lock(librariesLock);
    for (auto it = libraries.begin(); it != libraries.end();) {
        const ServerLibrary& server = it->second;
        if (server.canUnloadNow && server.canUnloadNow() == S_OK) {
            // The handle is read through a reference into the map entry, so closing must come
            // before erasing.
            dlclose(server.handle);
            it = libraries.erase(it);
        } else {
            ++it;
        }
    }
}

// Throws if the key cannot be opened or created, unlike the lookups above, which turn registry
// errors into empty text.
void WriteKeyDefault(TRegistry& registry, const std::string& key, const std::string& value) {
    if (!registry.OpenKey(key, true)) throw ERegistryException("Cannot create registry key " + key);
    registry.WriteString("", value);
}
