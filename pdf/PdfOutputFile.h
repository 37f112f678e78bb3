#pragma once
// The output file of a PDF: bytes go to a temporary file beside the target,
// renamed over it only by Commit, so a failed or abandoned write never leaves
// a half-written file under the user's name.
#include <cstdint>
#include <string>

#include "platform/vcl/Streams.h"

class TPdfOutputFile : public TStream {
public:
    // Raises EFCreateError ("Cannot create file "<full name>". <system text>")
    // when the target cannot be created or replaced.
    explicit TPdfOutputFile(const std::string& fileName);
    // Removes the temporary file unless committed.
    ~TPdfOutputFile() override;
    TPdfOutputFile(const TPdfOutputFile&) = delete;
    TPdfOutputFile& operator=(const TPdfOutputFile&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    // Returns the count actually written: a full disk shows as a short count.
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;

    // Flushes the data to disk and puts the file in place of the target.
    // Raises EWriteError or EFCreateError; the target is then unchanged.
    void Commit();
    const std::string& FileName() const { return fileName_; }

private:
    void Discard() noexcept;

    std::string fileName_;
    std::string temporary_;
    int fd_ = -1;
};
