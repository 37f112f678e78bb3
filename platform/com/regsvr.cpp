// Registers or unregisters an in-process server library:
//   regsvr <library>      calls its DllRegisterServer
//   regsvr -u <library>   calls its DllUnregisterServer
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "platform/com/Runtime.h"

int main(int argc, char** argv) {
    // The switch counts only in front of a library name. Three arguments without it leave library
    // null below and end in the usage text.
    const bool unregister = argc == 3 && (std::strcmp(argv[1], "-u") == 0 || std::strcmp(argv[1], "/u") == 0);
    const char* library = argc == 2 ? argv[1] : unregister ? argv[2] : nullptr;
    if (!library) {
        std::fprintf(stderr, "usage: regsvr [-u] <library>\n");
        return 2;
    }
    // RTLD_NOW resolves the library's undefined functions at load, so a missing one is reported
    // here and not in the middle of a registration.
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "regsvr: cannot load %s: %s\n", library, dlerror());
        return 1;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    // Both exports have the same signature, so one pointer type serves for either.
    auto call = reinterpret_cast<DllRegisterServerProc>(dlsym(handle, entry));
    if (!call) {
        std::fprintf(stderr, "regsvr: %s has no %s\n", library, entry);
        return 1;
    }
    const HRESULT hr = call();
    // Exit code 1 means that loading, lookup or the call failed; 2 is kept for wrong usage.
    if (FAILED(hr)) {
        std::fprintf(stderr, "regsvr: %s of %s failed with 0x%08X\n", entry, library, static_cast<unsigned>(hr));
        return 1;
    }
    std::printf("%s of %s succeeded.\n", entry, library);
    return 0;
}
