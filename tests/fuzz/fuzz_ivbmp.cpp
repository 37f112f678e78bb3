// BMP files are untrusted: any input must load or raise an exception, never
// read out of bounds.
#include <cstdint>

#include "platform/imvane/BmpCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (bool withFileHeader : {true, false}) {
        TMemoryStream stream;
        stream.WriteBuffer(data, int64_t(size));
        stream.SetPosition(0);
        TIVBitmap bitmap;
        TIOParamsVals params;
        try {
            IVReadBmp(stream, bitmap, params, withFileHeader);
        } catch (const Exception&) {
        }
    }
    return 0;
}
