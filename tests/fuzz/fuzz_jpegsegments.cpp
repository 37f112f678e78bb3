// JPEG files are untrusted: the segment walks of load and save must fail
// cleanly or succeed, and never change the source.
#include <cstdint>
#include <cstring>

#include "scancontrol/jpegextra.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    TMemoryStream source;
    source.WriteBuffer(bytes);
    source.SetPosition(0);
    try {
        TJPEGImageExtra picture;
        picture.ICCEnabled = size % 2 == 1;
        picture.LoadFromStream(source);
        // Changed metadata is written over the loaded segments.
        if (size % 4 >= 2) {
            picture.Exif.Tags.SetValue("Artist", "changed");
            picture.FileInfo.Caption += "changed";
            picture.ICCProfile.Data.WriteBuffer("changed", 7);
        }
        TMemoryStream saved;
        picture.SaveToStream(saved);
        TJPEGImageExtra again;
        again.LoadFromStream(saved);
    } catch (const Exception&) {
    }
    // An empty input has no bytes to compare: memcmp must not see its null pointers.
    Require(source.Size() == int64_t(size) && (size == 0 || std::memcmp(source.Memory(), data, size) == 0));
    return 0;
}
