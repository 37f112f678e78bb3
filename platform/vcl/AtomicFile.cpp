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

[[noreturn]] void RaiseCreateError(const std::string& fileName, int error)
{
    throw EFCreateError("Cannot create file \"" + ExpandFileName(fileName) + "\". " + std::strerror(error));
}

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

bool WriteAll(int fd, const uint8_t* data, int64_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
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

void WriteFileReplacing(const std::string& requestedName, const void* data, int64_t size)
{
    const std::string fileName = ReplacedPath(requestedName);
    struct stat info {};
    if (::stat(fileName.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        RaiseCreateError(requestedName, EISDIR);
    std::string temporary = fileName + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        RaiseCreateError(requestedName, errno);
    CopyModeOf(fileName, fd);
    const bool written = WriteAll(fd, static_cast<const uint8_t*>(data), size) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(temporary.c_str());
        throw EWriteError();
    }
    if (::rename(temporary.c_str(), fileName.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        RaiseCreateError(requestedName, error);
    }
}
