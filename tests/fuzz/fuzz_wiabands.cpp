// A device's band messages are untrusted: any sequence of them, with any
// offsets, lengths and header, must gather pages without touching memory
// outside the bands, hand each page on whole (its bands in arrival order, or
// each at its offset when they cover the page), and hand on nothing once the
// transfer was refused or failed.
//
// Input: one byte choosing a progress handler, then messages, each a kind
// byte (low bits: the message; 0x80: a band without its buffer) and a
// percent byte, followed for a header by a format byte and a 2-byte signed
// buffer size, for a band by a 4-byte offset, a 2-byte length and its bytes.
// Links: lm_acquire
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "acquire/ivwia.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

class TInput {
public:
    TInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Done() const { return at_ >= size_; }
    uint32_t Take(int bytes)
    {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= uint32_t(at_ < size_ ? data_[at_++] : 0) << (8 * i);
        return value;
    }
    const uint8_t* Bytes(size_t& count)
    {
        count = std::min(count, size_ - std::min(at_, size_));
        const uint8_t* bytes = data_ + std::min(at_, size_);
        at_ += count;
        return bytes;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

const GUID* const kFormats[4] = {&WiaImgFmt_MEMORYBMP, &WiaImgFmt_BMP, &WiaImgFmt_JPEG, &GUID_NULL};

// The bands of the page being gathered, and the two pages they may make.
struct TPending {
    struct TBand {
        int64_t offset;
        std::vector<uint8_t> bytes;
    };
    std::vector<TBand> bands;

    std::vector<uint8_t> InArrivalOrder() const
    {
        std::vector<uint8_t> page;
        for (const TBand& band : bands)
            page.insert(page.end(), band.bytes.begin(), band.bytes.end());
        return page;
    }
    // Each band at its offset, a later one over an earlier; empty when the
    // bands leave a gap.
    std::vector<uint8_t> AtOffsets() const
    {
        std::vector<std::pair<int64_t, int64_t>> spans;
        for (const TBand& band : bands)
            spans.emplace_back(band.offset, band.offset + int64_t(band.bytes.size()));
        std::sort(spans.begin(), spans.end());
        int64_t end = spans.empty() ? 0 : spans.front().first;
        for (const auto& [from, to] : spans) {
            if (from > end)
                return {};
            end = std::max(end, to);
        }
        std::vector<uint8_t> page(spans.empty() ? 0 : size_t(end - spans.front().first));
        for (const TBand& band : bands)
            std::copy(band.bytes.begin(), band.bytes.end(), page.begin() + (band.offset - spans.front().first));
        return page;
    }
    bool Matches(const uint8_t* data, int size) const
    {
        const std::vector<uint8_t> page(data, data + size);
        return page == InArrivalOrder() || page == AtOffsets();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TIVWia* const client = new TIVWia(nullptr);  // decodes pages as the program does
    client->PageCallback = [](TIVBitmap& bitmap, const TIOParamsVals&, bool) { Require(!bitmap.IsEmpty()); };
    TInput input(data, size);
    const bool withProgress = input.Take(1) & 1;
    TPending pending;
    bool stopped = false;
    TWiaDataCallBack callback(
        [&](const WIA_DATA_CALLBACK_HEADER& header, const uint8_t* bytes, int count) {
            Require(!stopped && count > 0 && pending.Matches(bytes, count));
            return HandleWiaPage(*client, header, bytes, count);
        },
        withProgress ? TIVWiaProgressCallback([](int percent) { return percent != 0xEE; }) : nullptr);
    while (!input.Done()) {
        const uint32_t kind = input.Take(1);
        const LONG message = LONG(kind & 0x7F) % 6 == 0 ? 9 : LONG(kind & 0x7F) % 6;
        const LONG percent = LONG(input.Take(1));
        HRESULT answer = S_OK;
        if (message == IT_MSG_DATA_HEADER) {
            WIA_DATA_CALLBACK_HEADER header;
            header.lSize = sizeof header;
            header.guidFormatID = *kFormats[input.Take(1) % 4];
            // The announced size only sizes a reservation; kept small, as
            // the sanitizers' cost for a large one would slow the fuzzer down.
            header.lBufferSize = LONG(int16_t(input.Take(2)));
            answer = callback.BandedDataCallback(message, 0, percent, 0, sizeof header, 0, sizeof header,
                                                 reinterpret_cast<BYTE*>(&header));
        } else if (message == IT_MSG_DATA) {
            const LONG offset = LONG(input.Take(4));
            size_t count = input.Take(2);
            const uint8_t* bytes = input.Bytes(count);
            std::vector<BYTE> band(bytes, bytes + count);  // the device's buffer, exactly this long
            BYTE* buffer = (kind & 0x80) || band.empty() ? nullptr : band.data();
            if (buffer && !stopped)
                pending.bands.push_back({offset, band});
            answer = callback.BandedDataCallback(message, 0, percent, offset, LONG(count), 0, LONG(count), buffer);
        } else {
            answer = callback.BandedDataCallback(message, 0, percent, 0, 0, 0, 0, nullptr);
        }
        if (message == IT_MSG_DATA_HEADER || message == IT_MSG_TERMINATION || message == IT_MSG_NEW_PAGE)
            pending = TPending();
        if (answer != S_OK)
            stopped = true;
        Require(answer == S_OK || answer == S_FALSE);
        Require(!stopped || answer == S_FALSE);
    }
    return 0;
}
