/*
 * Keeps the entry list, the selection and the look, and tells subscribers about changes. Each edit
 * first brings the list and the selected index into agreement and then calls Notify, so handlers
 * see the finished state. Calls with an invalid index mostly return without a notification.
 * Handlers run synchronously inside the edit and may call back into the view.
 */
#include "platform/imvane/ImvaneMView.h"

#include <algorithm>

TImvaneMView::TImvaneMView() = default;

TImvaneMView::~TImvaneMView()
{
    // Sent while the members still exist, so handlers can read the view one last time.
    Notify(ivcDestroying);
}

int TImvaneMView::AppendEntry()
{
    return InsertEntry(EntryCount());
}

int TImvaneMView::InsertEntry(int index)
{
    if (index < 0 || index > EntryCount())
        index = EntryCount();
    entries_.insert(entries_.begin() + index, Entry{});
    // Keeps the same entry selected; -1 (none) is below any index and stays.
    if (selected_ >= index)
        ++selected_;
    Notify(ivcInsert, index);
    return index;
}

void TImvaneMView::DeleteEntry(int index)
{
    if (!Valid(index))
        return;
    // Deleting the selected entry clears the selection, and ivcDelete is the one notification sent
    // for both.
    entries_.erase(entries_.begin() + index);
    if (selected_ == index)
        selected_ = -1;
    else if (selected_ > index)
        --selected_;
    Notify(ivcDelete, index);
}

void TImvaneMView::ClearEntries()
{
    while (EntryCount() > 0)
        DeleteEntry(EntryCount() - 1);
}

void TImvaneMView::MoveEntry(int index, int newIndex)
{
    if (!Valid(index) || newIndex < 0 || index == newIndex)
        return;
    const bool wasSelected = selected_ == index;
    // The target counts positions after the removal. With A B C D and C selected, moving 0 to 2
    // first lowers the selection to 1 and gives B C A D, where C is indeed at 1.
    const int target = std::min(newIndex, EntryCount() - 1);
    Entry moved = std::move(entries_[size_t(index)]);
    entries_.erase(entries_.begin() + index);
    if (selected_ > index)
        --selected_;
    entries_.insert(entries_.begin() + target, std::move(moved));
    if (wasSelected)
        selected_ = target;
    else if (selected_ >= target)
        ++selected_;
    // Handlers get the newIndex as passed in, which can lie past the last entry.
    Notify(ivcMove, index, newIndex);
}

void TImvaneMView::SwapEntries(int first, int second)
{
    if (!Valid(first) || !Valid(second) || first == second)
        return;
    std::swap(entries_[size_t(first)], entries_[size_t(second)]);
    if (selected_ == first)
        selected_ = second;
    else if (selected_ == second)
        selected_ = first;
    Notify(ivcSwap, first, second);
}

void TImvaneMView::SetEntryBitmap(int index, const TIVBitmap& bitmap)
{
    if (!Valid(index))
        return;
    Entry& entry = entries_[size_t(index)];
    if (bitmap.IsEmpty()) {
        entry.Bitmap.reset();
    } else {
        entry.Bitmap = std::make_unique<TIVBitmap>(bitmap);
        // The tighter side decides: 600 x 1200 in a 120 x 120 thumbnail gives min(0.2, 0.1) = 0.1,
        // so 60 x 120. The lower bound of 1 keeps very thin images from reaching size 0, which
        // Resample rejects. Linear filtering would turn the result into iv24RGB, so the other
        // formats use rfNone.
        const double scale = std::min(double(thumbWidth_) / bitmap.Width(), double(thumbHeight_) / bitmap.Height());
        if (scale < 1.0) {
            const int width = std::max(1, int(bitmap.Width() * scale));
            const int height = std::max(1, int(bitmap.Height() * scale));
            TImvaneProc(entry.Bitmap.get()).Resample(width, height, bitmap.PixelFormat() == iv24RGB ? rfLinear : rfNone);
        }
    }
    Notify(ivcBitmap, index);
}

// The entry owns the bitmap; the pointer lasts until the entry is deleted or given another image.
TIVBitmap* TImvaneMView::EntryBitmap(int index) const
{
    return Valid(index) ? entries_[size_t(index)].Bitmap.get() : nullptr;
}

std::string TImvaneMView::EntryFileName(int index) const
{
    return Valid(index) ? entries_[size_t(index)].FileName : std::string();
}

void TImvaneMView::SetEntryFileName(int index, const std::string& fileName)
{
    if (!Valid(index))
        return;
    entries_[size_t(index)].FileName = fileName;
    Notify(ivcBitmap, index);
}

int TImvaneMView::EntryState(int index) const
{
    return Valid(index) ? entries_[size_t(index)].State : 0;
}

void TImvaneMView::SetEntryState(int index, int state)
{
    if (!Valid(index))
        return;
    entries_[size_t(index)].State = state;
    Notify(ivcBitmap, index);
}

void TImvaneMView::SetSelectedEntry(int index)
{
    const int selected = Valid(index) ? index : -1;
    if (selected == selected_)
        return;
    selected_ = selected;
    Notify(ivcSelection, selected_);
}

TImvaneProc& TImvaneMView::Proc()
{
    // Attached anew on each call, since the selection or the entry's image may have changed.
    proc_.AttachBitmap(SelectedEntryBitmap());
    return proc_;
}

void TImvaneMView::CenterSelected()
{
    Notify(ivcCenter, selected_);
}

void TImvaneMView::SetThumbWidth(int width)
{
    // Images already stored keep their size; the new limit applies to later SetEntryBitmap calls.
    thumbWidth_ = std::max(1, width);
    Notify(ivcRefresh);
}

void TImvaneMView::SetThumbHeight(int height)
{
    thumbHeight_ = std::max(1, height);
    Notify(ivcRefresh);
}

void TImvaneMView::SetLook(const TIVViewLook& look)
{
    look_ = look;
    Notify(ivcRefresh);
}

void TImvaneMView::Update()
{
    Notify(ivcRefresh);
}

void TImvaneMView::UnlockUpdate()
{
    // Locks nest, and only the last unlock asks for a repaint. A surplus unlock is ignored.
    if (lockCount_ > 0 && --lockCount_ == 0)
        Notify(ivcRefresh);
}

int TImvaneMView::AddChangeHandler(TIVViewChangeHandler handler)
{
    handlers_.emplace_back(nextHandlerId_, std::move(handler));
    return nextHandlerId_++;
}

void TImvaneMView::RemoveChangeHandler(int id)
{
    std::erase_if(handlers_, [id](const auto& entry) { return entry.first == id; });
}

void TImvaneMView::Notify(TIVViewChangeKind kind, int index, int index2)
{
    lastChange_ = {kind, index, index2};
    // A handler that edits the view causes a nested Notify, which overwrites lastChange_; the copy
    // keeps this change the same for the remaining handlers.
    const TIVViewChange change = lastChange_;
    std::vector<int> ids;
    for (const auto& entry : handlers_)
        ids.push_back(entry.first);
    // A handler may unsubscribe itself or others while being told.
    for (int id : ids) {
        const auto found = std::find_if(handlers_.begin(), handlers_.end(), [id](const auto& e) { return e.first == id; });
        if (found != handlers_.end()) {
            // Called through a copy, because a handler removing itself would otherwise destroy the
            // function while it runs.
            const TIVViewChangeHandler handler = found->second;
            handler(change);
        }
    }
}
