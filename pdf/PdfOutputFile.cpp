#include "pdf/PdfOutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

[[noreturn]] void RaiseCreateError(const std::string& fileName, int error)
{
    throw EFCreateError("Cannot create file \"" + ExpandFileName(fileName) + "\". " + std::strerror(error));
}

// An existing target keeps its permissions; a new one gets 0666 less the umask.
mode_t ModeFor(const struct stat* existing)
{
    if (existing)
        return existing->st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

TPdfOutputFile::TPdfOutputFile(const std::string& fileName) : fileName_(fileName)
{
    struct stat info {};
    const bool exists = ::stat(fileName.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode))
        RaiseCreateError(fileName, EISDIR);
    if (exists && ::access(fileName.c_str(), W_OK) != 0)
        RaiseCreateError(fileName, errno);
    temporary_ = fileName + ".XXXXXX";
    fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ < 0)
        RaiseCreateError(fileName, errno);
    ::fchmod(fd_, ModeFor(exists ? &info : nullptr));
}

TPdfOutputFile::~TPdfOutputFile()
{
    Discard();
}

void TPdfOutputFile::Discard() noexcept
{
    if (fd_ < 0)
        return;
    ::close(fd_);
    ::unlink(temporary_.c_str());
    fd_ = -1;
}

int64_t TPdfOutputFile::Read(void* buffer, int64_t count)
{
    const ssize_t n = fd_ < 0 ? -1 : ::read(fd_, buffer, size_t(count));
    return n < 0 ? 0 : n;
}

int64_t TPdfOutputFile::Write(const void* buffer, int64_t count)
{
    int64_t done = 0;
    while (fd_ >= 0 && done < count) {
        const ssize_t n = ::write(fd_, static_cast<const uint8_t*>(buffer) + done, size_t(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

int64_t TPdfOutputFile::Seek(int64_t offset, TSeekOrigin origin)
{
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    return fd_ < 0 ? -1 : ::lseek(fd_, off_t(offset), whence);
}

void TPdfOutputFile::SetSize(int64_t newSize)
{
    if (fd_ < 0 || ::ftruncate(fd_, off_t(newSize)) != 0)
        throw EWriteError();
}

void TPdfOutputFile::Commit()
{
    if (fd_ < 0)
        throw EWriteError();
    const bool flushed = ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!flushed || !closed) {
        ::unlink(temporary_.c_str());
        throw EWriteError();
    }
    if (::rename(temporary_.c_str(), fileName_.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary_.c_str());
        RaiseCreateError(fileName_, error);
    }
}
