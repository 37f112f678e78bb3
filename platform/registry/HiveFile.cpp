/*
 * Turns a hive's text into a tree of keys and values and back, and guards the file while it
 * changes. Reading parses the file into a temporary tree for the caller's function; changing does
 * so under the lock and stores the tree when the function reports a change. Writer and parser must
 * stay in step: what Escape and SerializeKey write, ParseQuoted, ParseValueLine and KeyOfHeader
 * have to accept. Storing comes last, so a failed load, parse or change function leaves the hive
 * as it was.
 */
#include "platform/registry/HiveFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <QString>

#include "platform/registry/Registry.h"
#include "platform/vcl/AtomicFile.h"
#include "platform/vcl/Streams.h"

namespace {

constexpr const char* signature = "; Leafmint registry hive\n";

[[noreturn]] void RaiseSystemError(const std::string& what, const std::string& path)
{
    throw ERegistryException(what + " " + path + ": " + std::strerror(errno));
}

// Closes its descriptor on scope exit, also when an exception passes. Copying is deleted because
// two owners would close the same number twice; a negative one, from a failed open, is not closed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// Held for the whole read-change-write cycle; the lock file itself stays.
class HiveLock {
public:
    // The lock sits on a file of its own because storing replaces the hive by renaming: a lock on
    // the hive would stay with the old file while the next process locked the new one. Closing fd_
    // gives the lock up, also when flock fails here.
    HiveLock(const std::string& lockPath, int mode)
        : fd_(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (fd_.Get() < 0)
            RaiseSystemError("Cannot open the registry lock", lockPath);
        while (flock(fd_.Get(), mode) != 0) {
            if (errno != EINTR)
                RaiseSystemError("Cannot lock the registry", lockPath);
        }
    }

private:
    FileDescriptor fd_;
};

void EnsureDirectory(const std::string& directory)
{
    // mkdir makes one level at a time: "/a/b" gives "/a", then "/a/b". The search starts at 1 to
    // skip the root's slash, and a level that exists already is accepted.
    for (std::size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
        const std::string level = directory.substr(0, slash);
        if (!level.empty() && mkdir(level.c_str(), 0700) != 0 && errno != EEXIST)
            RaiseSystemError("Cannot create the registry folder", level);
        if (slash == std::string::npos)
            return;
    }
}

bool DirectoryExists(const std::string& directory)
{
    struct stat info {};
    return stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// write may accept just a part, so done counts the bytes taken and the loop offers the rest. A
// result of 0 ends in an error instead of looping forever.
void WriteAll(int fd, const std::string& data, const std::string& path)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t written = write(fd, data.data() + done, data.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            RaiseSystemError("Cannot write the registry file", path);
        done += static_cast<std::size_t>(written);
    }
}

std::string Escape(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        // As unsigned, the bytes of UTF-8 letters outside ASCII are 0x80 and above and pass
        // unchanged; a signed char could make them negative and so smaller than 0x20.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", byte);
                out += hex;
            } else {
                out += c;
            }
        }
    }
    return out;
}

void SerializeKey(const HiveKey& key, const std::string& header, std::string& out)
{
    out += "\n[" + header + "]\n";
    // Values go out before the subkeys: the parser gives a value line to the last header it saw,
    // so a value written after a subkey would land in that subkey.
    for (const auto& [folded, value] : key.values) {
        out += value.name.empty() ? "@" : "\"" + Escape(value.name) + "\"";
        if (value.kind == HiveValue::Dword) {
            char hex[9];
            std::snprintf(hex, sizeof hex, "%08x", value.dword);
            out += std::string("=dword:") + hex + "\n";
        } else {
            out += "=\"" + Escape(value.text) + "\"\n";
        }
    }
    for (const auto& [folded, subkey] : key.subkeys)
        SerializeKey(subkey, header + "\\" + subkey.name, out);
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads one quoted text starting at line[pos] == '"'; pos ends past the
// closing quote. False when the text is malformed.
bool ParseQuoted(const std::string& line, std::size_t& pos, std::string& text)
{
    ++pos;
    while (pos < line.size() && line[pos] != '"') {
        char c = line[pos++];
        if (c != '\\') {
            text += c;
            continue;
        }
        if (pos >= line.size())
            return false;
        c = line[pos++];
        switch (c) {
        case '\\': text += '\\'; break;
        case '"': text += '"'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case 'x': {
            // Both digits must exist before they are looked at. In \x41 they are 4 and 1, giving 4
            // * 16 + 1 = 65, the letter A.
            if (pos + 2 > line.size() || HexDigit(line[pos]) < 0 || HexDigit(line[pos + 1]) < 0)
                return false;
            text += static_cast<char>(HexDigit(line[pos]) * 16 + HexDigit(line[pos + 1]));
            pos += 2;
            break;
        }
        default: return false;
        }
    }
    if (pos >= line.size())
        return false;
    ++pos;
    return true;
}

// Exactly eight hex digits fill 32 bits, so no digit is shifted out. After a false result value
// may hold a part of the number.
bool ParseDword(const std::string& text, std::uint32_t& value)
{
    if (text.size() != 8)
        return false;
    value = 0;
    for (const char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
}

bool ParseValueLine(const std::string& line, HiveValue& value)
{
    std::size_t pos = 0;
    if (line[0] == '@')
        pos = 1;
    else if (!ParseQuoted(line, pos, value.name))
        return false;
    if (pos >= line.size() || line[pos] != '=')
        return false;
    ++pos;
    if (pos < line.size() && line[pos] == '"') {
        value.kind = HiveValue::String;
        return ParseQuoted(line, pos, value.text) && pos == line.size();
    }
    value.kind = HiveValue::Dword;
    return line.compare(pos, 6, "dword:") == 0 && ParseDword(line.substr(pos + 6), value.dword);
}

// Walks from the root to the header's key, adding missing keys on the way, so a header for A\B
// works without one for A. Null means another hive or an empty name between backslashes.
HiveKey* KeyOfHeader(HiveKey& root, const std::string& path, const std::string& hiveName)
{
    if (path.compare(0, hiveName.size(), hiveName) != 0)
        return nullptr;
    std::string rest = path.substr(hiveName.size());
    HiveKey* key = &root;
    if (rest.empty())
        return key;
    if (rest[0] != '\\')
        return nullptr;
    std::size_t start = 1;
    while (true) {
        const std::size_t end = std::min(rest.find('\\', start), rest.size());
        const std::string name = rest.substr(start, end - start);
        if (name.empty())
            return nullptr;
        HiveKey& child = key->subkeys[FoldName(name)];
        // A key just inserted has no name yet; an existing one keeps the spelling it was first
        // given.
        if (child.name.empty())
            child.name = name;
        key = &child;
        if (end == rest.size())
            return key;
        start = end + 1;
    }
}

}  // namespace

// Stored map keys and the names looked up must both pass through here; "Software" and "SOFTWARE"
// then meet as "software".
std::string FoldName(const std::string& name)
{
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))
        .toCaseFolded()
        .toStdString();
}

HiveFile::HiveFile(const std::string& directory, const std::string& hiveName)
    : directory_(directory), hiveName_(hiveName), path_(directory + "/" + hiveName + ".reg")
{
}

// The tree lives just as long as the call, so the reader must copy what it wants to keep. A
// missing folder counts as an empty hive and is not created.
void HiveFile::Read(const std::function<void(const HiveKey&)>& reader) const
{
    // Writers replace the file by renaming, so a reader always sees one
    // complete version and needs no lock (nor a writable folder).
    reader(DirectoryExists(directory_) ? Load() : HiveKey{});
}

// The lock file needs the folder, and loading under the lock makes the change build on the latest
// version. The change function must not call Change for the same hive: flock treats the second
// open as another holder and would wait forever.
void HiveFile::Change(const std::function<bool(HiveKey&)>& change) const
{
    EnsureDirectory(directory_);
    HiveLock lock(path_ + ".lock", LOCK_EX);
    HiveKey root = Load();
    if (change(root))
        Store(root);
}

std::string HiveFile::Serialize(const HiveKey& root) const
{
    std::string out = signature;
    SerializeKey(root, hiveName_, out);
    return out;
}

HiveKey HiveFile::Parse(const std::string& text) const
{
    auto damaged = [&](std::size_t lineNumber, const std::string& why) {
        return ERegistryException("Registry file " + path_ + " is damaged (line " +
                                  std::to_string(lineNumber) + ": " + why +
                                  "); it is left unchanged");
    };
    HiveKey root;
    if (text.empty())
        return root;
    // A file cut off in mid-line is refused here. The check also ensures that the search for a
    // line end below succeeds.
    if (text.back() != '\n')
        throw damaged(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1,
                      "incomplete last line");
    HiveKey* key = nullptr;
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            // A lone '[' fails here too, so the length minus 2 below cannot wrap around.
            if (line.back() != ']')
                throw damaged(lineNumber, "key header without ']'");
            key = KeyOfHeader(root, line.substr(1, line.size() - 2), hiveName_);
            if (!key)
                throw damaged(lineNumber, "key outside " + hiveName_);
            continue;
        }
        HiveValue value;
        if (!key)
            throw damaged(lineNumber, "value before the first key");
        if ((line[0] != '@' && line[0] != '"') || !ParseValueLine(line, value))
            throw damaged(lineNumber, "unreadable value");
        // A name that occurs twice under a key, in whatever letter case, keeps the last value.
        key->values[FoldName(value.name)] = value;
    }
    return root;
}

HiveKey HiveFile::Load() const
{
    // Opened without blocking: a FIFO or device in the hive's place is
    // refused, not waited on.
    FileDescriptor fd(open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) {
        // A missing file means an empty hive. Treating, say, a denied access the same way would
        // let Change store an almost empty tree over the user's data.
        if (errno == ENOENT)
            return HiveKey{};
        RaiseSystemError("Cannot read the registry file", path_);
    }
    struct stat info {};
    if (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw ERegistryException("Registry file " + path_ + " is not a regular file; it is left unchanged");
    std::string text;
    char buffer[65536];
    while (true) {
        const ssize_t got = read(fd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            RaiseSystemError("Cannot read the registry file", path_);
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return Parse(text);
}

void HiveFile::Store(const HiveKey& root) const
{
    // The hive is saved like every file the user owns: a link is followed,
    // the file's mode kept, and a new hive is private to its user.
    try {
        TReplacingFile file(path_, 0600);
        WriteAll(file.Descriptor(), Serialize(root), path_);
        file.Commit();
    } catch (const EStreamError& error) {
        throw ERegistryException(error.Message());
    }
}
