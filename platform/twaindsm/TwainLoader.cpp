/*
 * Resolves the manager library's path from the environment first, then from the folder of the
 * module this code is linked into, then as a bare file name.
 */
#include "platform/twaindsm/TwainLoader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

namespace {
constexpr const char* kManagerVariable = "LEAFMINT_TWAIN_DSM";
constexpr const char* kManagerFile = "TWAIN_32.so";
}  // namespace

std::string TwainManagerPath() {
    if (const char* path = std::getenv(kManagerVariable)) return path;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&TwainManagerPath), &info) && info.dli_fname)
        return (std::filesystem::path(info.dli_fname).parent_path() / kManagerFile).string();
    return kManagerFile;
}
