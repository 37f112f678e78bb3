#pragma once
// One-bitmap holders: a bitmap with its I/O object and its processor.
#include "platform/imvane/ImvaneIO.h"
#include "platform/imvane/ImvaneProc.h"
#include "platform/imvane/IVBitmap.h"

class TImvane {
public:
    TImvane() = default;
    TImvane(const TImvane&) = delete;
    TImvane& operator=(const TImvane&) = delete;

    TIVBitmap& Bitmap() { return bitmap_; }
    TImvaneIO& IO() { return io_; }
    TImvaneProc& Proc() { return proc_; }

private:
    // Declared first so it outlives the I/O object and its extension.
    TIVBitmap bitmap_;
    TImvaneIO io_{&bitmap_};
    TImvaneProc proc_{&bitmap_};
};

// The holder a window keeps inside its thumbnail view to load page files and
// write PDF files; it shows nothing itself.
class TImvaneView : public TImvane {};
