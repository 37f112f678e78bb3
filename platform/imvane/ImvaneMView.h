#pragma once
// The thumbnail view's model: a list of entries, each a thumbnail-size image
// (or none) and a file name, with a selection, a thumbnail size and the look
// its widget draws. It has no GUI dependency; subscribers hear of every
// single change right after it happened.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/imvane/ImvaneProc.h"
#include "platform/imvane/IVBitmap.h"

enum TIVViewChangeKind {
    ivcOther = 0,
    ivcInsert = 1,  // Index: the new entry
    ivcDelete = 2,  // Index: the removed entry
    ivcMove = 3,    // Index moved to Index2 (Index2 >= count before the move: to the end)
    ivcSwap = 4,    // Index and Index2 exchanged
    ivcBitmap,      // Index: image or file name or state changed
    ivcSelection,   // Index: the new selection (-1 none)
    ivcRefresh,     // repaint requested, thumbnail size or look changed
    ivcCenter,      // scroll the selected entry into the middle
    ivcDestroying,  // the view is going away; forget it
};

struct TIVViewChange {
    TIVViewChangeKind Kind = ivcOther;
    int Index = -1;
    int Index2 = -1;
};

using TIVViewChangeHandler = std::function<void(const TIVViewChange&)>;

// Colours are 0x00BBGGRR values (red in the low byte).
struct TIVViewLook {
    uint32_t Background = 0x808080;
    uint32_t ThumbnailsBackground = 0xC0C0C0;
    uint32_t ThumbnailsBorderColor = 0x808080;
    int HorizBorder = 4;   // space between neighbouring thumbnails
    int VertBorder = 4;    // space above and below the thumbnails
    int SelectionWidth = 2;
    uint32_t SelectionColor = 0xFF0000;
    bool Flat = false;     // false: thumbnails get a raised frame
};

enum : int { ivEntryComplete = 100 };

class TImvaneMView {
public:
    TImvaneMView();
    ~TImvaneMView();
    TImvaneMView(const TImvaneMView&) = delete;
    TImvaneMView& operator=(const TImvaneMView&) = delete;

    int EntryCount() const { return int(entries_.size()); }
    // Both return the index of the new empty entry; an index outside
    // 0..count inserts at the end.
    int AppendEntry();
    int InsertEntry(int index);
    // Indexes outside the list are ignored.
    void DeleteEntry(int index);
    // One delete notification per entry, last entry first.
    void ClearEntries();
    // newIndex at or past the end moves the entry to the end.
    void MoveEntry(int index, int newIndex);
    void SwapEntries(int first, int second);

    // A copy of bitmap reduced into the thumbnail size (aspect kept, pixel
    // format kept); a smaller image is kept as it is.
    void SetEntryBitmap(int index, const TIVBitmap& bitmap);
    TIVBitmap* EntryBitmap(int index) const;
    std::string EntryFileName(int index) const;
    void SetEntryFileName(int index, const std::string& fileName);
    int EntryState(int index) const;
    void SetEntryState(int index, int state);

    int SelectedEntry() const { return selected_; }
    void SetSelectedEntry(int index);
    void DeselectAll() { SetSelectedEntry(-1); }
    TIVBitmap* SelectedEntryBitmap() const { return EntryBitmap(selected_); }
    // The processor of the selected entry's image.
    TImvaneProc& Proc();
    void CenterSelected();

    int ThumbWidth() const { return thumbWidth_; }
    int ThumbHeight() const { return thumbHeight_; }
    void SetThumbWidth(int width);
    void SetThumbHeight(int height);
    const TIVViewLook& Look() const { return look_; }
    void SetLook(const TIVViewLook& look);

    // Repaint; while painting is locked the widget does not repaint (the
    // notifications still come).
    void Update();
    void LockUpdate() { ++lockCount_; }
    void UnlockUpdate();
    bool UpdateLocked() const { return lockCount_ > 0; }

    int AddChangeHandler(TIVViewChangeHandler handler);
    void RemoveChangeHandler(int id);
    const TIVViewChange& LastChange() const { return lastChange_; }

private:
    struct Entry {
        std::unique_ptr<TIVBitmap> Bitmap;
        std::string FileName;
        int State = 0;
    };

    bool Valid(int index) const { return index >= 0 && index < EntryCount(); }
    void Notify(TIVViewChangeKind kind, int index = -1, int index2 = -1);

    std::vector<Entry> entries_;
    int selected_ = -1;
    int thumbWidth_ = 120;
    int thumbHeight_ = 120;
    TIVViewLook look_;
    int lockCount_ = 0;
    TImvaneProc proc_;
    std::vector<std::pair<int, TIVViewChangeHandler>> handlers_;
    int nextHandlerId_ = 1;
    TIVViewChange lastChange_;
};
