// BMP files of every flavour, written by ImageMagick, read back pixel-exact;
// our files read back by ImageMagick; damaged files give clear errors.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "platform/imvane/BmpCodec.h"
#include "platform/imvane/ImvaneIO.h"
#include "platform/imvane/IVStreams.h"
#include "tests/platform/imvane/ImageFiles.h"

namespace {

// Reads little-endian whatever the machine's own order. The top byte is widened to unsigned first,
// as shifting it by 24 could reach the sign bit of an int.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i)); }
void Set16(std::vector<uint8_t>& b, size_t at, uint16_t v) { b[at] = uint8_t(v); b[at + 1] = uint8_t(v >> 8); }

// Colours that survive every flavour's own quantisation: 16-bit files keep
// only the cube's corners exactly.
const std::vector<std::array<uint8_t, 3>>& Corners()
{
    static const std::vector<std::array<uint8_t, 3>> colours{
        {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {255, 255, 255}};
    return colours;
}

// The second component falls by 6 a step and keeps the colours distinct: with 40 colours it ends
// at 255 - 39 * 6 = 21 and does not wrap.
std::vector<std::array<uint8_t, 3>> Levels(int count)
{
    std::vector<std::array<uint8_t, 3>> colours;
    for (int i = 0; i < count; ++i)
        colours.push_back({uint8_t(i * 37 % 256), uint8_t(255 - i * 6), uint8_t(i * 91 % 256)});
    return colours;
}

enum class Pattern { Corners, Twelve, Forty, Bilevel, BilevelInverted, TwoColours };

// Fills the picture by a fixed rule from x and y, so a test can build the expected image again
// from the same arguments.
RgbImage MakeImage(int width, int height, Pattern pattern)
{
    // Forty colours need an 8-bit palette, while twelve fit into 4 bits.
    const auto colours = pattern == Pattern::Corners ? Corners() : Levels(pattern == Pattern::Forty ? 40 : 12);
    RgbImage image{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            // Pixel (0, 0) gives 0 and is dark, its right neighbour gives 3 and is light.
            const bool dark = (x * 3 + y * 5 + x * y) % 7 < 3;
            if (pattern == Pattern::Bilevel || pattern == Pattern::BilevelInverted) {
                // For a dark pixel Bilevel writes 0 and BilevelInverted writes 255; light pixels
                // go the other way.
                std::memset(p, dark == (pattern == Pattern::Bilevel) ? 0 : 255, 3);
            } else if (pattern == Pattern::TwoColours) {
                const uint8_t c[3] = {uint8_t(dark ? 120 : 250), uint8_t(dark ? 10 : 240), uint8_t(dark ? 30 : 100)};
                std::memcpy(p, c, 3);
            } else {
                // Even one pixel wide, the 41 rows step through y * 3 modulo 40 and meet all forty
                // colours, so the palette does not shrink at small widths.
                std::memcpy(p, colours[size_t(x * 7 + y * 3 + (x * y) % 5) % colours.size()].data(), 3);
            }
        }
    return image;
}

// What a 1-bit file with a dark and a light colour must show: black and white.
RgbImage AsBlackAndWhite(RgbImage image)
{
    for (size_t i = 0; i < image.rgb.size(); i += 3) {
        // The sum is held against 384: the dark colour of TwoColours adds up to 160 and turns
        // black, the light one to 590 and turns white.
        const bool light = image.rgb[i] + image.rgb[i + 1] + image.rgb[i + 2] > 3 * 128;
        std::memset(&image.rgb[i], light ? 255 : 0, 3);
    }
    return image;
}

// Turns a bottom-up file into a top-down one by reversing its rows and negating the height. It
// expects a positive height and a header of 40 bytes or more, since the 12-byte header keeps its
// fields elsewhere.
std::vector<uint8_t> ToTopDown(std::vector<uint8_t> bytes)
{
    const uint32_t offset = Get32(bytes, 10);
    const int32_t width = int32_t(Get32(bytes, 18));
    const int32_t height = int32_t(Get32(bytes, 22));
    // Rows are padded to 4 bytes: 9 pixels at 24 bits are 216 bits, which gives 28 bytes.
    const size_t stride = (size_t(width) * Get16(bytes, 28) + 31) / 32 * 4;
    std::vector<uint8_t> flipped(bytes);
    for (int32_t row = 0; row < height; ++row)
        std::memcpy(&flipped[offset + size_t(row) * stride], &bytes[offset + size_t(height - 1 - row) * stride], stride);
    Set32(flipped, 22, uint32_t(-height));
    return flipped;
}

// The 108-byte header is the 124-byte one without its last 16 bytes.
std::vector<uint8_t> V5ToV4(std::vector<uint8_t> bytes)
{
    EXPECT_EQ(Get32(bytes, 14), 124u);
    bytes.erase(bytes.begin() + 14 + 108, bytes.begin() + 14 + 124);
    Set32(bytes, 14, 108);
    // The pixels have moved 16 bytes forward, so the offset to them must follow, and the file size
    // below as well.
    Set32(bytes, 10, Get32(bytes, 10) - 16);
    Set32(bytes, 2, uint32_t(bytes.size()));
    return bytes;
}

std::vector<uint8_t> ToPlainRgb(std::vector<uint8_t> bytes)
{
    // Sets the compression field to 0, plain RGB, so the colour masks in the header no longer
    // apply.
    Set32(bytes, 30, 0);
    return bytes;
}

// Edits made to the converted file before it is read.
enum class Patch { None, TopDown, V4, PlainRgb };

struct Flavour {
    const char* name;
    // Ends in a format prefix with no blank after it, because the output path is joined straight
    // on.
    const char* convertArgs;
    Pattern pattern;
    Patch patch;
    // Size and bit count are asserted on the made file, so a converter that picks another layout
    // fails the test instead of quietly testing something else.
    uint32_t headerSize;
    int bits;
};

// The names are more than labels: the reading test recognises 1_white_first by its name to choose
// the expected picture.
const Flavour kFlavours[] = {
    {"24_info40", "-type TrueColor BMP3:", Pattern::Twelve, Patch::None, 40, 24},
    {"24_info124", "-type TrueColor BMP:", Pattern::Twelve, Patch::None, 124, 24},
    {"24_info108", "-type TrueColor BMP:", Pattern::Twelve, Patch::V4, 108, 24},
    {"24_core12", "-type TrueColor BMP2:", Pattern::Twelve, Patch::None, 12, 24},
    {"24_top_down", "-type TrueColor BMP3:", Pattern::Twelve, Patch::TopDown, 40, 24},
    {"32_bitfields", "-alpha on -channel A -evaluate set 99% +channel BMP:", Pattern::Twelve, Patch::None, 124, 32},
    {"32_plain", "-alpha on -channel A -evaluate set 99% +channel BMP:", Pattern::Twelve, Patch::PlainRgb, 124, 32},
    {"16_bitfields_565", "-type TrueColor -define bmp:subtype=RGB565 BMP:", Pattern::Corners, Patch::None, 124, 16},
    {"8_palette", "-type Palette -compress None BMP3:", Pattern::Forty, Patch::None, 40, 8},
    {"8_palette_top_down", "-type Palette -compress None BMP3:", Pattern::Forty, Patch::TopDown, 40, 8},
    {"4_palette", "-type Palette -compress None BMP3:", Pattern::Twelve, Patch::None, 40, 4},
    {"1_black_first", "-type Bilevel BMP3:", Pattern::Bilevel, Patch::None, 40, 1},
    {"1_white_first", "-type Bilevel -negate BMP3:", Pattern::Bilevel, Patch::None, 40, 1},
    {"1_colour_palette", "-type Palette -colors 2 BMP3:", Pattern::TwoColours, Patch::None, 40, 1},
    {"1_top_down", "-type Bilevel BMP3:", Pattern::Bilevel, Patch::TopDown, 40, 1},
};

// GoogleTest finds this overload by the argument's type and prints the name instead of the raw
// bytes of the struct.
void PrintTo(const Flavour& flavour, std::ostream* out)
{
    *out << flavour.name;
}

class BmpFlavourTest : public ::testing::TestWithParam<Flavour> {};

TEST_P(BmpFlavourTest, ReadsImageMagickFilesPixelExact)
{
    const Flavour& flavour = GetParam();
    // The widths lie around the edges where rows change length: 7, 8 and 9 around a byte, 31 and
    // 33 around the 4-byte padding of 1-bit rows.
    for (int width : {1, 7, 8, 9, 31, 33}) {
        SCOPED_TRACE("width " + std::to_string(width));
        TempDir dir;
        const RgbImage image = MakeImage(width, 41, flavour.pattern);
        WritePpm(dir.File("in.ppm"), image);
        RunTool("convert " + dir.File("in.ppm") + " " + flavour.convertArgs + dir.File("made.bmp"));
        std::vector<uint8_t> bytes = ReadBytes(dir.File("made.bmp"));
        switch (flavour.patch) {
        case Patch::None: break;
        case Patch::TopDown: bytes = ToTopDown(bytes); break;
        case Patch::V4: bytes = V5ToV4(bytes); break;
        case Patch::PlainRgb: bytes = ToPlainRgb(bytes); break;
        }
        ASSERT_EQ(Get32(bytes, 14), flavour.headerSize);
        // The 12-byte header has 2-byte width and height, which puts the bit count at 24 instead
        // of 28.
        ASSERT_EQ(Get16(bytes, flavour.headerSize == 12 ? 24 : 28), flavour.bits);
        const bool whiteFirst = std::string(flavour.name) == "1_white_first";
        if (flavour.bits == 1) {
            // Byte 54 is the start of the palette, after 14 bytes of file header and 40 of
            // information header. Reading both orders proves that pixels go through the palette
            // and are not taken as they stand.
            ASSERT_EQ(bytes[54] == 255, whiteFirst) << "palette order of the made file";
        }
        const std::string file = dir.File("page");
        WriteBytes(file, bytes);

        TImvaneIO io;
        io.LoadBmpFile(file);
        const TIVBitmap& bitmap = *io.Bitmap();
        EXPECT_EQ(bitmap.PixelFormat(), flavour.bits == 1 ? iv1g : iv24RGB);
        RgbImage expected = image;
        // The -negate in this flavour's arguments swaps black and white in the made file.
        if (whiteFirst)
            expected = MakeImage(width, 41, Pattern::BilevelInverted);
        // A 1-bit file is loaded as iv1g, which cannot keep the two colours.
        if (flavour.pattern == Pattern::TwoColours)
            expected = AsBlackAndWhite(image);
        ExpectPixels(bitmap, expected);
        ExpectZeroPadding(bitmap);
        EXPECT_EQ(io.Params().Width, width);
        EXPECT_EQ(io.Params().BitsPerSample, flavour.bits == 1 ? 1 : 8);
        EXPECT_EQ(io.Params().SamplesPerPixel, flavour.bits == 1 ? 1 : 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Flavours, BmpFlavourTest, ::testing::ValuesIn(kFlavours),
                         [](const auto& info) { return std::string(info.param.name); });

// A device-independent bitmap in memory: 40-byte header, three masks after
// it, no file header (what a scanner hands over).
TEST(BmpReaderTest, ReadsHeaderlessBitfieldsData)
{
    // Two 16-bit pixels fill the 4-byte row exactly, so there is no padding.
    std::vector<uint8_t> dib(40 + 12 + 4, 0);
    Set32(dib, 0, 40);
    Set32(dib, 4, 2);
    Set32(dib, 8, 1);
    Set16(dib, 12, 1);
    Set16(dib, 14, 16);
    // Compression 3 announces bit fields, so the reader has to take the three masks that follow
    // the header.
    Set32(dib, 16, 3);
    // 11811 pixels per metre times 0.0254 is 300 dpi, and 3937 is 100; different values show that
    // the two axes are not mixed up.
    Set32(dib, 24, 11811);
    Set32(dib, 28, 3937);
    // The masks give 5 bits to red, 6 to green and 5 to blue; a full field must be widened to 255,
    // not to 248 or 252.
    Set32(dib, 40, 0xF800);
    Set32(dib, 44, 0x07E0);
    Set32(dib, 48, 0x001F);
    Set16(dib, 52, 0xF800); // red
    Set16(dib, 54, 0x07FF); // cyan
    TMemoryStream stream;
    stream.WriteBuffer(dib.data(), int64_t(dib.size()));
    stream.SetPosition(0);
    TIVBitmap bitmap;
    TIOParamsVals params;
    // Passing false says there is no file header, so no stored offset either: the pixels are
    // expected right behind the masks.
    IVReadBmp(stream, bitmap, params, false);
    ExpectPixels(bitmap, RgbImage{2, 1, {255, 0, 0, 0, 255, 255}});
    EXPECT_EQ(params.HorzDPI, 300);
    EXPECT_EQ(params.VertDPI, 100);
}

TEST(BmpReaderTest, ResolutionFromPixelsPerMetre)
{
    const struct {
        int32_t ppm;
        int dpi;
    } cases[] = {{0, 0}, {-5, 0}, {1, 0}, {3937, 100}, {7874, 200}, {11810, 300}, {11811, 300}, {23622, 600}};
    // 11810 gives 299.97 and must round to 300, while 1 gives 0.03 and becomes 0, as do zero and
    // negative values.
    for (const auto& c : cases)
        EXPECT_EQ(IVDpiFromPixelsPerMetre(c.ppm), c.dpi) << c.ppm;
    // The stored number is whole, so the way there and back has to round: 72 dpi is 2834.6 pixels
    // per metre.
    for (int dpi : {72, 100, 150, 200, 300, 400, 600, 1200})
        EXPECT_EQ(IVDpiFromPixelsPerMetre(IVPixelsPerMetreFromDpi(dpi)), dpi);
}

TEST(BmpReaderTest, ImageMagickDensityArrives)
{
    TempDir dir;
    WritePpm(dir.File("in.ppm"), MakeImage(5, 3, Pattern::Twelve));
    RunTool("convert " + dir.File("in.ppm") + " -units PixelsPerInch -density 200x150 BMP3:" + dir.File("d.bmp"));
    TImvaneIO io;
    io.LoadBmpFile(dir.File("d.bmp"));
    EXPECT_EQ(io.Bitmap()->HorzDPI(), 200);
    EXPECT_EQ(io.Bitmap()->VertDPI(), 150);
    EXPECT_EQ(io.Params().HorzDPI, 200);
    EXPECT_EQ(io.Params().FileType, ioBMP);
    EXPECT_EQ(io.Params().FileName, dir.File("d.bmp"));
}

// Supplies the file that the damage tests start from. Each row has 27 bytes of pixels and 1 of
// padding, 112 bytes in all for the 4 rows.
std::vector<uint8_t> ValidFile()
{
    TIVBitmap bitmap(9, 4, iv24RGB);
    TMemoryStream stream;
    IVWriteBmp(stream, bitmap);
    return {stream.Memory(), stream.Memory() + stream.Size()};
}

// Returns quietly on success and lets the reader's exception through, so callers decide what a
// failure means.
void Load(const std::vector<uint8_t>& bytes, bool withFileHeader = true)
{
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    stream.SetPosition(0);
    TIVBitmap bitmap;
    TIOParamsVals params;
    IVReadBmp(stream, bitmap, params, withFileHeader);
}

TEST(BmpReaderTest, DamagedFilesGiveClearErrors)
{
    using Mutation = std::function<void(std::vector<uint8_t>&)>;
    // Offsets used by the edits: 10 is the pixel offset, 14 the header size, 18 the width, 22 the
    // height, 26 the planes, 28 the bits per pixel and 30 the compression. The height 0x80000000
    // has no positive counterpart in 32 bits. Cutting 5 bytes goes past the last row's single
    // padding byte and into its pixels.
    const struct {
        const char* name;
        Mutation mutate;
        const char* message;
    } cases[] = {
        {"empty", [](auto& b) { b.clear(); }, "truncated file header"},
        {"signature", [](auto& b) { b[0] = 'X'; }, "no BMP signature"},
        {"header size", [](auto& b) { Set32(b, 14, 30); }, "information header of 30"},
        {"zero width", [](auto& b) { Set32(b, 18, 0); }, "image size"},
        {"negative width", [](auto& b) { Set32(b, 18, uint32_t(-9)); }, "image size"},
        {"zero height", [](auto& b) { Set32(b, 22, 0); }, "image size"},
        {"most negative height", [](auto& b) { Set32(b, 22, 0x80000000u); }, "image size"},
        {"huge size, tiny file", [](auto& b) { Set32(b, 18, 1000000); Set32(b, 22, 1000000); }, "truncated"},
        {"width overflow", [](auto& b) { Set32(b, 18, 0x7FFFFFFF); Set16(b, 28, 32); }, "image size"},
        {"size product overflow", [](auto& b) { Set32(b, 18, 0x7FFFFFF0); Set32(b, 22, 0x7FFFFFF0); Set16(b, 28, 32); }, "image size"},
        {"bits per pixel", [](auto& b) { Set16(b, 28, 7); }, "7 bits per pixel"},
        {"planes", [](auto& b) { Set16(b, 26, 2); }, "plane count 2"},
        {"run-length", [](auto& b) { Set32(b, 30, 1); }, "unsupported compression 1"},
        {"bit fields at 24 bits", [](auto& b) { Set32(b, 30, 3); }, "bit fields with 24"},
        {"offset past end", [](auto& b) { Set32(b, 10, 100000); }, "outside the data"},
        {"offset inside header", [](auto& b) { Set32(b, 10, 20); }, "outside the data"},
        {"pixels cut short", [](auto& b) { b.resize(b.size() - 5); }, "pixel data truncated"},
        {"header cut short", [](auto& b) { b.resize(30); }, "truncated information header"},
    };
    for (const auto& c : cases) {
        // Starts from an undamaged file for each case, so the edits do not add up.
        std::vector<uint8_t> bytes = ValidFile();
        c.mutate(bytes);
        try {
            Load(bytes);
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const EIVImageError& e) {
            // Looks for a fragment of the message, which shows that the intended check refused the
            // file and not some other one.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

// A damaged file is refused before the caller's bitmap is touched.
TEST(BmpReaderTest, DamagedFileLeavesTheBitmapAsItWas)
{
    // The three damages are a short file, a bad header field and a bad offset, so different checks
    // have to come before the first change to the bitmap.
    const std::function<void(std::vector<uint8_t>&)> damages[] = {
        [](auto& b) { b.resize(b.size() - 5); },
        [](auto& b) { Set16(b, 28, 7); },
        [](auto& b) { Set32(b, 10, 100000); },
    };
    for (const auto& damage : damages) {
        std::vector<uint8_t> bytes = ValidFile();
        damage(bytes);
        TMemoryStream stream;
        stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        stream.SetPosition(0);
        TIVBitmap bitmap(3, 2, iv1g);
        bitmap.FillWhite();
        bitmap.SetResolution(77, 78);
        const TIVBitmap before = bitmap;
        TIOParamsVals params;
        EXPECT_THROW(IVReadBmp(stream, bitmap, params), EIVImageError);
        ASSERT_EQ(bitmap.PixelFormat(), iv1g);
        // Asserted first, as the comparison below reads this many bytes from both buffers.
        ASSERT_EQ(bitmap.ByteCount(), before.ByteCount());
        EXPECT_EQ(std::memcmp(bitmap.Bits(), before.Bits(), size_t(before.ByteCount())), 0);
        EXPECT_EQ(bitmap.HorzDPI(), 77);
    }
}

// A stream that claims its full size but stops giving bytes part-way, as a
// failing device or a file cut while it is read does.
class FailingStream : public TMemoryStream {
public:
    explicit FailingStream(int64_t readable) : readable_(readable) {}
    int64_t Read(void* buffer, int64_t count) override
    {
        // With 100 bytes readable and the position at 90, a request for 40 gets 10; past the limit
        // it gets 0. Size still reports the full length, so a check made beforehand cannot see the
        // shortage.
        const int64_t allowed = std::max<int64_t>(0, std::min(count, readable_ - Position()));
        return TMemoryStream::Read(buffer, allowed);
    }

private:
    int64_t readable_;
};

// Here the size check passes and the failure comes after rows have been read, so the old picture
// is already gone. An empty bitmap is then the rule, not a partly filled one.
TEST(BmpReaderTest, ReadFailingPartWayLeavesAnEmptyBitmap)
{
    TIVBitmap page(900, 700, iv24RGB); // several chunks of rows
    TMemoryStream file;
    IVWriteBmp(file, page);
    FailingStream stream(file.Size() / 2);
    stream.WriteBuffer(file.Memory(), file.Size());
    stream.SetPosition(0);
    TIVBitmap bitmap(3, 2, iv1g);
    TIOParamsVals params;
    try {
        IVReadBmp(stream, bitmap, params);
        ADD_FAILURE() << "loaded";
    } catch (const EIVImageError& e) {
        // The wording differs from "pixel data truncated", which the check before reading gives,
        // and so tells the two failures apart.
        EXPECT_NE(std::string(e.what()).find("truncated pixel data"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(bitmap.IsEmpty());
    EXPECT_EQ(params.Width, 0);
}

// Pages larger than the reader's chunk of rows, in both row orders, with the
// last row's padding present and cut off, into a bitmap holding another page.
TEST(BmpReaderTest, LargePagesReadExactlyIntoAnOccupiedBitmap)
{
    std::mt19937 random(7);
    for (const TIVPixelFormat format : {iv24RGB, iv1g}) {
        // 9001 bits use 1126 of 1128 bytes in a row, and 801 colour pixels use 2403 of 2404.
        const int width = format == iv1g ? 9001 : 801; // both leave padding on every row
        TIVBitmap page(width, 1100, format);
        const int64_t used = (int64_t(width) * page.BitsPerPixel() + 7) / 8;
        for (int y = 0; y < page.Height(); ++y)
            for (int64_t i = 0; i < used; ++i)
                page.ScanLine(y)[i] = uint8_t(random());
        // The whole buffer is compared below, so bits past the width must be zero. 9001 % 8 is 1,
        // which leaves just the top bit of the last byte.
        if (format == iv1g)
            for (int y = 0; y < page.Height(); ++y)
                page.ScanLine(y)[used - 1] &= uint8_t(0xFF << (8 - width % 8));
        page.SetResolution(300, 300);
        TMemoryStream file;
        IVWriteBmp(file, page);
        const std::vector<uint8_t> bottomUp(file.Memory(), file.Memory() + file.Size());
        for (const bool topDown : {false, true})
            for (const bool cutPadding : {false, true}) {
                SCOPED_TRACE(std::to_string(page.BitsPerPixel()) + " bits, top-down " + std::to_string(topDown) +
                             ", padding cut " + std::to_string(cutPadding));
                std::vector<uint8_t> bytes = topDown ? ToTopDown(bottomUp) : bottomUp;
                // Drops the padding of the last row in the file; no pixel is lost, so the reader
                // must accept it.
                if (cutPadding)
                    bytes.resize(bytes.size() - size_t(page.RowLen() - used));
                TMemoryStream stream;
                stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
                stream.SetPosition(0);
                // Larger than the page in both directions, so leftover size or white pixels would
                // show up in the comparison.
                TIVBitmap bitmap(2000, 3000, iv24RGB);
                bitmap.FillWhite();
                TIOParamsVals params;
                IVReadBmp(stream, bitmap, params);
                ASSERT_EQ(bitmap.PixelFormat(), format);
                ASSERT_EQ(bitmap.Width(), width);
                ASSERT_EQ(bitmap.ByteCount(), page.ByteCount());
                EXPECT_EQ(std::memcmp(bitmap.Bits(), page.Bits(), size_t(page.ByteCount())), 0);
                EXPECT_EQ(bitmap.HorzDPI(), 300);
            }
    }
}

// Random damage to every flavour's header and data: each load succeeds or
// raises, and the sanitizer build sees no stray read.
TEST(BmpReaderTest, SurvivesRandomDamage)
{
    // One converted file per flavour, without its patch, so the files stay as ImageMagick wrote
    // them.
    std::vector<std::vector<uint8_t>> seeds;
    for (const Flavour& flavour : kFlavours) {
        TempDir dir;
        WritePpm(dir.File("in.ppm"), MakeImage(9, 5, flavour.pattern));
        RunTool("convert " + dir.File("in.ppm") + " " + flavour.convertArgs + dir.File("s.bmp"));
        seeds.push_back(ReadBytes(dir.File("s.bmp")));
    }
    // The fixed seed makes a failing round repeat in the next run.
    std::mt19937 random(12345);
    int loaded = 0;
    // With 15 flavours, 3000 rounds give each file 200 turns.
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes = seeds[size_t(round) % seeds.size()];
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // Edits stay within the first 160 bytes, where the headers lie, because damage to
            // pixel values would seldom change the reader's path.
            const size_t at = random() % std::min<size_t>(bytes.size(), 160);
            // A quarter of the edits write 0xFF, which makes huge or negative fields more likely.
            bytes[at] = uint8_t(random() % 4 == 0 ? 0xFF : random());
        }
        // One round in five also cuts the file, possibly down to nothing.
        if (random() % 5 == 0)
            bytes.resize(random() % bytes.size());
        try {
            // About a quarter of the rounds read the data as if it had no file header, which sends
            // the wrong bytes into the header fields.
            Load(bytes, random() % 4 != 0);
            ++loaded;
        } catch (const Exception&) {
        }
    }
    // Keeps the test from passing with a reader that refuses everything.
    EXPECT_GT(loaded, 0);
}

struct SaveCase {
    TIVPixelFormat format;
    const char* name;
};

void PrintTo(const SaveCase& saveCase, std::ostream* out)
{
    *out << saveCase.name;
}

class BmpWriterTest : public ::testing::TestWithParam<SaveCase> {};

// Two readers judge the written file: ImageMagick's result is compared with the source bitmap,
// then our own reader's result with ImageMagick's.
TEST_P(BmpWriterTest, ImageMagickReadsWhatWeWrite)
{
    for (int width : {1, 7, 8, 9, 31, 33}) {
        SCOPED_TRACE("width " + std::to_string(width));
        TempDir dir;
        TIVBitmap bitmap(width, 6, GetParam().format);
        for (int y = 0; y < 6; ++y)
            for (int64_t i = 0; i < (int64_t(width) * bitmap.BitsPerPixel() + 7) / 8; ++i)
                bitmap.ScanLine(y)[i] = uint8_t(i * 53 + y * 101 + 7);
        // Clears the bits past the width in the last byte, as the pattern above fills whole bytes.
        // At width 33 byte 4 keeps just its top bit.
        if (bitmap.PixelFormat() == iv1g && width % 8)
            for (int y = 0; y < 6; ++y)
                bitmap.ScanLine(y)[width / 8] &= uint8_t(0xFF << (8 - width % 8));
        bitmap.SetResolution(300, 200);
        IVSaveBmpFile(dir.File("ours"), bitmap);
        // The file has no extension, so the BMP: prefix has to name the format.
        RunTool("convert BMP:" + dir.File("ours") + " -depth 8 " + dir.File("back.ppm"));
        // Converts a copy, because the PPM comes back as colour whatever the source format was.
        TIVBitmap expected = bitmap;
        expected.ConvertTo24RGB();
        RgbImage reference = ReadPpm(dir.File("back.ppm"));
        ExpectPixels(expected, reference);

        TImvaneIO io;
        io.LoadBmpFile(dir.File("ours"));
        EXPECT_EQ(io.Bitmap()->HorzDPI(), 300);
        EXPECT_EQ(io.Bitmap()->VertDPI(), 200);
        ExpectPixels(*io.Bitmap(), reference);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, BmpWriterTest,
                         ::testing::Values(SaveCase{iv1g, "OneBit"}, SaveCase{iv8g, "Grey"}, SaveCase{iv24RGB, "Colour"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BmpSaveFileTest, ReplacesTheTargetAndLeavesNoTemporaryFile)
{
    TempDir dir;
    // The target exists already with other content, so saving has to replace it.
    WriteBytes(dir.File("scan1"), {1, 2, 3});
    TImvaneIO io;
    // Attaching null must be accepted and must not hinder the real bitmap attached afterwards.
    io.AttachBitmap(nullptr);
    TIVBitmap bitmap(10, 10, iv1g);
    bitmap.FillWhite();
    io.AttachBitmap(&bitmap);
    io.SaveBmpFile(dir.File("scan1"));
    // One entry in the folder means the target is there and nothing else was left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
    TImvaneIO back;
    back.LoadBmpFile(dir.File("scan1"));
    EXPECT_EQ(back.Bitmap()->PixelFormat(), iv1g);
    // The first byte of the last row covers eight white pixels, so 0xFF shows that the page was
    // written down to its end.
    EXPECT_EQ(back.Bitmap()->ScanLine(9)[0], 0xFF);
}

TEST(BmpSaveFileTest, FailureKeepsTheExistingFile)
{
    TempDir dir;
    WriteBytes(dir.File("scan1"), {1, 2, 3});
    TImvaneIO empty;
    // There is no bitmap to save, and this has to be noticed before the target is opened for
    // writing.
    EXPECT_THROW(empty.SaveBmpFile(dir.File("scan1")), EIVImageError);
    EXPECT_EQ(ReadBytes(dir.File("scan1")), (std::vector<uint8_t>{1, 2, 3}));

    TIVBitmap bitmap(4, 4, iv24RGB);
    TImvaneIO io(&bitmap);
    // The folder does not exist and must not be created on the way, so the count below stays at
    // one.
    EXPECT_THROW(io.SaveBmpFile(dir.File("missing/scan2")), EFCreateError);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

// The message joins the full path and the system's own text for the error, so a user can see which
// folder is missing.
TEST(WideFileStreamTest, CreateErrorNamesTheFullPathAndTheSystemError)
{
    TempDir dir;
    const std::string name = dir.File("no/such/folder/document.pdf");
    try {
        TIVWideFileStream stream(name, fmCreate);
        FAIL() << "created";
    } catch (const EFCreateError& e) {
        EXPECT_STREQ(e.what(), ("Cannot create file \"" + name + "\". No such file or directory").c_str());
    }
}

TEST(WideFileStreamTest, ShortWriteIsSeenByTheCaller)
{
    // On Linux /dev/full opens normally but refuses writes as if the disk were full.
    TIVWideFileStream stream("/dev/full", fmOpenWrite);
    const std::vector<uint8_t> data(100, 7);
    // Write reports the shortage through its count, while WriteBuffer turns the same condition
    // into an exception; callers of Write have to check the result themselves.
    EXPECT_LT(stream.Write(data.data(), 100), 100);
    EXPECT_THROW(stream.WriteBuffer(data.data(), 100), EWriteError);
}

} // namespace
