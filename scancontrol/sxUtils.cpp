/*
 * Tests a path with one stat call, whose failure means false.
 */
#include "scancontrol/sxUtils.h"

#include <sys/stat.h>

bool FileExistsByAttributes(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
