// Every test program runs straight from a shell as it does under ctest:
// windows go offscreen and SANE sees no backends, unless the caller says
// otherwise. Set before main, so before any test creates an application.
#include <cstdlib>

namespace {

const bool prepared = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SANE_CONFIG_DIR", LEAFMINT_NO_SANE_BACKENDS, 0);
    return true;
}();

} // namespace
