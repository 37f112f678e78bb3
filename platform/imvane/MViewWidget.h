#pragma once
// The thumbnail view on screen: the model's entries in one row, left to
// right, with a horizontal scroll bar only. A click selects an entry.
#include <QAbstractScrollArea>

#include "platform/imvane/ImvaneMView.h"

class TImvaneMViewWidget : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TImvaneMViewWidget(TImvaneMView& view, QWidget* parent = nullptr);
    ~TImvaneMViewWidget() override;

    // Null once the model was destroyed.
    TImvaneMView* View() const { return view_; }
    // The entry under a point of the viewport, or -1.
    int EntryAt(const QPoint& point) const;
    // The entry's cell in viewport coordinates.
    QRect EntryRect(int index) const;

signals:
    void EntryClicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Changed(const TIVViewChange& change);
    void UpdateScrollBar();
    void ScrollToCenter(int index);
    int CellWidth() const;

    TImvaneMView* view_;
    int handlerId_ = 0;
};
