#pragma once
// The image pack's own TWAIN road: one session with the data source manager
// per call, native transfers, every image handed over as a bitmap.
#include <functional>
#include <string>

#include "platform/imvane/IOParams.h"
#include "platform/imvane/IVBitmap.h"
#include "platform/win/Exception.h"

class EIVTwainError : public Exception {
public:
    using Exception::Exception;
};

struct TIOTwainParams {
    // The source's product name; empty: the first source the manager lists.
    std::string SelectedSource;
    // Whether the source shows its own dialog while acquiring.
    bool VisibleDialog = true;
};

// The manager's source dialog, the selected source chosen in it: true with
// the chosen source's name stored, false on cancel or without a source.
// Raises EIVTwainError when the manager cannot be opened.
bool IVTwainSelectSource(TIOTwainParams& params);

// The record describes the page: size, samples and resolution.
using TIVTwainPage = std::function<void(TIVBitmap& bitmap, const TIOParamsVals& params)>;

// Enables the selected source, waits on events for its batch and hands over
// each image in transfer order. The wait also ends when the source asks to
// be closed (a cancelled dialog) or the application quits. Returns the
// number of images handed over. Raises EIVTwainError when the manager or
// the source cannot be opened or enabled, or a transfer fails; an exception
// from onPage ends the acquisition and passes on. The source is closed
// again in every case. Needs the application's event loop.
int IVTwainAcquire(const TIOTwainParams& params, const TIVTwainPage& onPage);
