#pragma once
// Replacing a file in one step: the bytes go to a temporary file beside the
// target, which is renamed over it only once complete, so a failure never
// leaves the user's existing file half-written. Every save follows one rule:
// - a symbolic link is followed: the file it names is replaced, the link stays;
// - the replaced file keeps its permission bits (and its owner and group
//   where the system lets us);
// - an existing target that is not a regular file (a folder, FIFO, device or
//   socket), or that we may not write, is refused and left alone.
#include <sys/types.h>

#include <cstdint>
#include <string>

class TReplacingFile {
public:
    // Checks the target and creates the temporary file; a new file gets
    // newFileMode less the umask. Raises EFCreateError ("Cannot create file
    // "<full name>". <reason>") naming fileName; nothing is created then.
    explicit TReplacingFile(const std::string& fileName, mode_t newFileMode = 0666);
    // Removes the temporary file unless committed.
    ~TReplacingFile();
    TReplacingFile(const TReplacingFile&) = delete;
    TReplacingFile& operator=(const TReplacingFile&) = delete;

    // The temporary file's descriptor, -1 once committed or discarded.
    int Descriptor() const { return fd_; }
    // Flushes the data to disk and renames it over the target. Raises
    // EWriteError or EFCreateError; the target is then unchanged.
    void Commit();
    void Discard() noexcept;

private:
    std::string shownName_;
    std::string target_;
    std::string temporary_;
    int fd_ = -1;
};

// The whole file in one call, by the rule above. Raises EFCreateError when
// the file cannot be created and EWriteError when the data cannot be written
// completely; the target is then unchanged.
void WriteFileReplacing(const std::string& fileName, const void* data, int64_t size, mode_t newFileMode = 0666);
