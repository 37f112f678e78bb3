#pragma once
// The registry as the class library's TRegistry offers it: two hives, nested
// keys, string and DWORD values, the default value (empty name), key and
// value names compared without regard to letter case. Every operation reads
// the hive file afresh and every change is written through at once (see
// HiveFile.h), so two processes sharing a hive never lose each other's
// writes; a write of what is stored already leaves the file as it is.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/Exception.h"

using HKEY = std::uint32_t;
using DWORD = std::uint32_t;
inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;

// A hive that cannot be read or written, a damaged hive file, a value of the
// wrong type, a write without an open key.
class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

enum TRegDataType { rdUnknown, rdString, rdInteger };

// Folder of the hive files: $LEAFMINT_REGISTRY_DIR, else
// $XDG_CONFIG_HOME/leafmint/registry, else ~/.config/leafmint/registry.
std::string RegistryDirectory();

class TRegistry {
public:
    explicit TRegistry(HKEY rootKey = HKEY_CURRENT_USER);

    HKEY RootKey() const { return root_; }
    // Changing the hive closes the open key.
    void SetRootKey(HKEY rootKey);
    // Path of the open key without a leading backslash; empty when none is open.
    const std::string& CurrentPath() const { return currentPath_; }
    bool HasCurrentKey() const { return keyOpen_; }

    // Key names: a leading "\" starts at the hive, otherwise the name is
    // relative to the open key. OpenKey with canCreate creates missing keys.
    // A key name holding a control character is refused (false).
    bool OpenKey(const std::string& key, bool canCreate);
    bool OpenKeyReadOnly(const std::string& key);
    void CloseKey();
    bool CreateKey(const std::string& key);
    // Deletes the key with everything below it; false when it does not exist.
    bool DeleteKey(const std::string& key);
    bool KeyExists(const std::string& key);

    // Values of the open key. The default value has the empty name.
    bool ValueExists(const std::string& name);
    TRegDataType GetDataType(const std::string& name);
    // A missing value reads as an empty text; a DWORD value raises.
    std::string ReadString(const std::string& name);
    // A missing value or a string value raises.
    std::int32_t ReadInteger(const std::string& name);
    void WriteString(const std::string& name, const std::string& value);
    // Several string values in one change of the hive: its file is
    // rewritten once for all of them, and not at all when each is as stored.
    void WriteStrings(const std::vector<std::pair<std::string, std::string>>& values);
    void WriteInteger(const std::string& name, std::int32_t value);
    bool DeleteValue(const std::string& name);
    std::vector<std::string> GetKeyNames();
    std::vector<std::string> GetValueNames();

private:
    std::vector<std::string> Resolve(const std::string& key, bool* valid) const;
    std::vector<std::string> CurrentSegments() const;
    void RequireWritableKey(const std::string& name) const;
    std::vector<std::string> ListNames(bool subkeys);

    HKEY root_;
    bool keyOpen_ = false;
    bool readOnly_ = false;
    std::string currentPath_;
};
