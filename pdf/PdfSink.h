#pragma once
// The last stage of the PDF output: bytes collect in a buffer and reach the
// next stream in large writes, and the position is the count of bytes
// taken, so the offsets of the cross-reference table cost no seek.
#include <cstdint>
#include <vector>

#include "platform/vcl/Streams.h"

class TPdfCountingSink : public TStream {
public:
    static constexpr int64_t kBufferSize = 65536;

    // Counts on from the next stream's position.
    explicit TPdfCountingSink(TStream& next);
    // Bytes not yet passed on by Flush are dropped: a write that stopped on
    // an error is not continued, and no error is swallowed.
    ~TPdfCountingSink() override = default;
    TPdfCountingSink(const TPdfCountingSink&) = delete;
    TPdfCountingSink& operator=(const TPdfCountingSink&) = delete;

    int64_t Read(void*, int64_t) override { return 0; }
    // Takes every byte. A next stream that takes fewer raises EWriteError,
    // here or in Flush; what it refused is dropped.
    int64_t Write(const void* buffer, int64_t count) override;
    // Only the position can be asked (moving to it is allowed); any other
    // move raises EPDFError.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;

    void Flush();

private:
    void Pass(const uint8_t* bytes, int64_t count);

    TStream& next_;
    std::vector<uint8_t> buffer_;
    int64_t count_;
};
