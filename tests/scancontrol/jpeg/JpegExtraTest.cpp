/*
 * Drives the JPEG picture class through assigning, saving, loading and decoding, and judges the
 * results by raw bytes and by outside programs. Most tests start from a synthetic bitmap, assign
 * it to a picture and save that to a file in a temporary folder or to a memory stream; several
 * then edit the result, load it back and save again. djpeg, exiftool, identify and convert act as
 * independent readers, so an error shared by the class's own load and save does not cancel out.
 * The helpers supply the pictures, the segment lists and the signal-to-noise figure that the tests
 * compare. The tests need those tools on the machine.
 */
#include "scancontrol/jpegextra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "tests/platform/vcl/TempDir.h"
#include "tests/platform/vcl/TestFiles.h"

namespace {

// A smooth colour picture, so that JPEG's loss stays small.
void MakePicture(TBMPImage& image, int width, int height, int32_t pelsPerMeter = 11811)
{
    image.SetPixelFormat(TPixelFormat::pf24bit);
    image.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Three bytes a pixel, which holds because the format was set to 24 bits above.
            uint8_t* p = image.ScanLine(y) + 3 * x;
            p[0] = uint8_t(x * 255 / width);
            p[1] = uint8_t(y * 255 / height);
            p[2] = uint8_t(128 + 100 * std::sin(x / 9.0));
        }
    // Both axes get the same value; a test that wants them apart changes one afterwards. The
    // default 11811 pixels per metre is 300 dpi (11811 x 0.0254 = 299.9994), so the density has to
    // be rounded, not cut.
    image.XPelsPerMeter = image.YPelsPerMeter = pelsPerMeter;
}

// A JPEG file of the control's kind, as the saver writes it.
std::string SavedJpeg(const TempDir& dir, const std::string& name, int width, int height)
{
    TBMPImage scan;
    MakePicture(scan, width, height);
    TJPEGImageExtra jpeg;
    jpeg.Assign(&scan);
    const std::string file = dir.File(name);
    jpeg.SaveToFile(file);
    return file;
}

// The bytes such a picture saves to a stream.
std::string SavedJpegBytes(int width, int height)
{
    TBMPImage scan;
    MakePicture(scan, width, height);
    TJPEGImageExtra jpeg;
    jpeg.Assign(&scan);
    TMemoryStream stream;
    jpeg.SaveToStream(stream);
    return {reinterpret_cast<char*>(stream.Memory()), size_t(stream.Size())};
}

// ASSERT_EQ may stand only in a function returning void, and on failure it leaves this helper, not
// the calling test. A test therefore runs on after a failed command, and its later checks may fail
// as a consequence.
void RunCommand(const std::string& command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Pixels of a PNM file (P5 or P6) as djpeg writes it.
std::string PnmPixels(const std::string& pnm, int& channels)
{
    // Steps over four header fields: the magic, the width, the height and the largest sample
    // value.
    size_t at = 0;
    channels = pnm.compare(0, 2, "P5") == 0 ? 1 : 3;
    for (int fields = 0; fields < 4; ++fields) {
        while (std::isspace(static_cast<unsigned char>(pnm[at])))
            ++at;
        while (!std::isspace(static_cast<unsigned char>(pnm[at])))
            ++at;
    }
    // Skips exactly one whitespace byte after the last field. Skipping a run of them would eat
    // pixels whose value happens to be a space or a line feed.
    return pnm.substr(at + 1);
}

// Peak signal-to-noise ratio in decibels over 8-bit samples; higher means closer. A mean squared
// error of 65.025 gives 65025 / 65.025 = 1000, which is 30 dB, so a limit of 30 allows about 8
// levels of error per sample. Equal inputs give infinity, which passes such a limit. The length
// comes from a, so b must be at least as long.
double Psnr(const std::string& a, const std::string& b)
{
    double error = 0;
    for (size_t i = 0; i < a.size(); ++i)
        error += std::pow(double(uint8_t(a[i])) - uint8_t(b[i]), 2);
    return 10 * std::log10(255.0 * 255.0 / (error / double(a.size())));
}

// With -s3 exiftool prints bare values, one to a line and without tag names, so callers compare
// against text such as "Acme\nHarbour\n". A missing tag prints nothing.
std::string Exiftool(const std::string& arguments)
{
    return CommandOutput("exiftool -s3 " + arguments + " 2>/dev/null");
}

// Markers of the segments before the scan.
std::vector<int> SegmentMarkers(const std::string& jpeg)
{
    // Starts behind the two bytes of the start-of-image marker and stops at 0xDA, the start of
    // scan, since compressed data follows there and carries no segment lengths to walk by.
    std::vector<int> markers;
    size_t at = 2;
    while (at + 4 <= jpeg.size() && uint8_t(jpeg[at]) == 0xFF && uint8_t(jpeg[at + 1]) != 0xDA) {
        markers.push_back(uint8_t(jpeg[at + 1]));
        // The big-endian length counts its own two bytes but not the marker, hence the extra 2. A
        // JFIF header at offset 2 with length 16 leads to offset 20. The casts keep bytes above
        // 0x7F from turning negative where char is signed.
        at += 2 + (uint8_t(jpeg[at + 2]) << 8 | uint8_t(jpeg[at + 3]));
    }
    return markers;
}

// The markers counted in these tests are 0xE1 for Exif, 0xE2 for the ICC profile and 0xED for the
// Photoshop resources that hold IPTC data.
int Count(const std::vector<int>& markers, int marker)
{
    return int(std::count(markers.begin(), markers.end(), marker));
}

} // namespace

TEST(JpegPicture, ScanSavedAsJfifWithItsDensityDecodesCloseToTheSource)
{
    TempDir dir;
    TBMPImage scan;
    MakePicture(scan, 120, 80);
    TJPEGImageExtra jpeg;
    jpeg.Assign(&scan);
    EXPECT_EQ(jpeg.XDensity(), 300);
    EXPECT_EQ(jpeg.YDensity(), 300);
    jpeg.Quality = 90;
    const std::string file = dir.File("scan.jpg");
    jpeg.SaveToFile(file);

    const std::string bytes = ReadFile(file);
    // Offset 13 is the density unit: 2 bytes of start marker, 2 of segment marker, 2 of length, 5
    // of "JFIF" with its zero and 2 of version come before it. Unit 1 means dots per inch, and
    // 0x012C is 300 for each axis. The explicit string lengths here and below keep embedded zeros
    // from ending the literal.
    EXPECT_EQ(bytes.substr(13, 5), std::string("\x01\x01\x2C\x01\x2C", 5));
    EXPECT_EQ(bytes.substr(0, 11), std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\0", 11));
    const auto markers = SegmentMarkers(bytes);
    // A plain bitmap brings no metadata, so no empty Exif, ICC or IPTC segment may appear.
    EXPECT_EQ(Count(markers, 0xE1) + Count(markers, 0xE2) + Count(markers, 0xED), 0);

    RunCommand("djpeg -pnm '" + file + "' > '" + dir.File("scan.ppm") + "'");
    int channels = 0;
    const std::string decoded = PnmPixels(ReadFile(dir.File("scan.ppm")), channels);
    EXPECT_EQ(channels, 3);
    EXPECT_GT(Psnr(decoded, RgbOf(scan)), 30);
    EXPECT_EQ(CommandOutput("identify -format '%x %y %[channels]' '" + file + "'"), "300 300 srgb");
}

// Each axis keeps its own density: from the scan into the file, from the
// file into the decoded bitmap, and into a copy of the decoded picture.
TEST(JpegPicture, HorizontalAndVerticalDensitiesStayApart)
{
    TempDir dir;
    TBMPImage scan;
    MakePicture(scan, 40, 30);
    scan.YPelsPerMeter = 5906;  // 150 dpi beside 300
    TJPEGImageExtra jpeg;
    jpeg.Assign(&scan);
    EXPECT_EQ(jpeg.XDensity(), 300);
    EXPECT_EQ(jpeg.YDensity(), 150);
    const std::string file = dir.File("scan.jpg");
    jpeg.SaveToFile(file);
    EXPECT_EQ(CommandOutput("identify -format '%x %y' '" + file + "'"), "300 150");

    TJPEGImageExtra loaded;
    loaded.LoadFromFile(file);
    TBMPImage target;
    loaded.AssignTo(&target);
    EXPECT_EQ(target.XPelsPerMeter, 11811);
    EXPECT_EQ(target.YPelsPerMeter, 5906);
    EXPECT_EQ(loaded.DecodedBitmap().YPelsPerMeter, 5906);

    // Copying from another JPEG picture must carry both densities, and the copy's own decoded
    // bitmap must show them too.
    TJPEGImageExtra copy;
    copy.Assign(&loaded);
    EXPECT_EQ(copy.XDensity(), 300);
    EXPECT_EQ(copy.YDensity(), 150);
    EXPECT_EQ(copy.DecodedBitmap().XPelsPerMeter, 11811);
    EXPECT_EQ(copy.DecodedBitmap().YPelsPerMeter, 5906);
}

// The switch is set after Assign and must still govern the compression. It has to show in two
// places: the decoded bitmap is 8-bit with a gray palette, and djpeg finds a single component,
// writing P5 instead of P6.
TEST(JpegPicture, GrayscaleGivesOneComponentAndAGrayDecodedBitmap)
{
    TempDir dir;
    TBMPImage scan;
    MakePicture(scan, 64, 48, 3937);
    TJPEGImageExtra jpeg;
    jpeg.Assign(&scan);
    jpeg.Grayscale = true;
    const std::string file = dir.File("gray.jpg");
    jpeg.SaveToFile(file);
    EXPECT_EQ(jpeg.DecodedBitmap().PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_TRUE(jpeg.DecodedBitmap().IsGrayPalette());

    RunCommand("djpeg -pnm '" + file + "' > '" + dir.File("gray.pgm") + "'");
    int channels = 0;
    const std::string decoded = PnmPixels(ReadFile(dir.File("gray.pgm")), channels);
    EXPECT_EQ(channels, 1);
    std::string expected;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint8_t* p = scan.ScanLine(y) + 3 * x;
            // The reference gray is the plain average of the three channels, cut to an integer:
            // 10, 20 and 33 give 21. The order of the channels does not matter to it.
            expected += char((p[0] + p[1] + p[2]) / 3);
        }
    EXPECT_GT(Psnr(decoded, expected), 30);
    // 3937 pixels per metre is 100 dpi, 0x0064 on both axes.
    EXPECT_EQ(ReadFile(file).substr(13, 5), std::string("\x01\x00\x64\x00\x64", 5));
}

// A negative resolution counts as none: the density reads 0, and the header gets unit 0 with a 1
// to 1 aspect ratio instead of a converted negative number.
TEST(JpegPicture, NoResolutionKeepsTheAspectOnlyHeader)
{
    TBMPImage scan;
    MakePicture(scan, 16, 16, -38);
    TJPEGImageExtra jpeg;
    jpeg.Assign(&scan);
    EXPECT_EQ(jpeg.XDensity(), 0);
    TMemoryStream stream;
    jpeg.SaveToStream(stream);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stream.Memory()) + 13, 5), std::string("\x00\x00\x01\x00\x01", 5));
    // The stream stands at its start after saving, which the quality test below relies on when it
    // loads from the same stream without rewinding.
    EXPECT_EQ(stream.Position(), 0);
}

// Quality is set after Assign and has to reach the quantization tables of the saved stream; a
// second picture then works the figure out from those tables alone.
TEST(JpegPicture, QualityEstimateFromTheQuantizationTables)
{
    for (auto [quality, estimate] : {std::pair{50, 50}, {25, 25}, {100, 100}, {75, 75}}) {
        TBMPImage scan;
        MakePicture(scan, 16, 16);
        TJPEGImageExtra jpeg;
        jpeg.Assign(&scan);
        jpeg.Quality = uint8_t(quality);
        TMemoryStream stream;
        jpeg.SaveToStream(stream);
        TJPEGImageExtra loaded;
        loaded.LoadFromStream(stream);
        EXPECT_EQ(loaded.EstimatedQuality, estimate) << quality;
        // In the usual IJG scaling, quality 50 leaves the base tables as they are, so the variance
        // is checked there, with a small tolerance for floating point.
        if (quality == 50) {
            EXPECT_NEAR(loaded.QualityVariance, 0, 1e-9);
        }
    }
}

TEST(JpegPicture, LoadReadsHeaderDensityAndDecodes)
{
    TempDir dir;
    TBMPImage scan;
    MakePicture(scan, 40, 30);
    const std::string file = SavedJpeg(dir, "a.jpg", 40, 30);
    TPicture picture;
    picture.LoadFromFile(file);
    // The file goes in through TPicture, so this also checks that a .jpg name leads to this class.
    // The assertion must stop the test on a null result because everything below uses the pointer.
    auto* loaded = dynamic_cast<TJPEGImageExtra*>(picture.Graphic());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(TPicture::FileFormatDescription("JPEG"), "JPEG Image File");
    EXPECT_EQ(loaded->Width(), 40);
    EXPECT_EQ(loaded->Height(), 30);
    EXPECT_EQ(loaded->XDensity(), 300);
    EXPECT_EQ(loaded->ColorSpaceCode, 0);

    TBMPImage target;
    loaded->AssignTo(&target);
    EXPECT_EQ(target.XPelsPerMeter, 11811);
    EXPECT_EQ(target.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_GT(Psnr(RgbOf(target), RgbOf(scan)), 30);

    TJPEGImageExtra shared;
    shared.Assign(loaded);
    // Assigning one JPEG picture to another shares the same data stream object, hence the
    // comparison of pointers. The pictures loaded separately below have streams of their own, so
    // Equals has to compare contents there.
    EXPECT_EQ(shared.DataStream(), loaded->DataStream());
    EXPECT_TRUE(shared.Equals(loaded));
    // Pictures of their own data are equal when their files are.
    TJPEGImageExtra again, other, empty;
    again.LoadFromFile(file);
    other.LoadFromFile(SavedJpeg(dir, "b.jpg", 41, 30));
    EXPECT_NE(again.DataStream(), loaded->DataStream());
    EXPECT_TRUE(again.Equals(loaded));
    EXPECT_FALSE(other.Equals(loaded));
    EXPECT_FALSE(empty.Equals(loaded));
    // A bitmap is not equal to the picture it was decoded from, since it is a different kind of
    // graphic.
    EXPECT_FALSE(loaded->Equals(&target));
}

TEST(JpegPicture, ExifResolutionReplacesAUnitDensity)
{
    TempDir dir;
    const std::string file = SavedJpeg(dir, "exif.jpg", 24, 24);
    struct Case {
        const char* unit;
        const char* resolution;
        uint16_t density;
    };
    // A resolution that no 16-bit density holds is refused, not wrapped.
    for (const Case& c : {Case{"inches", "72", 72}, {"cm", "118", 300}, {"inches", "70000", 0}, {"cm", "30000", 0}}) {
        // Each round edits the same file but sets the JFIF and Exif values and both units anew, so
        // no round depends on the one before. The JFIF density of 1 per inch is the value the Exif
        // resolution should replace.
        RunCommand(std::string("exiftool -q -overwrite_original -JFIF:XResolution=1 -JFIF:YResolution=1 "
                        "-JFIF:ResolutionUnit=inches -EXIF:XResolution=") +
            c.resolution + " -EXIF:YResolution=" + c.resolution + " -EXIF:ResolutionUnit=" + c.unit + " '" + file + "'");
        TJPEGImageExtra loaded;
        loaded.LoadFromFile(file);
        EXPECT_EQ(loaded.XDensity(), c.density) << c.unit;
        EXPECT_EQ(loaded.YDensity(), c.density) << c.unit;
    }
}

TEST(JpegPicture, ResavedMetadataIsWrittenOnceAndStaysReadable)
{
    TempDir dir;
    const std::string file = SavedJpeg(dir, "meta.jpg", 32, 32);
    RunCommand("exiftool -q -overwrite_original -EXIF:Make=Acme -IPTC:Caption-Abstract=Harbour '" + file + "'");

    TJPEGImageExtra loaded;
    loaded.LoadFromFile(file);
    EXPECT_TRUE(loaded.FileInfo.HasIptc);
    EXPECT_EQ(loaded.Exif.Tags.Values("Make"), "Acme");
    const std::string again = dir.File("again.jpg");
    loaded.SaveToFile(again);
    // The second save of the same object shows whether the first left its segments behind in the
    // picture's data, which would then be written twice.
    loaded.SaveToFile(again);
    const auto markers = SegmentMarkers(ReadFile(again));
    EXPECT_EQ(Count(markers, 0xE1), 1);
    EXPECT_EQ(Count(markers, 0xED), 1);
    EXPECT_EQ(Exiftool("-EXIF:Make -IPTC:Caption-Abstract '" + again + "'"), "Acme\nHarbour\n");
    RunCommand("djpeg '" + again + "' > /dev/null");
}

TEST(JpegPicture, IccProfileIsCarriedOnceWithOrWithoutTheSwitch)
{
    const char* profile = "/usr/share/color/icc/ghostscript/srgb.icc";
    if (!std::filesystem::exists(profile))
        GTEST_SKIP() << "no ICC profile to embed";
    TempDir dir;
    const std::string file = SavedJpeg(dir, "icc.jpg", 16, 16);
    // The quotes around the option keep the shell from taking < as a redirection.
    RunCommand(std::string("exiftool -q -overwrite_original '-ICC_Profile<=") + profile + "' '" + file + "'");
    const std::string description = Exiftool("-ICC_Profile:ProfileDescription '" + file + "'");
    // Without this check a profile that was never embedded would pass below, as two empty
    // descriptions are equal.
    ASSERT_FALSE(description.empty());
    for (bool enabled : {true, false}) {
        TJPEGImageExtra loaded;
        // Set before loading, because the switch decides whether the load fills ICCProfile. With
        // it off the profile stays empty in memory, yet the segment must still reach the saved
        // file once.
        loaded.ICCEnabled = enabled;
        loaded.LoadFromFile(file);
        EXPECT_EQ(loaded.ICCProfile.Size() > 0, enabled);
        const std::string again = dir.File("again.jpg");
        loaded.SaveToFile(again);
        loaded.SaveToFile(again);
        EXPECT_EQ(Count(SegmentMarkers(ReadFile(again)), 0xE2), 1) << enabled;
        EXPECT_EQ(Exiftool("-ICC_Profile:ProfileDescription '" + again + "'"), description) << enabled;
    }
}

TEST(JpegPicture, FileWithoutJfifHeaderSurvivesResaving)
{
    TempDir dir;
    const std::string file = SavedJpeg(dir, "nojfif.jpg", 32, 32);
    RunCommand("exiftool -q -overwrite_original -JFIF:all= -EXIF:Make=Acme '" + file + "'");
    // Confirms that exiftool really removed the JFIF header and left Exif as the first segment, or
    // the test would prove nothing.
    ASSERT_EQ(SegmentMarkers(ReadFile(file))[0], 0xE1);

    TJPEGImageExtra loaded;
    loaded.LoadFromFile(file);
    const std::string again = dir.File("again.jpg");
    loaded.SaveToFile(again);
    EXPECT_EQ(Exiftool("-EXIF:Make '" + again + "'"), "Acme\n");
    RunCommand("djpeg '" + again + "' > /dev/null");
    EXPECT_EQ(Count(SegmentMarkers(ReadFile(again)), 0xE1), 1);
}

// A JFIF header too short for the density and thumbnail fields (down to
// "JFIF" and its zero alone) is replaced by a whole one, not patched past its
// end into the next segment; a whole one is patched in place.
TEST(JpegPicture, ShortJfifHeaderIsRewrittenWithTheDensity)
{
    // A whole header is 18 bytes: a 2-byte marker and a length of 16. It states unit 1, 0x012C for
    // 300 across and 0x00C8 for 200 down, the densities set below. In the cases, the bytes after
    // "JFIF" and its zero tell the two paths apart: a replaced header takes version 1 1 from here,
    // while the patched one keeps its own 1 2.
    const std::string whole("\xFF\xE0\x00\x10JFIF\0\x01\x01\x01\x01\x2C\x00\xC8\0\0", 18);
    const struct {
        std::string header, saved;
    } cases[] = {
        {std::string("\xFF\xE0\x00\x07JFIF\0", 9), whole},
        {std::string("\xFF\xE0\x00\x0FJFIF\0\x01\x02\x00\x00\x01\x00\x01\x00", 17), whole},
        {std::string("\xFF\xE0\x00\x10JFIF\0\x01\x02\x00\x00\x01\x00\x01\0\0", 18),
         std::string("\xFF\xE0\x00\x10JFIF\0\x01\x02\x01\x01\x2C\x00\xC8\0\0", 18)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.size());
        TempDir dir;
        const std::string control = ReadFile(SavedJpeg(dir, "full.jpg", 24, 16));
        // The control file's own header ends at offset 20, so this is everything behind it, joined
        // to each test header in turn.
        const std::string rest = control.substr(20);
        const std::string file = dir.File("short.jpg");
        // The temporary stream closes at the end of this statement, so the file is complete when
        // djpeg opens it.
        std::ofstream(file, std::ios::binary) << control.substr(0, 2) + c.header + rest;
        RunCommand("djpeg '" + file + "' > /dev/null");

        TJPEGImageExtra loaded;
        loaded.LoadFromFile(file);
        loaded.SetXDensity(300);
        loaded.SetYDensity(200);
        const std::string again = dir.File("again.jpg");
        loaded.SaveToFile(again);
        // Compares the whole file: a changed density may touch the header but not a byte of the
        // tables or the compressed data.
        EXPECT_EQ(ReadFile(again), control.substr(0, 2) + c.saved + rest);
        RunCommand("djpeg '" + again + "' > /dev/null");
        EXPECT_EQ(Exiftool("-JFIF:ResolutionUnit -JFIF:XResolution -JFIF:YResolution '" + again + "'"),
                  "inches\n300\n200\n");
    }
}

// Exif wants its APP1 segment first, or right after the JFIF header; new
// segments go behind it.
TEST(JpegPicture, NewSegmentsFollowTheExifSegment)
{
    for (bool jfif : {false, true}) {
        TempDir dir;
        const std::string file = SavedJpeg(dir, "exif.jpg", 32, 32);
        RunCommand(std::string("exiftool -q -overwrite_original ") + (jfif ? "" : "-JFIF:all= ") + "-EXIF:Make=Acme '" +
                   file + "'");
        TJPEGImageExtra loaded;
        loaded.ICCEnabled = true;
        loaded.LoadFromFile(file);
        loaded.FileInfo.HasIptc = true;
        loaded.FileInfo.Caption = "Harbour";
        // These 100 bytes are no real profile; the test needs just enough data for a segment to be
        // written.
        loaded.ICCProfile.Data.WriteBuffer(std::string(100, 'p'));
        const std::string again = dir.File("again.jpg");
        loaded.SaveToFile(again);
        const std::vector<int> leading = {0xE1, 0xE2, 0xED, 0xDB};
        std::vector<int> markers = SegmentMarkers(ReadFile(again));
        if (jfif) {
            ASSERT_EQ(markers.front(), 0xE0);
            markers.erase(markers.begin());
        }
        // Cuts the list to the four segments of interest, ending with the first quantization
        // table, 0xDB. A list that is too short is filled with zeros and fails the comparison
        // instead of being read past its end.
        markers.resize(leading.size());
        EXPECT_EQ(markers, leading) << "JFIF " << jfif;
        EXPECT_EQ(Exiftool("-EXIF:Make -IPTC:Caption-Abstract '" + again + "'"), "Acme\nHarbour\n");
        RunCommand("djpeg '" + again + "' > /dev/null");
    }
}

// Resources split over two APP13 segments stay two while the caller leaves
// the information alone.
TEST(JpegPicture, UnchangedSegmentsAreWrittenAsTheyCame)
{
    std::string bytes = SavedJpegBytes(16, 16);
    // Wraps a resource block in an APP13 segment. The high byte of the length is fixed at 0 and
    // the low byte is a single char, so the payload plus 2 must stay below 256; the first block
    // gives 14 + 18 + 2 = 34.
    const auto app13 = [](const std::string& block) {
        const std::string payload = std::string("Photoshop 3.0\0", 14) + block;
        return std::string("\xFF\xED\0", 3) + char(payload.size() + 2) + payload;
    };
    const std::string segments = app13(std::string("8BIM\x04\x04\0\0\0\0\0\x06\x1C\x02\x78\0\x01x", 18)) +
                                 app13(std::string("8BIM\x03\xED\0\0\0\0\0\x02\x01\x2C", 14));
    // Offset 20 is directly behind the JFIF header that the saver writes.
    bytes.insert(20, segments);

    TMemoryStream source;
    source.WriteBuffer(bytes);
    source.SetPosition(0);
    TJPEGImageExtra loaded;
    loaded.LoadFromStream(source);
    // Shows that the caption was really read, so the equality below is not owed to segments that
    // went unnoticed.
    ASSERT_EQ(loaded.FileInfo.Caption, "x");
    TMemoryStream saved;
    loaded.SaveToStream(saved);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(saved.Memory()), size_t(saved.Size())), bytes);
}

// A segment's 16-bit length includes its own two bytes, leaving 65533 for the payload. A
// description of 70000 characters cannot fit, so the save leaves out the Exif segment instead of
// failing or writing a wrapped length, and the result must still load and decode.
TEST(JpegPicture, ExifTooLongForOneSegmentIsDropped)
{
    TBMPImage scan;
    MakePicture(scan, 16, 16);
    TJPEGImageExtra jpeg;
    jpeg.Assign(&scan);
    jpeg.Exif.Tags.Add("ImageDescription=" + std::string(70000, 'x'));
    TMemoryStream stream;
    jpeg.SaveToStream(stream);
    const std::string bytes(reinterpret_cast<char*>(stream.Memory()), size_t(stream.Size()));
    EXPECT_EQ(Count(SegmentMarkers(bytes), 0xE1), 0);
    TJPEGImageExtra loaded;
    stream.SetPosition(0);
    loaded.LoadFromStream(stream);
    EXPECT_EQ(loaded.DecodedBitmap().Width(), 16);
}

TEST(JpegPicture, CmykFileDecodesToRgb)
{
    TempDir dir;
    TBMPImage scan;
    MakePicture(scan, 20, 20);
    scan.SaveToFile(dir.File("source.bmp"));
    RunCommand("convert '" + dir.File("source.bmp") + "' -colorspace CMYK -quality 95 '" + dir.File("cmyk.jpg") + "'");
    // The reference is made from the same CMYK file, not from the source bitmap. Compression loss
    // is then common to both sides, which lets the limit be 35 dB instead of 30.
    RunCommand("convert '" + dir.File("cmyk.jpg") + "' -colorspace sRGB -depth 8 rgb:'" + dir.File("cmyk.rgb") + "'");
    TJPEGImageExtra jpeg;
    jpeg.LoadFromFile(dir.File("cmyk.jpg"));
    EXPECT_EQ(jpeg.ColorSpaceCode, 1);
    EXPECT_GT(Psnr(RgbOf(jpeg.DecodedBitmap()), ReadFile(dir.File("cmyk.rgb"))), 35);
}

TEST(JpegPicture, Errors)
{
    TJPEGImageExtra jpeg;
    try {
        jpeg.SetWidth(5);
        ADD_FAILURE();
    } catch (const EInvalidGraphicOperation& error) {
        EXPECT_EQ(error.Message(), "Cannot change the size of a JPEG image");
    }
    TMemoryStream garbage;
    // Begins like a JPEG but gives its frame header a length of 3, too short to hold one, so the
    // error comes from parsing the header.
    garbage.WriteBuffer(std::string("\xFF\xD8\xFF\xC0\x00\x03nonsense", 14));
    garbage.SetPosition(0);
    try {
        jpeg.LoadFromStream(garbage);
        ADD_FAILURE();
    } catch (const EJPEG& error) {
        EXPECT_EQ(error.Message().rfind("JPEG error #", 0), 0u) << error.Message();
    }
    EXPECT_TRUE(jpeg.Empty()) << "a failed load keeps the picture as it was";

    TMemoryStream shortStream;
    // The leading four bytes announce 16 bytes of data, low byte first, but a single byte follows.
    // That must raise a read error, not yield a truncated picture.
    shortStream.WriteBuffer(std::string("\x10\x00\x00\x00\xFF", 5));
    shortStream.SetPosition(0);
    EXPECT_THROW(jpeg.ReadData(shortStream), EReadError);
}

// A file of a kilobyte whose header claims 20000 x 20000 pixels (1.2 GB).
TEST(JpegPicture, SizeBeyondTheDecodingCapIsRefusedBeforeDecoding)
{
    std::string bytes = SavedJpegBytes(16, 16);
    const size_t frame = bytes.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    // Behind the frame marker come two bytes of length and one of precision, so height and width
    // start at offset 5, two bytes each. 0x4E20 is 20000.
    bytes.replace(frame + 5, 4, "\x4E\x20\x4E\x20");
    TMemoryStream claiming;
    claiming.WriteBuffer(bytes);
    claiming.SetPosition(0);
    TJPEGImageExtra jpeg;
    // Loading succeeds because it takes the size from the header; the cap applies when the pixels
    // are asked for.
    jpeg.LoadFromStream(claiming);
    ASSERT_EQ(jpeg.Width(), 20000);
    bool started = false;
    // Any progress call sets the flag, so it staying false shows that the refusal came before the
    // decoder reported a start.
    jpeg.OnProgress = [&started](TGraphic&, TProgressStage, int) { started = true; };
    try {
        jpeg.DecodedBitmap();
        ADD_FAILURE() << "decoded";
    } catch (const EJPEG& error) {
        EXPECT_EQ(error.Message(), "JPEG image of 20000 x 20000 pixels is too large to decode");
    }
    EXPECT_FALSE(started) << "refused before decoding starts";
}

// EAbort is the silent exception: thrown by the handler at the starting stage, it must end
// Compress without reaching the caller. The picture then has no data stream, so a half-written one
// cannot be taken for a result.
TEST(JpegPicture, AbortFromTheProgressHandlerStopsCompressionQuietly)
{
    TBMPImage scan;
    MakePicture(scan, 16, 16);
    TJPEGImageExtra jpeg;
    jpeg.Assign(&scan);
    jpeg.OnProgress = [](TGraphic&, TProgressStage stage, int) {
        if (stage == TProgressStage::psStarting)
            throw EAbort();
    };
    EXPECT_NO_THROW(jpeg.Compress());
    EXPECT_EQ(jpeg.DataStream(), nullptr);
}
