/*
 * Implements byte streams over memory and over file descriptors behind one seekable interface. The
 * base class builds size queries, exact transfers and stream-to-stream copying out of the virtual
 * Read, Write and Seek, so a derived class supplies just the primitives. The memory streams keep
 * their bytes in a vector whose length is the capacity, while size_ marks the logical end and
 * position_ the next byte to move. File streams hand their descriptor to free functions that
 * report short counts, which the exact transfers turn into exceptions.
 */
#include "platform/vcl/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/vcl/AtomicFile.h"

int64_t TStream::Size()
{
    // The size is measured by seeking to the end and back, so the position survives but the stream
    // has to be seekable.
    const int64_t position = Seek(0, TSeekOrigin::soCurrent);
    const int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count)
{
    if (count != 0 && Read(buffer, count) != count)
        throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, int64_t count)
{
    if (count != 0 && Write(buffer, count) != count)
        throw EWriteError();
}

int64_t TStream::CopyFrom(TStream& source, int64_t count)
{
    if (count == 0) {
        // The source is rewound, so the position it had on entry is lost.
        source.SetPosition(0);
        count = source.Size();
    }
    // Data moves in pieces of at most 65536 bytes: 150000 bytes go as 65536, 65536 and 18928. If
    // the source runs out, ReadBuffer throws and the pieces before it stay written.
    constexpr int64_t chunk = 1 << 16;
    std::vector<uint8_t> buffer(size_t(std::min(count, chunk)));
    for (int64_t left = count; left > 0;) {
        const int64_t n = std::min(left, chunk);
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return count;
}

int64_t TCustomMemoryStream::Read(void* buffer, int64_t count)
{
    // A position past the end, which Seek permits, reads nothing instead of failing.
    if (count <= 0 || position_ >= size_)
        return 0;
    const int64_t n = std::min(count, size_ - position_);
    std::memcpy(buffer, data_.data() + position_, size_t(n));
    position_ += n;
    return n;
}

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    switch (origin) {
    case TSeekOrigin::soBeginning: position_ = offset; break;
    case TSeekOrigin::soCurrent: position_ += offset; break;
    case TSeekOrigin::soEnd: position_ = size_ + offset; break;
    }
    return position_;
}

void TCustomMemoryStream::SaveToStream(TStream& stream)
{
    stream.WriteBuffer(data_.data(), size_);
}

void TCustomMemoryStream::SaveToFile(const std::string& fileName)
{
    WriteFileReplacing(fileName, data_.data(), size_);
}

void TMemoryStream::Grow(int64_t needed)
{
    // With a capacity of 100, a need of 101 gives 150, while a need of 400 gives exactly 400.
    if (needed <= Capacity())
        return;
    // Grow geometrically so appending row by row stays linear.
    SetCapacity(std::max(needed, Capacity() + Capacity() / 2));
}

void TMemoryStream::SetCapacity(int64_t capacity)
{
    try {
        // Going no lower than size_ keeps the stored bytes whatever capacity is asked.
        data_.resize(size_t(std::max(capacity, size_)));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    } catch (const std::length_error&) {
        throw EOutOfMemory();
    }
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0 || position_ < 0)
        return 0;
    const int64_t end = position_ + count;
    // Growing may move the storage, so pointers taken from Memory() before a write can be stale
    // after it.
    Grow(end);
    // A write past the end zeroes the gap: with size 10 and position 15, bytes 10 to 14 are
    // cleared. They may hold old data, because SetSize shrinks without wiping.
    if (position_ > size_)
        std::memset(data_.data() + size_, 0, size_t(position_ - size_));
    std::memcpy(data_.data() + position_, buffer, size_t(count));
    size_ = std::max(size_, end);
    position_ = end;
    return count;
}

void TMemoryStream::SetSize(int64_t newSize)
{
    newSize = std::max<int64_t>(newSize, 0);
    if (newSize > Capacity())
        SetCapacity(newSize);
    if (newSize > size_)
        std::memset(data_.data() + size_, 0, size_t(newSize - size_));
    size_ = newSize;
    position_ = std::min(position_, size_);
}

void TMemoryStream::Clear()
{
    // Capacity() is the vector's length, so clearing drops it to zero as well; the next line asks
    // for the memory back.
    data_.clear();
    data_.shrink_to_fit();
    size_ = 0;
    position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream)
{
    stream.SetPosition(0);
    const int64_t count = stream.Size();
    // The old content is given up here, before the read: if the stream delivers less than its
    // size, ReadBuffer throws and the new size stays.
    SetSize(count);
    if (count != 0)
        stream.ReadBuffer(data_.data(), count);
    position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName)
{
    TFileStream file(fileName, fmOpenRead);
    LoadFromStream(file);
}

std::string ExpandFileName(const std::string& fileName)
{
    std::error_code error;
    // The name is normalized as text, so "a/../b" loses "a/.." without a look at links on disk. If
    // no absolute path can be formed, the name comes back as given.
    const auto full = std::filesystem::absolute(fileName, error);
    return error ? fileName : full.lexically_normal().string();
}

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : fileName_(fileName)
{
    if (mode == fmCreate) {
        fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0)
            throw EFCreateError("Cannot create file \"" + ExpandFileName(fileName) + "\". " +
                                std::strerror(errno));
        return;
    }
    // The low two bits alone choose the access; a value of 3 there opens for reading.
    const int access = (mode & 3) == fmOpenWrite ? O_WRONLY : (mode & 3) == fmOpenReadWrite ? O_RDWR : O_RDONLY;
    fd_ = ::open(fileName.c_str(), access | O_CLOEXEC);
    struct stat info {};
    // Opening a directory for reading succeeds on POSIX systems, so it is turned away here. errno
    // is set after close, which could change it, because the message below is made from it.
    if (fd_ >= 0 && (::fstat(fd_, &info) != 0 || S_ISDIR(info.st_mode))) {
        ::close(fd_);
        fd_ = -1;
        errno = EISDIR;
    }
    if (fd_ < 0)
        throw EFOpenError("Cannot open file \"" + ExpandFileName(fileName) + "\". " + std::strerror(errno));
}

TFileStream::~TFileStream()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int64_t ReadDescriptor(int fd, void* buffer, int64_t count)
{
    int64_t done = 0;
    while (done < count) {
        // A single call may move less than asked, so each round continues behind the bytes already
        // done.
        const ssize_t n = ::read(fd, static_cast<uint8_t*>(buffer) + done, size_t(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

int64_t WriteDescriptor(int fd, const void* buffer, int64_t count)
{
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, static_cast<const uint8_t*>(buffer) + done, size_t(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

int64_t SeekDescriptor(int fd, int64_t offset, TSeekOrigin origin)
{
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    return ::lseek(fd, off_t(offset), whence);
}

int64_t TFileStream::Read(void* buffer, int64_t count)
{
    return ReadDescriptor(fd_, buffer, count);
}

int64_t TFileStream::Write(const void* buffer, int64_t count)
{
    return WriteDescriptor(fd_, buffer, count);
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    return SeekDescriptor(fd_, offset, origin);
}

void TFileStream::SetSize(int64_t newSize)
{
    if (::ftruncate(fd_, off_t(newSize)) != 0)
        throw EWriteError();
    // ftruncate leaves the file position alone; without this step a write after shrinking would
    // leave a hole of zeros.
    if (Position() > newSize)
        SetPosition(newSize);
}
