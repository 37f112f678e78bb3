#pragma once
// The output file of a PDF: bytes go to a temporary file beside the target,
// renamed over it only by Commit, so a failed or abandoned write never leaves
// a half-written file under the user's name. The target follows the rule of
// every save (platform/vcl/AtomicFile.h): links followed, permissions kept,
// anything but a regular file refused.
#include <cstdint>
#include <string>

#include "platform/vcl/AtomicFile.h"
#include "platform/vcl/Streams.h"

class TPdfOutputFile : public TStream {
public:
    // Raises EFCreateError ("Cannot create file "<full name>". <reason>")
    // when the target cannot be created or replaced.
    explicit TPdfOutputFile(const std::string& fileName) : file_(fileName) {}

    int64_t Read(void* buffer, int64_t count) override;
    // Returns the count actually written: a full disk shows as a short count.
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;

    // Flushes the data to disk and puts the file in place of the target.
    // Raises EWriteError or EFCreateError; the target is then unchanged.
    void Commit() { file_.Commit(); }

private:
    TReplacingFile file_;
};
