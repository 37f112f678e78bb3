#pragma once
// Byte streams of the class library: an abstract stream with position and
// size, a growable memory stream and a file stream, plus the exceptions
// their users catch.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/Exception.h"

class EStreamError : public Exception {
public:
    using Exception::Exception;
};
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
public:
    EReadError() : EStreamError("Stream read error") {}
};
class EWriteError : public EStreamError {
public:
    EWriteError() : EStreamError("Stream write error") {}
};
class EOutOfMemory : public Exception {
public:
    EOutOfMemory() : Exception("Out of memory") {}
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;

    // Both return the number of bytes actually moved; short counts are not errors.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual void SetSize(int64_t newSize) = 0;

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
    virtual int64_t Size();

    // Exact transfers: a short count raises EReadError / EWriteError.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    void WriteBuffer(const std::string& bytes) { WriteBuffer(bytes.data(), int64_t(bytes.size())); }

    // Copies count bytes from the source's position; count 0 copies the
    // whole source from its start. Returns the bytes copied.
    int64_t CopyFrom(TStream& source, int64_t count);
};

class TCustomMemoryStream : public TStream {
public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return size_; }
    int64_t Size() const { return size_; }

    uint8_t* Memory() { return data_.data(); }
    const uint8_t* Memory() const { return data_.data(); }

    void SaveToStream(TStream& stream);
    void SaveToFile(const std::string& fileName);

protected:
    std::vector<uint8_t> data_;
    int64_t size_ = 0;
    int64_t position_ = 0;
};

class TMemoryStream : public TCustomMemoryStream {
public:
    int64_t Write(const void* buffer, int64_t count) override;
    void SetSize(int64_t newSize) override;

    void Clear();
    int64_t Capacity() const { return int64_t(data_.size()); }
    void SetCapacity(int64_t capacity);
    void LoadFromStream(TStream& stream);
    void LoadFromFile(const std::string& fileName);

private:
    void Grow(int64_t needed);
};

// Open modes: fmCreate creates or truncates; otherwise an access mode.
enum : uint16_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmCreate = 0xFF00,
};

class TFileStream : public TStream {
public:
    // Raises EFCreateError / EFOpenError: "Cannot create file "<full name>". <system text>".
    TFileStream(const std::string& fileName, uint16_t mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;

    const std::string& FileName() const { return fileName_; }

private:
    int fd_ = -1;
    std::string fileName_;
};

// The full path as the class library's messages show it.
std::string ExpandFileName(const std::string& fileName);

// TFileStream's work on an open descriptor, for other streams on one. Read
// and Write retry interrupted calls and stop short only at the end of the
// file, a full disk or an error; a closed descriptor (-1) moves nothing and
// seeks to -1.
int64_t ReadDescriptor(int fd, void* buffer, int64_t count);
int64_t WriteDescriptor(int fd, const void* buffer, int64_t count);
int64_t SeekDescriptor(int fd, int64_t offset, TSeekOrigin origin);
