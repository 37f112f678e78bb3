/*
 * Joins and trims path texts, reads folder settings from the environment and creates chains of
 * private folders. CreatePrivateFolders splits its relative path at the slashes, extends the path
 * with JoinPath and has EnsureOwnedFolder create and check a level before it goes deeper. A
 * refusal travels back through Fail, which fills the optional error text and returns false.
 */
#include "platform/win/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::string EnvironmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool Fail(std::string* error, const std::string& message)
{
    if (error)
        *error = message;
    return false;
}

bool EnsureOwnedFolder(const std::string& path, std::string* error)
{
    // An entry that already exists is no failure yet; the checks below decide whether it is
    // acceptable.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return Fail(error, "Cannot create folder " + path + ": " + std::strerror(errno));
    // lstat describes a symbolic link itself, not its target, so even a link to a real folder
    // fails the S_ISDIR test.
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return Fail(error, "Cannot examine folder " + path + ": " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode))
        return Fail(error, path + " is not a folder");
    if (info.st_uid != geteuid())
        return Fail(error, "Folder " + path + " belongs to another user");
    return true;
}

}  // namespace

std::string JoinPath(const std::string& base, const std::string& name)
{
    if (base.empty())
        return name;
    if (name.empty())
        return base;
    const bool baseSlash = base.back() == '/';
    const bool nameSlash = name.front() == '/';
    // When both parts bring a slash one of them is dropped: "a/" and "/b" give "a/b".
    if (baseSlash && nameSlash)
        return base + name.substr(1);
    if (baseSlash || nameSlash)
        return base + name;
    return base + '/' + name;
}

std::string TrimBlanks(const std::string& text)
{
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && isBlank(text[first]))
        ++first;
    while (last > first && isBlank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

std::string TempDirectory()
{
    for (const char* name : {"TEMP", "TMPDIR"}) {
        std::string value = TrimBlanks(EnvironmentValue(name));
        if (!value.empty())
            return value;
    }
    return "/tmp";
}

std::string TempEnvironmentValue()
{
    return EnvironmentValue("TEMP");
}

std::string HomeDirectory()
{
    std::string home = EnvironmentValue("HOME");
    if (!home.empty())
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

bool CreatePrivateFolders(const std::string& base, const std::string& relative,
                          std::string* error)
{
    std::string path = base;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        const std::string level = relative.substr(start, end - start);
        // Doubled, leading and trailing slashes yield empty levels, which are skipped like single
        // dots: "a//./b" creates a and then a/b.
        if (!level.empty() && level != ".") {
            // Levels before the ".." have been created by now: "a/../b" makes a and then fails.
            if (level == "..")
                return Fail(error, "Folder name " + relative + " leaves " + base);
            path = JoinPath(path, level);
            if (!EnsureOwnedFolder(path, error))
                return false;
        }
        start = end + 1;
    }
    return true;
}
