/*
 * Turns an Exif payload into name=value lines and back. Loading follows the main directory to the
 * Exif and GPS ones, names each tag from one table and formats its value by the type stored in the
 * file. Saving encodes the lines by the table's kind instead, fixes the offsets of all parts first
 * and then emits the parts in that same order. When the payload the lines came from is supplied,
 * it is also read as raw entries, so that unchanged values, tags outside the table and the
 * thumbnail can be carried over as bytes.
 */
#include "scancontrol/jpegexif.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <cstdio>
#include <vector>

#include "platform/vcl/Conversions.h"

namespace {

// The kind decides how a value is written; reading goes by the type in the file. TagNameOf
// searches without regard to the directory, so a tag number must stay unique over all three
// directories, not just within its own.
constexpr TExifTagInfo kTags[] = {
    {"ImageDescription", 270, ekText, edMain},
    {"Make", 271, ekText, edMain},
    {"Model", 272, ekText, edMain},
    {"Software", 305, ekText, edMain},
    {"DateTime", 306, ekText, edMain},
    {"Copyright", 33432, ekText, edMain},
    {"Artist", 315, ekText, edMain},
    {"XPTitle", 40091, ekByte, edMain},
    {"XPComments", 40092, ekByte, edMain},
    {"XPAuthor", 40093, ekByte, edMain},
    {"XPKeywords", 40094, ekByte, edMain},
    {"XPSubject", 40095, ekByte, edMain},
    {"Orientation", 274, ekShort, edMain},
    {"ResolutionUnit", 296, ekShort, edMain},
    {"YCbCrPositioning", 531, ekShort, edMain},
    {"ImageWidth", 256, ekShort, edMain},
    {"ImageLength", 257, ekShort, edMain},
    {"BitsPerSample", 258, ekShort, edMain},
    {"Compression", 259, ekShort, edMain},
    {"PhotometricInterpretation", 262, ekShort, edMain},
    {"SamplesPerPixel", 277, ekShort, edMain},
    {"PlanarConfiguration", 284, ekShort, edMain},
    {"YCbCrSubSampling", 530, ekShort, edMain},
    {"XResolution", 282, ekRational, edMain},
    {"YResolution", 283, ekRational, edMain},
    {"WhitePoint", 318, ekRational, edMain},
    {"PrimaryChromaticities", 319, ekRational, edMain},
    {"YCbCrCoefficients", 529, ekRational, edMain},
    {"ReferenceBlackWhite", 532, ekRational, edMain},
    {"DateTimeOriginal", 36867, ekText, edExif},
    {"DateTimeDigitized", 36868, ekText, edExif},
    {"RelatedSoundFile", 40964, ekText, edExif},
    {"SubSecTime", 37520, ekText, edExif},
    {"SubSecTimeOriginal", 37521, ekText, edExif},
    {"SubSecTimeDigitized", 37522, ekText, edExif},
    {"SpectralSensitivity", 34852, ekText, edExif},
    {"ImageUniqueID", 42016, ekText, edExif},
    {"ExposureProgram", 34850, ekShort, edExif},
    {"ISOSpeedRatings", 34855, ekShort, edExif},
    {"ColorSpace", 40961, ekShort, edExif},
    {"PixelXDimension", 40962, ekShort, edExif},
    {"PixelYDimension", 40963, ekShort, edExif},
    {"MeteringMode", 37383, ekShort, edExif},
    {"LightSource", 37384, ekShort, edExif},
    {"Flash", 37385, ekShort, edExif},
    {"FocalPlaneResolutionUnit", 41488, ekShort, edExif},
    {"SubjectLocation", 41492, ekShort, edExif},
    {"SensingMethod", 41495, ekShort, edExif},
    {"SubjectArea", 37396, ekShort, edExif},
    {"CustomRendered", 41985, ekShort, edExif},
    {"ExposureMode", 41986, ekShort, edExif},
    {"WhiteBalance", 41987, ekShort, edExif},
    {"FocalLengthIn35mmFilm", 41989, ekShort, edExif},
    {"SceneCaptureType", 41990, ekShort, edExif},
    {"Contrast", 41992, ekShort, edExif},
    {"Saturation", 41993, ekShort, edExif},
    {"Sharpness", 41994, ekShort, edExif},
    {"SubjectDistanceRange", 41996, ekShort, edExif},
    {"ExposureTime", 33434, ekRational, edExif},
    {"FNumber", 33437, ekRational, edExif},
    {"CompressedBitsPerPixel", 37122, ekRational, edExif},
    {"ApertureValue", 37378, ekRational, edExif},
    {"MaxApertureValue", 37381, ekRational, edExif},
    {"SubjectDistance", 37382, ekRational, edExif},
    {"FocalLength", 37386, ekRational, edExif},
    {"FlashEnergy", 41483, ekRational, edExif},
    {"FocalPlaneXResolution", 41486, ekRational, edExif},
    {"FocalPlaneYResolution", 41487, ekRational, edExif},
    {"ExposureIndex", 41493, ekRational, edExif},
    {"DigitalZoomRatio", 41988, ekRational, edExif},
    {"GainControl", 41991, ekRational, edExif},
    {"ShutterSpeedValue", 37377, ekSRational, edExif},
    {"BrightnessValue", 37379, ekSRational, edExif},
    {"ExposureBiasValue", 37380, ekSRational, edExif},
    {"ExifVersion", 36864, ekUndefined, edExif},
    {"ComponentsConfiguration", 37121, ekUndefined, edExif},
    {"FlashPixVersion", 40960, ekUndefined, edExif},
    {"UserComment", 37510, ekUndefined, edExif},
    {"OECF", 34856, ekUndefined, edExif},
    {"SpatialFrequencyResponse", 41484, ekUndefined, edExif},
    {"FileSource", 41728, ekUndefined, edExif},
    {"SceneType", 41729, ekUndefined, edExif},
    {"CFAPattern", 41730, ekUndefined, edExif},
    {"DeviceSettingDescription", 41995, ekUndefined, edExif},
    {"GPSLatitudeRef", 1, ekText, edGps},
    {"GPSLongitudeRef", 3, ekText, edGps},
    {"GPSSatellites", 8, ekText, edGps},
    {"GPSStatus", 9, ekText, edGps},
    {"GPSMeasureMode", 10, ekText, edGps},
    {"GPSSpeedRef", 12, ekText, edGps},
    {"GPSTrackRef", 14, ekText, edGps},
    {"GPSImgDirectionRef", 16, ekText, edGps},
    {"GPSMapDatum", 18, ekText, edGps},
    {"GPSDestLatitudeRef", 19, ekText, edGps},
    {"GPSDestLongitudeRef", 21, ekText, edGps},
    {"GPSDestBearingRef", 23, ekText, edGps},
    {"GPSDestDistanceRef", 25, ekText, edGps},
    {"GPSDateStamp", 29, ekText, edGps},
    {"GPSVersionID", 0, ekByte, edGps},
    {"GPSAltitudeRef", 5, ekByte, edGps},
    {"GPSDifferential", 30, ekShort, edGps},
    {"GPSLatitude", 2, ekRational, edGps},
    {"GPSLongitude", 4, ekRational, edGps},
    {"GPSAltitude", 6, ekRational, edGps},
    {"GPSTimeStamp", 7, ekRational, edGps},
    {"GPSDOP", 11, ekRational, edGps},
    {"GPSSpeed", 13, ekRational, edGps},
    {"GPSTrack", 15, ekRational, edGps},
    {"GPSImgDirection", 17, ekRational, edGps},
    {"GPSDestLatitude", 20, ekRational, edGps},
    {"GPSDestLongitude", 22, ekRational, edGps},
    {"GPSDestBearing", 24, ekRational, edGps},
    {"GPSDestDistance", 26, ekRational, edGps},
    {"GPSProcessingMethod", 27, ekUndefined, edGps},
    {"GPSAreaInformation", 28, ekUndefined, edGps},
};
static_assert(std::size(kTags) == 115);

constexpr uint16_t kExifPointer = 0x8769;
constexpr uint16_t kGpsPointer = 0x8825;
// Limits the items of one value that is read. With 8 bytes per rational, the buffer in ValueStream
// stays within 32768 bytes however large a count the file claims.
constexpr uint32_t kMaxEntryCount = 4096;
// Offsets inside the payload count from the TIFF header, which follows six leading bytes. Stream
// positions are therefore the stored offset plus 6.
constexpr int64_t kTiffHeaderOffset = 6;

// ---- reading ----

struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t valueOrOffset;
    // The same four bytes as valueOrOffset, but unswapped, because a short value sits at the front
    // of the field. The big-endian short 1 is stored as 00 01 00 00: read as one 32-bit number it
    // would be 65536, read from these bytes it is 1.
    uint8_t valueBytes[4];
};

Entry ReadEntry(TBEMemoryStream& stream)
{
    Entry entry{};
    entry.tag = stream.ReadWord();
    entry.type = stream.ReadWord();
    entry.count = stream.ReadDWord();
    stream.Read(entry.valueBytes, 4);
    entry.valueOrOffset = stream.BigEndian
        ? uint32_t(entry.valueBytes[0]) << 24 | uint32_t(entry.valueBytes[1]) << 16 |
              uint32_t(entry.valueBytes[2]) << 8 | entry.valueBytes[3]
        : uint32_t(entry.valueBytes[3]) << 24 | uint32_t(entry.valueBytes[2]) << 16 |
              uint32_t(entry.valueBytes[1]) << 8 | entry.valueBytes[0];
    return entry;
}

// Types without a kind of their own, such as 7, become ekUndefined, which counts one byte per item
// and is shown in hexadecimal.
TExifValueKind KindOfFileType(uint16_t type)
{
    switch (type) {
    case 1: return ekByte;
    case 2: return ekText;
    case 3: return ekShort;
    case 4: return ekLong;
    case 5: return ekRational;
    case 10: return ekSRational;
    default: return ekUndefined;
    }
}

uint32_t ItemSize(TExifValueKind kind)
{
    switch (kind) {
    case ekShort: return 2;
    case ekLong: return 4;
    case ekRational:
    case ekSRational: return 8;
    default: return 1;
    }
}

// The value's bytes in a stream of the block's byte order: the entry's own
// four bytes when the value fits them, else the bytes at its offset.
TBEMemoryStream ValueStream(TBEMemoryStream& block, const Entry& entry, TExifValueKind kind)
{
    TBEMemoryStream value;
    value.BigEndian = block.BigEndian;
    // Computed in 64 bits, since a 32-bit count times 8 can overflow 32 bits. Two shorts take 4
    // bytes and lie in the entry; three take 6 and lie at the offset.
    const uint64_t size = uint64_t(entry.count) * ItemSize(kind);
    const bool inEntry = kind != ekRational && kind != ekSRational && size <= 4;
    if (inEntry) {
        value.WriteBuffer(entry.valueBytes, int64_t(size));
    } else {
        // The zero fill stands in for bytes that lie beyond the end of the block, where Read comes
        // up short. Reading here moves the block's position.
        std::vector<uint8_t> bytes(size, 0);
        block.SetPosition(int64_t(entry.valueOrOffset) + kTiffHeaderOffset);
        block.Read(bytes.data(), int64_t(size));
        value.WriteBuffer(bytes.data(), int64_t(size));
    }
    value.SetPosition(0);
    return value;
}

// Well-formed UTF-8 only: no overlong form, no surrogate, nothing above U+10FFFF.
bool IsValidUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t lead = uint8_t(text[i]);
        // The lead byte gives the sequence length. C0 and C1 could only start overlong forms and
        // get 0, as do stray continuation bytes. C3 A9 passes as two bytes, while a text ending in
        // E2 82 fails because three are needed.
        const int length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : (lead >> 4) == 0xE ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (length == 0 || i + size_t(length) > text.size())
            return false;
        for (int k = 1; k < length; ++k)
            if ((uint8_t(text[i + size_t(k)]) & 0xC0) != 0x80)
                return false;
        // The second byte's range that the lead byte allows.
        const uint8_t second = length > 1 ? uint8_t(text[i + 1]) : 0x80;
        // E0 and F0 with a low second byte would be overlong, ED with a high one a surrogate, and
        // F4 with a high one beyond U+10FFFF.
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
            (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))
            return false;
        i += size_t(length);
    }
    return true;
}

// Calls item exactly count times and in order, which matters because the callers' functions read
// the next value from a stream. A count of 0 gives an empty text.
std::string JoinItems(uint32_t count, const std::function<std::string()>& item)
{
    std::string text;
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0)
            text += ',';
        text += item();
    }
    return text;
}

std::string ValueText(TBEMemoryStream& value, TExifValueKind kind, uint32_t count)
{
    switch (kind) {
    // Zero bytes are dropped wherever they occur, so the terminator disappears and several strings
    // in one value run together. Text that is not valid UTF-8 becomes empty, but the tag still
    // gets its line.
    case ekText: {
        std::string text;
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t byte = 0;
            value.Read(&byte, 1);
            if (byte != 0)
                text.push_back(char(byte));
        }
        return IsValidUtf8(text) ? text : std::string();
    }
    case ekByte:
        return JoinItems(count, [&] {
            uint8_t byte = 0;
            value.Read(&byte, 1);
            return std::to_string(byte);
        });
    case ekShort: return JoinItems(count, [&] { return std::to_string(value.ReadWord()); });
    case ekLong: return JoinItems(count, [&] { return std::to_string(value.ReadDWord()); });
    case ekRational:
    case ekSRational:
        return JoinItems(count, [&] {
            const uint32_t numerator = value.ReadDWord();
            const uint32_t denominator = value.ReadDWord();
            // The two kinds share their stored form and differ only in sign: FFFFFFFF over 3 reads
            // as -1/3 when signed and as 4294967295/3 when not.
            const std::string top = kind == ekSRational ? std::to_string(int32_t(numerator))
                                                        : std::to_string(numerator);
            return top + "/" + std::to_string(denominator);
        });
    // Two hexadecimal digits per byte without a prefix, such as 30,32. EncodeValue parses this
    // kind in base 16 to match.
    case ekUndefined:
        return JoinItems(count, [&] {
            uint8_t byte = 0;
            value.Read(&byte, 1);
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", byte);
            return std::string(hex);
        });
    }
    return {};
}

// Offsets of the linked directories, where 0 means no link; a real directory cannot lie there
// because the TIFF header does.
struct DirectoryLinks {
    uint32_t exif = 0;
    uint32_t gps = 0;
};

// Reads one directory at the stream's position; false stops the whole read.
bool ReadDirectory(TBEMemoryStream& stream, TStringList& tags, DirectoryLinks& links)
{
    const uint16_t count = stream.ReadWord();
    if (count == 0)
        return false;
    // An entry takes 12 bytes. A directory that claims more entries than the stream can hold is
    // cut short: 30 remaining bytes give two.
    const int64_t fitting = (stream.Size() - stream.Position()) / 12;
    // The entries are collected before a value is fetched, because ValueStream moves the position
    // of this same stream and the next entry would otherwise be read from the wrong place.
    std::vector<Entry> entries;
    for (int64_t i = 0; i < std::min<int64_t>(count, fitting); ++i)
        entries.push_back(ReadEntry(stream));
    for (const Entry& entry : entries) {
        if (entry.tag == kExifPointer) {
            links.exif = entry.valueOrOffset;
            continue;
        }
        if (entry.tag == kGpsPointer) {
            links.gps = entry.valueOrOffset;
            continue;
        }
        const std::string name = TExif::TagNameOf(entry.tag);
        if (name.empty() || entry.count == 0)
            continue;
        // An excessive count is taken as damage and ends the read. Lines added before this entry
        // stay in tags.
        if (entry.count > kMaxEntryCount)
            return false;
        const TExifValueKind kind = KindOfFileType(entry.type);
        TBEMemoryStream value = ValueStream(stream, entry, kind);
        tags.Add(name + "=" + ValueText(value, kind, entry.count));
    }
    return true;
}

bool GoToDirectory(TBEMemoryStream& stream, uint32_t offset)
{
    // The sum is formed in 64 bits, so an offset near the 32-bit limit cannot wrap round to a
    // valid position.
    if (int64_t(offset) + kTiffHeaderOffset >= stream.Size())
        return false;
    stream.SetPosition(int64_t(offset) + kTiffHeaderOffset);
    return true;
}

// ---- the payload a value list was loaded from ----

constexpr uint16_t kInteropPointer = 0xA005;
constexpr uint16_t kThumbnailOffset = 0x0201;
constexpr uint16_t kThumbnailLength = 0x0202;

// Directories of a payload; the first three are TExifDirectory's.
enum : size_t { kMain = edMain, kExif = edExif, kGps = edGps, kInterop, kThumbnail, kDirectories };

// One directory entry; its value in the byte order of the block it is in.
struct RawEntry {
    // The count is in items, while bytes holds count times the type's size. The bytes are not
    // converted, so they are valid only in a block of the same byte order.
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::vector<uint8_t> bytes;
};

// 0 for a type whose size is unknown, so its value cannot be carried.
uint32_t TypeSize(uint16_t type)
{
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

// Entries whose values hold offsets into the block: moved elsewhere, they
// would point at the wrong bytes. The maker note is one of them.
bool PointsIntoTheBlock(const RawEntry& entry)
{
    static constexpr uint16_t kOffsetTags[] = {273, 279, 288, 289, 324, 325, 330, 513, 514,
                                               519, 520, 521, kExifPointer, kGpsPointer,
                                               kInteropPointer, 37500};
    // Type 13 is a directory offset by definition, so it is refused whatever the tag is.
    return entry.type == 13 || std::find(std::begin(kOffsetTags), std::end(kOffsetTags), entry.tag) !=
                                   std::end(kOffsetTags);
}

// The raw content of a payload. The thumbnail image and its directory go together: either both are
// filled or both are empty, and WritePayload relies on that.
struct LoadedBlock {
    bool bigEndian = false;
    std::vector<RawEntry> directories[kDirectories];
    std::vector<uint8_t> thumbnail;
};

// A number of up to four bytes in the given byte order.
uint32_t NumberAt(const uint8_t* bytes, int size, bool bigEndian)
{
    uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= uint32_t(bytes[i]) << (8 * (bigEndian ? size - 1 - i : i));
    return value;
}

// Bounds-checked reads of a payload, offsets counted from its TIFF header.
class PayloadReader {
public:
    // Keeps a pointer into the stream's memory, so the stream must outlive the reader and must not
    // be resized meanwhile. Its byte order must already have been detected.
    explicit PayloadReader(const TBEMemoryStream& stream)
        : bytes_(stream.Memory()), size_(uint64_t(stream.Size())), bigEndian_(stream.BigEndian) {}

    bool Has(uint64_t offset, uint64_t count) const
    {
        // The subtraction comes after the first comparison, so it cannot go below zero. With a
        // size of 100, offset 90 lies at position 96, leaving 4 bytes: a count of 8 is refused.
        const uint64_t at = offset + kTiffHeaderOffset;
        return at <= size_ && count <= size_ - at;
    }
    // Does no checking of its own. Callers have to establish with Has, or by a known minimum size,
    // that the bytes exist.
    uint32_t Number(uint64_t offset, int size) const
    {
        return NumberAt(bytes_ + offset + kTiffHeaderOffset, size, bigEndian_);
    }
    std::vector<uint8_t> Bytes(uint64_t offset, uint64_t count) const
    {
        const uint8_t* p = bytes_ + offset + kTiffHeaderOffset;
        return {p, p + count};
    }

    // The entries of the directory at the offset whose values lie inside the
    // payload; next gets its link to the following directory.
    std::vector<RawEntry> Directory(uint32_t offset, uint32_t& next) const
    {
        std::vector<RawEntry> entries;
        next = 0;
        // An offset of 0 means that there is no such directory, so a missing pointer can be passed
        // in unchecked.
        if (offset == 0 || !Has(offset, 2))
            return entries;
        const uint32_t count = Number(offset, 2);
        for (uint32_t i = 0; i < count; ++i) {
            // A directory starts with a 2-byte count, followed by 12 bytes per entry. If it runs
            // past the end, the entries read so far are returned and next stays 0.
            const uint64_t at = offset + 2 + 12 * uint64_t(i);
            if (!Has(at, 12))
                return entries;
            RawEntry entry{uint16_t(Number(at, 2)), uint16_t(Number(at + 2, 2)), Number(at + 4, 4), {}};
            const uint64_t size = uint64_t(entry.count) * TypeSize(entry.type);
            // A value of up to 4 bytes lies in the entry itself, 8 bytes in; a longer one lies at
            // the offset stored there. One bad value skips its entry but not the rest of the
            // directory.
            const uint64_t valueAt = size <= 4 ? at + 8 : Number(at + 8, 4);
            if (TypeSize(entry.type) == 0 || !Has(valueAt, size))
                continue;
            entry.bytes = Bytes(valueAt, size);
            entries.push_back(std::move(entry));
        }
        // The link follows the last entry: a directory at 8 with three entries has it at 8 + 2 +
        // 36 = 46.
        const uint64_t linkAt = offset + 2 + 12 * uint64_t(count);
        if (Has(linkAt, 4))
            next = Number(linkAt, 4);
        return entries;
    }

private:
    const uint8_t* bytes_;
    uint64_t size_;
    bool bigEndian_;
};

// The offset a pointer entry of the directory holds, 0 when there is none.
uint32_t PointerIn(const std::vector<RawEntry>& entries, uint16_t tag, bool bigEndian)
{
    for (const RawEntry& entry : entries)
        if (entry.tag == tag && entry.count == 1 && entry.bytes.size() == 4)
            return NumberAt(entry.bytes.data(), 4, bigEndian);
    return 0;
}

// The directories of an Exif payload that LoadFromStream accepted, the
// thumbnail with its image, each entry with its value as stored.
LoadedBlock ReadLoadedBlock(const TBEMemoryStream& stream)
{
    const PayloadReader reader(stream);
    LoadedBlock block;
    block.bigEndian = stream.BigEndian;
    auto& directories = block.directories;
    uint32_t next = 0, ignored = 0;
    // Reading the first directory's offset needs no Has call: it ends at byte 14 of the payload,
    // and LoadFromStream accepts nothing shorter than 20 bytes.
    directories[kMain] = reader.Directory(reader.Number(4, 4), next);
    // The order follows the links: the main directory holds the Exif and GPS pointers, and the
    // Exif directory the interoperability one. Their own links go into ignored, so that next still
    // leads from the main directory to the thumbnail.
    directories[kExif] = reader.Directory(PointerIn(directories[kMain], kExifPointer, block.bigEndian), ignored);
    directories[kGps] = reader.Directory(PointerIn(directories[kMain], kGpsPointer, block.bigEndian), ignored);
    directories[kInterop] =
        reader.Directory(PointerIn(directories[kExif], kInteropPointer, block.bigEndian), ignored);
    directories[kThumbnail] = reader.Directory(next, ignored);

    // A thumbnail is carried only as JPEG data lying inside the payload.
    auto& thumbnail = directories[kThumbnail];
    const uint32_t at = PointerIn(thumbnail, kThumbnailOffset, block.bigEndian);
    const uint32_t length = PointerIn(thumbnail, kThumbnailLength, block.bigEndian);
    // Tags 273 and 324 locate strips and tiles of raw image data. Such a thumbnail has more
    // offsets than the one that is repointed on writing, so it is dropped as a whole.
    const bool strips = std::any_of(thumbnail.begin(), thumbnail.end(), [](const RawEntry& e) {
        return e.tag == 273 || e.tag == 324;
    });
    if (strips || at == 0 || length == 0 || !reader.Has(at, length))
        thumbnail.clear();
    else
        block.thumbnail = reader.Bytes(at, length);
    return block;
}

// ---- writing ----

std::vector<std::string> SplitItems(const std::string& text)
{
    // Empty items are kept: "a,,b" gives three, and an empty text gives one empty item, so the
    // result has at least one element.
    std::vector<std::string> items;
    size_t start = 0;
    for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
        items.push_back(text.substr(start, comma - start));
    items.push_back(text.substr(start));
    return items;
}

// Numbers in the byte order of the block being written.
struct ByteOrder {
    bool bigEndian;

    // Appends the low bytes of the value and drops higher ones. A negative number converted to 64
    // bits thus comes out as its 32-bit two's complement: -1 gives FF FF FF FF.
    void Put(std::vector<uint8_t>& bytes, uint64_t value, int size) const
    {
        for (int i = 0; i < size; ++i)
            bytes.push_back(uint8_t(value >> (8 * (bigEndian ? size - 1 - i : i))));
    }
};

RawEntry EncodeRationals(std::string text, uint16_t type, const ByteOrder& order)
{
    // A plain whole number is accepted as a rational, so "72" becomes 72/1. This works for a
    // single number only: "1,2" turns into "1,2/1", and its first item then fails for want of a
    // slash.
    if (text.find('/') == std::string::npos)
        text += "/1";
    const std::vector<std::string> items = SplitItems(text);
    RawEntry value{0, type, uint32_t(items.size()), {}};
    for (const std::string& item : items) {
        const size_t slash = item.find('/');
        if (slash == std::string::npos)
            throw EExifError();
        // Parsing in 64 bits admits both the full unsigned range and negative numbers; Put then
        // keeps 32 bits.
        order.Put(value.bytes, uint64_t(StrToInt64(item.substr(0, slash))), 4);
        order.Put(value.bytes, uint64_t(StrToInt64(item.substr(slash + 1))), 4);
    }
    return value;
}

// A value text as the table's kind writes it; the tag is the caller's.
RawEntry EncodeValue(const std::string& text, TExifValueKind kind, const ByteOrder& order)
{
    const std::vector<std::string> items = SplitItems(text);
    const uint32_t count = uint32_t(items.size());
    switch (kind) {
    case ekText: {
        // The stored count includes the terminating zero, so "abc" is written with a count of 4.
        RawEntry value{0, 2, uint32_t(text.size() + 1), {text.begin(), text.end()}};
        value.bytes.push_back(0);
        return value;
    }
    case ekByte:
    case ekUndefined: {
        RawEntry value{0, uint16_t(kind == ekByte ? 1 : 7), count, {}};
        // Plain bytes are decimal and undefined ones hexadecimal, the same forms ValueText
        // produces, so a loaded text encodes back to its bytes.
        for (const std::string& item : items)
            value.bytes.push_back(uint8_t(StrToInt(item, kind == ekByte ? 10 : 16)));
        return value;
    }
    case ekShort:
    case ekLong: {
        RawEntry value{0, 3, count, {}};
        for (const std::string& item : items)
            order.Put(value.bytes, uint64_t(StrToInt(item)), 2);
        return value;
    }
    case ekRational: return EncodeRationals(text, 5, order);
    case ekSRational: return EncodeRationals(text, 10, order);
    }
    throw EExifError();
}

// A directory being written: its entries (a value of more than four bytes
// goes to the value area), where it and its value area land, and the
// offset of the directory that follows it.
struct OutDirectory {
    std::vector<RawEntry> entries;
    // These offsets count from the TIFF header and are filled in by WritePayload once all entries
    // are known.
    uint32_t at = 0;
    uint32_t valuesAt = 0;
    uint32_t next = 0;

    bool Empty() const { return entries.empty(); }
    // Two bytes for the count, 12 per entry and 4 for the link: three entries take 42. An empty
    // directory takes no room and is not written.
    uint32_t Size() const { return Empty() ? 0 : uint32_t(6 + 12 * entries.size()); }
    uint32_t ValuesSize() const
    {
        // The limit of 4 bytes must agree with PutDirectory and PutValues, or the offsets would no
        // longer match the bytes written.
        uint32_t size = 0;
        for (const RawEntry& entry : entries)
            size += entry.bytes.size() > 4 ? uint32_t(entry.bytes.size()) : 0;
        return size;
    }
    // Ascending tags, one entry per tag (the first).
    void Sort()
    {
        // TIFF wants ascending tags. The sort is stable, so of two entries with the same tag the
        // one added earlier survives, and entries kept from a loaded block are added before those
        // from the table.
        std::stable_sort(entries.begin(), entries.end(), [](const RawEntry& a, const RawEntry& b) {
            return a.tag < b.tag;
        });
        entries.erase(std::unique(entries.begin(), entries.end(),
                                  [](const RawEntry& a, const RawEntry& b) { return a.tag == b.tag; }),
                      entries.end());
    }
    // Points the directory's entry of that tag at an offset.
    void Point(uint16_t tag, uint32_t offset, const ByteOrder& order)
    {
        // Replaces four bytes by four, so sizes already laid out remain right. Without an entry of
        // that tag nothing happens, which lets WritePayload call it unconditionally.
        for (RawEntry& entry : entries)
            if (entry.tag == tag) {
                entry.bytes.clear();
                order.Put(entry.bytes, offset, 4);
            }
    }
};

// A placeholder for an offset not yet known. The zero reserves its four bytes, so the directory's
// size is final before Point fills in the real number.
RawEntry LongEntry(uint16_t tag, const ByteOrder& order)
{
    RawEntry entry{tag, 4, 1, {}};
    order.Put(entry.bytes, 0, 4);
    return entry;
}

void PutDirectory(std::vector<uint8_t>& out, const OutDirectory& directory, const ByteOrder& order)
{
    if (directory.Empty())
        return;
    order.Put(out, directory.entries.size(), 2);
    // Advances by each long value in entry order, which is the order PutValues writes them in.
    // Changing one loop without the other would break the offsets.
    uint32_t valueAt = directory.valuesAt;
    for (const RawEntry& entry : directory.entries) {
        order.Put(out, entry.tag, 2);
        order.Put(out, entry.type, 2);
        order.Put(out, entry.count, 4);
        // Short values stand in the entry and are padded with zeros to 4 bytes behind the value,
        // in either byte order.
        if (entry.bytes.size() <= 4) {
            out.insert(out.end(), entry.bytes.begin(), entry.bytes.end());
            out.insert(out.end(), 4 - entry.bytes.size(), 0);
        } else {
            order.Put(out, valueAt, 4);
            valueAt += uint32_t(entry.bytes.size());
        }
    }
    order.Put(out, directory.next, 4);
}

void PutValues(std::vector<uint8_t>& out, const OutDirectory& directory)
{
    for (const RawEntry& entry : directory.entries)
        if (entry.bytes.size() > 4)
            out.insert(out.end(), entry.bytes.begin(), entry.bytes.end());
}

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Entries of the loaded block to write as they came: those of tags outside
// the table, those the reader could not take, and those whose value the
// caller left as loaded. keptNames gets the table names among them.
void KeepLoadedEntries(const LoadedBlock& loaded, const TStringList& tags, const TStringList& loadedTags,
                       OutDirectory (&out)[kDirectories], std::vector<std::string>& keptNames)
{
    for (size_t d : {kMain, kExif, kGps})
        for (const RawEntry& entry : loaded.directories[d]) {
            if (PointsIntoTheBlock(entry))
                continue;
            const std::string name = TExif::TagNameOf(entry.tag);
            // The two flags separate the cases. Neither set: the tag has no name or the reader
            // gave no line, and it is kept. Read but no longer set: the caller removed it, and it
            // is dropped. Both set with a different text: it is left to AddTableEntries. If
            // Orientation was loaded as 1 and is now 3, the old entry is not copied.
            const bool wasRead = !name.empty() && loadedTags.IndexOfName(name) >= 0;
            const bool isSet = !name.empty() && tags.IndexOfName(name) >= 0;
            const bool unchanged = wasRead && isSet && tags.Values(name) == loadedTags.Values(name);
            // A name kept once is not kept again for an unchanged value, so a repeated tag keeps
            // its first entry.
            if ((!wasRead && !isSet) || (unchanged && !Contains(keptNames, name))) {
                out[d].entries.push_back(entry);
                if (!name.empty())
                    keptNames.push_back(name);
            }
        }
    for (const RawEntry& entry : loaded.directories[kInterop])
        if (!PointsIntoTheBlock(entry))
            out[kInterop].entries.push_back(entry);
    // Both tags are on the list of offset holders but are let through here: WritePayload repoints
    // the first, and the second stays true because the image is copied whole.
    for (const RawEntry& entry : loaded.directories[kThumbnail])
        if (!PointsIntoTheBlock(entry) || entry.tag == kThumbnailOffset || entry.tag == kThumbnailLength)
            out[kThumbnail].entries.push_back(entry);
}

// The entries of the lines not kept, by the table's kind and directory.
// The lines are sorted by tag and free of exact duplicates, so a name set
// twice gives one entry, with the value of its first line.
void AddTableEntries(const TStringList& tags, const std::vector<std::string>& keptNames, const ByteOrder& order,
                     OutDirectory (&out)[kDirectories])
{
    // One list per directory, indexed by the table's directory number. Sorting does the ordering,
    // and ignoring duplicates merges repeated names.
    TStringList lines[3];
    for (TStringList& list : lines) {
        list.SetSorted(true);
        list.SetDuplicates(TDuplicates::dupIgnore);
    }
    char number[8];
    for (int i = 0; i < tags.Count(); ++i) {
        const std::string name = tags.Names(i);
        const TExifTagInfo* info = TExif::FindTagByName(name);
        if (!info || Contains(keptNames, name))
            continue;
        // Four digits padded with zeros make the text order equal to the numeric order: 010F for
        // 271 sorts before 8298 for 33432, where plain decimal text would not be reliable.
        std::snprintf(number, sizeof number, "%04X", info->Tag);
        lines[info->Directory].Add(std::string(number) + "=" + name);
    }
    for (size_t d : {kMain, kExif, kGps})
        for (int i = 0; i < lines[d].Count(); ++i) {
            const TExifTagInfo* info = TExif::FindTagByName(lines[d].ValueFromIndex(i));
            RawEntry entry = EncodeValue(tags.Values(info->Name), info->Kind, order);
            entry.tag = info->Tag;
            out[d].entries.push_back(std::move(entry));
        }
}

// Writes the payload. Layout: TIFF header, main directory, its values, the
// Exif and GPS directories, their values; then, carried from a loaded block,
// the interoperability and thumbnail directories with their values and the
// thumbnail image. Written in the loaded block's byte order, else Intel's.
void WritePayload(const TStringList& tags, const LoadedBlock* loaded, const TStringList& loadedTags,
                  TStream& stream)
{
    // The loaded block's order is taken because its kept values are copied unconverted; writing
    // them into a block of the other order would garble the numbers.
    const ByteOrder order{loaded && loaded->bigEndian};
    OutDirectory directories[kDirectories];
    std::vector<std::string> keptNames;
    if (loaded)
        KeepLoadedEntries(*loaded, tags, loadedTags, directories, keptNames);
    // Runs after KeepLoadedEntries, whose keptNames tells it which lines are already covered by
    // copied entries.
    AddTableEntries(tags, keptNames, order, directories);
    for (OutDirectory& directory : directories)
        directory.Sort();

    OutDirectory &main = directories[kMain], &exif = directories[kExif], &gps = directories[kGps],
                 &interop = directories[kInterop], &thumbnail = directories[kThumbnail];
    // Without an entry in these three directories nothing is written, not even a header, and a
    // loaded thumbnail alone does not change that.
    if (main.Empty() && exif.Empty() && gps.Empty())
        return;
    // The interoperability directory hangs on the Exif one, so this can bring an Exif directory
    // into being. It must come before the Exif pointer is added to the main directory below.
    if (!interop.Empty()) {
        exif.entries.push_back(LongEntry(kInteropPointer, order));
        exif.Sort();
    }
    // The pointers follow the main directory's other entries.
    if (!exif.Empty())
        main.entries.push_back(LongEntry(kExifPointer, order));
    if (!gps.Empty())
        main.entries.push_back(LongEntry(kGpsPointer, order));

    // Offsets start behind the 8-byte TIFF header, and place hands them out one after another. A
    // main directory of two entries with one 20-byte value lies at 8, its values at 8 + 30 = 38,
    // and the Exif directory at 58.
    uint32_t at = 8;
    const auto place = [&at](uint32_t& where, uint32_t size) {
        where = at;
        at += size;
    };
    // The output further down has to follow this exact sequence. From here on no entry may be
    // added or resized.
    place(main.at, main.Size());
    place(main.valuesAt, main.ValuesSize());
    place(exif.at, exif.Size());
    place(gps.at, gps.Size());
    place(exif.valuesAt, exif.ValuesSize());
    place(gps.valuesAt, gps.ValuesSize());
    place(interop.at, interop.Size());
    place(interop.valuesAt, interop.ValuesSize());
    place(thumbnail.at, thumbnail.Size());
    place(thumbnail.valuesAt, thumbnail.ValuesSize());
    uint32_t imageAt = 0;
    place(imageAt, thumbnail.Empty() ? 0 : uint32_t(loaded->thumbnail.size()));
    // The pointers can be filled in only now that the parts have their places. A pointer whose
    // directory is empty was never added, so the call for it has no effect.
    main.Point(kExifPointer, exif.at, order);
    main.Point(kGpsPointer, gps.at, order);
    exif.Point(kInteropPointer, interop.at, order);
    thumbnail.Point(kThumbnailOffset, imageAt, order);
    // The thumbnail directory has no pointer tag; it is reached as the directory that follows the
    // main one.
    main.next = thumbnail.Empty() ? 0 : thumbnail.at;

    // Six bytes precede the TIFF header and are not counted in the offsets. The header itself is
    // the order mark twice, the number 42 and the offset 8, where the main directory was placed.
    std::vector<uint8_t> out = {0x45, 0x78, 0x69, 0x66, 0, 0};
    out.insert(out.end(), 2, order.bigEndian ? 0x4D : 0x49);
    order.Put(out, 42, 2);
    order.Put(out, 8, 4);
    PutDirectory(out, main, order);
    PutValues(out, main);
    PutDirectory(out, exif, order);
    PutDirectory(out, gps, order);
    PutValues(out, exif);
    PutValues(out, gps);
    for (const OutDirectory* directory : {&interop, &thumbnail}) {
        PutDirectory(out, *directory, order);
        PutValues(out, *directory);
    }
    if (!thumbnail.Empty())
        out.insert(out.end(), loaded->thumbnail.begin(), loaded->thumbnail.end());
    stream.WriteBuffer(out.data(), int64_t(out.size()));
}

}  // namespace

const TExifTagInfo* TExif::FindTagByName(const std::string& name)
{
    // The comparison is case-sensitive. The result points into the static table, so it stays valid
    // and must not be freed.
    for (const TExifTagInfo& info : kTags)
        if (name == info.Name)
            return &info;
    return nullptr;
}

// An empty name means that the tag is outside the table; reading skips such a tag, and saving with
// a loaded payload carries it over raw where possible.
std::string TExif::TagNameOf(uint16_t tag)
{
    for (const TExifTagInfo& info : kTags)
        if (info.Tag == tag)
            return info.Name;
    return {};
}

void TExif::LoadFromStream(TBEMemoryStream& stream, bool& isExif)
{
    // The flag reports a recognised header, not an intact payload: it stays true when a directory
    // turns out to be damaged, and the lines read so far remain. Before that point Tags is
    // untouched, so a refused stream does not erase earlier values.
    isExif = false;
    if (stream.Size() < 20)
        return;
    stream.SetPosition(0);
    uint8_t head[8];
    stream.ReadBuffer(head, 8);
    static constexpr uint8_t kExifHeader[] = {0x45, 0x78, 0x69, 0x66, 0, 0};
    if (!std::equal(std::begin(kExifHeader), std::end(kExifHeader), head))
        return;
    // The order has to be set on the stream before its first number is read. It stays set
    // afterwards, and ReadLoadedBlock depends on it.
    if (head[6] == 0x4D && head[7] == 0x4D)
        stream.BigEndian = true;
    else if (head[6] == 0x49 && head[7] == 0x49)
        stream.BigEndian = false;
    else
        return;
    if (stream.ReadWord() != 42)
        return;
    isExif = true;
    Tags.Clear();
    DirectoryLinks links;
    if (!GoToDirectory(stream, stream.ReadDWord()) || !ReadDirectory(stream, Tags, links))
        return;
    // A damaged Exif directory ends the load, so the GPS directory is then not read either. A
    // missing one is no obstacle.
    if (links.exif != 0) {
        if (!GoToDirectory(stream, links.exif) || !ReadDirectory(stream, Tags, links))
            return;
    }
    if (links.gps != 0 && GoToDirectory(stream, links.gps))
        ReadDirectory(stream, Tags, links);
}

void TExif::SaveToStream(TStream& stream) const
{
    WritePayload(Tags, nullptr, TStringList(), stream);
}

void TExif::SaveToStream(TStream& stream, TBEMemoryStream& loadedFrom) const
{
    // Loads the old payload again to learn which lines it yields. Comparing them with Tags shows
    // what the caller changed. A stream that is not Exif falls back to a save from the lines
    // alone.
    TExif loaded;
    bool isExif = false;
    loaded.LoadFromStream(loadedFrom, isExif);
    if (!isExif) {
        SaveToStream(stream);
        return;
    }
    const LoadedBlock block = ReadLoadedBlock(loadedFrom);
    WritePayload(Tags, &block, loaded.Tags, stream);
}

// Accepts a rational or a plain number: "1/4" gives 0.25 and "2.5" gives 2.5. A text with a second
// slash, such as the list "1/2,3/4", gives 0 without an error, while a zero denominator throws.
double RationalToFloat(const std::string& text)
{
    const size_t slash = text.find('/');
    if (slash == std::string::npos) {
        double value = 0;
        if (!TryStrToFloat(text, value))
            throw EConvertError("Conversion error - value is not a number.");
        return value;
    }
    if (text.find('/', slash + 1) != std::string::npos)
        return 0;
    const int64_t numerator = StrToInt64(text.substr(0, slash));
    const int64_t denominator = StrToInt64(text.substr(slash + 1));
    if (denominator == 0)
        throw EConvertError("Conversion error - division by zero.");
    return double(numerator) / double(denominator);
}
