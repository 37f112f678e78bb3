#include "scancontrol/jpegiptc.h"

#include <algorithm>
#include <cstdio>

#include "platform/vcl/Conversions.h"


namespace {

constexpr uint16_t kIptcBlock = 0x0404;
constexpr uint16_t kCopyrightBlock = 0x040A;
constexpr uint16_t kUrlBlock = 0x040B;
constexpr uint32_t kMaxDatasetValue = 0xFFFF;
constexpr int64_t kMaxSegmentLength = 0xFFFF;

bool IsAcceptedBlock(uint16_t id)
{
    return id == kIptcBlock || id == kCopyrightBlock || id == kUrlBlock;
}

// Reads one byte; false at the end of the stream.
bool ReadByte(TStream& stream, uint8_t& byte)
{
    return stream.Read(&byte, 1) == 1;
}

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

constexpr TextField kLastTexts[] = {
    {7, &TFileInfo::EditStatus},          {22, &TFileInfo::FixtureIdentifier},
    {45, &TFileInfo::ReferenceService},   {50, &TFileInfo::ReferenceNumber},
    {65, &TFileInfo::OriginatingProgram}, {70, &TFileInfo::ProgramVersion},
    {75, &TFileInfo::ObjectCycle},        {92, &TFileInfo::SubLocation},
    {100, &TFileInfo::CountryCode},       {121, &TFileInfo::Text121},
};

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

std::string* TextFieldOf(TFileInfo& info, uint8_t dataSet, bool& keepFirst)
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

bool ApplyDateDataSet(TFileInfo& info, const TSegmentData& data)
{
    for (const DateField& f : kDates)
        if (f.dataSet == data.DataSet) {
            info.*f.field = f.isTime ? IptcTextToTime(data.Value) : IptcTextToDate(data.Value);
            return true;
        }
    return false;
}

void ApplyDataSet(TFileInfo& info, const TSegmentData& data)
{
    switch (data.DataSet) {
    case 25: info.Keywords.push_back(data.Value); return;
    case 20: info.SupplementalCategories.push_back(data.Value); return;
    case 10: info.Urgency = uint8_t(StrToIntDef(data.Value, 0) & 0xFF); return;
    }
    if (ApplyDateDataSet(info, data))
        return;
    bool keepFirst = false;
    std::string* field = TextFieldOf(info, data.DataSet, keepFirst);
    if (field && !(keepFirst && !field->empty()))
        *field = data.Value;
}

std::string DateText(TDateTime value)
{
    int year = 0, month = 0, day = 0;
    DecodeDate(value, year, month, day);
    char text[16];
    std::snprintf(text, sizeof text, "%d%02d%02d", year, month, day);
    return text;
}

std::string TimeText(TDateTime value)
{
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    DecodeTime(value, hour, minute, second, millisecond);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
    return text;
}

void AddDataSet(TBIMSegment& block, uint8_t dataSet, const std::string& value)
{
    // Longer values have no 16-bit length: they cannot be stored.
    if (value.empty() || value.size() > kMaxDatasetValue)
        return;
    TSegmentData& data = block.AddSegment();
    data.DataSet = dataSet;
    data.Value = value;
}

void AddTextDataSets(const TFileInfo& info, TBIMSegment& block)
{
    for (const TextField& f : kFirstTexts)
        AddDataSet(block, f.dataSet, info.*f.field);
    for (const TextField& f : kLastTexts)
        AddDataSet(block, f.dataSet, info.*f.field);
    for (int i = 0; i < 20; ++i)
        AddDataSet(block, uint8_t(200 + i), info.Text200[size_t(i)]);
    AddDataSet(block, 230, info.Text230);
}

void AddDateDataSets(const TFileInfo& info, TBIMSegment& block)
{
    for (const DateField& f : kDates) {
        const TDateTime value = info.*f.field;
        if (value != 0)
            AddDataSet(block, f.dataSet, f.isTime ? TimeText(value) : DateText(value));
    }
}

void AddListDataSets(const TFileInfo& info, TBIMSegment& block)
{
    for (const std::string& keyword : info.Keywords)
        AddDataSet(block, 25, keyword);
    for (const std::string& category : info.SupplementalCategories)
        AddDataSet(block, 20, category);
    if (info.Urgency != 0)
        AddDataSet(block, 10, std::to_string(info.Urgency));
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

void WriteBlock(TStream& stream, const TBIMSegment& block)
{
    stream.WriteBuffer("8BIM", 4);
    WriteByte(stream, block.IdHigh);
    WriteByte(stream, block.IdLow);
    const uint8_t nameLength = uint8_t(block.Name.size());
    WriteByte(stream, nameLength);
    stream.WriteBuffer(block.Name.data(), nameLength);
    if (nameLength % 2 == 0)
        WriteByte(stream, 0);
    const uint32_t size = block.DataSize();
    WriteBigEndian32(stream, size);
    if (block.Id() == kIptcBlock) {
        for (int i = 0; i < block.SegmentCount(); ++i) {
            const TSegmentData& data = block.Segment(i);
            const size_t length = data.Value.size();
            const uint8_t head[] = {0x1C, 0x02, data.DataSet, uint8_t(length / 256), uint8_t(length)};
            stream.WriteBuffer(head, 5);
            stream.WriteBuffer(data.Value);
        }
    } else if (block.Id() == kCopyrightBlock || block.Id() == kUrlBlock) {
        stream.WriteBuffer(block.Data);
    }
    if (size % 2 == 1)
        WriteByte(stream, 0);
}

// Record-2 datasets of a 0x0404 block, read pair by pair.
void ParseDataSets(TBIMSegment& block, const std::vector<uint8_t>& buffer)
{
    size_t at = 0;
    auto next = [&](uint8_t& byte) {
        if (at >= buffer.size())
            return false;
        byte = buffer[at++];
        return true;
    };
    while (buffer.size() - at >= 2) {
        const uint8_t first = buffer[at], second = buffer[at + 1];
        at += 2;
        if (first != 0x1C || second != 0x02)
            continue;
        TSegmentData& data = block.AddSegment();
        uint8_t high = 0, low = 0;
        next(data.DataSet);
        next(high);
        next(low);
        const size_t length = std::min<size_t>(size_t(high) << 8 | low, buffer.size() - at);
        data.Value.assign(reinterpret_cast<const char*>(buffer.data() + at), length);
        at += length;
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
    const uint64_t withFill = size + size % 2;
    if (withFill > uint64_t(stream.Size() - stream.Position()))
        throw EReadError();
    std::vector<uint8_t> buffer(withFill);
    stream.ReadBuffer(buffer.data(), int64_t(withFill));
    switch (Id()) {
    case kIptcBlock: ParseDataSets(*this, buffer); break;
    case kCopyrightBlock: Data.assign(buffer.begin(), buffer.end()); break;
    case kUrlBlock:
        Data.clear();
        for (uint8_t byte : buffer)
            if (byte != 0)
                Data.push_back(char(byte));
        break;
    }
}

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
        if (nameLength % 2 == 0)
            stream.Seek(1, TSeekOrigin::soCurrent);
        block.LoadFromStream(stream);
    }
}

void TApp14Segment::SaveToStream(TStream& stream) const
{
    const uint8_t marker[] = {0xFF, 0xED, 0, 0};
    stream.WriteBuffer(marker, 4);
    stream.WriteBuffer(Header);
    WriteByte(stream, 0);
    for (int i = 0; i < BlockCount(); ++i)
        WriteBlock(stream, Block(i));
    const int64_t length = stream.Size() - 2;
    if (length > kMaxSegmentLength)
        throw EIptcSegmentTooLarge();
    stream.SetPosition(2);
    WriteByte(stream, uint8_t(length / 256));
    WriteByte(stream, uint8_t(length % 256));
    stream.SetPosition(0);
}

void TFileInfo::LoadFromSegment(const TApp14Segment& segment)
{
    for (int b = 0; b < segment.BlockCount(); ++b) {
        const TBIMSegment& block = segment.Block(b);
        if (block.Id() == kIptcBlock && block.SegmentCount() == 0)
            return;
        for (int i = 0; i < block.SegmentCount(); ++i)
            ApplyDataSet(*this, block.Segment(i));
        if (block.Id() == kCopyrightBlock)
            CopyrightFlag = !block.Data.empty() && uint8_t(block.Data[0]) == 0x01;
        else if (block.Id() == kUrlBlock)
            Url = block.Data;
    }
}

void TFileInfo::SaveToSegment(std::unique_ptr<TApp14Segment>& segment) const
{
    segment = std::make_unique<TApp14Segment>();
    segment->Header = "Photoshop 3.0";
    TBIMSegment& caption = segment->AddBlock();
    caption.Name = "Caption";
    caption.IdHigh = 0x04;
    caption.IdLow = 0x04;
    AddDataSet(caption, 0, std::string("\x00\x02", 2));
    AddTextDataSets(*this, caption);
    AddDateDataSets(*this, caption);
    AddListDataSets(*this, caption);
    if (!Url.empty()) {
        TBIMSegment& url = segment->AddBlock();
        url.Name = "Image URL";
        url.IdHigh = 0x04;
        url.IdLow = 0x0B;
        url.Data = Url;
    }
    if (CopyrightFlag) {
        TBIMSegment& flag = segment->AddBlock();
        flag.Name = "Copyright Flag";
        flag.IdHigh = 0x04;
        flag.IdLow = 0x0A;
        flag.Data = "\x01";
    }
}

TDateTime IptcTextToTime(const std::string& text)
{
    if (text.size() < 6)
        return 0;
    std::string t = text;
    if (t[2] != ':' && t[2] != '.' && t[2] != '-') {
        t.insert(4, ":");
        t.insert(2, ":");
    }
    int64_t hour = 0, minute = 0, second = 0;
    if (!TryStrToInt64(t.substr(0, 2), hour) || !TryStrToInt64(t.substr(3, 2), minute) ||
        !TryStrToInt64(t.size() > 6 ? t.substr(6, 2) : std::string(), second))
        return 0;
    TDateTime time = 0;
    return TryEncodeTime(int(hour), int(minute), int(second), 0, time) ? time : 0;
}
