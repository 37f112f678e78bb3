/*
 * Turns the callers' settings into a dialog request, runs it and brings back the chosen path. Both
 * entry points build the request through fileRequest, add their own options and finish in
 * runFileDialog, which reduces cancel, an empty choice and exceptions to false.
 */
#include "app/FileDialogU.h"

#include "app/SystemDialogs.h"
#include "platform/win/Text.h"

#include <algorithm>

namespace {

constexpr size_t FileNameLimit = 260;

// The system takes the filter as description and pattern texts, each ended
// by a zero, the list ended by a second zero.
std::vector<std::pair<std::string, std::string>> filterPairs(const std::string& filter)
{
    // "PDF|*.pdf" becomes "PDF", zero, "*.pdf", zero, zero, which gives one pair. The added zeros
    // also guarantee that find succeeds for each start inside the list.
    const std::string list = ReplaceChar(filter, '|', '\0') + std::string(2, '\0');
    std::vector<std::string> texts;
    for (size_t start = 0; start < list.size();) {
        size_t end = list.find('\0', start);
        // An empty text counts as the end of the list, so whatever follows "||" is ignored.
        if (end == start)
            break;
        texts.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    // A last description without a pattern is dropped.
    for (size_t i = 0; i + 1 < texts.size(); i += 2)
        pairs.emplace_back(texts[i], texts[i + 1]);
    return pairs;
}

bool runFileDialog(const TFileDialogRequest& request, std::string& fileName)
{
    try {
        // A local receives the choice, so fileName changes only on success.
        std::string chosen;
        if (!SystemDialogs().RunFileDialog(request, chosen) || chosen.empty())
            return false;
        fileName = chosen;
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

std::string ReplaceChar(const std::string& text, char from, char to)
{
    std::string copy = text;
    std::replace(copy.begin(), copy.end(), from, to);
    return copy;
}

// Both dialogs: a save dialog unless openMode; the start name as given.
static TFileDialogRequest fileRequest(QWidget* owner, const std::string& defaultExt,
                               const std::string& filter, const std::string& initialFolder,
                               const std::string& fileName)
{
    TFileDialogRequest request;
    request.owner = owner;
    request.defaultExt = defaultExt;
    request.filter = filterPairs(filter);
    request.initialFolder = initialFolder;
    request.fileName = fileName;
    return request;
}

bool ExecuteFileDialog(QWidget* owner, const std::string& defaultExt, const std::string& filter,
                       const std::string& initialFolder, const std::string& title,
                       std::string& fileName, bool openMode)
{
    // The cut applies to the request's copy; after a cancel the caller still has the full name.
    TFileDialogRequest request = fileRequest(owner, defaultExt, filter, initialFolder,
                                             FitUtf8(fileName, FileNameLimit));
    request.openMode = openMode;
    request.title = title;
    return runFileDialog(request, fileName);
}

bool TSaveDialog::Execute()
{
    TFileDialogRequest request = fileRequest(owner_, DefaultExt, Filter, InitialDir, FileName);
    request.overwritePrompt = OverwritePrompt;
    return runFileDialog(request, FileName);
}
