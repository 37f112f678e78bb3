#pragma once
// libsane is one per process, and its sane_exit closes every open device.
// All its users in the process (the acquisition service, a loaded SANE data
// source) count themselves here, in a shared library of its own so every
// module sees the one count: SANE starts with the first user and ends with
// the last.
#include <sane/sane.h>

// true when SANE runs, started now or before; each true is matched by one
// SaneUserLeave().
bool SaneUserEnter();
void SaneUserLeave();
// libsane's version code, as sane_init gave it.
SANE_Int SaneVersionCode();
