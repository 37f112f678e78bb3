/*
 * Splits an ICC profile into numbered APP2 segments on writing and joins such segments again on
 * reading. Both directions share one layout: two length bytes, identifier, sequence number, chunk
 * count, data. The collector appends straight to the profile it was given, so bytes already there
 * stay in front of what a load adds. One chunk out of order empties the profile and ends
 * collecting, after which further segments are only skipped.
 */
#include "scancontrol/jpegicc.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr char kIdentifier[12] = "ICC_PROFILE";  // with its terminating zero byte
constexpr int64_t kChunkHeader = 16;  // length, identifier, sequence and count

void Skip(TStream& stream, int64_t count)
{
    // Checked before the seek, so a cut segment raises here instead of leaving the position past
    // the end.
    if (count > stream.Size() - stream.Position())
        throw EReadError();
    stream.Seek(count, TSeekOrigin::soCurrent);
}

}  // namespace

void TICCProfile::Assign(TICCProfile& source)
{
    Data.Clear();
    Data.WriteBuffer(source.Data.Memory(), source.Data.Size());
    Data.SetPosition(0);
}

void TICCProfile::SaveToStream(TMemoryStream& destination)
{
    destination.Clear();
    destination.SetSize(Data.Size());
    destination.SetPosition(0);
    destination.WriteBuffer(Data.Memory(), Data.Size());
    destination.SetPosition(0);
}

void TICCProfile::WriteChunks(TStream& stream)
{
    const int64_t size = Data.Size();
    if (size == 0 || size > kMaxSize)
        return;
    // Rounds up: 65520 bytes give 2 chunks, the second holding 1 byte. The size limit above keeps
    // the count within its single byte.
    const int count = int((size + kChunkBytes - 1) / kChunkBytes);
    for (int i = 1; i <= count; ++i) {
        const int64_t start = (i - 1) * kChunkBytes;
        const int64_t bytes = i < count ? kChunkBytes : size - start;
        // A full chunk gives 65519 + 16 = 65535, the largest length two bytes can hold.
        const int64_t length = bytes + kChunkHeader;
        const uint8_t head[4] = {0xFF, 0xE2, uint8_t(length / 256), uint8_t(length % 256)};
        stream.WriteBuffer(head, 4);
        stream.WriteBuffer(kIdentifier, 12);
        const uint8_t sequence[2] = {uint8_t(i), uint8_t(count)};
        stream.WriteBuffer(sequence, 2);
        stream.WriteBuffer(Data.Memory() + start, bytes);
    }
}

void TICCChunkCollector::TakeSegment(TStream& stream)
{
    uint8_t lengthBytes[2];
    stream.ReadBuffer(lengthBytes, 2);
    const int64_t length = lengthBytes[0] << 8 | lengthBytes[1];
    if (length < kChunkHeader) {
        Skip(stream, std::max<int64_t>(length - 2, 0));
        return;
    }
    char identifier[12];
    stream.ReadBuffer(identifier, 12);
    if (std::memcmp(identifier, kIdentifier, 12) != 0) {
        Skip(stream, length - 14);
        return;
    }
    uint8_t sequence[2];
    stream.ReadBuffer(sequence, 2);
    const int s = sequence[0], n = sequence[1];
    // The chunk must carry the next number, within its own count; a count of 1 is accepted
    // whatever the number.
    const bool accepted = (s == expected_ && s <= n) || n == 1;
    const int64_t bytes = length - kChunkHeader;
    if (!collecting_) {
        Skip(stream, bytes);
        return;
    }
    if (!accepted) {
        Skip(stream, bytes);
        profile_.Clear();
        collecting_ = false;
        return;
    }
    std::vector<uint8_t> data(static_cast<size_t>(bytes));
    stream.ReadBuffer(data.data(), bytes);
    profile_.Data.Seek(0, TSeekOrigin::soEnd);
    profile_.Data.WriteBuffer(data.data(), bytes);
    ++expected_;
}
