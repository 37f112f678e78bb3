#pragma once
// The shell's open verb: the file opens in its default application through
// xdg-open, started directly (no shell) with the path as its one argument.
// LEAFMINT_OPEN names another program to start instead, so tests see what
// would have been opened.
#include <string>

// False when the program could not be started.
bool ShellOpen(const std::string& path);
