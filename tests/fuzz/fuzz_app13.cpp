// APP13 payloads from untrusted files: parsing, taking over the IPTC
// information and writing changed information over the payload must never
// read out of bounds, whatever the bytes.
#include <cstdint>

#include "scancontrol/jpegiptc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TMemoryStream stream;
    stream.WriteBuffer(data, int64_t(size));
    TApp14Segment segment;
    try {
        segment.LoadFromStream(stream);
    } catch (const EReadError&) {
        return 0;
    }
    TFileInfo info;
    info.LoadFromSegment(segment);
    std::unique_ptr<TApp14Segment> rebuilt;
    info.SaveToSegment(rebuilt);
    TMemoryStream out, over;
    try {
        rebuilt->SaveToStream(out);
        // A changed field written over the payload it came from.
        info.Caption += "changed";
        info.SaveOver({std::string(reinterpret_cast<const char*>(data), size)}, over);
    } catch (const EIptcSegmentTooLarge&) {
    }
    return 0;
}
