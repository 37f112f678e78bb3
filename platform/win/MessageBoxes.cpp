/*
 * Turns a message box request into an ID... answer through the installed prompter or, when that is
 * empty, through QtPrompter. Once a quit is posted MessageBox declines by itself and asks neither.
 * The flags carry two separate fields, the buttons in the low four bits and the icon in the next
 * four, and each is masked out before it is compared.
 */
#include "platform/win/MessageBoxes.h"

#include <cstdio>
#include <mutex>

#include <QApplication>
#include <QMessageBox>

#include "platform/win/MessageWindows.h"

namespace {

std::mutex prompterMutex;
MessagePrompter installedPrompter;

// For flags 0x24 the icon mask leaves 0x20, the question icon, while the type mask in ButtonsOf
// leaves 0x04, Yes and No.
QMessageBox::Icon IconOf(UINT flags)
{
    switch (flags & MB_ICONMASK) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

QMessageBox::StandardButtons ButtonsOf(UINT flags)
{
    switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL: return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_YESNO: return QMessageBox::Yes | QMessageBox::No;
    default: return QMessageBox::Ok;
    }
}

// Picks Cancel or No where the box has one, else OK, since a box with a single button has no other
// answer.
int DeclineAnswer(UINT flags)
{
    switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL: return IDCANCEL;
    case MB_YESNO: return IDNO;
    default: return IDOK;
    }
}

int QtPrompter(const MessageBoxRequest& request)
{
    // Without a widget application (a tool, a library test) nobody can
    // answer: the text goes to stderr and the question is declined.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
        return DeclineAnswer(request.flags);
    }
    QMessageBox box(IconOf(request.flags), QString::fromStdString(request.caption),
                    QString::fromStdString(request.text), ButtonsOf(request.flags), request.owner);
    switch (box.exec()) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    // Cancel has no case of its own above, so on an OK/Cancel box it arrives here and becomes
    // IDCANCEL.
    default: return DeclineAnswer(request.flags);
    }
}

}  // namespace

MessagePrompter SetMessagePrompter(MessagePrompter prompter)
{
    std::lock_guard lock(prompterMutex);
    std::swap(installedPrompter, prompter);
    return prompter;
}

int MessageBox(QWidget* owner, const std::string& text, const std::string& caption, UINT flags)
{
    // While the program ends nobody is there to answer: a box would only
    // keep it alive.
    if (QuitPosted())
        return DeclineAnswer(flags);
    MessagePrompter prompter;
    {
        // Copied under the lock but called after its release: a prompter that itself calls
        // MessageBox or SetMessagePrompter would otherwise lock the mutex twice.
        std::lock_guard lock(prompterMutex);
        prompter = installedPrompter;
    }
    const MessageBoxRequest request{owner, text, caption, flags};
    return prompter ? prompter(request) : QtPrompter(request);
}

void ShowMessage(const std::string& text)
{
    MessageBox(nullptr, text, ApplicationTitle(), MB_OK);
}

std::string ApplicationTitle()
{
    if (!QCoreApplication::instance())
        return "";
    const QString display = QGuiApplication::applicationDisplayName();
    return (display.isEmpty() ? QCoreApplication::applicationName() : display).toStdString();
}
