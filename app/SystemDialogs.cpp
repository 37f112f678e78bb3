/*
 * Answers file and folder requests with Qt's dialogs and holds the one replaceable object that
 * shows them. SystemDialogs creates Qt's set at its first use. SetSystemDialogs destroys the set
 * it replaces, so a reference obtained before must not be used afterwards.
 */
#include "app/SystemDialogs.h"

#include <QFileDialog>
#include <QStringList>

namespace {

// Turns the pair "Images" and "*.bmp;*.jpg" into "Images (*.bmp *.jpg)"; Qt wants blanks between
// patterns and ";;" between entries.
QString qtFilter(const std::vector<std::pair<std::string, std::string>>& filter)
{
    QStringList entries;
    for (const auto& [description, patterns] : filter) {
        QString shown = QString::fromStdString(patterns);
        shown.replace(';', ' ');
        entries << QString::fromStdString(description) + " (" + shown + ")";
    }
    return entries.join(";;");
}

class TQtDialogs : public TSystemDialogs {
public:
    bool RunFileDialog(const TFileDialogRequest& request, std::string& chosen) override
    {
        QFileDialog dialog(request.owner, QString::fromStdString(request.title),
                           QString::fromStdString(request.initialFolder), qtFilter(request.filter));
        dialog.setAcceptMode(request.openMode ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        // AnyFile accepts a name that does not exist yet, in open mode as well.
        dialog.setFileMode(QFileDialog::AnyFile);
        // The Qt option is the negative of the request's field, hence the inversion.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.overwritePrompt);
        if (!request.defaultExt.empty())
            dialog.setDefaultSuffix(QString::fromStdString(request.defaultExt));
        if (!request.fileName.empty())
            dialog.selectFile(QString::fromStdString(request.fileName));
        // On cancel the function leaves before chosen is written, so the caller's string keeps its
        // value.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        chosen = dialog.selectedFiles().first().toStdString();
        return true;
    }

    std::string RunFolderDialog(const TFolderDialogRequest& request) override
    {
        QFileDialog dialog(request.owner, QString::fromStdString(request.title));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        // ReadOnly takes away the dialog's means of creating folders.
        dialog.setOption(QFileDialog::ReadOnly, !request.allowNewFolder);
        if (!request.initialFolder.empty()) {
            dialog.setDirectory(QString::fromStdString(request.initialFolder));
            dialog.selectFile(QString::fromStdString(request.initialFolder));
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        return dialog.selectedFiles().first().toStdString();
    }
};

std::unique_ptr<TSystemDialogs>& installed()
{
    static std::unique_ptr<TSystemDialogs> dialogs = std::make_unique<TQtDialogs>();
    return dialogs;
}

} // namespace

TSystemDialogs& SystemDialogs()
{
    return *installed();
}

void SetSystemDialogs(std::unique_ptr<TSystemDialogs> dialogs)
{
    installed() = dialogs ? std::move(dialogs) : std::make_unique<TQtDialogs>();
}
