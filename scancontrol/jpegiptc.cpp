/*
 * Converts between the image-resource blocks of APP13 payloads and the typed fields of TFileInfo.
 * Loading parses a payload into a temporary TApp14Segment, then applies its datasets to the
 * fields. Saving has two routes: SaveToSegment builds a fresh segment from the fields alone, while
 * SaveOver walks the loaded payloads again as raw bytes and rebuilds only what differs. Both take
 * their values from ValuesOf and their order from kRebuildOrder, so a new field needs an entry
 * there as well as in the loading tables. Writers start on an empty stream and end with
 * FinishSegment, which fills in the length.
 */
#include "scancontrol/jpegiptc.h"

#include <algorithm>
#include <cstdio>

#include "platform/vcl/Conversions.h"


namespace {

constexpr uint16_t kIptcBlock = 0x0404;
constexpr uint16_t kCopyrightBlock = 0x040A;
constexpr uint16_t kUrlBlock = 0x040B;
// A length with the high bit set announces an extended dataset, so a plain
// 16-bit length holds at most 15 bits.
constexpr size_t kMaxDatasetValue = 0x7FFF;
constexpr int64_t kMaxSegmentLength = 0xFFFF;
constexpr uint8_t kTagMarker = 0x1C;
constexpr const char* kIptcBlockName = "Caption";
constexpr const char* kUrlBlockName = "Image URL";
constexpr const char* kCopyrightBlockName = "Copyright Flag";
// The explicit length is needed because the text begins with a zero byte, which would otherwise
// end it at once.
const std::string kRecordVersion("\x00\x02", 2);

bool IsAcceptedBlock(uint16_t id)
{
    return id == kIptcBlock || id == kCopyrightBlock || id == kUrlBlock;
}

// Reads one byte; false at the end of the stream.
bool ReadByte(TStream& stream, uint8_t& byte)
{
    return stream.Read(&byte, 1) == 1;
}

// Consumes bytes up to and including the first mismatch, so a failed call still moves the stream
// forward and a caller's search loop makes progress.
bool ReadSignature(TStream& stream)
{
    static constexpr uint8_t signature[] = {0x38, 0x42, 0x49, 0x4D};
    for (uint8_t expected : signature) {
        uint8_t byte = 0;
        if (!ReadByte(stream, byte) || byte != expected)
            return false;
    }
    return true;
}

// Reads fixed positions: "20240315" gives year 2024, month 3, day 15. A missing or unreadable part
// counts as 0, and that or an impossible day such as "20240230" makes the whole date 0, meaning
// not set.
TDateTime IptcTextToDate(const std::string& text)
{
    const int year = StrToIntDef(text.substr(0, 4), 0);
    const int month = text.size() > 4 ? StrToIntDef(text.substr(4, 2), 0) : 0;
    const int day = text.size() > 6 ? StrToIntDef(text.substr(6, 2), 0) : 0;
    if (year == 0 || month == 0 || day == 0)
        return 0;
    TDateTime date = 0;
    return TryEncodeDate(year, month, day, date) ? date : 0;
}

// Ties a dataset number to a member of TFileInfo, so that one table serves both loading and
// rebuilding.
struct TextField {
    uint8_t dataSet;
    std::string TFileInfo::*field;
};

// Datasets read by the rule "first"; the order is also the rebuild order of
// the texts that precede the "last" ones.
constexpr TextField kFirstTexts[] = {
    {120, &TFileInfo::Caption},       {122, &TFileInfo::WriterEditor},
    {105, &TFileInfo::Headline},      {40, &TFileInfo::SpecialInstructions},
    {5, &TFileInfo::ObjectName},      {90, &TFileInfo::City},
    {95, &TFileInfo::ProvinceState},  {101, &TFileInfo::CountryName},
    {15, &TFileInfo::Category},       {80, &TFileInfo::Byline},
    {85, &TFileInfo::BylineTitle},    {110, &TFileInfo::Credit},
    {115, &TFileInfo::Source},        {103, &TFileInfo::OriginalTransmissionReference},
    {116, &TFileInfo::CopyrightNotice},
};

// For these a later dataset replaces an earlier one, while the texts above keep the first value
// that is not empty.
constexpr TextField kLastTexts[] = {
    {7, &TFileInfo::EditStatus},          {22, &TFileInfo::FixtureIdentifier},
    {45, &TFileInfo::ReferenceService},   {50, &TFileInfo::ReferenceNumber},
    {65, &TFileInfo::OriginatingProgram}, {70, &TFileInfo::ProgramVersion},
    {75, &TFileInfo::ObjectCycle},        {92, &TFileInfo::SubLocation},
    {100, &TFileInfo::CountryCode},       {121, &TFileInfo::Text121},
};

// The isTime flag selects the text form, since dates and times share one type. These numbers must
// stay apart from those of the text tables, because ValuesOf looks in both.
struct DateField {
    uint8_t dataSet;
    TDateTime TFileInfo::*field;
    bool isTime;
};

// In rebuild order.
constexpr DateField kDates[] = {
    {55, &TFileInfo::DateCreated, false}, {30, &TFileInfo::ReleaseDate, false},
    {60, &TFileInfo::TimeCreated, true},  {35, &TFileInfo::ReleaseTime, true},
    {47, &TFileInfo::ReferenceDate, false},
};

// The text field a dataset number names, or nullptr; const or not as the info.
template <typename Info>
auto TextFieldOf(Info& info, uint8_t dataSet, bool& keepFirst) -> decltype(&info.Caption)
{
    for (const TextField& f : kFirstTexts)
        if (f.dataSet == dataSet) {
            keepFirst = true;
            return &(info.*f.field);
        }
    keepFirst = false;
    for (const TextField& f : kLastTexts)
        if (f.dataSet == dataSet)
            return &(info.*f.field);
    // Twenty numbers share one array: dataset 207 is Text200[7].
    if (dataSet >= 200 && dataSet <= 219)
        return &info.Text200[dataSet - 200];
    if (dataSet == 230)
        return &info.Text230;
    if (dataSet == 231)
        return &info.Text231;
    if (dataSet == 232)
        return &info.Text232;
    return nullptr;
}

// Returns whether the number belongs to a date or time, even if its text was unreadable; the field
// then becomes 0, replacing what an earlier dataset had set.
bool ApplyDateDataSet(TFileInfo& info, const TSegmentData& data)
{
    for (const DateField& f : kDates)
        if (f.dataSet == data.DataSet) {
            info.*f.field = f.isTime ? IptcTextToTime(data.Value) : IptcTextToDate(data.Value);
            return true;
        }
    return false;
}

// Repeatable datasets are appended, so loading several segments into one object accumulates their
// keywords and categories. Numbers that belong to no field are ignored here; SaveOver keeps them
// through the raw bytes instead.
void ApplyDataSet(TFileInfo& info, const TSegmentData& data)
{
    switch (data.DataSet) {
    case 25: info.Keywords.push_back(data.Value); return;
    case 20: info.SupplementalCategories.push_back(data.Value); return;
    // Unreadable text gives 0, which means no urgency; larger numbers keep their low byte, so
    // "300" becomes 44.
    case 10: info.Urgency = uint8_t(StrToIntDef(data.Value, 0) & 0xFF); return;
    }
    if (ApplyDateDataSet(info, data))
        return;
    bool keepFirst = false;
    std::string* field = TextFieldOf(info, data.DataSet, keepFirst);
    // With the "first" rule an empty field still takes a value, so an empty dataset does not block
    // a later one that has text.
    if (field && !(keepFirst && !field->empty()))
        *field = data.Value;
}

// Gives the form IptcTextToDate reads back, for example "20240305"; the zero padding keeps month
// and day at their fixed positions.
std::string DateText(TDateTime value)
{
    int year = 0, month = 0, day = 0;
    DecodeDate(value, year, month, day);
    char text[16];
    std::snprintf(text, sizeof text, "%d%02d%02d", year, month, day);
    return text;
}

// Gives the form with colons, such as "14:30:00", which IptcTextToTime accepts. Milliseconds are
// dropped.
std::string TimeText(TDateTime value)
{
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    DecodeTime(value, hour, minute, second, millisecond);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
    return text;
}

// Record-2 datasets in the order a rebuild writes them, after the record
// version; 231 and 232 follow 230, so no field is lost.
constexpr uint8_t kRebuildOrder[] = {
    120, 122, 105, 40,  5,   90,  95,  101, 15,  80,  85,  110, 115, 103, 116, 7,   22,
    45,  50,  65,  70,  75,  92,  100, 121, 200, 201, 202, 203, 204, 205, 206, 207, 208,
    209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 230, 231, 232, 55,  30,  60,
    35,  47,  25,  20,  10,
};

// Tells whether a dataset number is one that a rebuild can write.
bool IsField(uint8_t dataSet)
{
    return std::find(std::begin(kRebuildOrder), std::end(kRebuildOrder), dataSet) != std::end(kRebuildOrder);
}

// The values a rebuild writes for one field's dataset number, in order.
// Empty texts, dates of 0 and values too long for a plain length are left out.
std::vector<std::string> ValuesOf(const TFileInfo& info, uint8_t dataSet)
{
    std::vector<std::string> values;
    switch (dataSet) {
    case 25: values = info.Keywords; break;
    case 20: values = info.SupplementalCategories; break;
    case 10:
        if (info.Urgency != 0)
            values.push_back(std::to_string(info.Urgency));
        break;
    // The date table and the text lookup have no number in common, so at most one of them adds a
    // value.
    default:
        for (const DateField& f : kDates)
            if (f.dataSet == dataSet && info.*f.field != 0)
                values.push_back(f.isTime ? TimeText(info.*f.field) : DateText(info.*f.field));
        bool keepFirst = false;
        if (const std::string* text = TextFieldOf(info, dataSet, keepFirst))
            values.push_back(*text);
    }
    // A value of 32768 bytes would encode its length as 0x80 0x00 and be read back as an extended
    // dataset, hence the limit. Filtering here applies to lists too, so one empty keyword goes
    // without affecting the others.
    std::erase_if(values, [](const std::string& v) { return v.empty() || v.size() > kMaxDatasetValue; });
    return values;
}

// Writes the plain 16-bit length, high byte first: 300 bytes become 1 and 44. The value must not
// exceed kMaxDatasetValue, or the high bit would change the meaning of the length.
std::string EncodedDataSet(uint8_t record, uint8_t dataSet, const std::string& value)
{
    const char head[] = {char(kTagMarker), char(record), char(dataSet), char(value.size() / 256),
                         char(value.size() % 256)};
    return std::string(head, 5) + value;
}

void WriteByte(TStream& stream, uint8_t byte)
{
    stream.WriteBuffer(&byte, 1);
}

void WriteBigEndian32(TStream& stream, uint32_t value)
{
    const uint8_t bytes[] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                             uint8_t(value)};
    stream.WriteBuffer(bytes, 4);
}

// One resource block with its name and data, each padded to an even length.
void WriteRawBlock(TStream& stream, uint8_t idHigh, uint8_t idLow, const std::string& name,
                   const std::string& data)
{
    stream.WriteBuffer("8BIM", 4);
    WriteByte(stream, idHigh);
    WriteByte(stream, idLow);
    const uint8_t nameLength = uint8_t(name.size());
    WriteByte(stream, nameLength);
    stream.WriteBuffer(name.data(), nameLength);
    // The length byte counts towards the even total: "Caption" takes 1 + 7 = 8 bytes and needs no
    // fill, while an empty name takes 1 byte and gets one.
    if (nameLength % 2 == 0)
        WriteByte(stream, 0);
    // The stated size leaves out the fill byte, so readers must add it themselves when the size is
    // odd.
    WriteBigEndian32(stream, uint32_t(data.size()));
    stream.WriteBuffer(data);
    if (data.size() % 2 == 1)
        WriteByte(stream, 0);
}

// IPTC data is encoded again from the parsed datasets, all as record 2, since ParseDataSets keeps
// no other record. Blocks of an id not handled here give empty data.
std::string BlockData(const TBIMSegment& block)
{
    if (block.Id() == kCopyrightBlock || block.Id() == kUrlBlock)
        return block.Data;
    std::string data;
    if (block.Id() == kIptcBlock)
        for (int i = 0; i < block.SegmentCount(); ++i)
            data += EncodedDataSet(2, block.Segment(i).DataSet, block.Segment(i).Value);
    return data;
}

struct RawDataSet {
    uint8_t record;
    uint8_t dataSet;
    std::string value;
    // The dataset as it stands in the block, tag marker to value end.
    std::string bytes;
};

// Walks the datasets of a 0x0404 block by their lengths: the tag marker, the
// record and dataset numbers, a 16-bit length (with its high bit set: the
// number of length bytes that follow), the value. A byte that starts no
// dataset is passed over; a value cut by the block end keeps what is left;
// an extended length of more than four bytes ends the walk.
std::vector<RawDataSet> DataSetsOf(const std::string& data)
{
    std::vector<RawDataSet> dataSets;
    // Reads past the end give 0, so a dataset head cut short by the block end still yields a
    // defined length.
    const auto byteAt = [&](size_t at) { return at < data.size() ? uint8_t(data[at]) : uint8_t(0); };
    size_t at = 0;
    while (data.size() - at >= 2) {
        if (byteAt(at) != kTagMarker) {
            ++at;
            continue;
        }
        const size_t start = at;
        RawDataSet dataSet{byteAt(at + 1), byteAt(at + 2), {}, {}};
        size_t length = size_t(byteAt(at + 3)) << 8 | byteAt(at + 4);
        // Keeping the position within the data is what stops the unsigned subtractions below and
        // in the loop condition from wrapping.
        at = std::min(at + 5, data.size());
        if (length & 0x8000) {
            const size_t lengthBytes = length & 0x7FFF;
            if (lengthBytes > 4 || data.size() - at < lengthBytes)
                break;
            // The bytes that follow hold the real length: 0x8002 followed by 0x01 0x00 means a
            // value of 256 bytes.
            length = 0;
            for (size_t i = 0; i < lengthBytes; ++i)
                length = length << 8 | byteAt(at++);
        }
        length = std::min(length, data.size() - at);
        dataSet.value = data.substr(at, length);
        at += length;
        // Taken from the tag marker, so an extended length keeps its original form when the
        // dataset is written back.
        dataSet.bytes = data.substr(start, at - start);
        dataSets.push_back(std::move(dataSet));
    }
    return dataSets;
}

struct RawBlock {
    uint16_t id;
    std::string name;
    std::string data;
    // The block as it stands in the payload, signature to fill byte.
    std::string bytes;
};

// The casts to uint8_t keep bytes above 0x7F from being sign-extended where char is signed. The
// caller must make sure that four bytes are there.
uint32_t BigEndian32At(const std::string& bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
}

// The resource blocks of a payload, walked by their sizes. Bytes between
// blocks are passed over to the next signature, as the parser does; the walk
// ends at a block that runs past the end.
std::vector<RawBlock> ResourceBlocksOf(const std::string& payload, std::string& header)
{
    // Without a zero byte the whole payload becomes the header and no blocks are found.
    const size_t headerEnd = std::min(payload.find('\0'), payload.size());
    header = payload.substr(0, headerEnd);
    std::vector<RawBlock> blocks;
    size_t at = std::min(headerEnd + 1, payload.size());
    // The smallest block is 12 bytes: signature 4, id 2, empty name with its fill 2, size 4.
    while ((at = payload.find("8BIM", at)) != std::string::npos && payload.size() - at >= 12) {
        const uint16_t id = uint16_t(uint8_t(payload[at + 4]) << 8 | uint8_t(payload[at + 5]));
        const size_t nameLength = uint8_t(payload[at + 6]);
        // The size follows the padded name: at + 14 for a name of 7 bytes, at + 8 for an empty
        // one.
        const size_t sizeAt = at + 7 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
        if (sizeAt + 4 > payload.size())
            break;
        const size_t dataAt = sizeAt + 4, size = BigEndian32At(payload, sizeAt);
        // Comparing with the bytes left, rather than adding size to dataAt, cannot overflow.
        if (size > payload.size() - dataAt)
            break;
        // The fill byte of the last block may be absent, so the end is held to the payload.
        const size_t end = std::min(dataAt + size + size % 2, payload.size());
        RawBlock block{id, payload.substr(at + 7, nameLength), payload.substr(dataAt, size),
                       payload.substr(at, end - at)};
        // Only a missing fill byte can make the length odd. Adding it keeps the next block at an
        // even offset when these bytes are written out again.
        if (block.bytes.size() % 2 == 1)
            block.bytes.push_back('\0');
        blocks.push_back(std::move(block));
        at = end;
    }
    return blocks;
}

// The datasets of the IPTC blocks, with the fields listed as changed
// rebuilt in place of their first dataset (or added after the others when
// there was none) and every other dataset as it came; a record version is
// added when none came.
std::string MergedIptcData(const TFileInfo& info, const std::vector<uint8_t>& changed,
                           const std::string& loadedData)
{
    const auto isChanged = [&](uint8_t dataSet) {
        return std::find(changed.begin(), changed.end(), dataSet) != changed.end();
    };
    // Gives all values of a field in one run. The result is empty when the field was cleared,
    // which removes its datasets from the output.
    const auto rebuilt = [&](uint8_t dataSet) {
        std::string bytes;
        for (const std::string& value : ValuesOf(info, dataSet))
            bytes += EncodedDataSet(2, dataSet, value);
        return bytes;
    };
    std::vector<std::pair<uint8_t, std::string>> out;  // record and bytes
    std::vector<uint8_t> written;
    bool hasVersion = false;
    for (const RawDataSet& dataSet : DataSetsOf(loadedData)) {
        // Datasets of other records, of no field or of an unchanged field keep their exact bytes
        // and their place.
        if (dataSet.record != 2 || !IsField(dataSet.dataSet) || !isChanged(dataSet.dataSet)) {
            hasVersion = hasVersion || (dataSet.record == 2 && dataSet.dataSet == 0);
            out.emplace_back(dataSet.record, dataSet.bytes);
        } else if (std::find(written.begin(), written.end(), dataSet.dataSet) == written.end()) {
            // The first occurrence takes all the new values and later ones are dropped. If
            // keywords "a" and "b" became "c", the first dataset 25 turns into "c" and the second
            // disappears.
            out.emplace_back(2, rebuilt(dataSet.dataSet));
            written.push_back(dataSet.dataSet);
        }
    }
    // Changed fields that the loaded data did not contain go last, in the order of the list.
    for (uint8_t dataSet : changed)
        if (std::find(written.begin(), written.end(), dataSet) == written.end())
            out.emplace_back(2, rebuilt(dataSet));
    if (!hasVersion) {
        // The version goes in front of the first dataset of record 2 or higher, which leaves any
        // leading record-1 datasets before it.
        const auto recordTwo = std::find_if(out.begin(), out.end(), [](const auto& d) { return d.first >= 2; });
        out.emplace(recordTwo, 2, EncodedDataSet(2, 0, kRecordVersion));
    }
    std::string data;
    for (const auto& dataSet : out)
        data += dataSet.second;
    return data;
}

// Fills in the length of a segment written from position 0 and goes back there.
void FinishSegment(TStream& stream)
{
    // The length counts its own two bytes but not the two marker bytes. This takes the size of the
    // whole stream, so the stream must hold nothing but this segment.
    const int64_t length = stream.Size() - 2;
    if (length > kMaxSegmentLength)
        throw EIptcSegmentTooLarge();
    stream.SetPosition(2);
    WriteByte(stream, uint8_t(length / 256));
    WriteByte(stream, uint8_t(length % 256));
    stream.SetPosition(0);
}

// The two zero bytes after the marker hold the place of the length until FinishSegment sets it.
// The zero byte after the header is where the readers stop taking header text.
void WriteSegmentStart(TStream& stream, const std::string& header)
{
    const uint8_t marker[] = {0xFF, 0xED, 0, 0};
    stream.WriteBuffer(marker, 4);
    stream.WriteBuffer(header);
    WriteByte(stream, 0);
}

// Keeps record 2 only; datasets of other records survive a save only through SaveOver, which works
// on the raw bytes.
void ParseDataSets(TBIMSegment& block, const std::vector<uint8_t>& buffer)
{
    for (RawDataSet& dataSet : DataSetsOf(std::string(buffer.begin(), buffer.end())))
        if (dataSet.record == 2) {
            TSegmentData& data = block.AddSegment();
            data.DataSet = dataSet.dataSet;
            data.Value = std::move(dataSet.value);
        }
}

}  // namespace

uint32_t TBIMSegment::DataSize() const
{
    if (Id() == kCopyrightBlock || Id() == kUrlBlock)
        return uint32_t(Data.size());
    if (Id() != kIptcBlock)
        return 0;
    uint64_t size = 0;
    // Each dataset adds 5 bytes of head (marker, record, number and a two-byte length), matching
    // EncodedDataSet: values of 3 and 10 bytes give 23.
    for (int i = 0; i < SegmentCount(); ++i)
        size += Segment(i).Value.size() + 5;
    return uint32_t(size);
}

void TBIMSegment::LoadFromStream(TStream& stream)
{
    uint8_t sizeBytes[4];
    stream.ReadBuffer(sizeBytes, 4);
    const uint64_t size = uint64_t(sizeBytes[0]) << 24 | uint64_t(sizeBytes[1]) << 16 |
                          uint64_t(sizeBytes[2]) << 8 | sizeBytes[3];
    // Computed in 64 bits so that the largest odd size does not wrap to 0 when the fill byte is
    // added. An odd block without its fill byte counts as running past the end.
    const uint64_t withFill = size + size % 2;
    // Tested before the buffer is allocated, so a false size cannot request gigabytes of memory.
    if (withFill > uint64_t(stream.Size() - stream.Position()))
        throw EReadError();
    std::vector<uint8_t> buffer(withFill);
    stream.ReadBuffer(buffer.data(), int64_t(withFill));
    switch (Id()) {
    case kIptcBlock: ParseDataSets(*this, buffer); break;
    case kCopyrightBlock: Data.assign(buffer.begin(), buffer.end()); break;
    case kUrlBlock:
        Data.clear();
        // Zero bytes are left out wherever they stand, which also removes the fill byte.
        for (uint8_t byte : buffer)
            if (byte != 0)
                Data.push_back(char(byte));
        break;
    }
}

// Starts from position 0 whatever the stream's position was. Blocks are added to those already
// held, so callers wanting only this payload use a fresh object, as LoadFromPayload does.
void TApp14Segment::LoadFromStream(TStream& stream)
{
    stream.SetPosition(0);
    Header.clear();
    for (uint8_t byte = 0; ReadByte(stream, byte) && byte != 0;)
        Header.push_back(char(byte));
    while (stream.Position() < stream.Size() - 1) {
        if (!ReadSignature(stream))
            continue;
        uint8_t id[2];
        if (stream.Read(id, 2) != 2)
            return;
        // A block of another id is not skipped by its size; the search for a signature simply runs
        // on through its contents.
        if (!IsAcceptedBlock(uint16_t(id[0] << 8 | id[1])))
            continue;
        TBIMSegment& block = AddBlock();
        block.IdHigh = id[0];
        block.IdLow = id[1];
        uint8_t nameLength = 0;
        if (!ReadByte(stream, nameLength))
            throw EReadError();
        block.Name.resize(nameLength);
        stream.ReadBuffer(block.Name.data(), nameLength);
        // An even name length leaves name and length byte at an odd total, so a fill byte follows.
        if (nameLength % 2 == 0)
            stream.Seek(1, TSeekOrigin::soCurrent);
        block.LoadFromStream(stream);
    }
}

// Writes the blocks in list order from their current members, so changes made after loading are
// included.
void TApp14Segment::SaveToStream(TStream& stream) const
{
    WriteSegmentStart(stream, Header);
    for (int i = 0; i < BlockCount(); ++i) {
        const TBIMSegment& block = Block(i);
        WriteRawBlock(stream, block.IdHigh, block.IdLow, block.Name, BlockData(block));
    }
    FinishSegment(stream);
}

void TFileInfo::LoadFromSegment(const TApp14Segment& segment)
{
    for (int b = 0; b < segment.BlockCount(); ++b) {
        const TBIMSegment& block = segment.Block(b);
        // An IPTC block without record-2 datasets ends the loading: blocks after it are not
        // applied, while values from earlier blocks stay.
        if (block.Id() == kIptcBlock && block.SegmentCount() == 0)
            return;
        for (int i = 0; i < block.SegmentCount(); ++i)
            ApplyDataSet(*this, block.Segment(i));
        // Only the first byte decides, and any value other than 1 clears the flag.
        if (block.Id() == kCopyrightBlock)
            CopyrightFlag = !block.Data.empty() && uint8_t(block.Data[0]) == 0x01;
        else if (block.Id() == kUrlBlock)
            Url = block.Data;
    }
}

void TFileInfo::LoadFromPayload(const std::string& payload)
{
    try {
        TMemoryStream stream;
        stream.WriteBuffer(payload);
        // Parsing into a local segment comes first, so an error on a damaged block is raised
        // before any field of this object has been touched.
        TApp14Segment segment;
        segment.LoadFromStream(stream);
        LoadFromSegment(segment);
        if (segment.BlockCount() > 0)
            HasIptc = true;
    } catch (const std::exception&) {
    }
}

// Payloads add up in one object: a caption from the first is kept, keywords of all are collected,
// and a damaged payload is passed over.
TFileInfo TFileInfo::LoadedFrom(const std::vector<std::string>& payloads)
{
    TFileInfo info;
    for (const std::string& payload : payloads)
        info.LoadFromPayload(payload);
    return info;
}

// Uses the fields alone, so resource blocks and datasets that no field represents are not carried
// over from the segment being replaced.
void TFileInfo::SaveToSegment(std::unique_ptr<TApp14Segment>& segment) const
{
    segment = std::make_unique<TApp14Segment>();
    segment->Header = "Photoshop 3.0";
    const auto addBlock = [&](uint16_t id, const char* name) -> TBIMSegment& {
        TBIMSegment& block = segment->AddBlock();
        block.Name = name;
        block.IdHigh = uint8_t(id >> 8);
        block.IdLow = uint8_t(id);
        return block;
    };
    TBIMSegment& caption = addBlock(kIptcBlock, kIptcBlockName);
    const auto addDataSet = [&](uint8_t dataSet, const std::string& value) {
        TSegmentData& data = caption.AddSegment();
        data.DataSet = dataSet;
        data.Value = value;
    };
    addDataSet(0, kRecordVersion);
    for (uint8_t dataSet : kRebuildOrder)
        for (const std::string& value : ValuesOf(*this, dataSet))
            addDataSet(dataSet, value);
    if (!Url.empty())
        addBlock(kUrlBlock, kUrlBlockName).Data = Url;
    if (CopyrightFlag)
        addBlock(kCopyrightBlock, kCopyrightBlockName).Data = "\x01";
}

void TFileInfo::SaveOver(const std::vector<std::string>& payloads, TStream& stream) const
{
    // Loading the payloads afresh gives the baseline, so callers need not track which fields they
    // edited.
    const TFileInfo loaded = LoadedFrom(payloads);
    std::vector<uint8_t> changed;
    for (uint8_t dataSet : kRebuildOrder)
        if (ValuesOf(*this, dataSet) != ValuesOf(loaded, dataSet))
            changed.push_back(dataSet);
    std::string header = "Photoshop 3.0", loadedIptc;
    std::vector<RawBlock> blocks;
    for (size_t i = 0; i < payloads.size(); ++i) {
        std::string payloadHeader;
        for (RawBlock& block : ResourceBlocksOf(payloads[i], payloadHeader)) {
            // IPTC data of all payloads is joined, because changed fields are merged into a single
            // block.
            if (block.id == kIptcBlock)
                loadedIptc += block.data;
            blocks.push_back(std::move(block));
        }
        // All payloads end up in one segment, which takes the header of the first.
        if (i == 0)
            header = payloadHeader;
    }

    // Each kind of block the fields rebuild: whether the caller changed its
    // fields, and whether its rebuilt block is written yet.
    struct Rebuilt {
        uint16_t id;
        bool changed;
        const char* name;
        std::string data;
        bool wanted;
        bool done = false;
    } rebuilt[] = {
        {kIptcBlock, !changed.empty(), kIptcBlockName, {}, true},
        {kUrlBlock, Url != loaded.Url, kUrlBlockName, Url, !Url.empty()},
        {kCopyrightBlock, CopyrightFlag != loaded.CopyrightFlag, kCopyrightBlockName, "\x01", CopyrightFlag},
    };
    // Must come after the loop above has gathered the IPTC data of every payload.
    if (rebuilt[0].changed)
        rebuilt[0].data = MergedIptcData(*this, changed, loadedIptc);
    const auto write = [&](Rebuilt& r, const std::string& name) {
        if (r.wanted)
            WriteRawBlock(stream, uint8_t(r.id >> 8), uint8_t(r.id), name, r.data);
        // Set even when nothing is written: a cleared URL thus removes its block, and further
        // blocks of the same kind are dropped.
        r.done = true;
    };

    WriteSegmentStart(stream, header);
    for (const RawBlock& block : blocks) {
        Rebuilt* r = std::find_if(std::begin(rebuilt), std::end(rebuilt), [&](const Rebuilt& k) {
            return k.id == block.id && k.changed;
        });
        // Blocks of unchanged kinds, and those of other ids, are copied byte for byte.
        if (r == std::end(rebuilt))
            stream.WriteBuffer(block.bytes);
        else if (!r->done)
            write(*r, block.name);
    }
    // Changed kinds that had no block in the payloads are added at the end under their default
    // names.
    for (Rebuilt& r : rebuilt)
        if (r.changed && !r.done)
            write(r, r.name);
    FinishSegment(stream);
}

TDateTime IptcTextToTime(const std::string& text)
{
    if (text.size() < 6)
        return 0;
    std::string t = text;
    if (t[2] != ':' && t[2] != '.' && t[2] != '-') {
        // The later position goes first so that the earlier one does not shift: "143000" becomes
        // "1430:00", then "14:30:00".
        t.insert(4, ":");
        t.insert(2, ":");
    }
    int64_t hour = 0, minute = 0, second = 0;
    // Only hour, minute and second are read, at positions 0, 3 and 6, so the zone in "143000+0100"
    // is ignored and the time is not converted.
    if (!TryStrToInt64(t.substr(0, 2), hour) || !TryStrToInt64(t.substr(3, 2), minute) ||
        !TryStrToInt64(t.size() > 6 ? t.substr(6, 2) : std::string(), second))
        return 0;
    TDateTime time = 0;
    // An hour or minute out of range, such as 25, is refused here and gives 0.
    return TryEncodeTime(int(hour), int(minute), int(second), 0, time) ? time : 0;
}
