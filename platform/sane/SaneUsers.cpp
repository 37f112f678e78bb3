/*
 * Counts SANE's users: the first starts libsane, the last to leave ends it, and a failed start
 * counts nobody.
 */
#include "platform/sane/SaneUsers.h"

namespace {

int users = 0;
SANE_Int version = 0;

}  // namespace

bool SaneUserEnter() {
    if (users == 0 && sane_init(&version, nullptr) != SANE_STATUS_GOOD) return false;
    ++users;
    return true;
}

void SaneUserLeave() {
    if (users > 0 && --users == 0) sane_exit();
}

SANE_Int SaneVersionCode() { return version; }
