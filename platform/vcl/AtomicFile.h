#pragma once
// Replacing a file in one step: the bytes go to a temporary file beside the
// target, which is renamed over it only once complete, so a failure never
// leaves the user's existing file half-written.
#include <cstdint>
#include <string>

// Raises EFCreateError when the file cannot be created and EWriteError when
// the data cannot be written completely; the target is then unchanged.
void WriteFileReplacing(const std::string& fileName, const void* data, int64_t size);
