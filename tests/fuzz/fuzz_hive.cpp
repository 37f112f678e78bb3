// A registry hive is a text file the user can edit: reading it must either
// refuse it as damaged or give a tree that is written back and read again
// unchanged, whatever the bytes.
// Links: lm_registry
#include <cstdint>
#include <string>

#include "platform/registry/HiveFile.h"
#include "platform/registry/Registry.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const HiveFile hive("/nonexistent", "HKEY_CURRENT_USER");
    HiveKey root;
    try {
        root = hive.Parse(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const ERegistryException&) {
        return 0;
    }
    const std::string written = hive.Serialize(root);
    HiveKey again;
    try {
        again = hive.Parse(written);
    } catch (const ERegistryException&) {
        Require(false);
    }
    Require(hive.Serialize(again) == written);
    return 0;
}
