#pragma once
// The multi-page acquisition front: keeps one output-parameter record per
// entry of the attached thumbnail view, owns the WIA client, turns every
// acquired page (WIA, or the image pack's own TWAIN road) into a new entry,
// and loads and saves multi-page TIFF files.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QFont>
#include <QObject>

#include "platform/imvane/IOParams.h"
#include "platform/imvane/ImvaneTwain.h"
#include "platform/imvane/PackDialogs.h"
#include "platform/imvane/IVBitmap.h"
#include "platform/imvane/ImvaneIO.h"
#include "platform/imvane/ImvaneMView.h"
#include "platform/vcl/Streams.h"

class TIVWia;

enum TScanApi : int {
    saTwain = 0,  // the image pack's own TWAIN road, on the data source manager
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

    // The pack's own TWAIN road (saTwain) and its source dialog read these.
    TIOTwainParams TwainParams;
    // Values of the pack's own dialogs and print preview, which this system
    // never shows: kept and handed back, nothing more.
    TMsgLanguage MsgLanguage = msSystem;
    TIOPreviewsParams PreviewsParams = 0;
    QFont PreviewFont;
    bool SimplifiedParamsDialogs = true;
    TIVDialogsMeasureUnit DialogsMeasureUnit = ivduInches;
    TIVDoPreviewsEvent OnDoPreviews;
    TIOPrintPreviewParams PrintPreviewParams;
    // Kept only, never acted on: pages keep the resolution they arrive with,
    // as no resampling to another resolution is built.
    bool AutoAdjustDPI = false;
    bool FilteredAdjustDPI = false;
    // A page of a TIFF file that fails to read is left out and the load goes
    // on with the next page (otherwise the load ends there).
    bool ContinueOnError = false;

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
    // saWia: the device-selection dialog; saTwain: the manager's source
    // dialog, whose choice goes into TwainParams. Any other value, or a
    // failure: false.
    bool PickAcquireSource(TScanApi api);
    // While the block is not 0, does nothing and answers true. Otherwise
    // saWia: feeder and all pages, then the banded transfer; saTwain: the
    // pack's TWAIN acquisition from TwainParams' source, its dialog as
    // TwainParams say, then the focus goes back to the owner's window. Every
    // acquired page becomes an entry at the selection (or appended), in
    // transfer order. Never raises: a failure, also in an event handler,
    // gives false, and the pages added before it stay.
    bool AcquirePages(TScanApi api);
    int AcquireBlock() const { return acquireBlock_; }
    void SetAcquireBlock(int block) { acquireBlock_ = block; }
    virtual void ClearAcquireBlock();
    // The client's page callback: OnAcquireBitmap may keep the page out;
    // otherwise a new entry gets a copy of the bitmap and its record the
    // page's parameters, before OnAfterAcquireBitmap hears its index.
    virtual void HandleAcquiredBitmap(TIVBitmap& bitmap, const TIOParamsVals& decoded, bool whole);

    // Pages of a multi-page TIFF file, inserted at the selected entry (or
    // appended). A page that fails to read removes its entry and the error
    // passes on (unless ContinueOnError); the pages before it stay.
    void LoadPagesFromFile(const std::string& fileName);
    void LoadPagesFromStream(TStream& stream);

    // Every entry's image, or only the selected one's, as one multi-page TIFF
    // by the pack's writer: each with its record, whose page index becomes
    // the page's number in the file. Progress per page; Aborting stops before
    // the next page. Raises EIVImageError when there is no page to save.
    // A file is replaced only once complete, and not after an abort.
    void SavePagesToFile(const std::string& fileName, bool selectedOnly);
    void SavePagesToStream(TStream& stream, bool selectedOnly);
    // Entry index alone as a one-page TIFF file.
    void SaveOnePage(const std::string& fileName, int index);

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
    std::vector<int> PagesToSave(bool selectedOnly) const;
    void WritePages(TStream& stream, const std::vector<int>& entries);
    void SaveToFile(const std::string& fileName, const std::vector<int>& entries);
    bool AcquireTwainPages();
    void FocusOwner();

    TImvaneMView* view_ = nullptr;
    int viewHook_ = 0;
    std::vector<std::unique_ptr<TIOParamsVals>> params_;
    int insertPosition_ = 0;
    bool aborting_ = false;
    int acquireBlock_ = 0;
    std::string sourceFileName_;
    std::unique_ptr<TIVWia> wia_;
};
