#pragma once
// The ICC profile of a JPEG picture, carried as a run of APP2 chunks.
#include <cstdint>

#include "platform/vcl/Streams.h"

class TICCProfile {
public:
    static constexpr int64_t kChunkBytes = 65519;
    static constexpr int kMaxChunks = 255;
    static constexpr int64_t kMaxSize = kChunkBytes * kMaxChunks;

    // The profile bytes; empty means no profile.
    TMemoryStream Data;

    void Assign(TICCProfile& source);
    void Clear() { Data.Clear(); }
    void SaveToStream(TMemoryStream& destination);
    int64_t Size() const { return Data.Size(); }

    // Writes the profile as complete APP2 segments; nothing for an empty
    // profile or one too large for 255 chunks.
    void WriteChunks(TStream& stream);
};

// Reassembles a profile from the APP2 segments of one load, in file order.
class TICCChunkCollector {
public:
    explicit TICCChunkCollector(TICCProfile& profile) : profile_(profile) {}

    // Takes one APP2 segment at the stream's position, just after its marker;
    // leaves the stream after the segment. A segment running past the end
    // raises EReadError.
    void TakeSegment(TStream& stream);

private:
    TICCProfile& profile_;
    int expected_ = 1;
    bool collecting_ = true;
};
