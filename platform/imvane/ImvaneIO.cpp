/*
 * Moves one bitmap between streams and the BMP, JPEG and TIFF codecs. The file loaders open a
 * stream and hand it to the codec, and each load fills the same bitmap and parameter set. File
 * name and type are stored after the codec returns, so an exception from it skips these steps.
 */
#include "platform/imvane/ImvaneIO.h"

#include "platform/imvane/BmpCodec.h"
#include "platform/imvane/IVStreams.h"
#include "platform/imvane/JpegReader.h"
#include "platform/imvane/TiffReader.h"

TImvaneIO::TImvaneIO(TIVBitmap* bitmap) : bitmap_(bitmap) {}

TImvaneIO::~TImvaneIO()
{
    // The extension may still write the bitmap out (a begun PDF document).
    extension_.Pdf.reset();
}

void TImvaneIO::AttachBitmap(TIVBitmap* bitmap)
{
    // Attaching a different bitmap, or null, frees one made by EnsureBitmap, so pointers from
    // Bitmap() to that one end here.
    bitmap_ = bitmap;
    if (bitmap_ != ownBitmap_.get())
        ownBitmap_.reset();
}

TIVBitmap& TImvaneIO::EnsureBitmap()
{
    // Saving comes through here too, so without a bitmap the codec is given a new, empty one.
    if (!bitmap_) {
        ownBitmap_ = std::make_unique<TIVBitmap>();
        bitmap_ = ownBitmap_.get();
    }
    return *bitmap_;
}

void TImvaneIO::DoProgress(int percent)
{
    if (OnProgress)
        OnProgress(this, percent);
}

void TImvaneIO::SignalFinishWork()
{
    DoProgress(100);
    if (OnFinishWork)
        OnFinishWork(this);
}

void TImvaneIO::LoadBmpFile(const std::string& fileName)
{
    TIVWideFileStream file(fileName, fmOpenRead);
    LoadBmpStream(file);
    params_.FileName = fileName;
}

void TImvaneIO::LoadBmpStream(TStream& stream, bool withFileHeader)
{
    IVReadBmp(stream, EnsureBitmap(), params_, withFileHeader);
    params_.FileType = ioBMP;
}

void TImvaneIO::SaveBmpFile(const std::string& fileName)
{
    IVSaveBmpFile(fileName, EnsureBitmap());
    params_.FileName = fileName;
    params_.FileType = ioBMP;
}

void TImvaneIO::SaveBmpStream(TStream& stream)
{
    IVWriteBmp(stream, EnsureBitmap());
}

void TImvaneIO::LoadJpegFile(const std::string& fileName)
{
    TIVWideFileStream file(fileName, fmOpenRead);
    LoadJpegStream(file);
    params_.FileName = fileName;
}

void TImvaneIO::LoadJpegStream(TStream& stream)
{
    IVReadJpeg(stream, EnsureBitmap(), params_);
    params_.FileType = ioJPEG;
}

int TImvaneIO::LoadTiffFile(const std::string& fileName, int pageIndex)
{
    TIVWideFileStream file(fileName, fmOpenRead);
    // Cleared first so that an abort left from an earlier run does not count against this load.
    aborting_ = false;
    const int pages = IVReadTiffPage(file, pageIndex, EnsureBitmap(), params_, aborting_,
                                     [this](int percent) { DoProgress(percent); });
    params_.FileName = fileName;
    params_.FileType = ioTIFF;
    return pages;
}
