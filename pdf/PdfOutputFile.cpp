#include "pdf/PdfOutputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/vcl/AtomicFile.h"

TPdfOutputFile::TPdfOutputFile(const std::string& fileName) : fileName_(fileName)
{
    struct stat info {};
    const bool exists = ::stat(fileName.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode))
        RaiseFileCreateError(fileName, EISDIR);
    if (exists && ::access(fileName.c_str(), W_OK) != 0)
        RaiseFileCreateError(fileName, errno);
    fd_ = CreateTemporaryBeside(fileName, fileName, temporary_);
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
    const int fd = fd_;
    fd_ = -1;
    CommitTemporary(fd, temporary_, fileName_, fileName_);
}
