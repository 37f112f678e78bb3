// The TIFF writer on a stream that fills up: the failure is reported, not
// passed over. (What it writes is checked with libtiff's tools by the
// acquisition front's tests.)
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/imvane/TiffWriter.h"

namespace {

// Takes bytes up to its room, then writes short, as a full disk does.
class FullStream : public TMemoryStream {
public:
    explicit FullStream(int64_t room) : room_(room) {}
    int64_t Write(const void* buffer, int64_t count) override
    {
        return TMemoryStream::Write(buffer, std::max<int64_t>(0, std::min(count, room_ - Position())));
    }

private:
    int64_t room_;
};

TEST(TiffWriterTest, AFullStreamRaisesInsteadOfEndingQuietly)
{
    TIVBitmap page(300, 200, iv24RGB);
    TIOParamsVals params;
    for (const int64_t room : {int64_t(0), int64_t(100), int64_t(150000)}) {
        SCOPED_TRACE(room);
        FullStream stream(room);
        EXPECT_THROW(
            {
                TIVTiffWriter writer(stream);
                writer.AddPage(page, params);
                writer.AddPage(page, params);
                writer.Finish();
            },
            EIVImageError);
    }
    TMemoryStream roomy;
    TIVTiffWriter writer(roomy);
    writer.AddPage(page, params);
    writer.Finish();
    EXPECT_GT(roomy.Size(), 3 * 300 * 200);
    EXPECT_THROW(writer.AddPage(TIVBitmap(), params), EIVImageError);
}

} // namespace
