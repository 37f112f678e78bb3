/*
 * Turns a list of source names into one chosen index, from an environment variable or else from a
 * modal Qt dialog. The variable is looked at first, so a scripted run needs no Qt application at
 * all.
 */
#include "platform/twaindsm/DsmChooser.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdlib>

namespace {

constexpr const char* kScriptVariable = "LEAFMINT_TWAIN_CHOOSE";

// The match is exact and case-sensitive, and the first of equal names wins. "cancel" has no branch
// of its own: it cancels because it matches no name.
std::optional<size_t> ScriptedAnswer(const std::vector<std::string>& names, const std::string& answer) {
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == answer) return i;
    return std::nullopt;
}

std::optional<size_t> RunDialog(const std::vector<std::string>& names, size_t preselected) {
    QDialog dialog;
    dialog.setObjectName("TwainSourceChooser");
    dialog.setWindowTitle("Select Source");
    auto* list = new QListWidget(&dialog);
    list->setObjectName("Sources");
    for (const std::string& name : names) list->addItem(QString::fromStdString(name));
    // An index past the end leaves the list without a preset row.
    if (preselected < names.size()) list->setCurrentRow(static_cast<int>(preselected));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText("Select");
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(list);
    layout->addWidget(buttons);
    // currentRow() is -1 while no row is current, so accepting without a selection counts as a
    // cancel.
    if (dialog.exec() != QDialog::Accepted || list->currentRow() < 0) return std::nullopt;
    return static_cast<size_t>(list->currentRow());
}

}  // namespace

std::optional<size_t> ChooseTwainSource(const std::vector<std::string>& names, size_t preselected) {
    if (const char* answer = std::getenv(kScriptVariable)) return ScriptedAnswer(names, answer);
    // Widgets need a QApplication; a plain QCoreApplication fails the cast and cancels.
    if (names.empty() || !qobject_cast<QApplication*>(QCoreApplication::instance())) return std::nullopt;
    return RunDialog(names, preselected);
}
