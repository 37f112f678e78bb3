/*
 * Builds a small window whose two buttons pass their clicks to the owner's callbacks. Without a
 * QApplication no widget is made, and the other methods then do nothing.
 */
#include "platform/twaindsm/VscanDialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

VscanDialog::VscanDialog(const std::string& title, std::function<void()> onScan, std::function<void()> onClose) {
    // The cast also rules out a plain QCoreApplication, under which Qt cannot create widgets.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    widget_ = std::make_unique<QWidget>();
    widget_->setObjectName("VirtualScannerDialog");
    widget_->setWindowTitle(QString::fromStdString(title));
    auto* status = new QLabel(widget_.get());
    status->setObjectName("Status");
    auto* scan = new QPushButton("Scan", widget_.get());
    scan->setObjectName("Scan");
    auto* close = new QPushButton("Close", widget_.get());
    close->setObjectName("Close");
    // With the widget as context, the connection ends when the widget is destroyed.
    QObject::connect(scan, &QPushButton::clicked, widget_.get(), [onScan] { onScan(); });
    QObject::connect(close, &QPushButton::clicked, widget_.get(), [onClose] { onClose(); });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(scan);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(widget_.get());
    layout->addWidget(status);
    layout->addLayout(buttons);
}

// Defined here because the unique_ptr needs the complete QWidget to delete it; the header only
// declares the class.
VscanDialog::~VscanDialog() = default;

void VscanDialog::Show(const std::string& status) {
    if (!widget_) return;
    SetStatus(status);
    widget_->show();
}

void VscanDialog::SetStatus(const std::string& status) {
    if (!widget_) return;
    // Finds the label by the object name given in the constructor, so both must change together.
    widget_->findChild<QLabel*>("Status")->setText(QString::fromStdString(status));
}

void VscanDialog::Hide() {
    if (widget_) widget_->hide();
}
