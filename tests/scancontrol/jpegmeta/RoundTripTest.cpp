// A JPEG carrying IPTC, Exif and a multi-chunk ICC profile, written by
// exiftool, loaded into the picture class and saved again keeps all of it,
// as exiftool reads it back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "scancontrol/jpegextra.h"
#include "tests/platform/vcl/TempDir.h"
#include "tests/platform/vcl/TestFiles.h"

namespace {

const char* const kLargeProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

const char* const kTags =
    "-IPTC:Caption-Abstract -IPTC:Keywords -IPTC:DateCreated -IPTC:TimeCreated -IPTC:By-line "
    "-IPTC:Urgency -Photoshop:CopyrightFlag -Photoshop:URL -IFD0:Make -IFD0:Model -IFD0:XResolution "
    "-ExifIFD:ExposureTime -ExifIFD:FNumber -ExifIFD:UserComment -GPS:GPSLatitude -GPS:GPSLatitudeRef "
    "-GPS:GPSVersionID";

std::string Exiftool(const std::string& arguments)
{
    return CommandOutput("exiftool -a -G1 -s " + arguments + " 2>&1");
}

std::string FreshJpeg(const TempDir& dir)
{
    TBMPImage scan;
    scan.SetPixelFormat(TPixelFormat::pf24bit);
    scan.SetSize(24, 16);
    TJPEGImageExtra jpeg;
    jpeg.Assign(&scan);
    const std::string file = dir.File("source.jpg");
    jpeg.SaveToFile(file);
    return file;
}

}  // namespace

TEST(JpegMetadataRoundTrip, ExiftoolSeesEverythingAgain)
{
    if (!std::filesystem::exists(kLargeProfile))
        GTEST_SKIP() << "no large ICC profile on this machine";
    TempDir dir;
    const std::string source = FreshJpeg(dir);
    const std::string write =
        std::string("exiftool -q -overwrite_original -IPTC:Caption-Abstract='Harbour at dawn' "
                    "-IPTC:Keywords=boats -IPTC:Keywords=sea -IPTC:DateCreated=2004:03:15 "
                    "-IPTC:TimeCreated=14:30:00 -IPTC:By-line=Ann -IPTC:Urgency=5 "
                    "-Photoshop:CopyrightFlag=True -Photoshop:URL=https://example.invalid/a "
                    "-IFD0:Make=Acme -IFD0:Model=M1 -IFD0:XResolution=300 -ExifIFD:ExposureTime=1/60 "
                    "-ExifIFD:FNumber=2.8 -ExifIFD:UserComment=hello -GPS:GPSLatitude=48.5 "
                    "-GPS:GPSLatitudeRef=N -GPS:GPSVersionID=2.2.0.0 '-ICC_Profile<=") +
        kLargeProfile + "' '" + source + "'";
    ASSERT_EQ(std::system(write.c_str()), 0);

    TJPEGImageExtra loaded;
    loaded.ICCEnabled = true;
    loaded.LoadFromFile(source);
    EXPECT_TRUE(loaded.FileInfo.HasIptc);
    EXPECT_EQ(loaded.ICCProfile.Size(), int64_t(std::filesystem::file_size(kLargeProfile)));
    const std::string saved = dir.File("saved.jpg");
    loaded.SaveToFile(saved);

    // The information keeps the time of day only: the zone is not carried.
    std::string before = Exiftool(std::string(kTags) + " '" + source + "'");
    before.replace(before.find("14:30:00+00:00"), 14, "14:30:00");
    const std::string after = Exiftool(std::string(kTags) + " '" + saved + "'");
    EXPECT_NE(before.find("Harbour at dawn"), std::string::npos) << before;
    EXPECT_EQ(after, before);
    std::system(("exiftool -b -ICC_Profile '" + saved + "' > '" + dir.File("p") + "'").c_str());
    EXPECT_EQ(ReadFile(dir.File("p")), ReadFile(kLargeProfile));
    const std::string validation = Exiftool("-validate -warning -error '" + saved + "'");
    EXPECT_NE(validation.find("Validate"), std::string::npos) << validation;
    EXPECT_EQ(validation.find("Error"), std::string::npos) << validation;
}

TEST(JpegMetadataRoundTrip, AFileWithoutMetadataGainsNone)
{
    TempDir dir;
    const std::string source = FreshJpeg(dir);
    TJPEGImageExtra loaded;
    loaded.ICCEnabled = true;
    loaded.LoadFromFile(source);
    const std::string saved = dir.File("saved.jpg");
    loaded.SaveToFile(saved);
    const std::string groups = CommandOutput("exiftool -a -G1 -s -IPTC:all -EXIF:all -ICC_Profile:all '" + saved + "'");
    EXPECT_EQ(groups, "");
}
