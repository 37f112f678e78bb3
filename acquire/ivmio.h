#pragma once
// The multi-page acquisition front: keeps one output-parameter record per
// entry of the attached thumbnail view, owns the WIA client, turns every
// acquired page into a new entry, and loads multi-page TIFF files.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "platform/imvane/IOParams.h"
#include "platform/imvane/IVBitmap.h"
#include "platform/imvane/ImvaneIO.h"
#include "platform/imvane/ImvaneMView.h"
#include "platform/vcl/Streams.h"

class TIVWia;

enum TScanApi : int {
    saTwain = 0,  // the image pack's own TWAIN road: not offered here
    saWia = 1,
};

using TIVAcquireBitmapEvent = std::function<void(void* sender, TIVBitmap& bitmap, bool& handled)>;
using TIVAfterAcquireBitmapEvent = std::function<void(void* sender, int index)>;

// A QObject so that the WIA dialogs find their parent window through the
// owner chain (the main window owns the front).
class TImvaneMIO : public QObject {
public:
    explicit TImvaneMIO(QObject* owner = nullptr);
    ~TImvaneMIO() override;
    TImvaneMIO(const TImvaneMIO&) = delete;
    TImvaneMIO& operator=(const TImvaneMIO&) = delete;

    TImvaneMView* AttachedMView() const { return view_; }
    // Hooks the view and brings the record list to its entry count.
    void SetAttachedMView(TImvaneMView* view);

    TIVProgressEvent OnProgress;
    TIVAcquireBitmapEvent OnAcquireBitmap;
    TIVAfterAcquireBitmapEvent OnAfterAcquireBitmap;
    TIVNotifyEvent OnFinishWork;

    int PageParamsCount() const { return int(params_.size()); }
    // nullptr outside 0 .. count - 1.
    TIOParamsVals* PageParams(int index) const;
    void InsertPageParams(int index);
    void DeletePageParams(int index);
    void MovePageParams(int index, int newIndex);
    void SwapPageParams(int first, int second);

    // Made on first use, with this front as owner and WiaProgress as its
    // progress callback; the application's only way to the WIA client.
    virtual TIVWia* WiaClient();
    // OnProgress (percent); false (stop) once Aborting is set.
    bool WiaProgress(int percent);
    // saWia: the device-selection dialog. Any other value: false.
    bool PickAcquireSource(TScanApi api);
    // saWia: feeder and all pages, then the banded transfer; every acquired
    // page becomes an entry at the selection (or appended), in transfer
    // order. Never raises: a failure, also in an event handler, gives false,
    // and the pages added before it stay.
    bool AcquirePages(TScanApi api);
    // The client's page callback: OnAcquireBitmap may keep the page out;
    // otherwise a new entry gets a copy of the bitmap and its record the
    // page's parameters, before OnAfterAcquireBitmap hears its index.
    virtual void HandleAcquiredBitmap(TIVBitmap& bitmap, const TIOParamsVals& decoded, bool whole);

    // Pages of a multi-page TIFF file, inserted at the selected entry (or
    // appended). A page that fails to read removes its entry and the error
    // passes on; the pages before it stay.
    void LoadPagesFromFile(const std::string& fileName);
    void LoadPagesFromStream(TStream& stream);

    // A record with a resolution below 2 dots per inch gets the default.
    static void FixPageDPI(TIOParamsVals& params);
    void RefreshView();
    virtual void SignalFinishWork();

    bool& Aborting() { return aborting_; }
    int InsertPosition() const { return insertPosition_; }

protected:
    void ViewChanged(const TIVViewChange& change);

private:
    void Unhook();
    void ReportProgress(int percent);

    TImvaneMView* view_ = nullptr;
    int viewHook_ = 0;
    std::vector<std::unique_ptr<TIOParamsVals>> params_;
    int insertPosition_ = 0;
    bool aborting_ = false;
    std::string sourceFileName_;
    std::unique_ptr<TIVWia> wia_;
};
