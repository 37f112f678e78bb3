#pragma once
// Shared set-up of the control's tests: an application object, a private
// registry, and a private sources folder holding one virtual scanner whose
// feeder holds three pages.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "platform/com/Automation.h"
#include "tests/platform/twaindsm/VirtualScannerFixture.h"

inline constexpr const char* kFeederScript = "pages = 3\nCAP_FEEDERENABLED = one BOOL 1\n";

class ControlTest : public ::testing::Test {
protected:
    ControlTest() {
        setenv("LEAFMINT_REGISTRY_DIR", (folder.Root() / "registry").c_str(), 1);
        folder.AddSource("scanner", kFeederScript);
    }

    int argc = 1;
    char name[14] = "control_tests";
    char* argv[1] = {name};
    QApplication application{argc, argv};
    VirtualScannerFolder folder;
};

inline VARIANT LongVariant(LONG value) {
    VARIANT v;
    v.vt = VT_I4, v.lVal = value;
    return v;
}

inline VARIANT BoolVariant(bool value) {
    VARIANT v;
    v.vt = VT_BOOL, v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}
