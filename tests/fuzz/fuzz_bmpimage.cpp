// BMP files read by the control's image are untrusted: any input loads or
// raises the class library's exception, and what loads saves and reloads.
#include <cstdint>

#include "scancontrol/bmpimage.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TMemoryStream source;
    source.WriteBuffer(data, int64_t(size));
    source.SetPosition(0);
    try {
        TBMPImage image;
        image.LoadFromStream(source);
        TMemoryStream saved;
        image.SaveToStream(saved);
        saved.SetPosition(0);
        TBMPImage again;
        again.LoadFromStream(saved);
        Require(again.Width() == image.Width() && again.Height() == image.Height());
    } catch (const Exception&) {
    }
    return 0;
}
