// Exif payloads from untrusted files: reading and writing back must never
// read out of bounds; writer conversion errors are expected outcomes.
#include <cstdint>

#include "platform/vcl/Errors.h"
#include "scancontrol/jpegexif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TBEMemoryStream stream;
    stream.WriteBuffer(data, int64_t(size));
    stream.SetPosition(0);
    TExif exif;
    bool isExif = false;
    exif.LoadFromStream(stream, isExif);
    TMemoryStream out;
    try {
        exif.SaveToStream(out);
    } catch (const EConvertError&) {
    } catch (const EExifError&) {
    }
    return 0;
}
