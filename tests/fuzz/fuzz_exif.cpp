// Exif payloads from untrusted files: reading, writing back and writing a
// changed list over the payload must never read out of bounds; writer
// conversion errors are expected outcomes, and what is written reads as Exif.
#include <cstdint>

#include "platform/vcl/Errors.h"
#include "scancontrol/jpegexif.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

void RequireReadsAsExif(TMemoryStream& written)
{
    if (written.Size() == 0)
        return;
    TBEMemoryStream again;
    again.WriteBuffer(written.Memory(), written.Size());
    again.SetPosition(0);
    TExif read;
    bool isExif = false;
    read.LoadFromStream(again, isExif);
    Require(isExif);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TBEMemoryStream stream;
    stream.WriteBuffer(data, int64_t(size));
    stream.SetPosition(0);
    TExif exif;
    bool isExif = false;
    exif.LoadFromStream(stream, isExif);
    TMemoryStream out, over;
    try {
        exif.SaveToStream(out);
        RequireReadsAsExif(out);
        exif.Tags.SetValue("Make", "changed");
        stream.SetPosition(0);
        exif.SaveToStream(over, stream);
        RequireReadsAsExif(over);
    } catch (const EConvertError&) {
    } catch (const EExifError&) {
    }
    return 0;
}
