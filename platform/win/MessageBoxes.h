#pragma once
// Message boxes go through one prompter, so tests can answer them. The
// default prompter shows a modal QMessageBox; without a widget application
// it writes the text to stderr and declines (Cancel, No; OK for MB_OK).
// Once the program is ending (QuitPosted) no box is shown: each is declined.
#include <functional>
#include <string>

#include "platform/win/WinTypes.h"

class QWidget;

inline constexpr UINT MB_OK = 0x00;
inline constexpr UINT MB_OKCANCEL = 0x01;
inline constexpr UINT MB_YESNO = 0x04;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr UINT MB_TYPEMASK = 0x0f;
inline constexpr UINT MB_ICONMASK = 0xf0;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

struct MessageBoxRequest {
    QWidget* owner = nullptr;
    std::string text;
    std::string caption;
    UINT flags = MB_OK;
};

// Answers a request with one of the ID... codes.
using MessagePrompter = std::function<int(const MessageBoxRequest&)>;

// Installs the prompter; an empty one restores the default. Returns the
// prompter installed before.
MessagePrompter SetMessagePrompter(MessagePrompter prompter);

// The system message box: modal to owner, the buttons and icon of flags.
int MessageBox(QWidget* owner, const std::string& text, const std::string& caption, UINT flags);

// The class library's plain message: OK only, captioned with the
// application's title.
void ShowMessage(const std::string& text);

// The application's title (Qt's display name, else its name; empty without
// an application object).
std::string ApplicationTitle();
