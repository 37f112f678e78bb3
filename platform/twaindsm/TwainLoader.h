#pragma once
// Where a client finds the data source manager library.
#include <string>

// LEAFMINT_TWAIN_DSM when set (a path, or a name the loader searches);
// otherwise "TWAIN_32.so" beside the module that asks (the program, the
// control library or a test), where the build puts the manager.
std::string TwainManagerPath();
