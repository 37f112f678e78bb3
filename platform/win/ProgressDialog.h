#pragma once
// The shell's progress dialog, as a scanner's source shows it while pages
// come in: a small window over the program with a line of text (the page),
// a bar (a busy bar while the whole is unknown) and Cancel. Cancel ends the
// device waits of the thread (InterruptWaits), so the one who waits sees it
// at once. It shows only where a widget application runs.
#include <cstdint>
#include <memory>
#include <string>

class QWidget;

class TProgressDialog {
public:
    explicit TProgressDialog(const std::string& title);
    ~TProgressDialog();
    TProgressDialog(const TProgressDialog&) = delete;
    TProgressDialog& operator=(const TProgressDialog&) = delete;

    // Centred over the program's active window. Hiding it forgets a
    // Cancel: the next batch starts afresh.
    void Show();
    void Hide();
    void SetLine(const std::string& text);
    // The part done of the whole; a whole of 0 shows a busy bar.
    void SetProgress(uint64_t done, uint64_t whole);
    // Cancel was clicked since the dialog was last hidden.
    bool Cancelled() const { return cancelled_; }

private:
    void Cancel();

    std::unique_ptr<QWidget> widget_;
    bool cancelled_ = false;
};
