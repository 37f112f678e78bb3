#pragma once
// The folder picker used by the settings window.
#include <string>

// folder := the chosen folder's full path, or empty when the dialog was
// cancelled, failed or the choice has no file-system path. With an initial
// folder the picker opens with that folder selected.
void BrowseForFolder(const std::string& title, const std::string& initialFolder,
                     bool allowNewFolder, std::string& folder);
