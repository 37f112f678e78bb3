#pragma once
// JPEG data of a page bitmap through libjpeg, with the JPEG settings of the
// image-output parameters, written to a stream through a 65536-byte buffer.
#include <string>

#include "pdf/ProgressRecord.h"
#include "platform/imvane/IOParams.h"
#include "platform/imvane/IVBitmap.h"
#include "platform/vcl/Streams.h"
#include "platform/win/Exception.h"

class EIVJpegException : public Exception {
public:
    using Exception::Exception;
};

// Writes the bitmap at the stream's position. A library error, a stream that
// takes fewer bytes than offered (or raises) sets *progress.Aborting and
// raises EIVJpegException (or the stream's own error); the end marker is then
// missing. A progress handler that sets the flag stops the compression with
// EIVJpegException "Operation aborted". An empty bitmap, or an abort flag
// already set, sets the flag and writes nothing.
void WriteJpegStream(TStream& stream, const TIVBitmap& bitmap, TIOParamsVals& params, ProgressRecord& progress);

// The text for a library message code of the 6b list (0 to 123), else "Corrupted".
std::string JpegMessageText(int code);
