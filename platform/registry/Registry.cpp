/*
 * Gives the program a registry interface over hive files, one for each root key. TRegistry itself
 * holds only a root, the path of the open key and two flags; every operation resolves its path,
 * builds a HiveFile and looks the key up again, so changes made elsewhere show at once and an open
 * key may have vanished. Reading goes through HiveFile::Read and writing through HiveFile::Change,
 * whose callback returns whether anything needs to be stored. Names are compared in folded form,
 * while the spelling first stored is kept for listing.
 */
#include "platform/registry/Registry.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "platform/registry/HiveFile.h"
#include "platform/win/Paths.h"

namespace {

// A variable that is unset and one that is empty give the same answer, so both fall through to the
// next choice in RegistryDirectory.
std::string EnvironmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Null for a root without a hive. Resolve uses that to call a path invalid, so FileOf throws only
// when reached without that check.
const char* HiveName(HKEY root)
{
    switch (root) {
    case HKEY_CURRENT_USER: return "HKEY_CURRENT_USER";
    case HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
    default: return nullptr;
    }
}

HiveFile FileOf(HKEY root)
{
    const char* name = HiveName(root);
    if (!name)
        throw ERegistryException("Unknown registry hive " + std::to_string(root));
    return HiveFile(RegistryDirectory(), name);
}

// Walks down one segment at a time and gives null at the first one missing. An empty path gives
// the root itself.
const HiveKey* FindKey(const HiveKey& root, const std::vector<std::string>& segments)
{
    const HiveKey* key = &root;
    for (const std::string& segment : segments) {
        const auto child = key->subkeys.find(FoldName(segment));
        if (child == key->subkeys.end())
            return nullptr;
        key = &child->second;
    }
    return key;
}

HiveKey* FindKey(HiveKey& root, const std::vector<std::string>& segments)
{
    // Casting the const away is sound because the root passed in was not const.
    return const_cast<HiveKey*>(FindKey(static_cast<const HiveKey&>(root), segments));
}

// Creates the missing keys of the path; true when one was created.
bool CreatePath(HiveKey& root, const std::vector<std::string>& segments)
{
    bool created = false;
    HiveKey* key = &root;
    for (const std::string& segment : segments) {
        // operator[] inserts an empty key when none is found, and the empty name then tells it
        // from an existing one. Segments are never empty, so a named key cannot be mistaken for
        // new. An existing key keeps its spelling even if the path is written in another letter
        // case.
        HiveKey& child = key->subkeys[FoldName(segment)];
        if (child.name.empty()) {
            child.name = segment;
            created = true;
        }
        key = &child;
    }
    return created;
}

std::string JoinSegments(const std::vector<std::string>& segments)
{
    std::string path;
    for (const std::string& segment : segments)
        path += (path.empty() ? "" : "\\") + segment;
    return path;
}

// Drops empty parts, so leading, trailing and doubled backslashes do no harm: \A\\B gives A and B.
std::vector<std::string> SplitSegments(const std::string& path)
{
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        // find gives npos after the last backslash, and min turns that into the end of the path.
        // start then lands one past the size, which ends the loop.
        const std::size_t end = std::min(path.find('\\', start), path.size());
        if (end > start)
            segments.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return segments;
}

// One value of the key at the path; none when the key or the value is missing.
std::optional<HiveValue> LookupValue(HKEY root, const std::vector<std::string>& segments,
                                     const std::string& name)
{
    // The value is copied out, so the result does not depend on the hive after the callback
    // returns.
    std::optional<HiveValue> result;
    FileOf(root).Read([&](const HiveKey& hive) {
        if (const HiveKey* key = FindKey(hive, segments)) {
            const auto found = key->values.find(FoldName(name));
            if (found != key->values.end())
                result = found->second;
        }
    });
    return result;
}

bool SameValue(const HiveValue& stored, const HiveValue& data)
{
    // An entry that operator[] has just inserted has no name and so never counts as the same.
    // Otherwise an empty string written under a new name would equal the blank entry and be lost.
    return !stored.name.empty() && stored.kind == data.kind && stored.text == data.text
           && stored.dword == data.dword;
}

// The values of the key at the path, in one change of the hive: the file is
// rewritten once, and not at all when every value is as stored already.
void PutValues(HKEY root, const std::vector<std::string>& segments,
               const std::vector<std::pair<std::string, HiveValue>>& values)
{
    if (values.empty())
        return;
    FileOf(root).Change([&](HiveKey& hive) {
        // Looked up again under the lock, since the key may have been deleted after it was opened.
        // It is not created anew; the throw comes before any value is touched.
        HiveKey* key = FindKey(hive, segments);
        if (!key)
            throw ERegistryException("Failed to set data for '" + values.front().first
                                     + "': the key was deleted");
        bool changed = false;
        for (const auto& [name, data] : values) {
            HiveValue& value = key->values[FoldName(name)];
            if (SameValue(value, data))
                continue;
            if (value.name.empty())
                value.name = name;
            // All three fields are replaced, so a value that changes its kind keeps nothing of the
            // old one: a number written over a text leaves the text empty.
            value.kind = data.kind;
            value.text = data.text;
            value.dword = data.dword;
            changed = true;
        }
        return changed;
    });
}

HiveValue StringValue(const std::string& text)
{
    HiveValue data;
    data.kind = HiveValue::String;
    data.text = text;
    return data;
}

}  // namespace

std::string RegistryDirectory()
{
    if (std::string dir = EnvironmentValue("LEAFMINT_REGISTRY_DIR"); !dir.empty())
        return dir;
    if (std::string config = EnvironmentValue("XDG_CONFIG_HOME"); !config.empty())
        return JoinPath(config, "leafmint/registry");
    return JoinPath(HomeDirectory(), ".config/leafmint/registry");
}

TRegistry::TRegistry(HKEY rootKey) : root_(rootKey) {}

void TRegistry::SetRootKey(HKEY rootKey)
{
    // The open path belongs to the old root and would mean another key under the new one.
    CloseKey();
    root_ = rootKey;
}

std::vector<std::string> TRegistry::CurrentSegments() const
{
    return SplitSegments(currentPath_);
}

// A leading backslash makes the path absolute within the root; otherwise it continues from the
// open key. With Software\Quorbel open, View gives Software\Quorbel\View, while \View gives View
// alone. With no key open both start at the root.
std::vector<std::string> TRegistry::Resolve(const std::string& key, bool* valid) const
{
    std::vector<std::string> segments;
    if (key.empty() || key[0] != '\\')
        segments = CurrentSegments();
    for (std::string& segment : SplitSegments(key))
        segments.push_back(std::move(segment));
    *valid = HiveName(root_) != nullptr;
    for (const std::string& segment : segments)
        for (const char c : segment)
            if (static_cast<unsigned char>(c) < 0x20)
                *valid = false;
    return segments;
}

// On false the key opened before stays open, since the members change only after the lookup. With
// canCreate an existing path makes CreatePath report no change. An empty name opens the current
// key again.
bool TRegistry::OpenKey(const std::string& key, bool canCreate)
{
    bool valid = false;
    const std::vector<std::string> segments = Resolve(key, &valid);
    if (!valid)
        return false;
    bool exists = true;
    if (canCreate)
        FileOf(root_).Change([&](HiveKey& hive) { return CreatePath(hive, segments); });
    else
        FileOf(root_).Read([&](const HiveKey& hive) { exists = FindKey(hive, segments) != nullptr; });
    if (!exists)
        return false;
    keyOpen_ = true;
    readOnly_ = false;
    currentPath_ = JoinSegments(segments);
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& key)
{
    if (!OpenKey(key, false))
        return false;
    // Set after OpenKey, which always opens for writing and clears the flag.
    readOnly_ = true;
    return true;
}

void TRegistry::CloseKey()
{
    keyOpen_ = false;
    readOnly_ = false;
    currentPath_.clear();
}

// True also when the key was there already. The key is not opened, and the current one stays as it
// is.
bool TRegistry::CreateKey(const std::string& key)
{
    bool valid = false;
    const std::vector<std::string> segments = Resolve(key, &valid);
    if (!valid)
        return false;
    FileOf(root_).Change([&](HiveKey& hive) { return CreatePath(hive, segments); });
    return true;
}

// Takes the key with all its subkeys and values. The root itself is refused. An empty name means
// the open key; deleting it leaves keyOpen_ set, and later lookups simply find nothing.
bool TRegistry::DeleteKey(const std::string& key)
{
    bool valid = false;
    std::vector<std::string> segments = Resolve(key, &valid);
    if (!valid || segments.empty())
        return false;
    const std::string last = FoldName(segments.back());
    // What remains is the path of the parent, whose map holds the entry to erase.
    segments.pop_back();
    bool deleted = false;
    FileOf(root_).Change([&](HiveKey& hive) {
        HiveKey* parent = FindKey(hive, segments);
        deleted = parent && parent->subkeys.erase(last) > 0;
        return deleted;
    });
    return deleted;
}

bool TRegistry::KeyExists(const std::string& key)
{
    bool valid = false;
    const std::vector<std::string> segments = Resolve(key, &valid);
    bool exists = false;
    if (valid)
        FileOf(root_).Read([&](const HiveKey& hive) { exists = FindKey(hive, segments) != nullptr; });
    return exists;
}

bool TRegistry::ValueExists(const std::string& name)
{
    return GetDataType(name) != rdUnknown;
}

// rdUnknown covers three cases: no open key, a key that has gone, and a missing value. ValueExists
// is built on that.
TRegDataType TRegistry::GetDataType(const std::string& name)
{
    if (!keyOpen_)
        return rdUnknown;
    const std::optional<HiveValue> value = LookupValue(root_, CurrentSegments(), name);
    if (!value)
        return rdUnknown;
    return value->kind == HiveValue::String ? rdString : rdInteger;
}

// A missing value reads as an empty string, but one of another kind throws. ReadInteger throws in
// both cases, as no number could stand for "missing".
std::string TRegistry::ReadString(const std::string& name)
{
    if (!keyOpen_)
        return "";
    const std::optional<HiveValue> value = LookupValue(root_, CurrentSegments(), name);
    if (!value)
        return "";
    if (value->kind != HiveValue::String)
        throw ERegistryException("Invalid data type for '" + name + "'");
    return value->text;
}

std::int32_t TRegistry::ReadInteger(const std::string& name)
{
    std::optional<HiveValue> value;
    if (keyOpen_)
        value = LookupValue(root_, CurrentSegments(), name);
    if (!value)
        throw ERegistryException("Failed to get data for '" + name + "'");
    if (value->kind != HiveValue::Dword)
        throw ERegistryException("Invalid data type for '" + name + "'");
    // Undoes the cast in WriteInteger: -1 is stored as 0xFFFFFFFF and comes back as -1.
    return static_cast<std::int32_t>(value->dword);
}

void TRegistry::RequireWritableKey(const std::string& name) const
{
    if (!keyOpen_ || readOnly_)
        throw ERegistryException("Failed to set data for '" + name + "'");
}

void TRegistry::WriteString(const std::string& name, const std::string& value)
{
    WriteStrings({{name, value}});
}

void TRegistry::WriteStrings(const std::vector<std::pair<std::string, std::string>>& values)
{
    std::vector<std::pair<std::string, HiveValue>> data;
    for (const auto& [name, value] : values) {
        // Checked for every name before PutValues runs, so a refused write stores none of the
        // values. An empty list is neither checked nor written.
        RequireWritableKey(name);
        data.emplace_back(name, StringValue(value));
    }
    PutValues(root_, CurrentSegments(), data);
}

void TRegistry::WriteInteger(const std::string& name, std::int32_t value)
{
    RequireWritableKey(name);
    HiveValue data;
    data.kind = HiveValue::Dword;
    data.dword = static_cast<std::uint32_t>(value);
    PutValues(root_, CurrentSegments(), {{name, data}});
}

bool TRegistry::DeleteValue(const std::string& name)
{
    // Unlike the writes, a closed or read-only key gives false here instead of an exception.
    if (!keyOpen_ || readOnly_)
        return false;
    const std::vector<std::string> segments = CurrentSegments();
    bool deleted = false;
    FileOf(root_).Change([&](HiveKey& hive) {
        HiveKey* key = FindKey(hive, segments);
        deleted = key && key->values.erase(FoldName(name)) > 0;
        return deleted;
    });
    return deleted;
}

// The names come in the order of their folded forms, as the maps sort them, but in the spelling
// that was stored. No open key, or one deleted meanwhile, gives an empty list.
std::vector<std::string> TRegistry::ListNames(bool subkeys)
{
    std::vector<std::string> names;
    if (!keyOpen_)
        return names;
    const std::vector<std::string> segments = CurrentSegments();
    FileOf(root_).Read([&](const HiveKey& hive) {
        const HiveKey* key = FindKey(hive, segments);
        if (key && subkeys)
            for (const auto& [folded, subkey] : key->subkeys)
                names.push_back(subkey.name);
        if (key && !subkeys)
            for (const auto& [folded, value] : key->values)
                names.push_back(value.name);
    });
    return names;
}

std::vector<std::string> TRegistry::GetKeyNames()
{
    return ListNames(true);
}

std::vector<std::string> TRegistry::GetValueNames()
{
    return ListNames(false);
}
