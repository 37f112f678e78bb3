#include <gtest/gtest.h>

#include <vector>

#include "platform/vcl/Errors.h"
#include "scancontrol/jpegexif.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a TIFF-structured Exif payload of either byte order.
struct PayloadBuilder {
    bool bigEndian;
    Bytes bytes;

    void Put(uint32_t value, int size)
    {
        for (int i = 0; i < size; ++i) {
            const int shift = 8 * (bigEndian ? size - 1 - i : i);
            bytes.push_back(uint8_t(value >> shift));
        }
    }
    void Header()
    {
        bytes = {'E', 'x', 'i', 'f', 0, 0};
        bytes.push_back(bigEndian ? 'M' : 'I');
        bytes.push_back(bigEndian ? 'M' : 'I');
        Put(42, 2);
        Put(8, 4);
    }
    void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
    {
        Put(tag, 2);
        Put(type, 2);
        Put(count, 4);
        Put(value, 4);
    }
    void EntryBytes(uint16_t tag, uint16_t type, uint32_t count, Bytes value)
    {
        Put(tag, 2);
        Put(type, 2);
        Put(count, 4);
        value.resize(4, 0);
        bytes.insert(bytes.end(), value.begin(), value.end());
    }
    size_t Offset() const { return bytes.size() - 6; }
};

// Make "Cam", XResolution 72/1, ExposureTime 1/60 in the Exif directory.
Bytes SamplePayload(bool bigEndian)
{
    PayloadBuilder b{bigEndian, {}};
    b.Header();
    // Main directory at 8: 3 entries, ends at 8 + 2 + 36 + 4 = 50.
    b.Put(3, 2);
    b.EntryBytes(271, 2, 4, {'C', 'a', 'm', 0});
    b.Entry(282, 5, 1, 50);
    b.Entry(0x8769, 4, 1, 58);
    b.Put(0, 4);
    b.Put(72, 4);  // at 50
    b.Put(1, 4);
    // Exif directory at 58: 1 entry, ends at 58 + 18 = 76.
    b.Put(1, 2);
    b.Entry(33434, 5, 1, 76);
    b.Put(0, 4);
    b.Put(1, 4);  // at 76
    b.Put(60, 4);
    return b.bytes;
}

std::vector<std::string> Lines(const TExif& exif)
{
    std::vector<std::string> lines;
    for (int i = 0; i < exif.Tags.Count(); ++i)
        lines.push_back(exif.Tags[i]);
    return lines;
}

TExif Read(const Bytes& payload, bool* isExif = nullptr)
{
    TBEMemoryStream stream;
    stream.WriteBuffer(payload.data(), int64_t(payload.size()));
    stream.SetPosition(0);
    TExif exif;
    bool flag = false;
    exif.LoadFromStream(stream, flag);
    if (isExif)
        *isExif = flag;
    return exif;
}

Bytes Written(const TExif& exif)
{
    TMemoryStream stream;
    exif.SaveToStream(stream);
    return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

TExif WithTags(std::initializer_list<const char*> lines)
{
    TExif exif;
    for (const char* line : lines)
        exif.Tags.Add(line);
    return exif;
}

uint32_t Little(const Bytes& bytes, size_t at, int size)
{
    uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= uint32_t(bytes.at(at + size_t(i))) << (8 * i);
    return value;
}

}  // namespace

TEST(Exif, ReadsBothByteOrdersAlike)
{
    const std::vector<std::string> expected = {"Make=Cam", "XResolution=72/1", "ExposureTime=1/60"};
    for (bool bigEndian : {false, true}) {
        bool isExif = false;
        EXPECT_EQ(Lines(Read(SamplePayload(bigEndian), &isExif)), expected) << bigEndian;
        EXPECT_TRUE(isExif);
    }
}

TEST(Exif, WritesTheSampleBackInTheFixedLayout)
{
    const Bytes out = Written(Read(SamplePayload(true)));
    ASSERT_GE(out.size(), 14u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{'E', 'x', 'i', 'f', 0, 0, 'I', 'I'}));
    const size_t t = 6;
    EXPECT_EQ(Little(out, t + 8, 2), 3u);                  // Make, XResolution, Exif pointer
    EXPECT_EQ(Little(out, t + 10, 2), 271u);
    EXPECT_EQ(Little(out, t + 22, 2), 282u);
    EXPECT_EQ(Little(out, t + 30, 4), 14u + 36u);          // rational right after the directory
    EXPECT_EQ(Little(out, t + 34, 2), 0x8769u);
    const uint32_t exifOffset = Little(out, t + 42, 4);
    EXPECT_EQ(exifOffset, 14u + 36u + 8u);
    EXPECT_EQ(Little(out, t + exifOffset, 2), 1u);
    EXPECT_EQ(Lines(Read(out)), Lines(Read(SamplePayload(false))));
}

TEST(Exif, NotExifLeavesTagsAlone)
{
    Bytes wrongHeader = SamplePayload(false);
    wrongHeader[0] = 'X';
    Bytes wrongOrder = SamplePayload(false);
    wrongOrder[6] = 'X';
    Bytes wrongMagic = SamplePayload(false);
    wrongMagic[8] = 43;
    for (const Bytes& payload : {wrongHeader, wrongOrder, wrongMagic, Bytes(19, 0)}) {
        TBEMemoryStream stream;
        stream.WriteBuffer(payload.data(), int64_t(payload.size()));
        stream.SetPosition(0);
        TExif exif = WithTags({"Make=kept"});
        bool isExif = true;
        exif.LoadFromStream(stream, isExif);
        EXPECT_FALSE(isExif);
        EXPECT_EQ(Lines(exif), std::vector<std::string>{"Make=kept"});
    }
}

TEST(Exif, InlineValuesInFileOrder)
{
    for (bool bigEndian : {false, true}) {
        PayloadBuilder b{bigEndian, {}};
        b.Header();
        b.Put(1, 2);
        b.Entry(0x8825, 4, 1, 26);
        b.Put(0, 4);
        b.Put(2, 2);  // GPS directory at 26
        b.EntryBytes(0, 1, 4, {2, 2, 0, 0});
        b.EntryBytes(1, 2, 2, {'N', 0});
        b.Put(0, 4);
        EXPECT_EQ(Lines(Read(b.bytes)), (std::vector<std::string>{"GPSVersionID=2,2,0,0", "GPSLatitudeRef=N"}));
    }
}

TEST(Exif, LimitsAndDamage)
{
    PayloadBuilder b{false, {}};
    b.Header();
    b.Put(3, 2);
    b.EntryBytes(271, 2, 2, {'A', 0});
    b.Entry(272, 2, 5000, 0);            // too many items: stops the read
    b.EntryBytes(305, 2, 2, {'S', 0});
    b.Put(0, 4);
    EXPECT_EQ(Lines(Read(b.bytes)), std::vector<std::string>{"Make=A"});

    PayloadBuilder far{false, {}};
    far.Header();
    far.Put(2, 2);
    far.Entry(282, 5, 1, 0xFFFFFFF0u);    // value offset wraps when + 6
    far.Entry(0x8769, 4, 1, 0xFFFFFFFFu);  // directory outside the payload
    far.Put(0, 4);
    const std::vector<std::string> lines = Lines(Read(far.bytes));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "XResolution=0/0");

    PayloadBuilder cut{false, {}};
    cut.Header();
    cut.Put(60000, 2);                    // far more entries than bytes
    cut.EntryBytes(271, 2, 2, {'B', 0});
    EXPECT_EQ(Lines(Read(cut.bytes)), std::vector<std::string>{"Make=B"});
}

TEST(Exif, TextsAndUndefinedBytes)
{
    PayloadBuilder b{false, {}};
    b.Header();
    b.Put(3, 2);
    b.EntryBytes(270, 2, 2, {0xE9, 0});                  // not UTF-8
    b.EntryBytes(271, 2, 4, {0xC3, 0xA9, 0, 0});         // é
    b.Entry(0x8769, 4, 1, 50);
    b.Put(0, 4);
    b.Put(1, 2);  // Exif directory at 50
    b.Entry(37510, 7, 8, 68);
    b.Put(0, 4);
    for (uint8_t c : {0x41, 0x53, 0x43, 0x49, 0x49, 0, 0, 0})
        b.bytes.push_back(c);
    const TExif exif = Read(b.bytes);
    EXPECT_EQ(Lines(exif), (std::vector<std::string>{"ImageDescription=", "Make=\xC3\xA9",
                                                     "UserComment=41,53,43,49,49,00,00,00"}));
    const TExif back = Read(Written(exif));
    EXPECT_EQ(Lines(back), (std::vector<std::string>{"ImageDescription=", "Make=\xC3\xA9",
                                                     "UserComment=41,53,43,49,49,00,00,00"}));
}

TEST(Exif, WriterFollowsTheTableKind)
{
    const TExif back = Read(Written(WithTags({"PixelXDimension=70000", "PixelYDimension=3000"})));
    EXPECT_EQ(Lines(back), (std::vector<std::string>{"PixelXDimension=4464", "PixelYDimension=3000"}));
}

TEST(Exif, DirectoryShapes)
{
    // Only main lines: no pointer entries, value area right after the 4-byte 0.
    Bytes out = Written(WithTags({"Software=abcd", "Make=abc"}));
    EXPECT_EQ(Little(out, 6 + 8, 2), 2u);
    EXPECT_EQ(Little(out, 6 + 10, 2), 271u);                 // ascending tags
    EXPECT_EQ(Little(out, 6 + 14, 4), 4u);                   // 3 bytes + 0: in the entry
    EXPECT_EQ(Little(out, 6 + 22, 2), 305u);
    EXPECT_EQ(Little(out, 6 + 26, 4), 5u);
    EXPECT_EQ(Little(out, 6 + 30, 4), 14u + 24u);            // 4 bytes + 0: in the value area
    EXPECT_EQ(out.size(), 6u + 14 + 24 + 5);

    // Only GPS lines: one pointer entry, GPS directory after the main value area.
    out = Written(WithTags({"GPSLatitude=1/1"}));
    EXPECT_EQ(Little(out, 6 + 8, 2), 1u);
    EXPECT_EQ(Little(out, 6 + 10, 2), 0x8825u);
    EXPECT_EQ(Little(out, 6 + 18, 4), 26u);
    EXPECT_EQ(Little(out, 6 + 26, 2), 1u);
    EXPECT_EQ(Little(out, 6 + 36, 4), 26u + 18u);            // GPS value area after its directory
    EXPECT_EQ(Lines(Read(out)), std::vector<std::string>{"GPSLatitude=1/1"});
}

TEST(Exif, DuplicatesUnknownNamesAndEmptyLists)
{
    const TExif back = Read(Written(WithTags({"Make=first", "Make=second", "NoSuchTag=1"})));
    EXPECT_EQ(Lines(back), std::vector<std::string>{"Make=first"});
    EXPECT_TRUE(Written(TExif()).empty());
    EXPECT_TRUE(Written(WithTags({"NoSuchTag=1"})).empty());
}

TEST(Exif, WriterConversionErrors)
{
    EXPECT_THROW(Written(WithTags({"Orientation=x"})), EConvertError);
    EXPECT_THROW(Written(WithTags({"Orientation="})), EConvertError);
    EXPECT_THROW(Written(WithTags({"XResolution=1/2,3"})), EExifError);
    EXPECT_EQ(Lines(Read(Written(WithTags({"XResolution=300"})))),
              std::vector<std::string>{"XResolution=300/1"});
}

TEST(Exif, RationalToFloat)
{
    EXPECT_EQ(RationalToFloat("300/1"), 300.0);
    EXPECT_EQ(RationalToFloat("72"), 72.0);
    EXPECT_EQ(RationalToFloat("1/2/3"), 0.0);
    try {
        RationalToFloat("1/0");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Conversion error - division by zero.");
    }
    try {
        RationalToFloat("abc");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Conversion error - value is not a number.");
    }
}

TEST(BEMemoryStream, WordsFollowTheFlagAndShortReadsGiveZeros)
{
    TBEMemoryStream stream;
    const uint8_t bytes[] = {0x12, 0x34, 0x56};
    stream.WriteBuffer(bytes, 3);
    stream.SetPosition(0);
    EXPECT_EQ(stream.ReadWord(), 0x3412);
    stream.SetPosition(0);
    stream.BigEndian = true;
    EXPECT_EQ(stream.ReadWord(), 0x1234);
    EXPECT_EQ(stream.ReadWord(), 0x5600);
    stream.SetPosition(0);
    EXPECT_EQ(stream.ReadDWord(), 0x12345600u);
}
