#pragma once
// One hive as a text file a person can read, in the style of the registry's
// own export files:
//   ; Leafmint registry hive
//   [HKEY_CURRENT_USER\Software\Quorbel]
//   @="default value"
//   "name"="text with \"escapes\"\n"
//   "count"=dword:0000000a
// Every key has its own header, so empty keys survive. Texts escape the
// backslash, the quote and every control character.
//
// Changes run under an exclusive lock on "<hive>.lock": the file is read
// again, changed, written to a temporary file, flushed and renamed over the
// hive. A hive that does not parse is refused with its line number and is
// never overwritten.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

struct HiveValue {
    enum Kind { String, Dword } kind = String;
    std::string name;
    std::string text;
    std::uint32_t dword = 0;
};

struct HiveKey {
    std::string name;
    // Both maps are keyed by the folded name, so lookups ignore letter case.
    std::map<std::string, HiveValue> values;
    std::map<std::string, HiveKey> subkeys;
};

// The name under which lookups find a key or value (Unicode case folding).
std::string FoldName(const std::string& name);

class HiveFile {
public:
    HiveFile(const std::string& directory, const std::string& hiveName);

    const std::string& Path() const { return path_; }
    // Reads the hive as it stands.
    void Read(const std::function<void(const HiveKey&)>& reader) const;
    // Reads, lets the change run, and writes back when it reports a change.
    void Change(const std::function<bool(HiveKey&)>& change) const;

    std::string Serialize(const HiveKey& root) const;
    HiveKey Parse(const std::string& text) const;

private:
    HiveKey Load() const;
    void Store(const HiveKey& root) const;

    std::string directory_;
    std::string hiveName_;
    std::string path_;
};
