#pragma once
// A source's own dialog, as a test finds it among the windows (the virtual
// scanner's by default, or the one of the object name given) and acts in
// it as a user would.
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string>

// The dialog while it shows, else null.
inline QWidget* ShownScannerDialog(const char* name = "VirtualScannerDialog")
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == name && window->isVisible())
            return window;
    return nullptr;
}

// Acts in the dialog once it shows, looked at from whichever event loop
// runs (a scan's own wait too).
inline void WhenScannerDialogShows(std::function<void(QWidget&)> action, const char* name = "VirtualScannerDialog")
{
    auto* poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [=] {
        QWidget* dialog = ShownScannerDialog(name);
        if (!dialog)
            return;
        poll->stop();
        poll->deleteLater();
        action(*dialog);
    });
    poll->start();
}

// Picks the entry with the text in the dialog's list of that name.
inline void ChooseInDialog(QWidget& dialog, const char* list, const char* text)
{
    auto* combo = dialog.findChild<QComboBox*>(list);
    ASSERT_NE(combo, nullptr) << list;
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << list << ": " << text;
    combo->setCurrentIndex(index);
}

// The entry the list shows, "(none)" without the list.
inline std::string ShownInDialog(QWidget& dialog, const char* list)
{
    auto* combo = dialog.findChild<QComboBox*>(list);
    return combo ? combo->currentText().toStdString() : "(none)";
}

// The resolution of a source with a range, -1 without one.
inline int ShownResolution(QWidget& dialog)
{
    auto* range = dialog.findChild<QSpinBox*>("Resolution");
    return range ? range->value() : -1;
}

inline void ExpectDialogShows(QWidget& dialog, const char* mode, int dpi, const char* source, const char* paper)
{
    EXPECT_EQ(ShownInDialog(dialog, "Mode"), mode);
    EXPECT_EQ(ShownResolution(dialog), dpi);
    EXPECT_EQ(ShownInDialog(dialog, "Source"), source);
    EXPECT_EQ(ShownInDialog(dialog, "Paper"), paper);
}

inline void SetResolutionInDialog(QWidget& dialog, int dpi)
{
    auto* range = dialog.findChild<QSpinBox*>("Resolution");
    ASSERT_NE(range, nullptr);
    range->setValue(dpi);
}

inline void ClickInDialog(QWidget& dialog, const char* button)
{
    auto* push = dialog.findChild<QPushButton*>(button);
    ASSERT_NE(push, nullptr) << button;
    push->click();
}
