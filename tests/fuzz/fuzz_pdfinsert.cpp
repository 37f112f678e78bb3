// Existing PDF files are untrusted: inserting a page must fail cleanly or
// succeed, never read out of bounds, and never change the source bytes
// unless it succeeded (then the source is a prefix of the result).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "scancontrol/slPDF.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TPDFImage page = [] {
        TPDFImage p;
        p.Data.WriteBuffer("\x00\x01", 2);
        p.ImageWidth = p.ImageHeight = p.PageWidth = p.PageHeight = 8;
        return p;
    }();
    TMemoryStream source;
    source.WriteBuffer(data, int64_t(size));
    const int32_t position = size > 0 ? int32_t(data[0] % 5) - 1 : 0;
    try {
        InsertPageIntoPDF(source, page, position);
    } catch (const Exception&) {
        if (source.Size() != int64_t(size) || (size && std::memcmp(source.Memory(), data, size) != 0))
            std::abort();
        return 0;
    }
    if (source.Size() <= int64_t(size) || (size && std::memcmp(source.Memory(), data, size) != 0))
        std::abort();
    return 0;
}
