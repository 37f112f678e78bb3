#pragma once
// The program's own call of the system file dialog, and the class library's
// save-file dialog component, both on the one dialog seam.
#include <string>

class QWidget;

// A copy of text with every from replaced by to.
std::string ReplaceChar(const std::string& text, char from, char to);

// Shows the open (openMode) or save dialog. fileName goes in as the start name
// (at most 260 bytes of it) and comes out as the chosen path. Returns false on
// cancel or any failure and then leaves fileName unchanged. Empty defaultExt,
// initialFolder or title leave the dialog's defaults. Never asks before an
// existing file is chosen.
bool ExecuteFileDialog(QWidget* owner, const std::string& defaultExt, const std::string& filter,
                       const std::string& initialFolder, const std::string& title,
                       std::string& fileName, bool openMode);

// Save-file dialog component: filter as "description|patterns|...".
class TSaveDialog {
public:
    explicit TSaveDialog(QWidget* owner) : owner_(owner) {}

    std::string DefaultExt;
    std::string Filter;
    std::string InitialDir;
    std::string FileName;
    bool OverwritePrompt = false;

    // True with FileName set to the choice.
    bool Execute();

private:
    QWidget* owner_;
};
