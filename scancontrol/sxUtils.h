#pragma once
// File system helpers of the control library.
#include <string>

// True when the path names a regular file (links followed); false for a
// directory, any other kind of file and a path that cannot be examined.
bool FileExistsByAttributes(const std::string& path);
