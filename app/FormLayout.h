#pragma once
// What the class library's forms give every window and Qt does not:
// anchored children at a design size, centring, fixed client sizes.
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <vector>

class QLabel;

enum TAnchor { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
constexpr int akTopLeft = akLeft | akTop;
constexpr int akTopRight = akTop | akRight;
constexpr int akBottomLeft = akLeft | akBottom;
constexpr int akBottomRight = akRight | akBottom;
constexpr int akAll = akLeft | akTop | akRight | akBottom;

// A child keeps its distance to each anchored edge of its parent.
class TAnchorLayout {
public:
    explicit TAnchorLayout(QSize designClientSize) : design_(designClientSize) {}

    // Places the widget at its design rectangle and remembers its anchors.
    void place(QWidget* widget, const QRect& designRect, int anchors = akTopLeft);
    // Moves every placed child for the parent's new client size.
    void apply(QSize clientSize) const;

private:
    struct Item {
        QPointer<QWidget> widget;
        QRect rect;
        int anchors;
    };
    QSize design_;
    std::vector<Item> items_;
};

// Moves the window so that its frame sits in the middle of its screen.
void CenterOnScreen(QWidget* window);

// A label with the given object name and caption, as forms declare them.
QLabel* NewLabel(QWidget* parent, const char* name, const QString& caption);

// Gives the widget an object name and returns it, for one-line declarations.
template <class W>
W* Named(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

#include <QComboBox>

// A list that reports the closing of its drop-down, as OnCloseUp.
class TCloseUpComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void hidePopup() override;

signals:
    void closedUp();
};
