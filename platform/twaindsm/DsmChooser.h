#pragma once
// The manager's source-selection dialog.
#include <optional>
#include <string>
#include <vector>

// Index of the chosen source, or none when the user cancels. A script answer
// in LEAFMINT_TWAIN_CHOOSE ("cancel" or a product name) stands in for the
// user; without one and without a running widget application it cancels.
std::optional<size_t> ChooseTwainSource(const std::vector<std::string>& names, size_t preselected);
