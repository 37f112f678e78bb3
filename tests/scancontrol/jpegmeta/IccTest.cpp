/*
 * Checks that an ICC profile is split into APP2 chunks by TICCProfile::WriteChunks and joined
 * again by TICCChunkCollector::TakeSegment. The helpers lay out chunks byte by byte, so the
 * expected format is stated apart from the classes being tested. Written output is walked by its
 * length fields, and Reassembled hands a collector one segment at a time, in the order given,
 * because the outcome depends on that order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scancontrol/jpegicc.h"

namespace {

using Bytes = std::vector<uint8_t>;

// As 31 is odd, the bytes repeat only after 256 positions. A full chunk carries 65519 bytes, not a
// multiple of 256, so neighbouring chunks begin differently and a swap would show.
Bytes Pattern(size_t size, uint8_t seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 31 + seed);
    return bytes;
}

void SetProfile(TICCProfile& profile, const Bytes& bytes)
{
    profile.Clear();
    profile.Data.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

Bytes ProfileBytes(TICCProfile& profile)
{
    return Bytes(profile.Data.Memory(), profile.Data.Memory() + profile.Data.Size());
}

Bytes Chunk(int sequence, int count, const Bytes& data, const char* identifier = "ICC_PROFILE")
{
    // The length counts itself: 2 length bytes, 12 identifier bytes, sequence and count make 16.
    // Ten data bytes give 26, written as 0x00 0x1A.
    const size_t length = data.size() + 16;
    Bytes chunk = {0xFF, 0xE2, uint8_t(length >> 8), uint8_t(length & 0xFF)};
    // Twelve bytes take in the terminating zero, so a replacement identifier must have exactly 11
    // characters.
    chunk.insert(chunk.end(), identifier, identifier + 12);
    chunk.push_back(uint8_t(sequence));
    chunk.push_back(uint8_t(count));
    chunk.insert(chunk.end(), data.begin(), data.end());
    return chunk;
}

// Feeds APP2 segments (marker included) to a collector, in order.
Bytes Reassembled(const std::vector<Bytes>& segments)
{
    TICCProfile profile;
    TICCChunkCollector collector(profile);
    for (const Bytes& segment : segments) {
        TMemoryStream stream;
        // TakeSegment starts at the length field, so the two marker bytes are left out.
        stream.WriteBuffer(segment.data() + 2, int64_t(segment.size() - 2));
        stream.SetPosition(0);
        collector.TakeSegment(stream);
        // A refused segment must be consumed to its end as well.
        EXPECT_EQ(stream.Position(), stream.Size());
    }
    return ProfileBytes(profile);
}

struct ChunkHead {
    size_t length;
    int sequence;
    int count;
};

std::vector<ChunkHead> WrittenChunks(size_t profileSize)
{
    TICCProfile profile;
    SetProfile(profile, Pattern(profileSize, 7));
    TMemoryStream out;
    profile.WriteChunks(out);
    std::vector<ChunkHead> heads;
    const uint8_t* p = out.Memory();
    for (int64_t at = 0; at < out.Size();) {
        const size_t length = size_t(p[at + 2]) << 8 | p[at + 3];
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + at + 4), 11), "ICC_PROFILE");
        heads.push_back({length, p[at + 16], p[at + 17]});
        // The length leaves out the two marker bytes, so they are added to reach the next chunk.
        at += int64_t(length) + 2;
    }
    return heads;
}

}  // namespace

TEST(IccProfile, SplittingTable)
{
    // A chunk holds at most 65535 - 16 = 65519 profile bytes. For 100000 bytes, 34481 remain for
    // the second chunk, whose length is 34497. An empty or too large profile writes nothing.
    const struct {
        size_t size;
        size_t chunks;
        size_t lastLength;
    } cases[] = {
        {100000, 2, 34497},
        {65519, 1, 65535},
        {131038, 2, 65535},
        {1, 1, 17},
        {0, 0, 0},
        {size_t(TICCProfile::kMaxSize) + 1, 0, 0},
    };
    for (const auto& c : cases) {
        const std::vector<ChunkHead> heads = WrittenChunks(c.size);
        ASSERT_EQ(heads.size(), c.chunks) << c.size;
        for (size_t i = 0; i < heads.size(); ++i) {
            EXPECT_EQ(heads[i].sequence, int(i + 1));
            EXPECT_EQ(heads[i].count, int(c.chunks));
            EXPECT_EQ(heads[i].length, i + 1 < heads.size() ? 65535u : c.lastLength);
        }
    }
}

TEST(IccProfile, LargestProfileIs255FullChunks)
{
    const std::vector<ChunkHead> heads = WrittenChunks(size_t(TICCProfile::kMaxSize));
    ASSERT_EQ(heads.size(), 255u);
    EXPECT_EQ(heads.back().length, 65535u);
}

TEST(IccProfile, WrittenChunksReassembleToTheProfile)
{
    TICCProfile profile;
    const Bytes original = Pattern(150000, 3);
    SetProfile(profile, original);
    TMemoryStream out;
    profile.WriteChunks(out);
    std::vector<Bytes> segments;
    for (int64_t at = 0; at < out.Size();) {
        const size_t length = size_t(out.Memory()[at + 2]) << 8 | out.Memory()[at + 3];
        segments.emplace_back(out.Memory() + at, out.Memory() + at + int64_t(length) + 2);
        at += int64_t(length) + 2;
    }
    EXPECT_EQ(Reassembled(segments), original);
}

TEST(IccProfile, ReassemblyRules)
{
    const Bytes a = Pattern(10, 1), b = Pattern(20, 2);
    Bytes ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    Bytes shortSegment = {0xFF, 0xE2, 0x00, 0x04, 0xAA, 0xBB};
    EXPECT_EQ(Reassembled({Chunk(1, 2, a), Chunk(2, 2, b)}), ab);
    // A sequence that starts with chunk 2 yields nothing, even though chunk 1 follows.
    EXPECT_EQ(Reassembled({Chunk(2, 2, b), Chunk(1, 2, a)}), Bytes());
    EXPECT_EQ(Reassembled({Chunk(1, 1, a), Chunk(1, 1, b)}), ab);
    // Foreign identifiers and segments too short for a chunk head are passed over without breaking
    // the running sequence.
    EXPECT_EQ(Reassembled({Chunk(1, 2, a), Chunk(1, 2, b, "NOT_PROFILE"), shortSegment, Chunk(2, 2, b)}), ab);
    EXPECT_EQ(Reassembled({Chunk(1, 3, {}), Chunk(2, 3, a), Chunk(3, 3, b)}), ab);
    EXPECT_EQ(Reassembled({Chunk(3, 2, a)}), Bytes());
}

TEST(IccProfile, ChunkRunningPastTheEndRaises)
{
    Bytes chunk = Chunk(1, 1, Pattern(10, 0));
    // The length still says 26, but only 23 bytes are left in the stream.
    chunk.resize(chunk.size() - 3);
    TICCProfile profile;
    TICCChunkCollector collector(profile);
    TMemoryStream stream;
    stream.WriteBuffer(chunk.data() + 2, int64_t(chunk.size() - 2));
    stream.SetPosition(0);
    EXPECT_THROW(collector.TakeSegment(stream), EReadError);
}

TEST(IccProfile, AssignAndSaveCopyTheBytes)
{
    TICCProfile source, copy;
    SetProfile(source, Pattern(300, 9));
    copy.Assign(source);
    EXPECT_EQ(ProfileBytes(copy), ProfileBytes(source));
    TMemoryStream destination;
    // Saving must replace earlier content, so none of these three bytes may remain.
    destination.WriteBuffer("old", 3);
    copy.SaveToStream(destination);
    EXPECT_EQ(Bytes(destination.Memory(), destination.Memory() + destination.Size()), Pattern(300, 9));
}
