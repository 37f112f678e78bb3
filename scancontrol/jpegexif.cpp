#include "scancontrol/jpegexif.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <cstdio>
#include <vector>

#include "platform/vcl/Conversions.h"

namespace {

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
constexpr uint32_t kMaxEntryCount = 4096;
constexpr int64_t kTiffHeaderOffset = 6;

// ---- reading ----

struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t valueOrOffset;
    uint8_t valueBytes[4];
};

struct StopRead {};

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
    const uint64_t size = uint64_t(entry.count) * ItemSize(kind);
    const bool inEntry = kind != ekRational && kind != ekSRational && size <= 4;
    if (inEntry) {
        value.WriteBuffer(entry.valueBytes, int64_t(size));
    } else {
        std::vector<uint8_t> bytes(size, 0);
        block.SetPosition(int64_t(entry.valueOrOffset) + kTiffHeaderOffset);
        block.Read(bytes.data(), int64_t(size));
        value.WriteBuffer(bytes.data(), int64_t(size));
    }
    value.SetPosition(0);
    return value;
}

bool IsValidUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t lead = uint8_t(text[i]);
        const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                         : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + size_t(length) > text.size())
            return false;
        for (int k = 1; k < length; ++k)
            if ((uint8_t(text[i + size_t(k)]) & 0xC0) != 0x80)
                return false;
        i += size_t(length);
    }
    return true;
}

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
            const std::string top = kind == ekSRational ? std::to_string(int32_t(numerator))
                                                        : std::to_string(numerator);
            return top + "/" + std::to_string(denominator);
        });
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
    const int64_t fitting = (stream.Size() - stream.Position()) / 12;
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
    if (int64_t(offset) + kTiffHeaderOffset >= stream.Size())
        return false;
    stream.SetPosition(int64_t(offset) + kTiffHeaderOffset);
    return true;
}

// ---- writing ----

std::vector<std::string> SplitItems(const std::string& text)
{
    std::vector<std::string> items;
    size_t start = 0;
    for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
        items.push_back(text.substr(start, comma - start));
    items.push_back(text.substr(start));
    return items;
}

void PutLittle(std::vector<uint8_t>& bytes, uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back(uint8_t(value >> (8 * i)));
}

struct EncodedValue {
    uint16_t type;
    uint32_t count;
    std::vector<uint8_t> bytes;
    bool inEntry;
};

EncodedValue EncodeRationals(std::string text, uint16_t type)
{
    if (text.find('/') == std::string::npos)
        text += "/1";
    const std::vector<std::string> items = SplitItems(text);
    EncodedValue value{type, uint32_t(items.size()), {}, false};
    for (const std::string& item : items) {
        const size_t slash = item.find('/');
        if (slash == std::string::npos)
            throw EExifError();
        PutLittle(value.bytes, uint64_t(StrToInt64(item.substr(0, slash))), 4);
        PutLittle(value.bytes, uint64_t(StrToInt64(item.substr(slash + 1))), 4);
    }
    return value;
}

EncodedValue EncodeValue(const std::string& text, TExifValueKind kind)
{
    const std::vector<std::string> items = SplitItems(text);
    const uint32_t count = uint32_t(items.size());
    switch (kind) {
    case ekText: {
        EncodedValue value{2, uint32_t(text.size() + 1), {text.begin(), text.end()}, false};
        value.bytes.push_back(0);
        value.inEntry = value.count <= 4;
        return value;
    }
    case ekByte:
    case ekUndefined: {
        EncodedValue value{uint16_t(kind == ekByte ? 1 : 7), count, {}, count <= 4};
        for (const std::string& item : items)
            value.bytes.push_back(uint8_t(StrToInt(item, kind == ekByte ? 10 : 16)));
        return value;
    }
    case ekShort:
    case ekLong: {
        EncodedValue value{3, count, {}, count <= 2};
        for (const std::string& item : items)
            PutLittle(value.bytes, uint64_t(StrToInt(item)), 2);
        return value;
    }
    case ekRational: return EncodeRationals(text, 5);
    case ekSRational: return EncodeRationals(text, 10);
    }
    throw EExifError();
}

struct Directory {
    TStringList lines;  // "TTTT=Name", sorted, exact duplicates ignored
    std::vector<uint8_t> entries;
    std::vector<uint8_t> values;

    Directory()
    {
        lines.SetSorted(true);
        lines.SetDuplicates(TDuplicates::dupIgnore);
    }
};

void PutEntry(std::vector<uint8_t>& out, uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
{
    PutLittle(out, tag, 2);
    PutLittle(out, type, 2);
    PutLittle(out, count, 4);
    PutLittle(out, value, 4);
}

// Encodes a directory's entries; values that do not fit an entry go to its
// value area, which starts at the given offset from the TIFF header.
void EncodeDirectory(Directory& directory, const TStringList& tags, uint32_t valueAreaOffset)
{
    for (int i = 0; i < directory.lines.Count(); ++i) {
        const std::string name = directory.lines.ValueFromIndex(i);
        const TExifTagInfo* info = TExif::FindTagByName(name);
        const EncodedValue value = EncodeValue(tags.Values(name), info->Kind);
        uint32_t field = 0;
        if (value.inEntry) {
            for (size_t b = 0; b < value.bytes.size(); ++b)
                field |= uint32_t(value.bytes[b]) << (8 * b);
        } else {
            field = valueAreaOffset + uint32_t(directory.values.size());
            directory.values.insert(directory.values.end(), value.bytes.begin(), value.bytes.end());
        }
        PutEntry(directory.entries, info->Tag, value.type, value.count, field);
    }
}

}  // namespace

const TExifTagInfo* TExif::FindTagByName(const std::string& name)
{
    for (const TExifTagInfo& info : kTags)
        if (name == info.Name)
            return &info;
    return nullptr;
}

std::string TExif::TagNameOf(uint16_t tag)
{
    for (const TExifTagInfo& info : kTags)
        if (info.Tag == tag)
            return info.Name;
    return {};
}

void TExif::LoadFromStream(TBEMemoryStream& stream, bool& isExif)
{
    isExif = false;
    if (stream.Size() < 20)
        return;
    stream.SetPosition(0);
    uint8_t head[8];
    stream.ReadBuffer(head, 8);
    static constexpr uint8_t kExifHeader[] = {0x45, 0x78, 0x69, 0x66, 0, 0};
    if (!std::equal(std::begin(kExifHeader), std::end(kExifHeader), head))
        return;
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
    if (links.exif != 0) {
        if (!GoToDirectory(stream, links.exif) || !ReadDirectory(stream, Tags, links))
            return;
    }
    if (links.gps != 0 && GoToDirectory(stream, links.gps))
        ReadDirectory(stream, Tags, links);
}

void TExif::SaveToStream(TStream& stream) const
{
    Directory directories[3];
    char number[8];
    for (int i = 0; i < Tags.Count(); ++i) {
        const std::string name = Tags.Names(i);
        const TExifTagInfo* info = FindTagByName(name);
        if (!info)
            continue;
        std::snprintf(number, sizeof number, "%04X", info->Tag);
        directories[info->Directory].lines.Add(std::string(number) + "=" + name);
    }
    Directory& main = directories[edMain];
    Directory& exif = directories[edExif];
    Directory& gps = directories[edGps];
    const uint32_t a = uint32_t(main.lines.Count());
    const uint32_t b = uint32_t(exif.lines.Count());
    const uint32_t c = uint32_t(gps.lines.Count());
    if (a + b + c == 0)
        return;
    const uint32_t k = a + (b > 0) + (c > 0);

    EncodeDirectory(main, Tags, 14 + 12 * k);
    const uint32_t exifOffset = 14 + 12 * k + uint32_t(main.values.size());
    const uint32_t gpsOffset = exifOffset + (b > 0 ? 6 + 12 * b : 0);
    const uint32_t exifValues = gpsOffset + (c > 0 ? 6 + 12 * c : 0);
    EncodeDirectory(exif, Tags, exifValues);
    EncodeDirectory(gps, Tags, exifValues + uint32_t(exif.values.size()));
    if (b > 0)
        PutEntry(main.entries, kExifPointer, 4, 1, exifOffset);
    if (c > 0)
        PutEntry(main.entries, kGpsPointer, 4, 1, gpsOffset);

    std::vector<uint8_t> out = {0x45, 0x78, 0x69, 0x66, 0, 0, 0x49, 0x49};
    PutLittle(out, 42, 2);
    PutLittle(out, 8, 4);
    auto putDirectory = [&out](const Directory& directory, uint32_t count) {
        PutLittle(out, count, 2);
        out.insert(out.end(), directory.entries.begin(), directory.entries.end());
        PutLittle(out, 0, 4);
    };
    putDirectory(main, k);
    out.insert(out.end(), main.values.begin(), main.values.end());
    if (b > 0)
        putDirectory(exif, b);
    if (c > 0)
        putDirectory(gps, c);
    out.insert(out.end(), exif.values.begin(), exif.values.end());
    out.insert(out.end(), gps.values.begin(), gps.values.end());
    stream.WriteBuffer(out.data(), int64_t(out.size()));
}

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
