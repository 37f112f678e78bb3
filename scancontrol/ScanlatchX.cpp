// The library's main block: the four exports of an in-process server.
#include <dlfcn.h>

#include <string>

#include "scancontrol/TwainImpl1.h"

#define SCANLATCHX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The path of this library as it was loaded.
std::string ModulePath() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname) return {};
    char resolved[4096];
    return realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string(info.dli_fname);
}

}  // namespace

SCANLATCHX_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    return TwainGetClassObject(clsid, riid, object);
}

SCANLATCHX_EXPORT HRESULT DllCanUnloadNow() { return TwainCanUnloadNow(); }

SCANLATCHX_EXPORT HRESULT DllRegisterServer() {
    const std::string path = ModulePath();
    return path.empty() ? SELFREG_E_CLASS : TwainRegisterServer(path);
}

SCANLATCHX_EXPORT HRESULT DllUnregisterServer() { return TwainUnregisterServer(); }
