#include "app/FormLayout.h"

#include <QGuiApplication>
#include <QAbstractItemView>
#include <QLabel>
#include <QScreen>
#include <algorithm>

namespace {

// One axis: anchored at both ends stretches, anchored only at the far end
// moves, anything else stays where it was designed.
void fitAxis(int& pos, int& length, int growth, bool nearAnchored, bool farAnchored)
{
    if (nearAnchored && farAnchored)
        length = std::max(0, length + growth);
    else if (farAnchored)
        pos += growth;
}

} // namespace

void TAnchorLayout::place(QWidget* widget, const QRect& designRect, int anchors)
{
    widget->setGeometry(designRect);
    items_.push_back({widget, designRect, anchors});
}

void TAnchorLayout::apply(QSize clientSize) const
{
    const int dx = clientSize.width() - design_.width();
    const int dy = clientSize.height() - design_.height();
    for (const Item& item : items_) {
        if (!item.widget)
            continue;
        int x = item.rect.x(), w = item.rect.width();
        int y = item.rect.y(), h = item.rect.height();
        fitAxis(x, w, dx, item.anchors & akLeft, item.anchors & akRight);
        fitAxis(y, h, dy, item.anchors & akTop, item.anchors & akBottom);
        item.widget->setGeometry(x, y, w, h);
    }
}

void CenterOnScreen(QWidget* window)
{
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

QLabel* NewLabel(QWidget* parent, const char* name, const QString& caption)
{
    return Named(new QLabel(caption, parent), name);
}

void TCloseUpComboBox::hidePopup()
{
    // Qt also hides a popup that never opened (the list going away): no close-up.
    const bool wasOpen = view() && view()->isVisible();
    QComboBox::hidePopup();
    if (wasOpen)
        emit closedUp();
}
