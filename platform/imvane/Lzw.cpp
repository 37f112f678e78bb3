/*
 * Compresses bytes into LZW codes across any number of calls. Encode extends the current string
 * while the table knows it, then emits its code and enters the longer string; Put packs codes into
 * the output buffer, which goes to the stream in large pieces. The unfinished string, table and
 * leftover bits stay in the state between calls, so call boundaries leave no trace in the codes.
 */
#include "platform/imvane/Lzw.h"

#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr int kClearCode = 256;
constexpr int kEndCode = 257;
constexpr int kFirstFree = 258;
constexpr int kMinBits = 9;
constexpr int kMaxBits = 12;
// The table is reset when its next free code would be 4094, so codes stay
// below 4096 and the reader's one-code lag never needs a 13th bit.
constexpr int kResetAt = 4094;
constexpr int kHashSize = 8192;
constexpr size_t kFlushSize = 1 << 16;

} // namespace

struct TIVLzwState {
    // Open-addressed table of (prefix code << 8 | byte) -> code; 0 marks a free slot.
    std::array<uint32_t, kHashSize> keys{};
    std::array<uint16_t, kHashSize> codes{};
    int prefix = -1;
    int nextCode = kFirstFree;
    int bits = kMinBits;
    uint32_t bitBuffer = 0;
    int bitCount = 0;
    std::vector<uint8_t> output;

    // At most 7 bits wait here before a code is added. The first clear code, 256 in 9 bits, writes
    // the byte 128 and leaves one zero bit.
    void Put(int code)
    {
        bitBuffer = (bitBuffer << bits) | uint32_t(code);
        bitCount += bits;
        while (bitCount >= 8) {
            bitCount -= 8;
            output.push_back(uint8_t(bitBuffer >> bitCount));
        }
    }

    void ResetTable()
    {
        keys.fill(0);
        nextCode = kFirstFree;
        bits = kMinBits;
    }

    // A code was emitted and the reader will add one entry: grow like it does.
    void CountEntry()
    {
        ++nextCode;
        if (nextCode == kResetAt) {
            Put(kClearCode);
            ResetTable();
        } else if (nextCode > (1 << bits) - 1 && bits < kMaxBits) {
            ++bits;
        }
    }

    // Bytes 65, 65, 65 emit 65 and enter the pair as 258; the third byte matches it, and Finish
    // emits 258.
    void Encode(const uint8_t* data, int count)
    {
        int i = 0;
        if (prefix < 0 && count > 0)
            prefix = data[i++];
        for (; i < count; ++i) {
            // The added 1 keeps prefix 0 with byte 0 from looking like a free slot.
            const uint32_t key = (uint32_t(prefix) << 8 | data[i]) + 1;
            uint32_t slot = (key * 2654435761u) >> (32 - 13);
            // Ends because at most 3836 of the 8192 slots are filled before a reset.
            while (keys[slot] != 0 && keys[slot] != key)
                slot = (slot + 1) & (kHashSize - 1);
            if (keys[slot] == key) {
                prefix = codes[slot];
                continue;
            }
            Put(prefix);
            keys[slot] = key;
            codes[slot] = uint16_t(nextCode);
            CountEntry();
            prefix = data[i];
        }
    }

    void Finish()
    {
        if (prefix >= 0) {
            Put(prefix);
            // The reader counts this code too, so the end code must follow at the same width.
            CountEntry();
        }
        Put(kEndCode);
        if (bitCount > 0)
            output.push_back(uint8_t(bitBuffer << (8 - bitCount)));
        bitCount = 0;
    }

    void Flush(TStream& out)
    {
        out.WriteBuffer(output.data(), int64_t(output.size()));
        output.clear();
    }
};

void TIVLzwStateDeleter::operator()(TIVLzwState* state) const noexcept
{
    delete state;
}

void IVLzwCompress(const uint8_t* data, int count, TStream& out, TIVLzwStatePtr& state)
{
    if (!state) {
        state.reset(new TIVLzwState);
        state->output.reserve(kFlushSize + 64);
        state->Put(kClearCode);
    }
    if (data == nullptr || count <= 0) {
        state->Finish();
        // Taken from the caller first, so the state is released even when the write raises.
        TIVLzwStatePtr finished = std::move(state);
        finished->Flush(out);
        return;
    }
    constexpr int kChunk = 4096;
    for (int done = 0; done < count; done += kChunk) {
        state->Encode(data + done, std::min(kChunk, count - done));
        if (state->output.size() >= kFlushSize)
            state->Flush(out);
    }
}
