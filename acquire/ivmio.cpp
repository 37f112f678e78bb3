/*
 * Keeps a list of parameter records in step with the entries of an attached view and moves pages
 * in and out of that view. The view's change events drive the record list: a new page is an
 * inserted entry whose record, made by that event, is then filled in along with the bitmap. Both
 * acquisition roads, WIA and TWAIN, meet in HandleAcquiredBitmap, while TIFF loading and saving
 * walk the entries themselves. Loading, saving and acquiring share aborting_, which they clear at
 * their start; it stops a load or save between pages and a WIA transfer at its next progress
 * report.
 */
#include "acquire/ivmio.h"

#include <algorithm>
#include <utility>

#include "acquire/ivwia.h"

#include <QWidget>

#include "platform/imvane/IVStreams.h"
#include "platform/imvane/TiffReader.h"
#include "platform/imvane/TiffWriter.h"
#include "platform/vcl/AtomicFile.h"

namespace {

// Runs its action when the scope ends, also by an exception.
template <class Action>
class TScopeExit {
public:
    explicit TScopeExit(Action action) : action_(std::move(action)) {}
    // Destructors are noexcept by default, so an action that lets an exception out would end the
    // program.
    ~TScopeExit() { action_(); }
    // A copy would run the action a second time.
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

private:
    Action action_;
};

}  // namespace

TImvaneMIO::TImvaneMIO(QObject* owner) : QObject(owner) {}

TImvaneMIO::~TImvaneMIO() {
    // The view's handler captures this object, so it must be gone before the records are.
    Unhook();
    while (!params_.empty()) params_.pop_back();
    wia_.reset();
}

void TImvaneMIO::Unhook() {
    if (view_ && viewHook_) view_->RemoveChangeHandler(viewHook_);
    viewHook_ = 0;
}

// Null detaches: the old view is unhooked and the records stay as they are. For a new view the
// hook comes before the count is matched, and from then on ViewChanged carries each change over to
// the records.
void TImvaneMIO::SetAttachedMView(TImvaneMView* view) {
    Unhook();
    view_ = view;
    if (!view_) return;
    viewHook_ = view_->AddChangeHandler([this](const TIVViewChange& change) { ViewChanged(change); });
    while (PageParamsCount() < view_->EntryCount()) InsertPageParams(PageParamsCount());
    // Records beyond the view's entries belong to no page.
    while (PageParamsCount() > view_->EntryCount()) DeletePageParams(PageParamsCount() - 1);
}

void TImvaneMIO::ViewChanged(const TIVViewChange& change) {
    switch (change.Kind) {
    case ivcDestroying:
        // The dying view is forgotten without RemoveChangeHandler, so a later Unhook does not
        // reach into a destroyed object.
        view_ = nullptr;
        viewHook_ = 0;
        break;
    case ivcInsert: InsertPageParams(change.Index); break;
    case ivcDelete: DeletePageParams(change.Index); break;
    case ivcMove: MovePageParams(change.Index, change.Index2); break;
    case ivcSwap: SwapPageParams(change.Index, change.Index2); break;
    default: break;
    }
}

TIOParamsVals* TImvaneMIO::PageParams(int index) const {
    if (index < 0 || index >= PageParamsCount()) return nullptr;
    return params_[size_t(index)].get();
}

// The new record starts as a copy of a neighbour, so settings carry over to new pages. With three
// records, index 1 copies record 1 and pushes it to 2, while index 3 or -1 copies the last record
// and appends. An empty list gives a default record.
void TImvaneMIO::InsertPageParams(int index) {
    auto record = std::make_unique<TIOParamsVals>();
    const bool atEnd = index < 0 || index >= PageParamsCount();
    if (!params_.empty()) *record = atEnd ? *params_.back() : *params_[size_t(index)];
    if (atEnd)
        params_.push_back(std::move(record));
    else
        params_.insert(params_.begin() + index, std::move(record));
}

void TImvaneMIO::DeletePageParams(int index) {
    if (index < 0 || index >= PageParamsCount()) return;
    params_.erase(params_.begin() + index);
}

// newIndex is the place the record has after the move, counted once it has been taken out. Moving
// 1 to 3 in A B C D leaves A C D, and inserting at 3 gives A C D B. A newIndex at or past the old
// count appends.
void TImvaneMIO::MovePageParams(int index, int newIndex) {
    if (index < 0 || index >= PageParamsCount() || newIndex < 0 || index == newIndex) return;
    const int count = PageParamsCount();
    auto record = std::move(params_[size_t(index)]);
    params_.erase(params_.begin() + index);
    if (newIndex < count)
        params_.insert(params_.begin() + newIndex, std::move(record));
    else
        params_.push_back(std::move(record));
}

void TImvaneMIO::SwapPageParams(int first, int second) {
    if (first < 0 || first >= PageParamsCount() || second < 0 || second >= PageParamsCount()) return;
    // Swaps the owning pointers, so a pointer from PageParams stays valid and follows its record
    // to the new index.
    std::swap(params_[size_t(first)], params_[size_t(second)]);
}

// Each axis is judged alone: 0 by 300 gets the default horizontally and keeps 300 vertically.
void TImvaneMIO::FixPageDPI(TIOParamsVals& params) {
    if (params.HorzDPI < 2) params.HorzDPI = TIOParamsVals::DefaultDPI;
    if (params.VertDPI < 2) params.VertDPI = TIOParamsVals::DefaultDPI;
}

void TImvaneMIO::RefreshView() {
    if (view_) view_->Update();
}

void TImvaneMIO::ReportProgress(int percent) {
    if (OnProgress) OnProgress(this, percent);
}

// Run from scope exits, so listeners hear 100 percent and the finish after an abort or an error
// too, not just after success.
void TImvaneMIO::SignalFinishWork() {
    ReportProgress(100);
    if (OnFinishWork) OnFinishWork(this);
}

void TImvaneMIO::LoadPagesFromFile(const std::string& fileName) {
    aborting_ = false;
    TIVWideFileStream file(fileName, fmOpenRead);
    sourceFileName_ = fileName;
    // The name is kept for the length of this load, so a later load from a bare stream does not
    // record it in FileName.
    TScopeExit forget([this] { sourceFileName_.clear(); });
    LoadPagesFromStream(file);
}

// Inserts the entry first and reads the page straight into that entry's record; an entry whose
// page fails or is aborted is deleted again, which drops the record too. Without a view nothing is
// read and no finish is signalled.
void TImvaneMIO::LoadPagesFromStream(TStream& stream) {
    aborting_ = false;
    if (!view_) return;
    TImvaneMView& view = *view_;
    view.LockUpdate();
    TScopeExit finish([this, &view] {
        // Unlocked before the finish event, so its handler meets a view that updates again.
        view.UnlockUpdate();
        SignalFinishWork();
    });
    const int64_t start = stream.Position();
    // Taken once, then counted on per page: with entry 2 selected, three pages go in at 2, 3 and 4
    // and push the old entry 2 behind them.
    int position = view.SelectedEntry() >= 0 ? view.SelectedEntry() : view.EntryCount();
    int pageCount = 0;
    for (int page = 0;; ++page, ++position) {
        position = view.InsertEntry(position);
        TIOParamsVals* record = PageParams(position);
        // Stands in when the view reports a position that has no record.
        TIOParamsVals scratch;
        TIOParamsVals& params = record ? *record : scratch;
        TIVBitmap bitmap;
        // Pages are addressed by number from the start of the TIFF data, so each read begins where
        // the stream stood on entry.
        stream.SetPosition(start);
        // Holds the page number in the file during the read; afterwards it becomes the entry's
        // index.
        params.ImageIndex = page;
        try {
            pageCount = IVReadTiffPage(stream, page, bitmap, params, aborting_,
                                       [this](int percent) { ReportProgress(percent); });
        } catch (...) {
            view.DeleteEntry(position);
            if (!ContinueOnError) throw;
            // The next page takes the entry's place; a file whose pages
            // cannot even be counted ends the load.
            --position;
            stream.SetPosition(start);
            pageCount = IVTiffPageCount(stream);
            if (page + 1 >= pageCount) break;
            continue;
        }
        FixPageDPI(params);
        params.ImageIndex = position;
        params.FileType = ioTIFF;
        params.FileName = sourceFileName_;
        if (aborting_ || pageCount == 0) {
            view.DeleteEntry(position);
            break;
        }
        view.SetEntryBitmap(position, bitmap);
        view.SetEntryState(position, ivEntryComplete);
        // Four pages report 0, 25, 50 and 75; the 100 comes from SignalFinishWork.
        ReportProgress(page * 100 / pageCount);
        if (page + 1 >= pageCount || aborting_) break;
    }
    RefreshView();
}

// Without a view or a selection the list is empty, which WritePages turns into an error.
std::vector<int> TImvaneMIO::PagesToSave(bool selectedOnly) const {
    std::vector<int> entries;
    if (!view_) return entries;
    if (selectedOnly) {
        if (view_->SelectedEntry() >= 0) entries.push_back(view_->SelectedEntry());
        return entries;
    }
    for (int entry = 0; entry < view_->EntryCount(); ++entry) entries.push_back(entry);
    return entries;
}

void TImvaneMIO::WritePages(TStream& stream, const std::vector<int>& entries) {
    // Also covers a missing view, since PagesToSave then returns nothing; view_ can be used below.
    if (entries.empty()) throw EIVImageError("There is no page to save");
    TIVTiffWriter writer(stream);
    for (size_t i = 0; i < entries.size() && !aborting_; ++i) {
        const TIVBitmap* bitmap = view_->EntryBitmap(entries[i]);
        TIOParamsVals* record = PageParams(entries[i]);
        if (!bitmap || !record) throw EIVImageError("Page " + std::to_string(entries[i] + 1) + " has no image");
        // Written into the entry's own record, so it stays after the save: entry 3 saved alone
        // ends up with index 0.
        record->ImageIndex = int(i);
        writer.AddPage(*bitmap, *record);
        ReportProgress(int(i * 100 / entries.size()));
    }
    writer.Finish();
}

// The TIFF is built in memory first, so an error or an abort during writing leaves the existing
// file untouched.
void TImvaneMIO::SaveToFile(const std::string& fileName, const std::vector<int>& entries) {
    aborting_ = false;
    TScopeExit finish([this] { SignalFinishWork(); });
    TMemoryStream data;
    WritePages(data, entries);
    if (!aborting_) WriteFileReplacing(fileName, data.Memory(), data.Size());
}

void TImvaneMIO::SavePagesToFile(const std::string& fileName, bool selectedOnly) {
    SaveToFile(fileName, PagesToSave(selectedOnly));
}

// Pages go directly into the caller's stream, so after an abort it holds the pages written up to
// then.
void TImvaneMIO::SavePagesToStream(TStream& stream, bool selectedOnly) {
    aborting_ = false;
    TScopeExit finish([this] { SignalFinishWork(); });
    WritePages(stream, PagesToSave(selectedOnly));
}

void TImvaneMIO::SaveOnePage(const std::string& fileName, int index) {
    if (!view_ || index < 0 || index >= view_->EntryCount())
        throw EIVImageError("There is no page " + std::to_string(index + 1) + " to save");
    SaveToFile(fileName, {index});
}

TIVWia* TImvaneMIO::WiaClient() {
    if (!wia_) {
        wia_ = std::make_unique<TIVWia>(this);
        wia_->ProgressCallback = [this](int percent) { return WiaProgress(percent); };
    }
    return wia_.get();
}

// The return value travels back through the client's data callback, where false cancels the
// transfer.
bool TImvaneMIO::WiaProgress(int percent) {
    ReportProgress(percent);
    return !aborting_;
}

bool TImvaneMIO::PickAcquireSource(TScanApi api) {
    if (api == saWia) return WiaClient()->PickWiaDeviceDialog();
    if (api != saTwain) return false;
    try {
        return IVTwainSelectSource(TwainParams);
    } catch (...) {
        return false;
    }
}

void TImvaneMIO::ClearAcquireBlock() { acquireBlock_ = 0; }

bool TImvaneMIO::AcquireTwainPages() {
    // Runs on an exception as well, so the owner's window is activated again however the
    // acquisition ends.
    TScopeExit focus([this] { FocusOwner(); });
    const int pages = IVTwainAcquire(TwainParams, [this](TIVBitmap& bitmap, const TIOParamsVals& params) {
        HandleAcquiredBitmap(bitmap, params, false);
    });
    return pages > 0;
}

void TImvaneMIO::FocusOwner() {
    if (auto* owner = qobject_cast<QWidget*>(parent())) owner->window()->activateWindow();
}

bool TImvaneMIO::AcquirePages(TScanApi api) {
    if (acquireBlock_ != 0) return true;
    bool result = false;
    try {
        aborting_ = false;
        insertPosition_ = !view_                        ? 0
                          : view_->SelectedEntry() >= 0 ? view_->SelectedEntry()
                                                        : view_->EntryCount();
        if (api == saWia) {
            TIVWia& wia = *WiaClient();
            TIVBitmap scratch;
            wia.TargetBitmap = &scratch;
            wia.PageCallback = [this](TIVBitmap& bitmap, const TIOParamsVals& decoded, bool whole) {
                HandleAcquiredBitmap(bitmap, decoded, whole);
            };
            // Declared after scratch and so run before scratch is destroyed; the client, which
            // lives on, keeps no pointer to it.
            TScopeExit detach([&wia] {
                wia.TargetBitmap = nullptr;
                wia.PageCallback = nullptr;
            });
            // The results are ignored on purpose: a device that refuses the feeder or the page
            // count still gets its transfer. The first write also opens device 0 if none is open.
            wia.WriteWiaDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER);
            wia.WriteWiaDeviceProperty(WIA_DPS_PAGES, 0);
            result = wia.RunWiaTransfer(nullptr, true);
        } else if (api == saTwain) {
            result = AcquireTwainPages();
        }
        RefreshView();
    } catch (...) {
        result = false;
    }
    return result;
}

void TImvaneMIO::HandleAcquiredBitmap(TIVBitmap& bitmap, const TIOParamsVals& decoded, bool whole) {
    bool handled = false;
    if (OnAcquireBitmap) OnAcquireBitmap(this, bitmap, handled);
    // view_ is tested after the event, because the handler may have detached the view.
    if (handled || !view_) return;
    // Handlers may have deleted entries since the last page, so the position is brought back into
    // range: 5 becomes 3 when three entries are left.
    insertPosition_ = std::clamp(insertPosition_, 0, view_->EntryCount());
    const int index = view_->InsertEntry(insertPosition_);
    // Filled before the event, whose handler may delete entries.
    if (TIOParamsVals* record = PageParams(index)) CopyTransferParams(*record, decoded, whole);
    view_->SetEntryBitmap(index, bitmap);
    view_->SetEntryState(index, ivEntryComplete);
    if (OnAfterAcquireBitmap) OnAfterAcquireBitmap(this, index);
    // The next page follows this one, which keeps transfer order. A page the handler kept out
    // returns earlier and does not move the position.
    insertPosition_ = index + 1;
}
