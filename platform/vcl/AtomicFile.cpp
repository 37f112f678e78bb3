#include "platform/vcl/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/vcl/Streams.h"

namespace {

// Keeps an existing file's permissions; a new file gets the usual 0666 & ~umask.
void CopyModeOf(const std::string& fileName, int fd)
{
    struct stat info {};
    if (::stat(fileName.c_str(), &info) == 0)
        ::fchmod(fd, info.st_mode & 07777);
    else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
}

// A link is followed, so the file it names is replaced, not the link.
std::string ReplacedPath(const std::string& fileName)
{
    std::error_code error;
    if (!std::filesystem::is_symlink(fileName, error))
        return fileName;
    const auto target = std::filesystem::weakly_canonical(fileName, error);
    return error ? fileName : target.string();
}

} // namespace

void RaiseFileCreateError(const std::string& shownName, int error)
{
    throw EFCreateError("Cannot create file \"" + ExpandFileName(shownName) + "\". " + std::strerror(error));
}

int CreateTemporaryBeside(const std::string& target, const std::string& shownName, std::string& temporary)
{
    temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        RaiseFileCreateError(shownName, errno);
    CopyModeOf(target, fd);
    return fd;
}

void CommitTemporary(int fd, const std::string& temporary, const std::string& target, const std::string& shownName)
{
    const bool flushed = ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!flushed || !closed) {
        ::unlink(temporary.c_str());
        throw EWriteError();
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        RaiseFileCreateError(shownName, error);
    }
}

void WriteFileReplacing(const std::string& requestedName, const void* data, int64_t size)
{
    const std::string fileName = ReplacedPath(requestedName);
    struct stat info {};
    if (::stat(fileName.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        RaiseFileCreateError(requestedName, EISDIR);
    std::string temporary;
    const int fd = CreateTemporaryBeside(fileName, requestedName, temporary);
    if (WriteDescriptor(fd, data, size) != size) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw EWriteError();
    }
    CommitTemporary(fd, temporary, fileName, requestedName);
}
