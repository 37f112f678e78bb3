// TIFF files are untrusted: counting and reading any page must succeed or
// raise an exception, never read out of bounds, and a page read is as large
// as its parameters say.
#include <algorithm>
#include <cstdint>

#include "platform/imvane/TiffReader.h"
#include "tests/fuzz/FuzzCheck.h"

// libtiff checks its own allocations and refuses a page whose strips it
// cannot hold; ASan would abort on such an allocation instead of failing it.
// (Our own code allocates with new, which still reports.)
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TMemoryStream stream;
    stream.WriteBuffer(data, int64_t(size));
    int pages = 0;
    try {
        stream.SetPosition(0);
        pages = IVTiffPageCount(stream);
    } catch (const Exception&) {
        return 0;
    }
    const bool aborting = false;
    for (int page = 0; page <= std::min(pages, 3); ++page) {
        stream.SetPosition(0);
        TIVBitmap bitmap;
        TIOParamsVals params;
        try {
            Require(IVReadTiffPage(stream, page, bitmap, params, aborting) == pages);
        } catch (const Exception&) {
            continue;
        }
        Require(page < pages && bitmap.Width() > 0 && bitmap.Height() > 0);
        Require(params.Width == bitmap.Width() && params.Height == bitmap.Height());
        Require(params.ImageIndex == page && params.ImageCount == pages);
    }
    return 0;
}
