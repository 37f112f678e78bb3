/*
 * Hands the request to the system dialog seam and stores the answer in folder; an exception there
 * leaves folder empty, the same result as a cancel.
 */
#include "app/BrowseForFolderU.h"

#include "app/SystemDialogs.h"

#include <QApplication>

void BrowseForFolder(const std::string& title, const std::string& initialFolder,
                     bool allowNewFolder, std::string& folder)
{
    TFolderDialogRequest request;
    // Owned by the application, not by the form that asks.
    request.owner = nullptr;
    request.title = title;
    request.initialFolder = initialFolder;
    request.allowNewFolder = allowNewFolder;
    try {
        folder = SystemDialogs().RunFolderDialog(request);
    } catch (...) {
        folder.clear();
    }
}
