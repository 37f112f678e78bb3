#pragma once
// Multi-page TIFF data through libtiff, page by page. A page is written as
// its bitmap holds it, reduced to what its record asks: one sample of 1 bit
// makes it bilevel, one sample of 8 bits grey. Bilevel pages are always CCITT
// Group 4 (white is 0); grey and colour pages get the record's
// TiffCompression, JPEG with its JpegQuality. The resolution is the
// record's, else the bitmap's, else none is written. Failures, a short write
// among them, raise EIVImageError.
#include "platform/imvane/IOParams.h"
#include "platform/imvane/IVBitmap.h"
#include "platform/imvane/TiffStream.h"
#include "platform/vcl/Streams.h"

class TIVTiffWriter {
public:
    // Writes from the stream's position on.
    explicit TIVTiffWriter(TStream& stream);
    ~TIVTiffWriter();
    TIVTiffWriter(const TIVTiffWriter&) = delete;
    TIVTiffWriter& operator=(const TIVTiffWriter&) = delete;

    void AddPage(const TIVBitmap& bitmap, const TIOParamsVals& params);
    int PageCount() const { return pages_; }
    // Completes the data and reports a failure to do so, which the
    // destructor alone would not.
    void Finish();

private:
    [[noreturn]] void Fail(const std::string& what) const;

    TIVTiffStream target_;
    TIVTiffPtr tiff_;
    int pages_ = 0;
};
