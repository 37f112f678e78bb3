#include "platform/vcl/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include "platform/vcl/Streams.h"

namespace {

constexpr int kMaxLinkDepth = 40; // as the kernel's own limit

[[noreturn]] void RaiseCreateError(const std::string& shownName, const std::string& reason)
{
    throw EFCreateError("Cannot create file \"" + ExpandFileName(shownName) + "\". " + reason);
}

[[noreturn]] void RaiseCreateError(const std::string& shownName, int error)
{
    RaiseCreateError(shownName, std::strerror(error));
}

// The file a save of shownName replaces: links of the last component are
// followed (a relative link from its own folder), so the link itself stays.
std::string FollowLinks(const std::string& shownName)
{
    std::filesystem::path path = shownName;
    for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
        std::error_code error;
        if (!std::filesystem::is_symlink(path, error))
            return path.string();
        const std::filesystem::path link = std::filesystem::read_symlink(path, error);
        if (error)
            RaiseCreateError(shownName, error.value());
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    RaiseCreateError(shownName, ELOOP);
}

// Refuses an existing target that a plain write could not replace as a file.
// Returns whether it exists, with its status.
bool CheckTarget(const std::string& target, const std::string& shownName, struct stat& info)
{
    if (::stat(target.c_str(), &info) != 0)
        return false;
    if (S_ISDIR(info.st_mode))
        RaiseCreateError(shownName, EISDIR);
    if (!S_ISREG(info.st_mode))
        RaiseCreateError(shownName, "Not a regular file");
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        RaiseCreateError(shownName, errno);
    return true;
}

// "<target>.XXXXXX", created exclusively, so the kernel applies the umask.
int CreateBeside(const std::string& target, mode_t mode, std::string& temporary)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> letter(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = target + '.';
        for (int i = 0; i < 6; ++i)
            temporary += kLetters[letter(random)];
        const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Best effort: only root may give the replacement the old owner, and a
// group is taken only when we belong to it.
bool KeepOwner(int fd, const struct stat& old)
{
    return ::fchown(fd, old.st_uid, old.st_gid) == 0 || ::fchown(fd, uid_t(-1), old.st_gid) == 0;
}

// The rename itself must survive a crash too.
void SyncFolderOf(const std::string& target)
{
    std::string folder = std::filesystem::path(target).parent_path().string();
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

TReplacingFile::TReplacingFile(const std::string& fileName, mode_t newFileMode)
    : shownName_(fileName), target_(FollowLinks(fileName))
{
    struct stat old {};
    const bool exists = CheckTarget(target_, shownName_, old);
    fd_ = CreateBeside(target_, newFileMode, temporary_);
    if (fd_ < 0)
        RaiseCreateError(shownName_, errno);
    if (exists) {
        KeepOwner(fd_, old);
        ::fchmod(fd_, old.st_mode & 07777);
    }
}

TReplacingFile::~TReplacingFile()
{
    Discard();
}

void TReplacingFile::Discard() noexcept
{
    if (fd_ < 0)
        return;
    ::close(fd_);
    ::unlink(temporary_.c_str());
    fd_ = -1;
}

void TReplacingFile::Commit()
{
    if (fd_ < 0)
        throw EWriteError();
    const int fd = std::exchange(fd_, -1);
    const bool flushed = ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!flushed || !closed) {
        ::unlink(temporary_.c_str());
        throw EWriteError();
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary_.c_str());
        RaiseCreateError(shownName_, error);
    }
    SyncFolderOf(target_);
}

void WriteFileReplacing(const std::string& fileName, const void* data, int64_t size, mode_t newFileMode)
{
    TReplacingFile file(fileName, newFileMode);
    if (WriteDescriptor(file.Descriptor(), data, size) != size)
        throw EWriteError();
    file.Commit();
}
