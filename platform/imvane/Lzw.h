#pragma once
// LZW compression as PDF's /LZWDecode and TIFF read it: 9 to 12 bit codes
// written most significant bit first, a clear code first, end code 257, code
// width growing one code early, and a clear code before the table reaches 4096.
#include <cstdint>
#include <memory>

#include "platform/vcl/Streams.h"

struct TIVLzwState;
struct TIVLzwStateDeleter {
    void operator()(TIVLzwState* state) const noexcept;
};
using TIVLzwStatePtr = std::unique_ptr<TIVLzwState, TIVLzwStateDeleter>;

// Compresses count bytes into out. The state starts empty, is created by the
// first call and carried between calls; a last call with no data and count 0
// ends the code stream and releases the state. Write errors raise EWriteError.
void IVLzwCompress(const uint8_t* data, int count, TStream& out, TIVLzwStatePtr& state);
using TIVLzwCompressor = void (*)(const uint8_t* data, int count, TStream& out, TIVLzwStatePtr& state);
