// The TIFF writer on a stream that fills up: the failure is reported, not
// passed over; and each page's resolution, read back by libtiff. (Pixels
// and compressions are checked with libtiff's tools by the acquisition
// front's tests.)
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/imvane/TiffWriter.h"
#include "tests/platform/vcl/TempDir.h"
#include "tests/scancontrol/tiff/TiffDecode.h"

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

// A record's resolution wins over the bitmap's; each axis keeps its own.
TEST(TiffWriterTest, EachPageKeepsItsHorizontalAndVerticalResolution)
{
    TIVBitmap page(8, 4, iv24RGB);
    page.SetResolution(200, 100);
    TIOParamsVals fromRecord;
    fromRecord.HorzDPI = 300;
    fromRecord.VertDPI = 150;
    TIOParamsVals fromBitmap;
    fromBitmap.HorzDPI = fromBitmap.VertDPI = 0;
    TMemoryStream stream;
    TIVTiffWriter writer(stream);
    writer.AddPage(page, fromRecord);
    writer.AddPage(page, fromBitmap);
    writer.Finish();
    TempDir dir;
    const std::string file = dir.File("pages.tif");
    stream.SaveToFile(file);

    const std::vector<DecodedPage> pages = DecodeTiff(file);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_FLOAT_EQ(pages[0].xResolution, 300);
    EXPECT_FLOAT_EQ(pages[0].yResolution, 150);
    EXPECT_FLOAT_EQ(pages[1].xResolution, 200);
    EXPECT_FLOAT_EQ(pages[1].yResolution, 100);
}

} // namespace
