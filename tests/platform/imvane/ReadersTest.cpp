// JPEG and TIFF loading checked against the libjpeg tools, ImageMagick and
// libtiff's own tools.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include <tiffio.h>

#include "platform/imvane/ImvaneIO.h"
#include "platform/imvane/IVStreams.h"
#include "platform/imvane/JpegReader.h"
#include "platform/imvane/TiffReader.h"
#include "tests/platform/imvane/ImageFiles.h"

namespace {

// Red grows from left to right and green from top to bottom, so a flipped, shifted or
// channel-swapped result shows up. The result depends on the size alone, so tests call it again to
// get the expected pixels.
RgbImage Gradient(int width, int height)
{
    RgbImage image{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            // The divisor is at least 1, so an image one pixel wide or high does not divide by
            // zero.
            p[0] = uint8_t(x * 255 / std::max(1, width - 1));
            p[1] = uint8_t(y * 255 / std::max(1, height - 1));
            // Wraps at 256, which adds sharp edges to the smooth ramps: at 36,22 the product 792
            // gives 24.
            p[2] = uint8_t((x * y) % 256);
        }
    return image;
}

// ReadPpm does not look at the file's type, so a PGM file leaves a single byte per pixel in rgb.
// Such an image must pass through here before At or ExpectPixels, which count on three.
RgbImage Greyed(const RgbImage& grey)
{
    RgbImage image{grey.width, grey.height, {}};
    for (uint8_t level : grey.rgb) // a PGM file: one byte per pixel
        image.rgb.insert(image.rgb.end(), {level, level, level});
    return image;
}

// The bitmap and the parameters are copied out because the I/O object ends with this call. Pass
// null when the parameters are not wanted.
TIVBitmap LoadJpeg(const std::string& fileName, TIOParamsVals* params = nullptr)
{
    TImvaneIO io;
    io.LoadJpegFile(fileName);
    if (params)
        *params = io.Params();
    return *io.Bitmap();
}

// The comparison has no tolerance, so the reader must decode bit for bit as djpeg does by default,
// including how it scales up subsampled colour. At 37 by 23 neither side is a multiple of 8, which
// leaves partly filled blocks at the right and bottom edges.
TEST(JpegReaderTest, DecodesLikeDjpeg)
{
    const struct {
        const char* name;
        const char* options;
    } cases[] = {{"baseline", "-quality 90"}, {"progressive", "-progressive"}, {"no subsampling", "-sample 1x1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WritePpm(dir.File("in.ppm"), Gradient(37, 23));
        RunTool(std::string("cjpeg ") + c.options + " -outfile " + dir.File("a.jpg") + " " + dir.File("in.ppm"));
        RunTool("djpeg -pnm -outfile " + dir.File("back.ppm") + " " + dir.File("a.jpg"));
        const TIVBitmap bitmap = LoadJpeg(dir.File("a.jpg"));
        EXPECT_EQ(bitmap.PixelFormat(), iv24RGB);
        ExpectPixels(bitmap, ReadPpm(dir.File("back.ppm")));
    }
}

// djpeg writes a PGM file for grey data, hence Greyed around the expected image. ExpectPixels then
// requires the grey level in each of the three channels.
TEST(JpegReaderTest, GreyDataGivesEqualChannels)
{
    TempDir dir;
    WritePpm(dir.File("in.ppm"), Gradient(16, 9));
    RunTool("cjpeg -grayscale -outfile " + dir.File("g.jpg") + " " + dir.File("in.ppm"));
    RunTool("djpeg -pnm -outfile " + dir.File("g.pgm") + " " + dir.File("g.jpg"));
    ExpectPixels(LoadJpeg(dir.File("g.jpg")), Greyed(ReadPpm(dir.File("g.pgm"))));
}

TEST(JpegReaderTest, CmykDataIsTurnedBackIntoColour)
{
    TempDir dir;
    WritePpm(dir.File("in.ppm"), Gradient(16, 9));
    // Quality 100 keeps the JPEG loss small, so that mainly the colour conversion is compared.
    RunTool("convert " + dir.File("in.ppm") + " -colorspace CMYK -quality 100 " + dir.File("c.jpg"));
    RunTool("convert " + dir.File("c.jpg") + " -colorspace sRGB -depth 8 " + dir.File("back.ppm"));
    const TIVBitmap bitmap = LoadJpeg(dir.File("c.jpg"));
    const RgbImage expected = ReadPpm(dir.File("back.ppm"));
    ASSERT_EQ(bitmap.Width(), expected.width);
    // Two different conversions from CMYK are compared, so each channel may differ by up to 3. The
    // bitmap is blue first, so 2 - c picks the channel matching the red-first reference.
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(bitmap.ScanLine(y)[3 * x + 2 - c], expected.At(x, y)[c], 3) << x << "," << y;
}

TEST(JpegReaderTest, DensityBecomesResolution)
{
    TempDir dir;
    WritePpm(dir.File("in.ppm"), Gradient(8, 8));
    RunTool("convert " + dir.File("in.ppm") + " -units PixelsPerInch -density 150x75 " + dir.File("i.jpg"));
    // 118 pixels per centimetre are 118 * 2.54 = 299.72 per inch, and the expected 300 shows that
    // the reader rounds where cutting off would give 299.
    RunTool("convert " + dir.File("in.ppm") + " -units PixelsPerCentimeter -density 118 " + dir.File("c.jpg"));
    TIOParamsVals params;
    const TIVBitmap inch = LoadJpeg(dir.File("i.jpg"), &params);
    EXPECT_EQ(inch.HorzDPI(), 150);
    EXPECT_EQ(inch.VertDPI(), 75);
    EXPECT_EQ(params.HorzDPI, 150);
    EXPECT_EQ(params.FileType, ioJPEG);
    EXPECT_EQ(LoadJpeg(dir.File("c.jpg")).HorzDPI(), 300);
}

TEST(JpegReaderTest, DamagedDataGivesClearErrors)
{
    TempDir dir;
    WritePpm(dir.File("in.ppm"), Gradient(64, 64));
    RunTool("cjpeg -outfile " + dir.File("a.jpg") + " " + dir.File("in.ppm"));
    // A baseline file, so it has the 0xFFC0 marker that the patching below searches for.
    const std::vector<uint8_t> good = ReadBytes(dir.File("a.jpg"));

    // The file with its SOF0 claiming another size.
    const auto claiming = [&good](int width, int height) {
        std::vector<uint8_t> bytes = good;
        // Behind the two marker bytes come a 2-byte length and a byte of precision, so the height
        // starts at offset 5 and the width at 7, each high byte first: 65000 is stored as 0xFD
        // 0xE8. The bound of i + 8 keeps the last patched byte inside the file.
        for (size_t i = 0; i + 8 < bytes.size(); ++i)
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
                bytes[i + 5] = uint8_t(height >> 8), bytes[i + 6] = uint8_t(height);
                bytes[i + 7] = uint8_t(width >> 8), bytes[i + 8] = uint8_t(width);
                break;
            }
        return bytes;
    };
    // The messages are fragments to be found in the error text, so the wording around them may
    // change. The two oversized cases keep the data of a 64 by 64 image, so only the header's
    // claim can cause the refusal.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"empty", {}, "empty"},
        {"not a JPEG", {'B', 'M', 0, 0, 0, 0}, "Not a JPEG file"},
        {"cut in half", {good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)}, "Premature end"},
        {"huge size", claiming(65000, 65000), "too large"},
        // Would fit a bitmap, but no row of it is there: refused before 3 GB are claimed.
        {"size beyond any page", claiming(32808, 32780), "too large"},
    };
    for (const auto& c : cases) {
        WriteBytes(dir.File("bad.jpg"), c.bytes);
        // Only EIVImageError is caught: any other exception type leaves the test body and fails
        // the test.
        try {
            LoadJpeg(dir.File("bad.jpg"));
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const EIVImageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

// A pixel is black when the formula's remainder by 7 is below 3. The first row has remainders 0,
// 5, 3, 1 and so starts black, white, white, black. Pixels are pure 0 or 255 in all channels, so
// nothing is lost when the image is stored with one bit per pixel.
RgbImage Bilevel(int width, int height)
{
    RgbImage image{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::memset(&image.rgb[(size_t(y) * size_t(width) + size_t(x)) * 3], (x * 5 + y * 3 + x * y) % 7 < 3 ? 0 : 255, 3);
    return image;
}

// Three pages: Group 4 bilevel at 200 by 100 dpi, LZW colour, uncompressed grey.
class TiffPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A width of 33 puts a single pixel into the fifth byte of each bilevel row, which tests
        // the row's end and its padding.
        WritePpm(dir.File("p0.ppm"), Bilevel(33, 20));
        WritePpm(dir.File("p1.ppm"), Gradient(17, 11));
        RunTool("convert " + dir.File("p0.ppm") + " -type Bilevel -compress Group4 -units PixelsPerInch -density 200x100 " + dir.File("p0.tif"));
        RunTool("convert " + dir.File("p1.ppm") + " -compress LZW " + dir.File("p1.tif"));
        RunTool("convert " + dir.File("p1.ppm") + " -colorspace Gray -compress None " + dir.File("p2.tif"));
        // tiffcp appends the files in the order given, which fixes the page numbers: 0 is bilevel,
        // 1 colour and 2 grey.
        RunTool("tiffcp " + dir.File("p0.tif") + " " + dir.File("p1.tif") + " " + dir.File("p2.tif") + " " + dir.File("multi.tif"));
        // The expected grey levels are read back from ImageMagick's own file, as its weighting of
        // red, green and blue is not repeated in this test.
        RunTool("convert " + dir.File("p2.tif") + " -depth 8 " + dir.File("p2.ppm"));
    }

    // googletest builds a new fixture for each test, so every test gets its own folder and files
    // and may add damaged ones.
    TempDir dir;
};

TEST_F(TiffPagesTest, ReadsEveryPage)
{
    TIVWideFileStream file(dir.File("multi.tif"), fmOpenRead);
    EXPECT_EQ(IVTiffPageCount(file), 3);
    const bool aborting = false;
    TIVBitmap bitmap;
    TIOParamsVals params;
    std::vector<int> progress;
    // The stream is rewound before each page is read, so that no read depends on where the
    // previous one stopped.
    file.SetPosition(0);
    // Pages count from 0, and the return value is the number of pages in the file, not the page
    // read.
    EXPECT_EQ(IVReadTiffPage(file, 0, bitmap, params, aborting, [&](int p) { progress.push_back(p); }), 3);
    EXPECT_EQ(bitmap.PixelFormat(), iv1g);
    ExpectPixels(bitmap, Bilevel(33, 20));
    ExpectZeroPadding(bitmap);
    EXPECT_EQ(bitmap.HorzDPI(), 200);
    EXPECT_EQ(bitmap.VertDPI(), 100);
    EXPECT_EQ(params.HorzDPI, 200);
    EXPECT_EQ(params.VertDPI, 100);
    EXPECT_EQ(params.BitsPerSample, 1);
    EXPECT_EQ(params.ImageCount, 3);
    EXPECT_EQ(progress.back(), 100);

    file.SetPosition(0);
    // The bitmap and parameters of the bilevel page are reused on purpose: the reader must replace
    // their size, pixel format and sample count, leaving nothing of the page before.
    IVReadTiffPage(file, 1, bitmap, params, aborting);
    EXPECT_EQ(bitmap.PixelFormat(), iv24RGB);
    ExpectPixels(bitmap, Gradient(17, 11));
    EXPECT_EQ(params.ImageIndex, 1);
    EXPECT_EQ(params.SamplesPerPixel, 3);

    file.SetPosition(0);
    IVReadTiffPage(file, 2, bitmap, params, aborting);
    ExpectPixels(bitmap, ReadPpm(dir.File("p2.ppm")));
}

TEST_F(TiffPagesTest, IoObjectLoadsAPageOfAFile)
{
    TImvaneIO io;
    EXPECT_EQ(io.LoadTiffFile(dir.File("multi.tif"), 1), 3);
    ExpectPixels(*io.Bitmap(), Gradient(17, 11));
    EXPECT_EQ(io.Params().FileType, ioTIFF);
    EXPECT_EQ(io.Params().FileName, dir.File("multi.tif"));
}

TEST_F(TiffPagesTest, BadPagesAndDamagedFilesGiveClearErrors)
{
    TImvaneIO io;
    // The file has pages 0 to 2, so 3 is the first number past the end. The same I/O object serves
    // all the failing loads, so each must raise again after an earlier failure.
    EXPECT_THROW(io.LoadTiffFile(dir.File("multi.tif"), 3), EIVImageError);
    EXPECT_THROW(io.LoadTiffFile(dir.File("multi.tif"), -1), EIVImageError);
    const std::vector<uint8_t> good = ReadBytes(dir.File("p1.tif"));
    WriteBytes(dir.File("cut.tif"), {good.begin(), good.begin() + 60});
    EXPECT_THROW(io.LoadTiffFile(dir.File("cut.tif"), 0), EIVImageError);
    // A valid little-endian TIFF start whose directory offset, 0x7FFFFFFF, points far beyond the 8
    // bytes of the file.
    WriteBytes(dir.File("junk.tif"), {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F});
    EXPECT_THROW(io.LoadTiffFile(dir.File("junk.tif"), 0), EIVImageError);
    // No byte-order mark at the start, so this is refused as no TIFF file at all.
    WriteBytes(dir.File("text.tif"), {'h', 'e', 'l', 'l', 'o'});
    EXPECT_THROW(io.LoadTiffFile(dir.File("text.tif"), 0), EIVImageError);
}

// A page of few pixels but 65535 samples each declares strips of 17 GB, a
// buffer libtiff would reserve; the reader refuses the page first.
TEST(TiffReaderTest, StripsBeyondAnyPageAreRefused)
{
    TempDir dir;
    TIFF* out = TIFFOpen(dir.File("s.tif").c_str(), "w");
    // One strip is 1064 pixels * 65535 samples * 256 rows = 17850685440 bytes, the figure expected
    // in the message. Changing the width, the samples, the bits or the rows per strip changes that
    // number too.
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 1064);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, 16396);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 65535);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 256);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    uint8_t strip[16] = {};
    // The raw call stores the 16 bytes as they are, without asking for a full strip, so the file
    // stays tiny while its tags declare gigabytes.
    TIFFWriteRawStrip(out, 0, strip, sizeof strip);
    TIFFClose(out);
    TImvaneIO io;
    try {
        io.LoadTiffFile(dir.File("s.tif"), 0);
        ADD_FAILURE() << "loaded";
    } catch (const EIVImageError& e) {
        EXPECT_NE(std::string(e.what()).find("a strip of 17850685440 bytes"), std::string::npos) << e.what();
    }
}

// libtiff writes the same bilevel rows with 0 as white and with 0 as black.
TEST(TiffReaderTest, BilevelPolarityFollowsPhotometric)
{
    // The stored bytes are the same in both rounds; only the tag that gives them a meaning
    // changes. The bitmap must have 1 as white in either case.
    for (uint16_t photometric : {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK}) {
        TempDir dir;
        TIFF* out = TIFFOpen(dir.File("b.tif").c_str(), "w");
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 9);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, 2);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, photometric);
        uint8_t rows[2][2] = {{0xF0, 0x80}, {0x0F, 0x00}};
        TIFFWriteScanline(out, rows[0], 0, 0);
        TIFFWriteScanline(out, rows[1], 1, 0);
        TIFFClose(out);
        TImvaneIO io;
        io.LoadTiffFile(dir.File("b.tif"), 0);
        const bool whiteIsOne = photometric == PHOTOMETRIC_MINISBLACK;
        // With 0 as white the bits are inverted, 0xF0 to 0x0F. In the second byte only the top bit
        // is a pixel: 0x80 inverts to 0x7F and must be stored as 0x00, and 0x00 inverts to 0xFF
        // and must be stored as 0x80, because the padding bits stay zero.
        EXPECT_EQ(io.Bitmap()->ScanLine(0)[0], whiteIsOne ? 0xF0 : 0x0F);
        EXPECT_EQ(io.Bitmap()->ScanLine(0)[1], whiteIsOne ? 0x80 : 0x00);
        EXPECT_EQ(io.Bitmap()->ScanLine(1)[1], whiteIsOne ? 0x00 : 0x80);
    }
}

// A strip TIFF of the image with libtiff: colour, grey (the red channel) or
// bilevel (red 255 white).
void WriteStripTiff(const std::string& fileName, const RgbImage& image, uint16_t samples, uint16_t bits)
{
    // The tags that describe the layout have to be set before the first row is written, as libtiff
    // fixes the layout then.
    TIFF* out = TIFFOpen(fileName.c_str(), "w");
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    // One byte for each sample is enough for all three kinds. A bilevel row fills only the front
    // of it: 37 pixels take 5 bytes, and libtiff reads no more than the row length it works out
    // from the tags.
    std::vector<uint8_t> row(size_t(image.width) * samples);
    for (int y = 0; y < image.height; ++y) {
        // Bilevel pixels are added with OR, so bits of the previous row would remain without this
        // clearing.
        std::fill(row.begin(), row.end(), 0);
        // For one bit per pixel, x = 10 goes to byte 1 with mask 0x80 >> 2 = 0x20. Only a red
        // value of exactly 255 sets the bit, which suits images from Bilevel.
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* rgb = image.At(x, y);
            if (samples == 3)
                std::memcpy(&row[size_t(x) * 3], rgb, 3);
            else if (bits == 8)
                row[size_t(x)] = rgb[0];
            else if (rgb[0] == 255)
                row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
        }
        TIFFWriteScanline(out, row.data(), uint32_t(y), 0);
    }
    TIFFClose(out);
}

// Gives the pixels a reader should show for a grey file from WriteStripTiff, which stores the red
// channel alone: red is taken from each pixel and then repeated in all three channels.
RgbImage RedAsGrey(const RgbImage& image)
{
    RgbImage grey{image.width, image.height, {}};
    for (size_t i = 0; i < image.rgb.size(); i += 3)
        grey.rgb.push_back(image.rgb[i]);
    return Greyed(grey);
}

// Uncompressed tiles smaller than a kilobyte, on a page that is no whole
// number of tiles: libtiff's tools read them, and so must the pack.
TEST(TiffReaderTest, UncompressedTilesAreRead)
{
    // Tiles of 16 by 16 cover 37 by 21 pixels as three across and two down, with only 5 columns
    // used in the last column of tiles and 5 rows in the lower row. A tile takes 768 bytes in
    // colour, 256 in grey and 32 in bilevel.
    const RgbImage colour = Gradient(37, 21);
    const struct {
        const char* name;
        uint16_t samples, bits;
        RgbImage expected;
    } cases[] = {
        {"colour", 3, 8, colour},
        {"grey", 1, 8, RedAsGrey(colour)},
        {"bilevel", 1, 1, Bilevel(37, 21)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteStripTiff(dir.File("strips.tif"), c.expected, c.samples, c.bits);
        RunTool("tiffcp -c none -t -w 16 -l 16 " + dir.File("strips.tif") + " " + dir.File("tiles.tif"));
        // Makes sure the file really is tiled; with strips left in it, the test would pass without
        // reading a single tile.
        ASSERT_NE(ToolOutput("tiffinfo " + dir.File("tiles.tif")).find("Tile Width: 16"), std::string::npos);
        TIVBitmap bitmap;
        // The I/O object is bound to the test's bitmap, so loading fills that one and the checks
        // below read it directly.
        TImvaneIO io(&bitmap);
        // An exception is recorded as a failure here and does not end the loop, so the remaining
        // cases still run.
        EXPECT_NO_THROW(io.LoadTiffFile(dir.File("tiles.tif"), 0));
        ExpectPixels(bitmap, c.expected);
        // Grey pages come out as 24-bit colour too; only one bit per sample keeps the bilevel
        // format.
        EXPECT_EQ(bitmap.PixelFormat(), c.bits == 1 ? iv1g : iv24RGB);
    }
}

// Random damage to real files: every load succeeds or raises; the
// sanitizer build sees no stray read and no leak on the error paths.
TEST(ReadersDamageTest, JpegAndTiffSurviveRandomDamage)
{
    TempDir dir;
    WritePpm(dir.File("in.ppm"), Gradient(40, 30));
    RunTool("cjpeg -outfile " + dir.File("a.jpg") + " " + dir.File("in.ppm"));
    RunTool("cjpeg -progressive -outfile " + dir.File("p.jpg") + " " + dir.File("in.ppm"));
    RunTool("convert " + dir.File("in.ppm") + " -compress LZW " + dir.File("a.tif"));
    WritePpm(dir.File("bw.ppm"), Bilevel(40, 30));
    RunTool("convert " + dir.File("bw.ppm") + " -type Bilevel -compress Group4 " + dir.File("g4.tif"));
    RunTool("tiffcp -c none -t -w 16 -l 16 " + dir.File("a.tif") + " " + dir.File("tiles.tif"));
    // The seeds cover baseline and progressive JPEG, and LZW, Group 4 and tiled TIFF, so that the
    // damage reaches different decoding paths. The flag picks the reader.
    const struct {
        std::vector<uint8_t> bytes;
        bool tiff;
    } seeds[] = {{ReadBytes(dir.File("a.jpg")), false}, {ReadBytes(dir.File("p.jpg")), false},
                 {ReadBytes(dir.File("a.tif")), true}, {ReadBytes(dir.File("g4.tif")), true},
                 {ReadBytes(dir.File("tiles.tif")), true}};
    // The fixed seed makes every run produce the same damage, so a failing round can be repeated.
    // Adding or reordering calls to random changes all the inputs after that point.
    std::mt19937 random(99);
    // The rounds take the five seeds in turn, 240 for each.
    for (int round = 0; round < 1200; ++round) {
        const auto& seed = seeds[size_t(round) % std::size(seeds)];
        std::vector<uint8_t> bytes = seed.bytes;
        // One to six bytes are overwritten. Two edits may hit the same byte or write the value
        // already there, so a round can leave the file unchanged.
        for (int e = 0, edits = 1 + int(random() % 6); e < edits; ++e)
            bytes[random() % bytes.size()] = uint8_t(random());
        // About a quarter of the inputs are also cut to a random shorter length, which can be 0,
        // so the empty stream is a possible input as well.
        if (random() % 4 == 0)
            bytes.resize(random() % bytes.size());
        TMemoryStream stream;
        stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        stream.SetPosition(0);
        // A new bitmap and new parameters in each round keep a half-finished load from influencing
        // the next one.
        TIVBitmap bitmap;
        TIOParamsVals params;
        const bool aborting = false;
        // No pixels are checked, because a damaged file may still decode to something. Exceptions
        // derived from Exception are an accepted outcome; any other type escapes and fails the
        // test.
        try {
            if (seed.tiff)
                IVReadTiffPage(stream, 0, bitmap, params, aborting);
            else
                IVReadJpeg(stream, bitmap, params);
        } catch (const Exception&) {
        }
    }
}

} // namespace
