// The shared library's exports: an in-process server for the control.
#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/outertwain/OuterTwain.h"

#define OUTERTWAIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The path of this library as it was loaded, resolved, so the registration
// holds wherever the caller stood.
std::string ModulePath() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname) return {};
    char resolved[PATH_MAX];
    return realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string(info.dli_fname);
}

}  // namespace

OUTERTWAIN_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    return OuterTwainGetClassObject(clsid, riid, object);
}

OUTERTWAIN_EXPORT HRESULT DllCanUnloadNow() { return OuterTwainCanUnloadNow(); }

OUTERTWAIN_EXPORT HRESULT DllRegisterServer() {
    const std::string path = ModulePath();
    return path.empty() ? SELFREG_E_CLASS : OuterTwainRegisterServer(path);
}

OUTERTWAIN_EXPORT HRESULT DllUnregisterServer() { return OuterTwainUnregisterServer(); }
