// APP2 chunks from untrusted files: reassembling a profile from any run of
// segments must fail cleanly or succeed, never read out of bounds, and a
// profile that comes out is written as chunks that reassemble to it.
#include <cstdint>
#include <cstring>

#include "scancontrol/jpegicc.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// Takes segments, each its length and body as after the marker, to the end.
void Reassemble(TStream& segments, TICCProfile& profile, int64_t markerBytes)
{
    TICCChunkCollector collector(profile);
    while (segments.Position() + markerBytes < segments.Size()) {
        segments.Seek(markerBytes, TSeekOrigin::soCurrent);
        collector.TakeSegment(segments);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TMemoryStream input;
    input.WriteBuffer(data, int64_t(size));
    input.SetPosition(0);
    TICCProfile profile;
    try {
        Reassemble(input, profile, 0);
    } catch (const EReadError&) {
    }
    Require(profile.Size() <= int64_t(size));

    TMemoryStream chunks;
    profile.WriteChunks(chunks);
    chunks.SetPosition(0);
    TICCProfile again;
    Reassemble(chunks, again, 2);
    Require(again.Size() == profile.Size() &&
            (profile.Size() == 0 || std::memcmp(again.Data.Memory(), profile.Data.Memory(), size_t(profile.Size())) == 0));
    return 0;
}
