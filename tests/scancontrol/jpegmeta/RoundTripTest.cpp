// JPEG files with metadata written by exiftool, loaded into the picture
// class and saved again, and pictures whose metadata is set in code, as
// exiftool reads them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "scancontrol/jpegextra.h"
#include "tests/platform/vcl/TempDir.h"
#include "tests/platform/vcl/TestFiles.h"

namespace {

// The payload of one JPEG segment stays below 64 KB, so a profile longer than that has to be split
// over several APP2 segments on saving and joined again on loading.
const char* const kLargeProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
const char* const kSmallProfile = "/usr/share/color/icc/ghostscript/srgb.icc";

// Limits a before-and-after comparison to these tags. exiftool prints nothing for a tag the file
// lacks, so a test that uses this list must also check that a known value is there.
const char* const kTags =
    "-IPTC:Caption-Abstract -IPTC:Keywords -IPTC:DateCreated -IPTC:TimeCreated -IPTC:By-line "
    "-IPTC:Urgency -Photoshop:CopyrightFlag -Photoshop:URL -IFD0:Make -IFD0:Model -IFD0:XResolution "
    "-ExifIFD:ExposureTime -ExifIFD:FNumber -ExifIFD:UserComment -GPS:GPSLatitude -GPS:GPSLatitudeRef "
    "-GPS:GPSVersionID";

// -a keeps duplicate tags, -G1 prints the exact group such as [IFD0], and -s prints tag names
// instead of descriptions. Errors are folded into the result, so a failed run cannot pass for "no
// such tag" where a test expects an empty string.
std::string Exiftool(const std::string& arguments)
{
    return CommandOutput("exiftool -a -G1 -s " + arguments + " 2>&1");
}

// ASSERT_EQ needs a function that returns void, and it leaves only this function: the caller runs
// on, with the test already marked as failed.
void RunCommand(const std::string& command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Saves a bitmap through the class under test, so the file starts with no metadata but what that
// class writes. The pixels are never drawn, because the tests look only at what surrounds them.
std::string FreshJpeg(const TempDir& dir, const std::string& name = "source.jpg", int width = 24, int height = 16)
{
    TBMPImage scan;
    scan.SetPixelFormat(TPixelFormat::pf24bit);
    scan.SetSize(width, height);
    TJPEGImageExtra jpeg;
    jpeg.Assign(&scan);
    const std::string file = dir.File(name);
    jpeg.SaveToFile(file);
    return file;
}

// "[Group] Tag" to value, of every tag exiftool reads but the file system's.
using Metadata = std::map<std::string, std::string>;

// Splits each output line at its first " : ". "[IPTC]   Keywords   : boats, sea" gives the key
// "[IPTC] Keywords" and the value "boats, sea"; the padding between group and tag is lost in the
// stream extraction.
Metadata MetadataOf(const std::string& file)
{
    std::istringstream lines(Exiftool("'" + file + "'"));
    Metadata metadata;
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(" : ");
        std::string group, tag;
        std::istringstream(line.substr(0, colon)) >> group >> tag;
        // Lines without a separator are no tags. The [System] group holds file name, size and
        // times, which differ between two files even when their metadata is the same.
        if (colon == std::string::npos || group == "[System]" || tag == "ExifToolVersion")
            continue;
        // A tag that occurs twice is joined as "A | A" instead of overwriting itself, so a segment
        // written twice shows up as a difference between two maps.
        std::string& value = metadata[group + " " + tag];
        value += (value.empty() ? "" : " | ") + line.substr(colon + 3);
    }
    return metadata;
}

// A camera's kind of file: Exif in Motorola order with a thumbnail, tags
// outside the picture's table and GPS; IPTC with datasets outside the
// picture's fields; a resolution resource block; XMP.
std::string CameraLikeJpeg(const TempDir& dir)
{
    // The thumbnail is itself a JPEG of 16 by 12 pixels, smaller than the base picture, so the two
    // cannot be mistaken for each other.
    const std::string base = FreshJpeg(dir, "base.jpg", 64, 48);
    const std::string thumbnail = FreshJpeg(dir, "thumbnail.jpg", 16, 12);
    // Resolution info: 300 dpi fixed-point, shown in inches, both ways.
    const std::string resolution = std::string("8BIM\x03\xED\0\0\0\0\0\x10", 12) +
                                   std::string("\x01\x2C\0\0\0\x01\0\x01\x01\x2C\0\0\0\x01\0\x01", 16);
    // The block contains zero bytes, hence the explicit lengths 12 and 16 above: without them each
    // literal would end at its first zero. The temporary stream closes at the end of this
    // statement, so the file is complete before convert reads it.
    std::ofstream(dir.File("resolution.8bim"), std::ios::binary) << resolution;
    const std::string file = dir.File("camera.jpg");
    RunCommand("convert '" + base + "' -profile '" + dir.File("resolution.8bim") + "' '" + file + "'");
    // "-ThumbnailImage<=" takes the value from a file and is quoted because the shell would read
    // "<" as a redirection. The repeated Keywords arguments add two entries to one list.
    // -overwrite_original edits in place and leaves no backup beside the file.
    RunCommand("exiftool -q -overwrite_original -IFD0:Make=Acme -IFD0:Model=M1 -ExifIFD:LensModel='Zoom 18-55' "
        "-ExifIFD:OffsetTime=+02:00 -ExifIFD:ExposureTime=1/60 -ExifIFD:ExposureCompensation=-1/3 "
        "'-ThumbnailImage<=" + thumbnail + "' -GPS:GPSLatitude=48.5 -GPS:GPSLatitudeRef=N "
        "-IPTC:Caption-Abstract=Harbour -IPTC:Keywords=boats -IPTC:Keywords=sea -IPTC:By-line=Ann "
        "-IPTC:TimeCreated=14:30:00+02:00 -IPTC:Contact=ann@example.invalid -IPTC:DocumentHistory=history "
        "-IPTC:ExifCameraInfo=camera -XMP:Title='Harbour title' '" + file + "'");
    return file;
}

// -b returns the raw image bytes, which can be compared directly; the ordinary listing gives only
// a placeholder with the size.
std::string Thumbnail(const std::string& file)
{
    return CommandOutput("exiftool -b -ThumbnailImage '" + file + "'");
}

}  // namespace

TEST(JpegMetadataRoundTrip, ExiftoolSeesEverythingAgain)
{
    if (!std::filesystem::exists(kLargeProfile))
        GTEST_SKIP() << "no large ICC profile on this machine";
    TempDir dir;
    const std::string source = FreshJpeg(dir);
    // One exiftool call fills IPTC, Photoshop, Exif, GPS and ICC data, so a single load and save
    // has to carry all of these kinds together.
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
    // Set before the load, since the size check below expects the whole profile to be in
    // ICCProfile once LoadFromFile returns.
    loaded.ICCEnabled = true;
    loaded.LoadFromFile(source);
    EXPECT_TRUE(loaded.FileInfo.HasIptc);
    EXPECT_EQ(loaded.ICCProfile.Size(), int64_t(std::filesystem::file_size(kLargeProfile)));
    const std::string saved = dir.File("saved.jpg");
    loaded.SaveToFile(saved);

    const std::string before = Exiftool(std::string(kTags) + " '" + source + "'");
    const std::string after = Exiftool(std::string(kTags) + " '" + saved + "'");
    // Guards the comparison that follows: if exiftool had failed or written nothing, both texts
    // could be equal and still prove nothing.
    EXPECT_NE(before.find("Harbour at dawn"), std::string::npos) << before;
    EXPECT_EQ(after, before);
    // The profile goes through a file so that its bytes can be compared with the original as a
    // whole; a lost or misordered part would show here even if the size were right.
    std::system(("exiftool -b -ICC_Profile '" + saved + "' > '" + dir.File("p") + "'").c_str());
    EXPECT_EQ(ReadFile(dir.File("p")), ReadFile(kLargeProfile));
    const std::string validation = Exiftool("-validate -warning -error '" + saved + "'");
    // The Validate line proves that the validation ran at all. Only then does the absence of
    // "Error" mean something; warnings are tolerated.
    EXPECT_NE(validation.find("Validate"), std::string::npos) << validation;
    EXPECT_EQ(validation.find("Error"), std::string::npos) << validation;
}

TEST(JpegMetadataRoundTrip, AFileWithoutMetadataGainsNone)
{
    TempDir dir;
    const std::string source = FreshJpeg(dir);
    TJPEGImageExtra loaded;
    // The ICC flag is on although the source has no profile, so the save must not produce an empty
    // profile segment either.
    loaded.ICCEnabled = true;
    loaded.LoadFromFile(source);
    const std::string saved = dir.File("saved.jpg");
    loaded.SaveToFile(saved);
    const std::string groups = CommandOutput("exiftool -a -G1 -s -IPTC:all -EXIF:all -ICC_Profile:all '" + saved + "'");
    EXPECT_EQ(groups, "");
}

// What the caller changes is written; everything else exiftool reads comes
// back as it was, the thumbnail image included.
TEST(JpegMetadataRoundTrip, ACameraFileKeepsWhatTheCallerDidNotChange)
{
    TempDir dir;
    const std::string camera = CameraLikeJpeg(dir);
    const Metadata before = MetadataOf(camera);
    // Each of these tags must be in the fixture, or its survival could not be tested. The stop
    // here also separates a fixture that the tools built differently from a fault in the picture
    // class.
    for (const char* tag : {"[IFD1] ThumbnailImage", "[ExifIFD] LensModel", "[ExifIFD] OffsetTime",
                            "[IPTC] Contact", "[IPTC] DocumentHistory", "[IPTC] ExifCameraInfo",
                            "[Photoshop] XResolution", "[XMP-dc] Title"})
        ASSERT_EQ(before.count(tag), 1u) << tag << " missing from the fixture";
    ASSERT_EQ(before.at("[File] ExifByteOrder"), "Big-endian (Motorola, MM)");

    // One edit and the exact differences it may cause. A tag that is not listed in changed has to
    // come back with its old value.
    struct Case {
        const char* name;
        std::function<void(TJPEGImageExtra&)> change;
        Metadata changed;  // an empty value: the tag is gone
    };
    // Values are given as exiftool prints them: the raw reference "S" reads as "South". exiftool
    // computes Composite tags from other tags, so an edit of the reference also changes
    // [Composite] GPSLatitude and that has to be listed as well.
    const Case cases[] = {
        {"nothing", [](TJPEGImageExtra&) {}, {}},
        {"exif",
         [](TJPEGImageExtra& p) {
             // Make replaces a value that the fixture holds, while Software is a tag the fixture
             // does not set, so both replacing and adding are covered.
             p.Exif.Tags.SetValue("Make", "Other");
             p.Exif.Tags.SetValue("Software", "Leafmint");
             p.Exif.Tags.SetValue("GPSLatitudeRef", "S");
         },
         {{"[IFD0] Make", "Other"}, {"[IFD0] Software", "Leafmint"}, {"[GPS] GPSLatitudeRef", "South"},
          {"[Composite] GPSLatitude", "48 deg 30' 0.00\" S"}, {"[Composite] GPSPosition", ""}}},
        {"iptc",
         [](TJPEGImageExtra& p) {
             p.FileInfo.Caption = "Harbour at noon";
             // Appending gives "boats, sea, sky" only if the load has already filled the list with
             // the first two keywords.
             p.FileInfo.Keywords.push_back("sky");
         },
         {{"[IPTC] Caption-Abstract", "Harbour at noon"}, {"[IPTC] Keywords", "boats, sea, sky"}}},
        {"photoshop",
         [](TJPEGImageExtra& p) {
             // The fixture sets neither field. Both have to be added beside the resolution block,
             // whose [Photoshop] XResolution is still expected.
             p.FileInfo.CopyrightFlag = true;
             p.FileInfo.Url = "https://example.invalid/harbour";
         },
         {{"[Photoshop] CopyrightFlag", "True"}, {"[Photoshop] URL", "https://example.invalid/harbour"}}},
    };
    for (const Case& c : cases) {
        // A new picture for each case, so that the edits of one do not carry over into the next.
        TJPEGImageExtra picture;
        picture.LoadFromFile(camera);
        c.change(picture);
        const std::string saved = dir.File(std::string(c.name) + ".jpg");
        picture.SaveToFile(saved);

        Metadata expected = before;
        for (const auto& [tag, value] : c.changed)
            if (value.empty())
                expected.erase(tag);
            else
                expected[tag] = value;
        Metadata after = MetadataOf(saved);
        // Where the thumbnail lies, and exiftool's own digest of the IPTC
        // data, follow from what changed.
        for (Metadata* metadata : {&expected, &after})
            for (const char* derived : {"[IFD1] ThumbnailOffset", "[File] CurrentIPTCDigest"})
                metadata->erase(derived);
        // Compares the whole maps, so a tag that was gained fails the test just as a lost or
        // altered one does.
        EXPECT_EQ(after, expected) << c.name;
        if (c.changed.empty()) {
            EXPECT_EQ(ReadFile(saved), ReadFile(camera)) << "an unchanged file comes back byte for byte";
        }
        // The maps show only a size for the thumbnail, so its bytes are compared separately.
        EXPECT_EQ(Thumbnail(saved), Thumbnail(camera)) << c.name;
        const std::string validation = Exiftool("-validate -warning -error '" + saved + "'");
        EXPECT_EQ(validation.find("Error"), std::string::npos) << c.name << validation;
    }
}

// Record-1 datasets of odd length (the UTF-8 marker and the envelope
// version) come before the captions; every text is read, and a rebuild
// keeps the marker so the texts stay UTF-8.
TEST(JpegMetadataRoundTrip, Utf8IptcKeepsItsTexts)
{
    TempDir dir;
    const std::string source = FreshJpeg(dir);
    RunCommand("exiftool -q -overwrite_original -IPTC:CodedCharacterSet=UTF8 '-IPTC:Caption-Abstract=Café über' "
        "-IPTC:Keywords=bäume -IPTC:Keywords=sea -IPTC:By-line=Zoë '" + source + "'");
    TJPEGImageExtra loaded;
    loaded.LoadFromFile(source);
    EXPECT_EQ(loaded.FileInfo.Caption, "Café über");
    EXPECT_EQ(loaded.FileInfo.Keywords, (std::vector<std::string>{"bäume", "sea"}));
    EXPECT_EQ(loaded.FileInfo.Byline, "Zoë");

    // An edit makes the IPTC block be rebuilt; an unedited file would come back as it was and
    // would not show whether the marker survives.
    loaded.FileInfo.Headline = "Straße";
    const std::string saved = dir.File("saved.jpg");
    loaded.SaveToFile(saved);
    // exiftool prints the tags in the order asked for, with the group padded to 16 columns and the
    // tag to 32, so the expected text must match to the space.
    EXPECT_EQ(Exiftool("-IPTC:CodedCharacterSet -IPTC:Caption-Abstract -IPTC:Keywords -IPTC:By-line "
                       "-IPTC:Headline '" + saved + "'"),
              "[IPTC]          CodedCharacterSet               : UTF8\n"
              "[IPTC]          Caption-Abstract                : Café über\n"
              "[IPTC]          Keywords                        : bäume, sea\n"
              "[IPTC]          By-line                         : Zoë\n"
              "[IPTC]          Headline                        : Straße\n");
}

// A second load into the same picture keeps nothing of the first file's Exif.
TEST(JpegMetadataRoundTrip, ALoadForgetsTheExifOfTheFileBefore)
{
    TempDir dir;
    const std::string withGps = FreshJpeg(dir, "gps.jpg");
    RunCommand("exiftool -q -overwrite_original -GPS:GPSLatitude=48.5 -GPS:GPSLatitudeRef=N '" + withGps + "'");
    const std::string plain = FreshJpeg(dir, "plain.jpg");
    TJPEGImageExtra picture;
    picture.LoadFromFile(withGps);
    // Shows that the first load did fill the table; otherwise the zero count after the second load
    // would prove nothing.
    ASSERT_EQ(picture.Exif.Tags.Values("GPSLatitudeRef"), "N");
    picture.LoadFromFile(plain);
    EXPECT_EQ(picture.Exif.Tags.Count(), 0);
    const std::string saved = dir.File("saved.jpg");
    picture.SaveToFile(saved);
    EXPECT_EQ(Exiftool("-GPS:all '" + saved + "'"), "");
}

// A new picture whose metadata is set in code writes each segment.
TEST(JpegMetadataRoundTrip, MetadataSetInCodeIsWrittenForExiftool)
{
    if (!std::filesystem::exists(kSmallProfile))
        GTEST_SKIP() << "no ICC profile on this machine";
    TempDir dir;
    TBMPImage scan;
    scan.SetPixelFormat(TPixelFormat::pf24bit);
    scan.SetSize(24, 16);
    TJPEGImageExtra picture;
    picture.Assign(&scan);
    // Rationals are written as n/d, and the latitude as three of them for degrees, minutes and
    // seconds. The ExifVersion bytes are hexadecimal: 30,32,33,30 are the characters "0230", as
    // the expected text below shows. exiftool lists ExposureBiasValue as ExposureCompensation.
    for (const char* line : {"Make=Acme", "XResolution=300/1", "ExposureTime=1/60", "ExposureBiasValue=-1/3",
                             "GPSLatitude=48/1,30/1,0/1", "GPSLatitudeRef=N", "ExifVersion=30,32,33,30"})
        picture.Exif.Tags.Add(line);
    picture.ICCEnabled = true;
    picture.ICCProfile.Data.LoadFromFile(kSmallProfile);
    TFileInfo& info = picture.FileInfo;
    // No file was loaded that could have set this flag, so the caller sets it along with the
    // fields.
    info.HasIptc = true;
    info.Caption = "Harbour";
    info.Keywords = {"boats", "sea", "sky"};
    info.Byline = "Ann";
    info.DateCreated = EncodeDate(2004, 3, 15);
    // An hour and a minute below ten check the zero padding: the expected text has 09:05:00.
    info.TimeCreated = EncodeTime(9, 5, 0, 0);
    info.Text231 = "history";
    info.Url = "https://example.invalid/a";
    info.CopyrightFlag = true;
    const std::string saved = dir.File("saved.jpg");
    picture.SaveToFile(saved);

    EXPECT_EQ(Exiftool("-IFD0:Make -IFD0:XResolution -ExifIFD:ExposureTime -ExifIFD:ExposureCompensation "
                       "-ExifIFD:ExifVersion -GPS:GPSLatitude -GPS:GPSLatitudeRef -IPTC:Caption-Abstract "
                       "-IPTC:Keywords -IPTC:By-line -IPTC:DateCreated -IPTC:TimeCreated -IPTC:DocumentHistory "
                       "-Photoshop:URL -Photoshop:CopyrightFlag '" + saved + "'"),
              "[IFD0]          Make                            : Acme\n"
              "[IFD0]          XResolution                     : 300\n"
              "[ExifIFD]       ExposureTime                    : 1/60\n"
              "[ExifIFD]       ExposureCompensation            : -1/3\n"
              "[ExifIFD]       ExifVersion                     : 0230\n"
              "[GPS]           GPSLatitude                     : 48 deg 30' 0.00\"\n"
              "[GPS]           GPSLatitudeRef                  : North\n"
              "[IPTC]          Caption-Abstract                : Harbour\n"
              "[IPTC]          Keywords                        : boats, sea, sky\n"
              "[IPTC]          By-line                         : Ann\n"
              "[IPTC]          DateCreated                     : 2004:03:15\n"
              "[IPTC]          TimeCreated                     : 09:05:00\n"
              "[IPTC]          DocumentHistory                 : history\n"
              "[Photoshop]     URL                             : https://example.invalid/a\n"
              "[Photoshop]     CopyrightFlag                   : True\n");
    RunCommand("exiftool -b -ICC_Profile '" + saved + "' > '" + dir.File("profile.icc") + "'");
    EXPECT_EQ(ReadFile(dir.File("profile.icc")), ReadFile(kSmallProfile));
    const std::string validation = Exiftool("-validate -warning -error '" + saved + "'");
    EXPECT_EQ(validation.find("Error"), std::string::npos) << validation;
}
