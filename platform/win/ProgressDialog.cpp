/*
 * Builds a small top-level window once, in the constructor, and later reaches its label, bar and
 * button by object name. Without a QApplication widget_ stays null, and the public methods check
 * for that before they touch it. A click on Cancel sets a flag that lasts until Hide and
 * interrupts the waits of the thread.
 */
#include "platform/win/ProgressDialog.h"

#include "platform/win/DescriptorWait.h"

#include <QApplication>

#include <algorithm>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace {

constexpr int kBarSteps = 1000;

QWidget* ProgramWindow()
{
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->objectName() != "ScanProgress")
            return window;
    return nullptr;
}

void CentreOverProgram(QWidget& widget)
{
    widget.adjustSize();
    QRect area;
    if (const QWidget* program = ProgramWindow())
        area = program->frameGeometry();
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    // With a 1000 by 800 area at the origin and a 300 by 100 widget the centres are (499, 399) and
    // (149, 49), so the widget moves to (350, 350). The size must be settled first, as the offset
    // depends on it.
    if (!area.isEmpty())
        widget.move(area.center() - widget.rect().center());
}

} // namespace

TProgressDialog::TProgressDialog(const std::string& title)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    widget_ = std::make_unique<QWidget>(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint);
    widget_->setObjectName("ScanProgress");
    widget_->setWindowTitle(QString::fromStdString(title));
    auto* line = new QLabel(widget_.get());
    line->setObjectName("Line");
    auto* bar = new QProgressBar(widget_.get());
    bar->setObjectName("Progress");
    bar->setMinimumWidth(280);
    auto* cancel = new QPushButton("Cancel", widget_.get());
    cancel->setObjectName("Cancel");
    QObject::connect(cancel, &QPushButton::clicked, widget_.get(), [this] { Cancel(); });
    auto* layout = new QVBoxLayout(widget_.get());
    layout->addWidget(line);
    layout->addWidget(bar);
    layout->addWidget(cancel, 0, Qt::AlignRight);
}

// Defined here, where QWidget is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete the widget.
TProgressDialog::~TProgressDialog() = default;

void TProgressDialog::Show()
{
    if (!widget_)
        return;
    widget_->findChild<QPushButton*>("Cancel")->setEnabled(true);
    // A dialog already on screen keeps its place, so a user who moved it does not see it jump
    // back.
    if (!widget_->isVisible()) {
        CentreOverProgram(*widget_);
        widget_->show();
    }
}

void TProgressDialog::Hide()
{
    cancelled_ = false;
    if (widget_)
        widget_->hide();
}

void TProgressDialog::SetLine(const std::string& text)
{
    if (widget_)
        widget_->findChild<QLabel*>("Line")->setText(QString::fromStdString(text));
}

void TProgressDialog::SetProgress(uint64_t done, uint64_t whole)
{
    if (!widget_)
        return;
    // Over the program, also after the program raised its own window, but
    // under a question the program asks meanwhile.
    if (widget_->isVisible() && !QApplication::activeModalWidget())
        widget_->raise();
    auto* bar = widget_->findChild<QProgressBar*>("Progress");
    if (whole == 0) {
        bar->setRange(0, 0);
        return;
    }
    bar->setRange(0, kBarSteps);
    // done is capped at whole, so 9 of 8 just fills the bar; 3 of 8 gives 3 * 1000 / 8 = 375
    // steps.
    bar->setValue(int(std::min(done, whole) * kBarSteps / whole));
}

void TProgressDialog::Cancel()
{
    // An interrupted wait returns only after this handler has, so its caller finds the flag set.
    cancelled_ = true;
    widget_->findChild<QPushButton*>("Cancel")->setEnabled(false);
    InterruptWaits();
}
