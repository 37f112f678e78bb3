// The I/O object and its output parameters: defaults, events, the slot
// another layer keeps its state in, and the bitmap helpers it relies on.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/imvane/Imvane.h"
#include "platform/imvane/BmpCodec.h"
#include "platform/imvane/ImvaneIO.h"
#include "tests/platform/imvane/ImageFiles.h"

namespace {

// The flag given to the constructor decides only the resolution here: a record made with true
// starts at 300 dpi and a plain one at 0. The loop holds both kinds to the same value for each
// other field it checks.
TEST(IOParamsTest, DefaultsOfANewRecord)
{
    const TIOParamsVals io(true);
    const TIOParamsVals plain;
    EXPECT_EQ(io.HorzDPI, 300);
    EXPECT_EQ(io.VertDPI, 300);
    EXPECT_EQ(plain.HorzDPI, 0);
    EXPECT_EQ(plain.VertDPI, 0);
    for (const TIOParamsVals* p : {&io, &plain}) {
        EXPECT_EQ(p->BitsPerSample, 8);
        EXPECT_EQ(p->SamplesPerPixel, 3);
        EXPECT_EQ(p->PdfCompression, pcCcittG4);
        EXPECT_EQ(p->JpegQuality, 80);
        EXPECT_EQ(p->JpegColorSpace, 2);
        EXPECT_EQ(p->JpegSubsampling, 1);
        EXPECT_EQ(p->JpegDctMethod, 0);
        EXPECT_FALSE(p->JpegOptimize);
        EXPECT_FALSE(p->JpegProgressive);
        EXPECT_EQ(p->JpegSmoothing, 0);
        EXPECT_EQ(p->PdfPageWidth, 595);
        EXPECT_EQ(p->PdfPageHeight, 842);
        EXPECT_EQ(p->FileType, 0);
        EXPECT_TRUE(p->FileName.empty() && p->InfoTitle.empty() && p->InfoProducer.empty());
        EXPECT_EQ(p->LzwCompressor, &IVLzwCompress);
        EXPECT_EQ(p->JpegMarkers.Count(), 0);
    }
}

// The resolution is what proves the ownership flag takes part in the reset: it must return to 300,
// the default of an owned record, and not to the 0 of a plain one.
TEST(IOParamsTest, ResetRestoresDefaultsAndKeepsOwnership)
{
    TIOParamsVals params(true);
    params.PdfCompression = pcJpeg;
    params.JpegQuality = 35;
    params.HorzDPI = 72;
    params.InfoCreator = "x";
    // A marker is added first so that the count of 0 after the reset shows the list was emptied.
    params.JpegMarkers.Add(0xE1, {1, 2});
    params.ResetIOParamsDefaults();
    EXPECT_EQ(params.PdfCompression, pcCcittG4);
    EXPECT_EQ(params.JpegQuality, 80);
    EXPECT_EQ(params.HorzDPI, 300);
    EXPECT_TRUE(params.InfoCreator.empty());
    EXPECT_EQ(params.JpegMarkers.Count(), 0);
    EXPECT_TRUE(params.BelongsToIO());
}

// The sort must be stable. The two 0xE1 markers carry 2 and 4, and a sort that swapped equal codes
// would give 3, 4, 2, 1.
TEST(IOParamsTest, MarkersSortByCodeKeepingTheirOrderWithinACode)
{
    TIVMarkerList markers;
    markers.Add(0xEE, {1});
    markers.Add(0xE1, {2});
    markers.Add(0xE0, {3});
    markers.Add(0xE1, {4});
    markers.Sort();
    std::vector<int> order;
    for (const auto& marker : markers)
        order.push_back(marker.Data[0]);
    EXPECT_EQ(order, (std::vector<int>{3, 2, 4, 1}));
}

} // namespace

// The PDF writer's session, stood in for (this test links no PDF writer):
// what it sees as it ends shows the order of the I/O object's destruction.
class TPdfSession {
public:
    // Both references must outlive the session, since the destructor still uses them.
    TPdfSession(TImvaneIO& io, std::vector<std::string>& log) : io(io), log(log) {}
    // Dereferences the bitmap and reads the parameters, so the I/O object must end its extension
    // before it releases either. The log line then carries values that only live objects can give.
    ~TPdfSession()
    {
        log.push_back("extension sees " + std::to_string(io.Bitmap()->Width()) + " x " +
                      std::to_string(io.Params().PdfPageWidth));
    }
    TImvaneIO& io;
    std::vector<std::string>& log;
};

namespace {

// Stored beside the session pointer in the slot, so the owner can end a session without knowing
// its type.
void EndProbe(TPdfSession* session) noexcept
{
    delete session;
}

TEST(ImvaneIOTest, ExtensionGoesFirstWhileBitmapAndParametersLive)
{
    // The log is declared outside both blocks because the sessions write to it while the blocks
    // are being left.
    std::vector<std::string> log;
    {
        // Here the bitmap comes from the holder; its width of 7 must still be readable when the
        // session ends.
        TImvane holder;
        holder.Bitmap().Allocate(7, 3, iv1g);
        holder.IO().Extension().Pdf = {new TPdfSession(holder.IO(), log), EndProbe};
    }
    {
        TMemoryStream file;
        IVWriteBmp(file, TIVBitmap(5, 2, iv24RGB));
        // Writing leaves the position behind the data, so the stream is rewound before loading.
        file.SetPosition(0);
        TImvaneIO io; // makes its own bitmap on loading
        io.LoadBmpStream(file);
        io.Extension().Pdf = {new TPdfSession(io, log), EndProbe};
    }
    EXPECT_EQ(log, (std::vector<std::string>{"extension sees 7 x 595", "extension sees 5 x 595"}));
}

TEST(ImvaneIOTest, FinishWorkReportsHundredThenFinishes)
{
    TImvaneIO io;
    std::vector<std::string> events;
    io.OnProgress = [&](void* sender, int percent) {
        EXPECT_EQ(sender, &io);
        events.push_back(std::to_string(percent));
    };
    io.OnFinishWork = [&](void* sender) {
        EXPECT_EQ(sender, &io);
        events.push_back("finished");
    };
    io.SignalFinishWork();
    EXPECT_EQ(events, (std::vector<std::string>{"100", "finished"}));
    // With no handlers set and no bitmap, signalling must simply return, and must not create a
    // bitmap on the way.
    TImvaneIO unbound;
    unbound.SignalFinishWork();
    EXPECT_EQ(unbound.Bitmap(), nullptr);
}

TEST(IVBitmapTest, StrideEmptyStateAndConversion)
{
    // Rows are padded to whole groups of 4 bytes: 33 one-bit pixels need 5 bytes and take 8, and 5
    // colour pixels need 15 and take 16.
    const struct {
        int width;
        TIVPixelFormat format;
        int64_t rowLen;
    } strides[] = {{1, iv1g, 4}, {32, iv1g, 4}, {33, iv1g, 8}, {3, iv8g, 4}, {1, iv24RGB, 4}, {5, iv24RGB, 16}};
    for (const auto& s : strides)
        EXPECT_EQ(TIVBitmap(s.width, 2, s.format).RowLen(), s.rowLen) << s.width;

    EXPECT_TRUE(TIVBitmap().IsEmpty());
    // A zero side makes an empty bitmap, while a negative side or a size such as 100000 by 100000
    // in colour, 30 GB, raises.
    EXPECT_TRUE(TIVBitmap(0, 5, iv24RGB).IsEmpty());
    EXPECT_THROW(TIVBitmap(-1, 5, iv24RGB), EIVImageError);
    EXPECT_THROW(TIVBitmap(100000, 100000, iv24RGB), EIVImageError);

    // The highest bit is the leftmost pixel: 0xA0 sets pixels 0 and 2, and 0x80 in the second byte
    // sets pixel 8. A set bit turns into 255.
    TIVBitmap bilevel(9, 1, iv1g);
    bilevel.ScanLine(0)[0] = 0xA0;
    bilevel.ScanLine(0)[1] = 0x80;
    bilevel.SetResolution(200, 100);
    const TIVBitmap copy = bilevel.Converted24RGB();
    TIVBitmap inPlace = bilevel;
    inPlace.ConvertTo24RGB();
    ASSERT_EQ(inPlace.ByteCount(), copy.ByteCount());
    EXPECT_EQ(std::memcmp(inPlace.Bits(), copy.Bits(), size_t(copy.ByteCount())), 0);
    EXPECT_EQ(copy.PixelFormat(), iv24RGB);
    EXPECT_EQ(copy.HorzDPI(), 200);
    EXPECT_EQ(copy.VertDPI(), 100);
    const int expected[9] = {255, 0, 255, 0, 0, 0, 0, 0, 255};
    for (int x = 0; x < 9; ++x)
        EXPECT_EQ(copy.ScanLine(0)[3 * x + 1], expected[x]) << x;
    EXPECT_EQ(bilevel.PixelFormat(), iv1g) << "the copy was converted, not the original";
    // Nine pixels leave 23 spare bits in the 4-byte row, and filling with white must not set them.
    bilevel.FillWhite();
    ExpectZeroPadding(bilevel);
}

// Adobe-style CMYK as JPEG writers store it: R = C' * K' / 255 gives the colour back.
TEST(IVBitmapTest, CmykConversionInvertsBack)
{
    const uint8_t bgr[][3] = {{0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {30, 140, 220}, {200, 10, 90}, {1, 1, 2}};
    for (const auto& pixel : bgr) {
        uint8_t cmyk[4];
        IVConvertBGRToCMYK(pixel, cmyk, 1);
        // The source is blue first, so index 2 - c pairs cyan with red, magenta with green and
        // yellow with blue. The tolerance of 1 allows for rounding to whole bytes.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(cmyk[c] * cmyk[3] / 255.0, pixel[2 - c], 1.0) << int(pixel[0]) << " " << c;
    }
}

} // namespace
