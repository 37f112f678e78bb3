#pragma once
// The virtual scanner's own dialog, as a test finds it among the windows.
#include <QApplication>
#include <QWidget>

// The dialog while it shows, else null.
inline QWidget* ShownScannerDialog()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == "VirtualScannerDialog" && window->isVisible())
            return window;
    return nullptr;
}
