#pragma once
// The I/O object of a one-bitmap holder: loads and saves its current bitmap
// and keeps the bitmap's output parameters, progress events and abort flag.
#include <functional>
#include <memory>
#include <string>

#include "platform/imvane/IOParams.h"
#include "platform/imvane/IVBitmap.h"
#include "platform/vcl/Streams.h"

using TIVProgressEvent = std::function<void(void* sender, int percent)>;
using TIVNotifyEvent = std::function<void(void* sender)>;

// The PDF writer's open document and its output file (pdf/ImvanePdf). The
// I/O object only holds it; the writer makes it and says how it ends.
class TPdfSession;
using TPdfSessionEnd = void (*)(TPdfSession*) noexcept;

// State other layers keep in an I/O object. It is destroyed first, while
// the bitmap and the parameters still exist.
struct TImvaneIOExtension {
    std::unique_ptr<TPdfSession, TPdfSessionEnd> Pdf{nullptr, nullptr};
};

class TImvaneIO {
public:
    // Without a bitmap the I/O object makes its own on the first load.
    explicit TImvaneIO(TIVBitmap* bitmap = nullptr);
    ~TImvaneIO();
    TImvaneIO(const TImvaneIO&) = delete;
    TImvaneIO& operator=(const TImvaneIO&) = delete;

    TIVBitmap* Bitmap() const { return bitmap_; }
    void AttachBitmap(TIVBitmap* bitmap);
    TIOParamsVals& Params() { return params_; }

    TIVProgressEvent OnProgress;
    TIVNotifyEvent OnFinishWork;
    bool& Aborting() { return aborting_; }

    // OnProgress (percent) when bound.
    void DoProgress(int percent);
    // OnProgress (100), then OnFinishWork, each when bound.
    void SignalFinishWork();

    TImvaneIOExtension& Extension() { return extension_; }

    // BMP data of any flavour, whatever the file's name. The parameters get
    // the image's size, samples, resolution, file name and type.
    void LoadBmpFile(const std::string& fileName);
    void LoadBmpStream(TStream& stream, bool withFileHeader = true);
    // Written to a temporary file renamed over the target.
    void SaveBmpFile(const std::string& fileName);
    void SaveBmpStream(TStream& stream);

    void LoadJpegFile(const std::string& fileName);
    void LoadJpegStream(TStream& stream);

    // Page pageIndex (0-based) of a TIFF file; returns the file's page count.
    int LoadTiffFile(const std::string& fileName, int pageIndex);

private:
    TIVBitmap& EnsureBitmap();

    std::unique_ptr<TIVBitmap> ownBitmap_;
    TIVBitmap* bitmap_ = nullptr;
    TIOParamsVals params_{true};
    bool aborting_ = false;
    TImvaneIOExtension extension_;
};
