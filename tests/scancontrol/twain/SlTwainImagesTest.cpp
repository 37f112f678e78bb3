// Conversion of transferred DIBs into images, and the image list.
#include "tests/scancontrol/twain/TwainClientFixture.h"

#include "scancontrol/bmpimage.h"

#include <cstring>

namespace {

// A packed DIB as a source would hand it over.
struct DibSpec {
    int bits = 8;
    int32_t width = 4;
    int32_t height = 3;
    // Offset of the palette within the block. It must be at least the size of TW_DIBHEADER, which
    // MakeDib copies in whole; with 64 the bytes between the header and the palette stay at the
    // filler 0xEE.
    uint32_t headerSize = 40;
    // 0 stands for a full table of 2^bits entries. When a palette is given as well, this has to
    // match its length, or the pixels start elsewhere than the header says.
    uint32_t colorsUsed = 0;
    int32_t pelsPerMeter = 2000;
    std::vector<uint32_t> palette;  // 0x00RRGGBB; empty: a grey ramp of the full size
};

// Bytes of a row that hold pixels, without the padding: 9 pixels take 8 / 8 + 1 = 2 bytes at 1
// bit, and 7 pixels take 6 / 2 + 1 = 4 bytes at 4 bits. 16 and 32 bits give 0, so MakeDib leaves
// such rows at the filler.
size_t CopiedBytes(int bits, int32_t width) {
    switch (bits) {
    case 1: return (width - 1) / 8 + 1;
    case 4: return (width - 1) / 2 + 1;
    case 8: return width;
    case 24: return 3 * width;
    default: return 0;
    }
}

// Differs between neighbouring rows and bytes, so swapped rows or shifted columns show up: row 0
// starts 1, 8, 15 and row 1 starts 32, 39.
uint8_t Pattern(int row, size_t i) { return static_cast<uint8_t>(row * 31 + i * 7 + 1); }

std::vector<uint8_t> MakeDib(const DibSpec& spec) {
    std::vector<uint32_t> palette = spec.palette;
    if (palette.empty() && spec.bits <= 8) {
        const size_t entries = spec.colorsUsed ? spec.colorsUsed : size_t(1) << spec.bits;
        // A ramp from black to white; with 16 entries, entry 1 is 255 / 15 = 17, or 0x111111. A
        // table of one colour needs an explicit palette, since entries - 1 is the divisor.
        for (size_t i = 0; i < entries; ++i) palette.push_back(static_cast<uint32_t>(i * 255 / (entries - 1)) * 0x010101u);
    }
    const int32_t rows = std::abs(spec.height);
    // Rows are padded to four bytes: 33 pixels at 1 bit give (33 + 31) / 32 * 4 = 8 bytes, of
    // which CopiedBytes counts 5.
    const size_t stride = (static_cast<size_t>(spec.width) * spec.bits + 31) / 32 * 4;
    // The block is exactly as long as its contents, so dropping a single byte already cuts the
    // last row short. The filler 0xEE makes padding taken for pixels visible.
    std::vector<uint8_t> dib(spec.headerSize + palette.size() * 4 + stride * rows, 0xEE);
    TW_DIBHEADER header{};
    header.biSize = spec.headerSize;
    header.biWidth = spec.width;
    header.biHeight = spec.height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<TW_UINT16>(spec.bits);
    header.biXPelsPerMeter = header.biYPelsPerMeter = spec.pelsPerMeter;
    header.biClrUsed = spec.colorsUsed;
    std::memcpy(dib.data(), &header, sizeof header);
    for (size_t i = 0; i < palette.size(); ++i) {
        // On a little-endian machine 0x00RRGGBB lands in memory as blue, green, red, zero, the
        // order of a DIB colour table.
        const uint32_t bgr = palette[i];
        std::memcpy(dib.data() + spec.headerSize + i * 4, &bgr, 4);
        dib[spec.headerSize + i * 4 + 3] = 0;
    }
    uint8_t* pixels = dib.data() + spec.headerSize + palette.size() * 4;
    // k counts rows in memory order. With a positive height the first one is the bottom row, so
    // row k is expected at ScanLine(height - 1 - k).
    for (int32_t k = 0; k < rows; ++k)
        for (size_t i = 0; i < CopiedBytes(spec.bits, spec.width); ++i) pixels[k * stride + i] = Pattern(k, i);
    return dib;
}

// The tests never free this handle, and TearDown compares the number of live handles, so
// DIBToImage has to release the block whether it succeeds or fails.
TW_HANDLE ToHandle(const std::vector<uint8_t>& bytes) {
    HGLOBAL handle = GlobalAlloc(GHND, bytes.size());
    std::memcpy(GlobalLock(handle), bytes.data(), bytes.size());
    GlobalUnlock(handle);
    return handle;
}

class Conversion : public TwainClient {
protected:
    void SetUp() override { NewClient(-1); }
    void Name(const std::string& name) {
        // Clearing the whole field first keeps the tail of a longer earlier name from surviving
        // and ends the new name with a zero; the name must be shorter than the field.
        std::memset(client->SourceIdentity.ProductName, 0, sizeof client->SourceIdentity.ProductName);
        std::memcpy(client->SourceIdentity.ProductName, name.data(), name.size());
    }
    // True means failure, as DIBToImage reports it, hence the ASSERT_FALSE around conversions that
    // should work.
    bool Convert(const std::vector<uint8_t>& dib) { return client->DIBToImage(ToHandle(dib)); }
    TBMPImage& Last() { return *client->Images.back(); }
};

TEST_F(Conversion, RowsArriveBottomUpForEveryDepthAndWidth) {
    for (int bits : {1, 4, 8, 24})
        for (int32_t width : {1, 7, 8, 9, 31, 33}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(width));
            DibSpec spec;
            spec.bits = bits;
            spec.width = width;
            // Black first, so the bits are expected unchanged; a white-first table may invert
            // them.
            if (bits == 1) spec.palette = {0x000000, 0xFFFFFF};
            ASSERT_FALSE(Convert(MakeDib(spec)));
            TBMPImage& image = Last();
            EXPECT_EQ(image.Width(), width);
            EXPECT_EQ(image.Height(), 3);
            EXPECT_EQ(BitsPerPixel(image.PixelFormat()), bits);
            EXPECT_EQ(image.XPelsPerMeter, 2000);
            bool same = true;
            for (int k = 0; k < 3; ++k)
                for (size_t i = 0; i < CopiedBytes(bits, width); ++i) same = same && image.ScanLine(2 - k)[i] == Pattern(k, i);
            EXPECT_TRUE(same);
            if (bits == 8) {
                EXPECT_EQ(image.Palette()[255], (TPaletteEntry{255, 255, 255, 0}));
            }
            EXPECT_TRUE(client->ImageValid);
            // The count stays at 1 through all 24 conversions: each image replaces the one before.
            EXPECT_EQ(client->ImageCount, 1);
        }
}

// These depths are no error but yield a 24-bit image. The stored rows hold 0xEE, so a zero in the
// first byte shows that no pixels were copied.
TEST_F(Conversion, SixteenAndThirtyTwoBitsGiveAnEmptyImageOfTheirSize) {
    for (int bits : {16, 32}) {
        DibSpec spec;
        spec.bits = bits;
        spec.width = 5;
        ASSERT_FALSE(Convert(MakeDib(spec)));
        EXPECT_EQ(Last().PixelFormat(), TPixelFormat::pf24bit);
        EXPECT_EQ(Last().Width(), 5);
        EXPECT_EQ(Last().ScanLine(0)[0], 0);
    }
}

TEST_F(Conversion, TopDownLargerHeaderAndShortPalette) {
    DibSpec topDown;
    // A negative height means the first stored row is the top one, so row 0 is found at
    // ScanLine(0) here and at ScanLine(2) below.
    topDown.height = -3;
    ASSERT_FALSE(Convert(MakeDib(topDown)));
    EXPECT_EQ(Last().Height(), 3);
    EXPECT_EQ(Last().ScanLine(0)[1], Pattern(0, 1));

    DibSpec header64;
    // The palette has to be looked for at biSize, not at a fixed offset of 40, where the filler
    // would be read as colours.
    header64.headerSize = 64;
    ASSERT_FALSE(Convert(MakeDib(header64)));
    EXPECT_EQ(Last().ScanLine(2)[0], Pattern(0, 0));
    EXPECT_EQ(Last().Palette()[255].peRed, 255);

    DibSpec sixteenColours;
    // With 16 entries the pixels start at 40 + 16 * 4 = 104; assuming a full table would look for
    // them at 1064.
    sixteenColours.colorsUsed = 16;
    ASSERT_FALSE(Convert(MakeDib(sixteenColours)));
    EXPECT_EQ(Last().ScanLine(2)[3], Pattern(0, 3));
    EXPECT_EQ(Last().Palette()[15].peRed, 255);
}

TEST_F(Conversion, WhiteFirstBilevelByProductName) {
    // True marks names whose bits are kept although white comes first. The pairs show the limits:
    // "Avx" does not pass for "AVX", "Documat" is too short, and "HP LaserJet 3150" does not match
    // with more text behind it.
    const std::pair<const char*, bool> names[] = {
        {"DocuMate 152", true},     {"XEROX DocuScan", true},  {"AVX 800", true},
        {"HP LaserJet 3150", true}, {"visioneer one", true},    {"Strobe XP 100", true},
        {"Avx 800", false},         {"HP LaserJet 3150 Scanner", false}, {"Documat", false},
        {"Leafmint Virtual Scanner", false}};
    for (const auto& [name, keepsBits] : names) {
        SCOPED_TRACE(name);
        Name(name);
        DibSpec spec;
        spec.bits = 1;
        spec.width = 12;
        spec.palette = {0xFFFFFF, 0x000000};
        ASSERT_FALSE(Convert(MakeDib(spec)));
        const TBMPImage& image = Last();
        // The palette ends up black first in either case; only the treatment of the bits depends
        // on the name.
        EXPECT_EQ(image.Palette(), (TPalette{{0, 0, 0, 0}, {255, 255, 255, 0}}));
        // Pattern(0, 1) is 8, so the inverted byte is 247.
        const uint8_t expected = keepsBits ? Pattern(0, 1) : static_cast<uint8_t>(~Pattern(0, 1));
        EXPECT_EQ(image.ScanLine(2)[1], expected);
    }
    Name("Anything");
    DibSpec blackFirst;
    blackFirst.bits = 1;
    blackFirst.palette = {0x000000, 0xFFFFFF};
    ASSERT_FALSE(Convert(MakeDib(blackFirst)));
    EXPECT_EQ(Last().ScanLine(2)[0], Pattern(0, 0));

    DibSpec twoGreys;  // an 8-bit image with a two-entry table is no bilevel one
    twoGreys.colorsUsed = 2;
    twoGreys.palette = {0xFFFFFF, 0x000000};
    ASSERT_FALSE(Convert(MakeDib(twoGreys)));
    EXPECT_EQ(Last().ScanLine(2)[1], Pattern(0, 1));
    EXPECT_EQ(Last().Palette(), (TPalette{{255, 255, 255, 0}, {0, 0, 0, 0}}));
}

TEST_F(Conversion, MalformedBlocksFailWithoutTouchingTheList) {
    DibSpec good;
    // A good image goes in first; a conversion that emptied the list before checking its input
    // would then show as a count of 0.
    ASSERT_FALSE(Convert(MakeDib(good)));
    client->KeepImages = false;
    auto with = [](auto change) {
        std::vector<uint8_t> dib = MakeDib(DibSpec{});
        change(dib);
        return dib;
    };
    auto setHeader = [](std::vector<uint8_t>& dib, size_t offset, int32_t value) { std::memcpy(dib.data() + offset, &value, 4); };
    // The huge sizes aim at arithmetic that wraps: 2^30 pixels of 8 bits are 2^33 bits, and 2^30
    // rows of 4 bytes are 2^32 bytes, which is 0 in 32 bits.
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"shorter than a header", std::vector<uint8_t>(20, 0)},
        {"header size 12", with([&](auto& d) { setHeader(d, 0, 12); })},
        {"header larger than the block", with([&](auto& d) { setHeader(d, 0, 100000); })},
        {"width 0", with([&](auto& d) { setHeader(d, 4, 0); })},
        {"negative width", with([&](auto& d) { setHeader(d, 4, -5); })},
        {"height 0", with([&](auto& d) { setHeader(d, 8, 0); })},
        {"huge width", with([&](auto& d) { setHeader(d, 4, 1 << 30); })},
        {"huge height", with([&](auto& d) { setHeader(d, 8, -(1 << 30)); })},
        {"rows cut short", with([](auto& d) { d.pop_back(); })},
        {"bit count 0", with([&](auto& d) { d[14] = 0, d[15] = 0; })},
    };
    for (const auto& [what, dib] : cases) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(Convert(dib));
        EXPECT_EQ(client->ImageCount, 1);
    }
    EXPECT_TRUE(client->DIBToImage(nullptr));
    EXPECT_TRUE(client->ImageValid);
}

// No source is current here, so there is nothing to ask and the zeros stay.
TEST_F(Conversion, MissingResolutionIsNoResolution) {
    DibSpec spec;
    spec.pelsPerMeter = 0;
    ASSERT_FALSE(Convert(MakeDib(spec)));
    EXPECT_EQ(Last().XPelsPerMeter, 0);
    EXPECT_EQ(Last().YPelsPerMeter, 0);
}

TEST_F(TwainClient, MissingResolutionComesFromTheSource) {
    TslTwain& twain = Client("ICAP_XRESOLUTION = one FIX32 300\nICAP_YRESOLUTION = one FIX32 150\n");
    DibSpec spec;
    spec.pelsPerMeter = 0;
    ASSERT_FALSE(twain.DIBToImage(ToHandle(MakeDib(spec))));
    // Dots per inch divided by 0.0254: 300 gives 11811.02 and 150 gives 5905.51, which rounds up
    // to 5906. Two different values reveal swapped axes.
    EXPECT_EQ(twain.SelectedXPelsPerMeter(), 11811);
    EXPECT_EQ(twain.SelectedYPelsPerMeter(), 5906);
}

TEST_F(Conversion, ListGrowsByTenAndSelectsWithinBounds) {
    client->KeepImages = true;
    for (int i = 0; i < 11; ++i) ASSERT_FALSE(Convert(MakeDib(DibSpec{})));
    EXPECT_EQ(client->ImageCount, 11);
    // The eleventh image needs a second step of ten. Clearing goes back to one step, not to zero.
    EXPECT_EQ(client->ImageCapacity(), 20u);
    client->ClearImages();
    EXPECT_EQ(client->ImageCapacity(), 10u);
    EXPECT_EQ(client->SelectedBitmap(), nullptr);
    EXPECT_EQ(client->BMPHandle(), 0u);
    EXPECT_EQ(client->SelectedXPelsPerMeter(), 0);
    client->SetSelectedImage(5);
    // On an empty list the lower bound wins, so the selection is 1 although no image is there.
    EXPECT_EQ(client->SelectedImage, 1);
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(Convert(MakeDib(DibSpec{})));
    client->SetSelectedImage(5);
    EXPECT_EQ(client->SelectedImage, 3);
    // Writing the field directly bypasses the clamping of SetSelectedImage; an index of 0 then
    // yields the last image.
    client->SelectedImage = 0;
    EXPECT_EQ(client->SelectedBitmap(), client->Images[2].get());
    client->SetSelectedImage(-4);
    EXPECT_EQ(client->SelectedBitmap(), client->Images[0].get());
    EXPECT_EQ(client->SelectedXPelsPerMeter(), 2000);
    const HBITMAP handle = client->BMPHandle();
    EXPECT_NE(handle, 0u);
    // The caller owns the returned bitmap and has to delete it.
    EXPECT_TRUE(DeleteObject(handle));
    client->ImageValid = false;
    EXPECT_EQ(client->BMPHandle(), 0u);
}

}  // namespace
