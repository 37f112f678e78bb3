#pragma once
// The virtual scanner's own small dialog: Scan and Close, and how many pages
// the feeder still holds. It shows only where a widget application runs.
#include <functional>
#include <memory>
#include <string>

class QWidget;

class VscanDialog {
public:
    VscanDialog(const std::string& title, std::function<void()> onScan, std::function<void()> onClose);
    ~VscanDialog();
    VscanDialog(const VscanDialog&) = delete;
    VscanDialog& operator=(const VscanDialog&) = delete;

    void Show(const std::string& status);
    void SetStatus(const std::string& status);
    void Hide();

private:
    std::unique_ptr<QWidget> widget_;
};
