/*
 * Builds a fixed-size modal dialog in code and handles its mouse and keys. The link is a plain
 * label: an event filter on it turns moves into a hand cursor and a button release into opening
 * the address. The cursor is an application-wide override, so the form's own move handler has to
 * remove it once the mouse is off the link.
 */
#include "scancontrol/About1.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include "platform/win/Shell.h"

namespace {

// The class library's Screen.Cursor: one application-wide cursor, not a stack.
void SetScreenCursor(const QCursor* cursor) {
    // Qt keeps override cursors as a stack, so it is emptied completely to get back to the
    // widgets' own cursors.
    if (!cursor) {
        while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    } else if (QApplication::overrideCursor()) {
        // Replacing the top entry keeps the stack at its depth although this runs on each mouse
        // move over the link.
        QApplication::changeOverrideCursor(*cursor);
    } else {
        QApplication::setOverrideCursor(*cursor);
    }
}

QLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top, int width, int height) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(left, top, width, height);
    return label;
}

}  // namespace

TTwainAbout::TTwainAbout(QWidget* parent) : QDialog(parent) {
    setObjectName("TwainAbout");
    setWindowTitle("About Halvern ScanlatchX");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(358, 128);
    // Without tracking Qt reports moves only while a button is held, and the hand cursor would
    // stay after the mouse leaves the link. The label needs its own tracking for the same reason.
    setMouseTracking(true);

    CtlImage = new QToolButton(this);
    CtlImage->setGeometry(16, 24, 26, 26);
    CtlImage->setAutoRaise(true);
    CtlImage->setIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    CtlImage->setFocusPolicy(Qt::NoFocus);

    NameLbl = MakeLabel(this, "Halvern ScanlatchX 2.4", 48, 24, 184, 16);
    QFont nameFont = NameLbl->font();
    nameFont.setBold(true);
    nameFont.setPixelSize(13);
    NameLbl->setFont(nameFont);
    NameLbl->setForegroundRole(QPalette::ButtonText);

    lblLink = MakeLabel(this, kMakerAddress, 0, 0, 87, 13);
    QFont linkFont = lblLink->font();
    linkFont.setUnderline(true);
    linkFont.setPixelSize(11);
    lblLink->setFont(linkFont);
    lblLink->setStyleSheet("color: blue");
    lblLink->setMouseTracking(true);
    lblLink->installEventFilter(this);

    DescLbl = MakeLabel(this, "An ActiveX Control for Acquiring Images from TWAIN Devices", 48, 42, 292, 13);
    CopyrightLbl = MakeLabel(this, "Copyright Halvern Software", 104, 72, 160, 13);

    OkBtn = new QPushButton("OK", this);
    OkBtn->setGeometry(144, 96, 75, 25);
    OkBtn->setDefault(true);
    OkBtn->setFocus();
    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
}

void TTwainAbout::lblLinkClick() {
    ShellOpen(std::string("http://") + kMakerAddress);
}

void TTwainAbout::lblLinkMouseMove() {
    const QCursor hand(Qt::PointingHandCursor);
    SetScreenCursor(&hand);
}

void TTwainAbout::FormMouseMove() { SetScreenCursor(nullptr); }

void TTwainAbout::mouseMoveEvent(QMouseEvent* event) {
    FormMouseMove();
    QDialog::mouseMoveEvent(event);
}

void TTwainAbout::keyPressEvent(QKeyEvent* event) {
    // Only a bare Escape is taken here; with a modifier held the key goes to QDialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TTwainAbout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lblLink) {
        // A label passes its moves on to the form, whose handler would take
        // the hand cursor back at once: the link keeps its own.
        if (event->type() == QEvent::MouseMove) {
            lblLinkMouseMove();
            return true;
        }
        // The release is not consumed: after the link opens, the event still takes the normal path
        // below.
        if (event->type() == QEvent::MouseButtonRelease) lblLinkClick();
    }
    return QDialog::eventFilter(watched, event);
}

void ShowAboutBox() {
    TTwainAbout about;
    about.exec();
}
