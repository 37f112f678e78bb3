#pragma once
// Replacing a file in one step: the bytes go to a temporary file beside the
// target, which is renamed over it only once complete, so a failure never
// leaves the user's existing file half-written.
#include <cstdint>
#include <string>

// Raises EFCreateError when the file cannot be created and EWriteError when
// the data cannot be written completely; the target is then unchanged.
void WriteFileReplacing(const std::string& fileName, const void* data, int64_t size);

// The pieces, for a stream that writes its temporary file itself. Failures
// name shownName in the class library's "Cannot create file" message.
[[noreturn]] void RaiseFileCreateError(const std::string& shownName, int error);
// Creates "<target>.XXXXXX" beside target with target's permissions (a new
// file: 0666 less the umask); returns its descriptor and sets temporary.
int CreateTemporaryBeside(const std::string& target, const std::string& shownName, std::string& temporary);
// Flushes and closes fd, then renames temporary over target. Raises
// EWriteError or EFCreateError after removing the temporary file; the
// target is then unchanged.
void CommitTemporary(int fd, const std::string& temporary, const std::string& target, const std::string& shownName);
