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
    return ReadDescriptor(fd_, buffer, count);
}

int64_t TPdfOutputFile::Write(const void* buffer, int64_t count)
{
    return WriteDescriptor(fd_, buffer, count);
}

int64_t TPdfOutputFile::Seek(int64_t offset, TSeekOrigin origin)
{
    return SeekDescriptor(fd_, offset, origin);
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
