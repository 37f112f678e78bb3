#pragma once
// A source's own dialog, as the virtual scanner and the SANE source show
// it: mode, resolution, document source and paper size at their current
// values (SourceChoices.h), a status line, Scan and Cancel. It is modeless
// and opens centred over the application's window, since the parent a
// client hands its source is a hidden message window. Closing it counts as
// Cancel; after Scan it stays up until the source is disabled. It shows
// only where a widget application runs.
#include "platform/twaindsm/SourceChoices.h"

#include <functional>
#include <memory>
#include <string>

class QWidget;

class SourceDialog {
public:
    // `name` is the window's object name.
    SourceDialog(const std::string& name, const std::string& title, std::function<void(const SourceSettings&)> onScan,
                 std::function<void()> onCancel);
    ~SourceDialog();
    SourceDialog(const SourceDialog&) = delete;
    SourceDialog& operator=(const SourceDialog&) = delete;

    // Whether a dialog can show in this process.
    static bool CanShow();

    void Show(const SourceChoices& choices, const std::string& status);
    void SetStatus(const std::string& status);
    void Hide();

private:
    class Window;
    void Fill(const SourceChoices& choices);
    SourceSettings Chosen() const;

    std::unique_ptr<Window> window_;
    SourceChoices choices_;
};
