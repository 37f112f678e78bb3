// Fuzz target for the BMP loader: any input must load or raise an exception,
// never read out of bounds. Without libFuzzer it replays the files it is given.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/imvane/BmpCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (bool withFileHeader : {true, false}) {
        TMemoryStream stream;
        stream.WriteBuffer(data, int64_t(size));
        stream.SetPosition(0);
        TIVBitmap bitmap;
        TIOParamsVals params;
        try {
            IVReadBmp(stream, bitmap, params, withFileHeader);
        } catch (const Exception&) {
        }
    }
    return 0;
}

#ifdef IMVANE_FUZZ_REPLAY_MAIN
int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        std::printf("%s: done\n", argv[i]);
    }
    return 0;
}
#endif
