// JPEG files are untrusted: the image pack's loader must decode any input
// or raise an exception, never read out of bounds nor let libjpeg's error
// exit escape.
#include <cstdint>

#include "platform/imvane/JpegReader.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TMemoryStream stream;
    stream.WriteBuffer(data, int64_t(size));
    stream.SetPosition(0);
    TIVBitmap bitmap;
    TIOParamsVals params;
    try {
        IVReadJpeg(stream, bitmap, params);
    } catch (const Exception&) {
        return 0;
    }
    Require(bitmap.Width() > 0 && bitmap.Height() > 0 && bitmap.PixelFormat() == iv24RGB);
    Require(params.Width == bitmap.Width() && params.Height == bitmap.Height());
    return 0;
}
