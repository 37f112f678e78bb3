#pragma once
// The one seam between the program and the desktop's file and folder
// dialogs: the program shows Qt's dialogs, tests install scripted answers.
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QWidget;

struct TFileDialogRequest {
    QWidget* owner = nullptr;
    bool openMode = false;
    bool overwritePrompt = false;
    std::string defaultExt;                                  // empty: none
    std::vector<std::pair<std::string, std::string>> filter; // description, patterns
    std::string initialFolder;                               // empty: the dialog's default
    std::string title;                                       // empty: the dialog's default
    std::string fileName;                                    // start name
};

struct TFolderDialogRequest {
    QWidget* owner = nullptr;
    std::string title;
    std::string initialFolder; // empty: no selection
    bool allowNewFolder = true;
};

class TSystemDialogs {
public:
    virtual ~TSystemDialogs() = default;
    // True with the chosen full path, false on cancel.
    virtual bool RunFileDialog(const TFileDialogRequest& request, std::string& chosen) = 0;
    // The chosen folder, or empty on cancel.
    virtual std::string RunFolderDialog(const TFolderDialogRequest& request) = 0;
};

// The dialogs in use: Qt's until another set is installed.
TSystemDialogs& SystemDialogs();
// Installs a replacement; nullptr returns to Qt's dialogs.
void SetSystemDialogs(std::unique_ptr<TSystemDialogs> dialogs);
