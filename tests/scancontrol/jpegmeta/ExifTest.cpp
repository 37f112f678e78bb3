/*
 * Builds Exif payloads byte by byte, loads them into TExif, saves them again, and compares the
 * "name=value" lines or the raw bytes. PayloadBuilder and BlockOf make input in either byte order,
 * while Little and Walk take saved bytes apart without help from the tested class. A payload is a
 * six-byte prefix and a TIFF block, and stored offsets count from the block, so a position in the
 * byte vector is the offset plus 6. Two tests at the end cover the conversion of rationals and the
 * stream class that the reader works on.
 */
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

    // Writes the low size bytes of value. Put(42, 2) gives 00 2A in big-endian order and 2A 00 in
    // little-endian, as the shift starts at the top byte or at the bottom one.
    void Put(uint32_t value, int size)
    {
        for (int i = 0; i < size; ++i) {
            const int shift = 8 * (bigEndian ? size - 1 - i : i);
            bytes.push_back(uint8_t(value >> shift));
        }
    }
    void Header()
    {
        // The assignment discards earlier content, so Header has to be called first. It leaves 14
        // bytes, which puts the first directory at offset 14 - 6 = 8.
        bytes = {'E', 'x', 'i', 'f', 0, 0};
        bytes.push_back(bigEndian ? 'M' : 'I');
        bytes.push_back(bigEndian ? 'M' : 'I');
        Put(42, 2);
        Put(8, 4);
    }
    // The value is one 4-byte number in the block's order, right for an offset or a single LONG.
    // Smaller items need EntryBytes.
    void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
    {
        Put(tag, 2);
        Put(type, 2);
        Put(count, 4);
        Put(value, 4);
    }
    // The value goes in as stored bytes, left-aligned as TIFF demands: a lone SHORT takes the
    // first two in both orders. Short values are padded with zeros, and bytes past the fourth are
    // cut.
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
    // A rational is two 4-byte numbers, too long for the entry, so the value field holds their
    // offset, 50, directly behind this directory.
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
    // Writing leaves the stream at its end, so it must be rewound for the load to see the payload.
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
    // Saving without a source block gives the fixed little-endian layout, or no bytes at all if no
    // line yields an entry.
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

// An entry with its value bytes in the block's order.
struct RawTag {
    uint16_t tag, type;
    uint32_t count;
    Bytes value;

    bool operator==(const RawTag&) const = default;
};

// A payload of a main directory, an Exif directory and a thumbnail, each
// directory followed by its values.
Bytes BlockOf(bool bigEndian, std::vector<RawTag> main, const std::vector<RawTag>& exif, const Bytes& thumbnail)
{
    PayloadBuilder b{bigEndian, {}};
    b.Header();
    // A directory has 2 bytes of count, 4 of next offset and 12 per entry. Values of up to 4 bytes
    // sit in their entries and add nothing; longer ones follow the directory.
    const auto size = [](const std::vector<RawTag>& tags) {
        size_t bytes = 6 + 12 * tags.size();
        for (const RawTag& t : tags)
            bytes += t.value.size() > 4 ? t.value.size() : 0;
        return uint32_t(bytes);
    };
    // The Exif pointer is not in main yet, so its 12 bytes are added here. In the block test
    // below, main has two entries and one 6-byte value: 8 + (6 + 24 + 6) + 12 = 56.
    const uint32_t exifAt = 8 + size(main) + 12, thumbnailAt = exifAt + size(exif);
    main.push_back({0x8769, 4, 1, {}});
    // The caller must put directories in the order of their offsets, with nothing between, as at
    // has to match the builder's position. The first loop hands out value offsets and the last one
    // appends the values, so both must use the same order and the same limit of 4 bytes.
    const auto put = [&](const std::vector<RawTag>& tags, uint32_t at, uint32_t next) {
        b.Put(uint32_t(tags.size()), 2);
        uint32_t valueAt = at + 6 + 12 * uint32_t(tags.size());
        for (const RawTag& t : tags) {
            if (t.tag == 0x8769)
                b.Entry(t.tag, t.type, t.count, exifAt);
            else if (t.value.size() <= 4)
                b.EntryBytes(t.tag, t.type, t.count, t.value);
            else {
                b.Entry(t.tag, t.type, t.count, valueAt);
                valueAt += uint32_t(t.value.size());
            }
        }
        b.Put(next, 4);
        for (const RawTag& t : tags)
            if (t.value.size() > 4)
                b.bytes.insert(b.bytes.end(), t.value.begin(), t.value.end());
    };
    put(main, 8, thumbnailAt);
    put(exif, exifAt, 0);
    const uint32_t imageAt = thumbnailAt + 6 + 24;
    put({{0x0201, 4, 1, {}}, {0x0202, 4, 1, {}}}, thumbnailAt, 0);
    b.bytes.insert(b.bytes.end(), thumbnail.begin(), thumbnail.end());
    // Fill in the thumbnail's offset and length.
    PayloadBuilder numbers{bigEndian, {}};
    numbers.Put(imageAt, 4);
    numbers.Put(uint32_t(thumbnail.size()), 4);
    // A value field starts 8 bytes into its entry. The first entry begins behind the 2-byte count,
    // the second 12 later at 14, and the 6 skips the prefix.
    std::copy(numbers.bytes.begin(), numbers.bytes.begin() + 4, b.bytes.begin() + 6 + thumbnailAt + 2 + 8);
    std::copy(numbers.bytes.begin() + 4, numbers.bytes.end(), b.bytes.begin() + 6 + thumbnailAt + 14 + 8);
    return b.bytes;
}

// The entries of the main, Exif and thumbnail directories, values as stored
// (pointers and the thumbnail offset left out), and the thumbnail image.
struct Walked {
    std::vector<RawTag> main, exif, thumbnail;
    Bytes image;
    bool bigEndian;
};

Walked Walk(const Bytes& payload)
{
    Walked walked{{}, {}, {}, {}, payload.at(6) == 'M'};
    const auto number = [&](size_t at, int size) {
        uint32_t value = 0;
        for (int i = 0; i < size; ++i)
            value |= uint32_t(payload.at(6 + at + size_t(i))) << (8 * (walked.bigEndian ? size - 1 - i : i));
        return value;
    };
    uint32_t exifAt = 0, imageAt = 0, imageLength = 0;
    // Collects the entries of one directory and returns the offset of the next, 0 for none.
    // Pointers are noted on the way, so the main directory has to be walked before the Exif one.
    const auto directory = [&](uint32_t at, std::vector<RawTag>& into) {
        const uint32_t count = number(at, 2);
        for (uint32_t i = 0; i < count; ++i) {
            const size_t entry = at + 2 + 12 * i;
            RawTag t{uint16_t(number(entry, 2)), uint16_t(number(entry + 2, 2)), number(entry + 4, 4), {}};
            // Item sizes follow the TIFF type: 2 for SHORT, 4 for LONG, 8 for the two rational
            // types, 1 otherwise. Two SHORTs fit the entry; three make 6 bytes and lie at an
            // offset.
            const size_t size = t.count * (t.type == 3 ? 2 : t.type == 4 ? 4 : t.type == 5 || t.type == 10 ? 8 : 1);
            const size_t valueAt = size <= 4 ? entry + 8 : number(entry + 8, 4);
            t.value.assign(payload.begin() + long(6 + valueAt), payload.begin() + long(6 + valueAt + size));
            if (t.tag == 0x8769)
                exifAt = number(entry + 8, 4);
            else if (t.tag == 0x0201)
                imageAt = number(entry + 8, 4);
            else {
                imageLength = t.tag == 0x0202 ? number(entry + 8, 4) : imageLength;
                into.push_back(t);
            }
        }
        return number(at + 2 + 12 * count, 4);
    };
    const uint32_t next = directory(number(4, 4), walked.main);
    if (exifAt)
        directory(exifAt, walked.exif);
    if (next)
        directory(next, walked.thumbnail);
    walked.image.assign(payload.begin() + long(6 + imageAt), payload.begin() + long(6 + imageAt + imageLength));
    return walked;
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
    // The TIFF header takes 8 bytes and the count 2, so the entries begin at 10, 22 and 34, with
    // their value fields 8 further on.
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
        // Starting from true shows that the load itself clears the flag.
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
    // Make was read before the refused entry and stays; Software behind it is not reached.
    EXPECT_EQ(Lines(Read(b.bytes)), std::vector<std::string>{"Make=A"});

    PayloadBuilder far{false, {}};
    far.Header();
    far.Put(2, 2);
    far.Entry(282, 5, 1, 0xFFFFFFF0u);    // value offset wraps when + 6
    far.Entry(0x8769, 4, 1, 0xFFFFFFFFu);  // directory outside the payload
    far.Put(0, 4);
    const std::vector<std::string> lines = Lines(Read(far.bytes));
    ASSERT_EQ(lines.size(), 1u);
    // A value out of reach reads as zeros and still gives its line, while a directory out of reach
    // adds nothing.
    EXPECT_EQ(lines[0], "XResolution=0/0");

    PayloadBuilder cut{false, {}};
    cut.Header();
    cut.Put(60000, 2);                    // far more entries than bytes
    cut.EntryBytes(271, 2, 2, {'B', 0});
    // The read ends with the bytes, not with the count, and the missing entries give no lines.
    EXPECT_EQ(Lines(Read(cut.bytes)), std::vector<std::string>{"Make=B"});
}

TEST(Exif, TextsAndUndefinedBytes)
{
    PayloadBuilder b{false, {}};
    b.Header();
    b.Put(3, 2);
    // 0xE9 opens a three-byte UTF-8 sequence that does not follow. The text becomes empty, but the
    // tag keeps its line.
    b.EntryBytes(270, 2, 2, {0xE9, 0});                  // not UTF-8
    b.EntryBytes(271, 2, 4, {0xC3, 0xA9, 0, 0});         // é
    b.Entry(0x8769, 4, 1, 50);
    b.Put(0, 4);
    b.Put(1, 2);  // Exif directory at 50
    // Undefined bytes become two-digit hex numbers between commas, even where they spell a word,
    // and the writer turns them back into the same 8 bytes.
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

// What the reader makes of each type in the file, in and out of the entry.
TEST(Exif, ValueTextsByTheTypeInTheFile)
{
    struct Case {
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint32_t> items;  // each of the type's size; rationals as pairs
        const char* text;
    };
    // The type in the file decides, not the one usual for the tag: BrightnessValue is normally a
    // signed rational, yet stored as RATIONAL its 4000000000 stays positive.
    const Case cases[] = {
        {40962, 4, 1, {70000}, "PixelXDimension=70000"},                       // LONG in the entry
        {37396, 4, 2, {4000000000u, 7}, "SubjectArea=4000000000,7"},           // LONG at an offset
        {274, 3, 2, {1, 65535}, "Orientation=1,65535"},                        // two SHORTs in the entry
        {530, 3, 3, {2, 1, 300}, "YCbCrSubSampling=2,1,300"},                  // three at an offset
        {37380, 10, 1, {uint32_t(-1), 3}, "ExposureBiasValue=-1/3"},           // SRATIONAL
        {37377, 10, 2, {uint32_t(-2147483647 - 1), 1, 5, 2}, "ShutterSpeedValue=-2147483648/1,5/2"},
        {37379, 5, 1, {4000000000u, 1}, "BrightnessValue=4000000000/1"},       // RATIONAL is unsigned
        {0, 1, 5, {1, 2, 3, 4, 255}, "GPSVersionID=1,2,3,4,255"},              // BYTEs at an offset
    };
    // Both halves of a rational are listed as items of their own, so its item size is 4, not 8.
    const auto itemSize = [](uint16_t type) { return type == 1 ? 1 : type == 3 ? 2 : 4; };
    for (bool bigEndian : {false, true})
        for (const Case& c : cases) {
            PayloadBuilder b{bigEndian, {}};
            b.Header();
            b.Put(1, 2);
            const uint32_t size = uint32_t(c.items.size()) * uint32_t(itemSize(c.type));
            if (size <= 4 && c.type != 5 && c.type != 10) {
                // Items are laid out one by one and then copied as bytes. Put as a single number,
                // {1, 65535} would come out with its SHORTs swapped in one of the two orders.
                PayloadBuilder value{bigEndian, {}};
                for (uint32_t item : c.items)
                    value.Put(item, itemSize(c.type));
                b.EntryBytes(c.tag, c.type, c.count, value.bytes);
                b.Put(0, 4);
            } else {
                b.Entry(c.tag, c.type, c.count, 8 + 18);
                b.Put(0, 4);
                for (uint32_t item : c.items)
                    b.Put(item, itemSize(c.type));
            }
            EXPECT_EQ(Lines(Read(b.bytes)), std::vector<std::string>{c.text}) << c.text << " " << bigEndian;
        }
}

// Texts must be well-formed UTF-8; others read as empty texts.
TEST(Exif, OnlyWellFormedUtf8TextsAreKept)
{
    // The cases lie on both sides of the limits: the outermost code points allowed and the nearest
    // sequences that are not.
    const std::pair<Bytes, bool> cases[] = {
        {{'a', 0xDF, 0xBF}, true},              // U+07FF
        {{0xEF, 0xBF, 0xBF}, true},             // U+FFFF
        {{0xED, 0x9F, 0xBF}, true},             // U+D7FF, below the surrogates
        {{0xEE, 0x80, 0x80}, true},             // U+E000, above them
        {{0xF4, 0x8F, 0xBF, 0xBF}, true},       // U+10FFFF
        {{0xC0, 0x80}, false},                  // overlong forms
        {{0xC1, 0xBF}, false},
        {{0xE0, 0x9F, 0xBF}, false},
        {{0xF0, 0x8F, 0xBF, 0xBF}, false},
        {{0xED, 0xA0, 0x80}, false},            // surrogates
        {{0xED, 0xBF, 0xBF}, false},
        {{0xF4, 0x90, 0x80, 0x80}, false},      // above U+10FFFF
        {{0xF5, 0x80, 0x80, 0x80}, false},
        {{0xC3}, false},                        // cut short
        {{0x80}, false},                        // a lone continuation byte
    };
    for (const auto& [bytes, kept] : cases) {
        // Long enough to lie at an offset.
        Bytes text = {'o', 'k', ' '};
        text.insert(text.end(), bytes.begin(), bytes.end());
        PayloadBuilder b{false, {}};
        b.Header();
        b.Put(1, 2);
        // Three bytes of prefix, at least one of the case and the closing 0 make 5 or more, over
        // the 4 that an entry holds.
        b.Entry(270, 2, uint32_t(text.size() + 1), 8 + 18);
        b.Put(0, 4);
        b.bytes.insert(b.bytes.end(), text.begin(), text.end());
        b.bytes.push_back(0);
        // One bad sequence empties the whole text, including the good start before it.
        const std::string expected = "ImageDescription=" + (kept ? std::string(text.begin(), text.end()) : "");
        EXPECT_EQ(Lines(Read(b.bytes)), std::vector<std::string>{expected}) << expected.size();
    }
}

// Written over the block it was loaded from, a value list changes only the
// entries the caller changed; the rest comes back as it was, in the block's
// byte order, the thumbnail included; the maker note cannot move and goes.
TEST(Exif, SavedOverItsBlockKeepsWhatTheCallerDidNotChange)
{
    const RawTag make{271, 2, 4, {'C', 'a', 'm', 0}};
    const RawTag printIm{0xC4A5, 7, 6, {'P', 'r', 'i', 'n', 't', 'I'}};
    const RawTag exposure{33434, 5, 1, {0, 0, 0, 1, 0, 0, 0, 60}};
    const RawTag width{40962, 4, 1, {0, 1, 0x11, 0x70}};  // a LONG 70000; the table writes a SHORT
    const RawTag lens{0xA434, 2, 5, {'Z', 'o', 'o', 'm', 0}};
    const RawTag makerNote{37500, 7, 8, {1, 2, 3, 4, 5, 6, 7, 8}};
    const RawTag longComment{37510, 7, 5000, Bytes(5000, 'c')};  // stops the reader
    const RawTag afterTheStop{42016, 2, 5, {'i', 'd', '4', '2', 0}};
    const Bytes thumbnail = {0xFF, 0xD8, 0xFF, 0xD9, 0x42};
    const Bytes loaded = BlockOf(true, {make, printIm}, {exposure, width, lens, makerNote, longComment, afterTheStop},
                                 thumbnail);

    TExif exif = Read(loaded);
    // printIm, lens and makerNote give no line, and afterTheStop lies behind the entry that ends
    // the read. The save must not take these absent lines for deletions.
    ASSERT_EQ(Lines(exif), (std::vector<std::string>{"Make=Cam", "ExposureTime=1/60", "PixelXDimension=70000"}));
    exif.Tags.SetValue("Make", "Other");
    // An empty value removes the line, and with it the entry from the saved block.
    exif.Tags.SetValue("ExposureTime", "");
    exif.Tags.Add("Artist=Ann");
    TBEMemoryStream source;
    source.WriteBuffer(loaded.data(), int64_t(loaded.size()));
    source.SetPosition(0);
    TMemoryStream out;
    exif.SaveToStream(out, source);
    const Walked written = Walk(Bytes(out.Memory(), out.Memory() + out.Size()));

    EXPECT_TRUE(written.bigEndian);
    // Changed, new and untouched entries are merged in ascending tag order: 271, 315, 0xC4A5.
    EXPECT_EQ(written.main, (std::vector<RawTag>{{271, 2, 6, {'O', 't', 'h', 'e', 'r', 0}},
                                                 {315, 2, 4, {'A', 'n', 'n', 0}}, printIm}));
    // ExposureTime is gone with its line. Width has an unchanged line, so its stored LONG is kept;
    // writing it afresh as the table's SHORT would cut 70000 to 4464. Both entries from the
    // reader's stop onwards are still there.
    EXPECT_EQ(written.exif, (std::vector<RawTag>{longComment, width, afterTheStop, lens}));
    EXPECT_EQ(written.thumbnail.size(), 1u);
    EXPECT_EQ(written.image, thumbnail);
}

TEST(Exif, WriterFollowsTheTableKind)
{
    // Without a source block the table's SHORT applies, and 70000 keeps its low 16 bits: 70000 -
    // 65536 = 4464.
    const TExif back = Read(Written(WithTags({"PixelXDimension=70000", "PixelYDimension=3000"})));
    EXPECT_EQ(Lines(back), (std::vector<std::string>{"PixelXDimension=4464", "PixelYDimension=3000"}));
}

TEST(Exif, DirectoryShapes)
{
    // Only main lines: no pointer entries, value area right after the 4-byte 0.
    Bytes out = Written(WithTags({"Software=abcd", "Make=abc"}));
    // Entries begin at 10 and 22, with the count 4 and the value 8 bytes in. Make was added last
    // but comes first by its tag.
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
    // One pointer entry makes the main directory 18 bytes long, so the GPS directory starts at 8 +
    // 18 = 26.
    EXPECT_EQ(Little(out, 6 + 18, 4), 26u);
    EXPECT_EQ(Little(out, 6 + 26, 2), 1u);
    EXPECT_EQ(Little(out, 6 + 36, 4), 26u + 18u);            // GPS value area after its directory
    EXPECT_EQ(Lines(Read(out)), std::vector<std::string>{"GPSLatitude=1/1"});
}

TEST(Exif, DuplicatesUnknownNamesAndEmptyLists)
{
    const TExif back = Read(Written(WithTags({"Make=first", "Make=second", "NoSuchTag=1"})));
    // Of two lines with one name the first wins, and a name outside the table is passed over
    // without an error.
    EXPECT_EQ(Lines(back), std::vector<std::string>{"Make=first"});
    // With no entry to write, not even a bare header is saved.
    EXPECT_TRUE(Written(TExif()).empty());
    EXPECT_TRUE(Written(WithTags({"NoSuchTag=1"})).empty());
}

TEST(Exif, WriterConversionErrors)
{
    EXPECT_THROW(Written(WithTags({"Orientation=x"})), EConvertError);
    // An empty value added this way is a failed conversion, not a request to leave the entry out.
    EXPECT_THROW(Written(WithTags({"Orientation="})), EConvertError);
    EXPECT_THROW(Written(WithTags({"XResolution=1/2,3"})), EExifError);
    // A number without a slash gets the denominator 1.
    EXPECT_EQ(Lines(Read(Written(WithTags({"XResolution=300"})))),
              std::vector<std::string>{"XResolution=300/1"});
}

TEST(Exif, RationalToFloat)
{
    EXPECT_EQ(RationalToFloat("300/1"), 300.0);
    EXPECT_EQ(RationalToFloat("72"), 72.0);
    // Two slashes give 0 without an exception, unlike a zero denominator or a text that is no
    // number.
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
    // Only 0x56 is left. The missing byte counts as 0 in its own place, which makes the word
    // 0x5600 and not 0x0056.
    EXPECT_EQ(stream.ReadWord(), 0x5600);
    stream.SetPosition(0);
    EXPECT_EQ(stream.ReadDWord(), 0x12345600u);
}
