/*
 * Shows the entries of a view as one horizontal strip of thumbnails and turns clicks into
 * selections. The widget keeps no copy of the entries: change notices from the view make it
 * recompute the scroll range and repaint, and painting reads the view afresh. Painting and hit
 * testing share EntryRect, so what is drawn and what can be clicked agree. The view may be
 * destroyed first; view_ is then null, and the methods Qt calls have to cope with that.
 */
#include "platform/imvane/MViewWidget.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "platform/win/EventGuard.h"

namespace {

// Red is in the low byte: 0x0000FF is pure red.
QColor ColorOf(uint32_t value)
{
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

// A view of the bitmap's pixels, valid while the bitmap is unchanged.
QImage ImageOf(const TIVBitmap& bitmap)
{
    const auto* bits = bitmap.Bits();
    const auto stride = qsizetype(bitmap.RowLen());
    switch (bitmap.PixelFormat()) {
    case iv1g: {
        QImage image(bits, bitmap.Width(), bitmap.Height(), stride, QImage::Format_Mono);
        // A 0 bit is black and a 1 bit is white.
        image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        return image;
    }
    case iv8g: return QImage(bits, bitmap.Width(), bitmap.Height(), stride, QImage::Format_Grayscale8);
    case iv24RGB: return QImage(bits, bitmap.Width(), bitmap.Height(), stride, QImage::Format_BGR888);
    case ivNone: break;
    }
    return QImage();
}

} // namespace

TImvaneMViewWidget::TImvaneMViewWidget(TImvaneMView& view, QWidget* parent)
    : QAbstractScrollArea(parent), view_(&view)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    handlerId_ = view.AddChangeHandler([this](const TIVViewChange& change) { Changed(change); });
    UpdateScrollBar();
}

// The handler captures this, so it must not outlive the widget. A view that has gone away already
// cleared view_.
TImvaneMViewWidget::~TImvaneMViewWidget()
{
    if (view_)
        view_->RemoveChangeHandler(handlerId_);
}

// The step from one thumbnail to the next, counting one gap. It reads view_ unchecked, so callers
// test it first.
int TImvaneMViewWidget::CellWidth() const
{
    return view_->ThumbWidth() + view_->Look().HorizBorder;
}

// Gives viewport coordinates, with the scroll offset taken off. With thumbnails 100 wide, a border
// of 10 and no scrolling, entry 2 starts at 10 + 2 * 110 = 230. A bad index gives an empty
// rectangle.
QRect TImvaneMViewWidget::EntryRect(int index) const
{
    if (!view_ || index < 0 || index >= view_->EntryCount())
        return QRect();
    const TIVViewLook& look = view_->Look();
    const int left = look.HorizBorder + index * CellWidth() - horizontalScrollBar()->value();
    return QRect(left, look.VertBorder, view_->ThumbWidth(), view_->ThumbHeight());
}

int TImvaneMViewWidget::EntryAt(const QPoint& point) const
{
    if (!view_)
        return -1;
    const int x = point.x() + horizontalScrollBar()->value() - view_->Look().HorizBorder;
    if (x < 0)
        return -1;
    const int index = x / CellWidth();
    // The division also assigns the gap after a thumbnail to it; the rectangle test rejects that.
    // In the same layout x = 115 gives index 0, but entry 0 ends at 109, so the result is -1.
    return EntryRect(index).contains(point) ? index : -1;
}

void TImvaneMViewWidget::Changed(const TIVViewChange& change)
{
    if (change.Kind == ivcDestroying) {
        // Must come before anything that reads the view; the repaint then shows an empty
        // background.
        view_ = nullptr;
        viewport()->update();
        return;
    }
    // Centring happens even while updates are locked; the lock holds back only the refresh below.
    if (change.Kind == ivcCenter)
        ScrollToCenter(change.Index);
    if (view_->UpdateLocked())
        return;
    UpdateScrollBar();
    viewport()->update();
}

void TImvaneMViewWidget::UpdateScrollBar()
{
    if (!view_)
        return;
    // The first border plus a border in each step leaves a gap at both ends. Ten entries of 110
    // make 1110, and a viewport of 400 gives a range of 0 to 710.
    const int content = view_->Look().HorizBorder + view_->EntryCount() * CellWidth();
    QScrollBar* bar = horizontalScrollBar();
    bar->setRange(0, std::max(0, content - viewport()->width()));
    bar->setPageStep(viewport()->width());
    bar->setSingleStep(CellWidth());
}

void TImvaneMViewWidget::ScrollToCenter(int index)
{
    if (!view_ || index < 0 || index >= view_->EntryCount())
        return;
    // The bar clamps values to its range, so the range must first cover entries that were just
    // added. Near the ends the clamping leaves the entry off centre.
    UpdateScrollBar();
    const int center = view_->Look().HorizBorder + index * CellWidth() + view_->ThumbWidth() / 2;
    horizontalScrollBar()->setValue(center - viewport()->width() / 2);
}

void TImvaneMViewWidget::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The range depends on the viewport's width.
    UpdateScrollBar();
}

void TImvaneMViewWidget::mousePressEvent(QMouseEvent* event)
{
    const int index = EntryAt(event->position().toPoint());
    // EntryAt gives -1 without a view and between thumbnails; such clicks get the default
    // handling.
    if (!view_ || index < 0) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    event->accept();
    // Subscribers run inside the selection change; none may unwind through Qt.
    RunGuarded([&] {
        // The selection changes first, so receivers of the signal already find it in the view.
        view_->SetSelectedEntry(index);
        emit EntryClicked(index);
    });
}

void TImvaneMViewWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    if (!view_) {
        painter.fillRect(viewport()->rect(), palette().window());
        return;
    }
    const TIVViewLook& look = view_->Look();
    painter.fillRect(viewport()->rect(), ColorOf(look.Background));
    for (int i = 0; i < view_->EntryCount(); ++i) {
        const QRect cell = EntryRect(i);
        if (!cell.intersects(viewport()->rect()))
            continue;
        painter.fillRect(cell, ColorOf(look.ThumbnailsBackground));
        if (const TIVBitmap* bitmap = view_->EntryBitmap(i)) {
            const QImage image = ImageOf(*bitmap);
            // Leaves 2 pixels on each side: in a cell of 100 x 80 an image of 200 x 100 is drawn
            // 96 x 48.
            const QSize fitted = image.size().scaled(cell.size() - QSize(4, 4), Qt::KeepAspectRatio);
            QRect target(QPoint(0, 0), fitted);
            target.moveCenter(cell.center());
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(target, image);
        }
        if (look.Flat) {
            painter.setPen(ColorOf(look.ThumbnailsBorderColor));
            // A one-pixel outline reaches one pixel past the rectangle's width and height, so it
            // is shrunk to stay inside the cell.
            painter.drawRect(cell.adjusted(0, 0, -1, -1));
        } else {
            // Light top and left edges against dark bottom and right ones make the cell look
            // raised.
            painter.setPen(ColorOf(look.ThumbnailsBorderColor).lighter(160));
            painter.drawLine(cell.topLeft(), cell.topRight());
            painter.drawLine(cell.topLeft(), cell.bottomLeft());
            painter.setPen(ColorOf(look.ThumbnailsBorderColor).darker(160));
            painter.drawLine(cell.bottomLeft(), cell.bottomRight());
            painter.drawLine(cell.topRight(), cell.bottomRight());
        }
        if (i == view_->SelectedEntry() && look.SelectionWidth > 0) {
            QPen pen(ColorOf(look.SelectionColor), look.SelectionWidth);
            pen.setJoinStyle(Qt::MiterJoin);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            // Moves the frame outside the cell: a width of 3 gives half = 1 and a line centred 2
            // pixels out, which touches the thumbnail without covering it.
            const int half = look.SelectionWidth / 2;
            painter.drawRect(cell.adjusted(-half - 1, -half - 1, half, half));
        }
    }
}
