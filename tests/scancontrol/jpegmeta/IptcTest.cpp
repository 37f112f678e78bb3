/*
 * Checks how TFileInfo fields travel to and from the bytes of a Photoshop APP13 segment. On the
 * way out, SaveToSegment turns the fields into blocks of a TApp14Segment, which SaveToStream
 * writes; on the way in, LoadFromStream splits a payload into blocks and LoadFromSegment picks the
 * fields out of them. Helpers build payloads by hand, so reading is also tested on input the
 * writer would not produce. The last test covers SaveOver, which edits an existing payload and
 * keeps what was not changed.
 */
#include <gtest/gtest.h>

#include <functional>

#include "scancontrol/jpegiptc.h"

namespace {

std::string Bytes(std::initializer_list<int> values)
{
    std::string bytes;
    for (int v : values)
        bytes.push_back(char(v));
    return bytes;
}

// Returns the complete segment with marker and length. The position check holds SaveToStream to
// leaving the stream rewound, ready for a reader.
std::string Written(const TApp14Segment& segment)
{
    TMemoryStream stream;
    segment.SaveToStream(stream);
    EXPECT_EQ(stream.Position(), 0);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
}

std::string Rebuilt(const TFileInfo& info)
{
    std::unique_ptr<TApp14Segment> segment;
    info.SaveToSegment(segment);
    return Written(*segment);
}

// Parses a whole segment as written (marker and length are skipped, as the
// picture class hands over only the payload).
TApp14Segment Parsed(const std::string& segmentBytes)
{
    TMemoryStream payload;
    // Four bytes are dropped: two of marker and two of length.
    payload.WriteBuffer(segmentBytes.substr(4));
    TApp14Segment segment;
    segment.LoadFromStream(payload);
    return segment;
}

TFileInfo InfoFrom(const std::string& payload)
{
    TMemoryStream stream;
    stream.WriteBuffer(payload);
    TApp14Segment segment;
    segment.LoadFromStream(stream);
    TFileInfo info;
    info.LoadFromSegment(segment);
    return info;
}

// Builds a dataset with a two-byte length, high byte first: "first" in dataset 120 becomes 1C 02
// 78 00 05 and the five letters. Values must stay below 32768 bytes, as the high bit of the length
// marks the extended form.
std::string DataSet(int number, const std::string& value, int record = 2)
{
    return Bytes({0x1C, record, number, int(value.size() >> 8), int(value.size() & 0xFF)}) + value;
}

// A payload with one 0x0404 block named "" holding the given datasets.
std::string IptcPayload(const std::string& dataSets, const std::string& more = "")
{
    // The block size counts the datasets alone; the zero that fills an odd size up to even is not
    // included.
    const size_t n = dataSets.size();
    std::string block = "8BIM" + Bytes({0x04, 0x04, 0, 0}) +
                        Bytes({int(n >> 24), int(n >> 16 & 0xFF), int(n >> 8 & 0xFF), int(n & 0xFF)}) +
                        dataSets;
    if (n % 2)
        block.push_back(0);
    // Adding '\0' as a character stores the zero that ends the header; inside the literal it would
    // be lost.
    return std::string("Photoshop 3.0") + '\0' + block + more;
}

std::string RawBlock(int idHigh, int idLow, const std::string& name, const std::string& data)
{
    std::string block = "8BIM" + Bytes({idHigh, idLow, int(name.size())}) + name;
    // The length byte and the name together must take an even number of bytes, so a name of even
    // length gets a fill byte. An empty name therefore takes two zeros.
    if (name.size() % 2 == 0)
        block.push_back(0);
    const size_t n = data.size();
    block += Bytes({int(n >> 24), int(n >> 16 & 0xFF), int(n >> 8 & 0xFF), int(n & 0xFF)}) + data;
    if (n % 2)
        block.push_back(0);
    return block;
}

}  // namespace

TEST(IptcSegment, EmptyInfoRebuildsToTheMinimalCaptionSegment)
{
    // The length 0x2A is 42, which with the marker gives 44 bytes. "Caption" has seven letters and
    // needs no fill. The data size is 7, for the single dataset 0 with the value 00 02, and the
    // last zero is the fill byte outside that size.
    const std::string expected = Bytes({0xFF, 0xED, 0x00, 0x2A}) + "Photoshop 3.0" + Bytes({0}) +
                                 Bytes({0x38, 0x42, 0x49, 0x4D, 0x04, 0x04, 0x07}) + "Caption" +
                                 Bytes({0, 0, 0, 7, 0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00});
    EXPECT_EQ(Rebuilt(TFileInfo()), expected);
    EXPECT_EQ(expected.size(), 44u);
}

TEST(IptcSegment, FullInfoSurvivesRebuildAndParse)
{
    TFileInfo info;
    // The explicit size keeps the text after the embedded zero, which a plain literal would cut
    // off.
    info.Caption = std::string("caption with \0 zero", 19);
    info.Headline = "headline";
    info.EditStatus = "status";
    // Index 19 belongs to dataset 219, the last of the twenty that start at 200.
    info.Text200[19] = "t219";
    info.Text230 = "t230";
    // The repeated keyword must survive: the list keeps duplicates and their order.
    info.Keywords = {"one", "two", "one"};
    info.SupplementalCategories = {"cat"};
    info.DateCreated = EncodeDate(2004, 3, 15);
    info.TimeCreated = EncodeTime(9, 5, 0, 0);
    info.Urgency = 5;
    info.Url = "https://example.invalid/x";
    info.CopyrightFlag = true;

    info.Text231 = "t231";
    info.Text232 = "t232";

    const TApp14Segment segment = Parsed(Rebuilt(info));
    ASSERT_EQ(segment.BlockCount(), 3);
    EXPECT_EQ(segment.Header, "Photoshop 3.0");
    // Blocks come out in this fixed order, whichever order the fields were set in.
    const std::pair<std::string, uint16_t> blocks[] = {{"Caption", 0x0404}, {"Image URL", 0x040B},
                                                       {"Copyright Flag", 0x040A}};
    for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(segment.Block(b).Name, blocks[b].first);
        EXPECT_EQ(segment.Block(b).Id(), blocks[b].second);
    }
    TFileInfo back;
    back.LoadFromSegment(segment);
    EXPECT_EQ(back.Caption, info.Caption);
    EXPECT_EQ(back.Headline, "headline");
    EXPECT_EQ(back.EditStatus, "status");
    EXPECT_EQ(back.Text200[19], "t219");
    EXPECT_EQ(back.Text230, "t230");
    EXPECT_EQ(back.Text231, "t231");
    EXPECT_EQ(back.Text232, "t232");
    EXPECT_EQ(back.Keywords, info.Keywords);
    EXPECT_EQ(back.SupplementalCategories, info.SupplementalCategories);
    EXPECT_EQ(back.DateCreated, info.DateCreated);
    // Times are fractions of a day, so the comparison allows for rounding.
    EXPECT_NEAR(back.TimeCreated, info.TimeCreated, 1e-9);
    EXPECT_EQ(back.Urgency, 5);
    EXPECT_EQ(back.Url, info.Url);
    EXPECT_TRUE(back.CopyrightFlag);
}

TEST(IptcSegment, RebuildWritesEveryFieldInItsOrder)
{
    TFileInfo info;
    // The order of this table is the order in which the datasets must be written, not an order by
    // number. A new text field belongs at the place where the writer puts it.
    const std::vector<std::pair<int, std::string TFileInfo::*>> texts = {
        {120, &TFileInfo::Caption}, {122, &TFileInfo::WriterEditor}, {105, &TFileInfo::Headline},
        {40, &TFileInfo::SpecialInstructions}, {5, &TFileInfo::ObjectName}, {90, &TFileInfo::City},
        {95, &TFileInfo::ProvinceState}, {101, &TFileInfo::CountryName}, {15, &TFileInfo::Category},
        {80, &TFileInfo::Byline}, {85, &TFileInfo::BylineTitle}, {110, &TFileInfo::Credit},
        {115, &TFileInfo::Source}, {103, &TFileInfo::OriginalTransmissionReference},
        {116, &TFileInfo::CopyrightNotice}, {7, &TFileInfo::EditStatus}, {22, &TFileInfo::FixtureIdentifier},
        {45, &TFileInfo::ReferenceService}, {50, &TFileInfo::ReferenceNumber},
        {65, &TFileInfo::OriginatingProgram}, {70, &TFileInfo::ProgramVersion}, {75, &TFileInfo::ObjectCycle},
        {92, &TFileInfo::SubLocation}, {100, &TFileInfo::CountryCode}, {121, &TFileInfo::Text121},
        {230, &TFileInfo::Text230}, {231, &TFileInfo::Text231}, {232, &TFileInfo::Text232}};
    // Dataset 0 with the value 00 02 leads the block, even when no field is set.
    std::vector<std::pair<int, std::string>> expected = {{0, Bytes({0, 2})}};
    for (const auto& [number, field] : texts) {
        // Each value carries its own dataset number, so two swapped fields cannot go unnoticed.
        info.*field = "t" + std::to_string(number);
        // The twenty numbered texts are written just before dataset 230, so they are added to the
        // expectation at that point.
        if (number == 230)
            for (int i = 0; i < 20; ++i) {
                info.Text200[size_t(i)] = "t" + std::to_string(200 + i);
                expected.emplace_back(200 + i, info.Text200[size_t(i)]);
            }
        expected.emplace_back(number, info.*field);
    }
    info.DateCreated = EncodeDate(2004, 3, 15);
    info.ReleaseDate = EncodeDate(2005, 1, 2);
    info.TimeCreated = EncodeTime(9, 5, 0, 0);
    info.ReleaseTime = EncodeTime(23, 59, 58, 0);
    info.ReferenceDate = EncodeDate(1999, 12, 31);
    // The empty keyword gets no dataset; only k1 and k2 appear in the expected list.
    info.Keywords = {"k1", "", "k2"};
    info.SupplementalCategories = {"s1", "s2"};
    info.Urgency = 8;
    // Dates, times, lists and urgency follow all the texts. Dates are written as eight digits,
    // times with colons, and each list entry becomes a dataset of its own.
    for (const std::pair<int, std::string>& more : std::vector<std::pair<int, std::string>>{
             {55, "20040315"}, {30, "20050102"}, {60, "09:05:00"}, {35, "23:59:58"}, {47, "19991231"},
             {25, "k1"}, {25, "k2"}, {20, "s1"}, {20, "s2"}, {10, "8"}})
        expected.push_back(more);

    const TApp14Segment segment = Parsed(Rebuilt(info));
    const TBIMSegment& block = segment.Block(0);
    std::vector<std::pair<int, std::string>> written;
    for (int i = 0; i < block.SegmentCount(); ++i)
        written.emplace_back(block.Segment(i).DataSet, block.Segment(i).Value);
    EXPECT_EQ(written, expected);
}

TEST(IptcSegment, WrittenDateAndTimeTexts)
{
    TFileInfo info;
    info.DateCreated = EncodeDate(2004, 3, 15);
    info.ReleaseTime = EncodeTime(9, 5, 0, 0);
    const TApp14Segment segment = Parsed(Rebuilt(info));
    const TBIMSegment& block = segment.Block(0);
    // Dataset 0 and the two fields that were set: empty texts and zero dates or times write
    // nothing.
    ASSERT_EQ(block.SegmentCount(), 3);
    EXPECT_EQ(block.Segment(1).DataSet, 55);
    EXPECT_EQ(block.Segment(1).Value, "20040315");
    EXPECT_EQ(block.Segment(2).DataSet, 35);
    EXPECT_EQ(block.Segment(2).Value, "09:05:00");
}

TEST(IptcSegment, NameAndDataFillBytes)
{
    for (const std::string name : {"", "ab", "abc"}) {
        TApp14Segment segment;
        TBIMSegment& block = segment.AddBlock();
        block.IdHigh = 0x04;
        block.IdLow = 0x0B;
        block.Name = name;
        block.Data = "1234567";
        const std::string bytes = Written(segment);
        // "ab" gets a fill byte and "abc" does not, so both segments are 27 bytes long; the empty
        // name gives 25.
        const size_t nameFill = name.size() % 2 == 0 ? 1 : 0;
        // The terms are marker and length, the zero ending an empty header, signature, identifier,
        // name length, name, its fill, data size, the seven data bytes and their fill.
        EXPECT_EQ(bytes.size(), 4 + 1 + 4 + 2 + 1 + name.size() + nameFill + 4 + 7 + 1) << name;
        EXPECT_EQ(bytes.back(), '\0');
        const TApp14Segment back = Parsed(bytes);
        ASSERT_EQ(back.BlockCount(), 1);
        EXPECT_EQ(back.Block(0).Name, name);
        // The fill byte must not come back as part of the data.
        EXPECT_EQ(back.Block(0).Data, "1234567");
    }
}

TEST(IptcSegment, ReadRules)
{
    // Repeated datasets follow different rules: the first caption wins, the last edit status wins,
    // and keywords add up. An urgency that is not a number reads as 0.
    const TFileInfo info = InfoFrom(IptcPayload(
        DataSet(120, "first") + DataSet(120, "second") + DataSet(7, "old") + DataSet(7, "new") +
        DataSet(25, "k1") + DataSet(25, "k2") + DataSet(25, "k3") + DataSet(10, "x") +
        DataSet(0, std::string("\0\2", 2)) + DataSet(99, "ignored")));
    EXPECT_EQ(info.Caption, "first");
    EXPECT_EQ(info.EditStatus, "new");
    EXPECT_EQ(info.Keywords, (std::vector<std::string>{"k1", "k2", "k3"}));
    EXPECT_EQ(info.Urgency, 0);
}

// Record-1 datasets (here of odd total length) and values that hold the
// bytes of a dataset header are stepped over by their lengths.
TEST(IptcSegment, DatasetsAreWalkedByTheirLengths)
{
    // The two record-1 datasets take 8 and 7 bytes. The 15 bytes get no filling, so the next
    // dataset starts at an odd offset.
    const std::string recordOne = DataSet(90, "\x1B%G", 1) + DataSet(0, Bytes({0, 4}), 1);
    ASSERT_EQ(recordOne.size() % 2, 1u);
    // In the extended form the high bit of the length is set and the remaining bits, here 4, say
    // how many bytes hold the real length. Those bytes give 5, the size of "title".
    const std::string extended = Bytes({0x1C, 0x02, 105, 0x80, 0x04, 0, 0, 0, 5}) + "title";
    const TFileInfo info = InfoFrom(IptcPayload(recordOne + DataSet(25, "b\xC3\xA4ume") + DataSet(25, "sea") +
                                                DataSet(80, "Zo\xC3\xAB") +
                                                DataSet(120, "a \x1C\x02\x50\x00\x01X b") + extended));
    EXPECT_EQ(info.Keywords, (std::vector<std::string>{"b\xC3\xA4ume", "sea"}));
    EXPECT_EQ(info.Byline, "Zo\xC3\xAB");
    EXPECT_EQ(info.Caption, "a \x1C\x02\x50\x00\x01X b");
    EXPECT_EQ(info.Headline, "title");
}

TEST(IptcSegment, UrgencyKeepsTheLowByte)
{
    EXPECT_EQ(InfoFrom(IptcPayload(DataSet(10, "5"))).Urgency, 5);
    // 261 is 0x105, and its low byte is 5.
    EXPECT_EQ(InfoFrom(IptcPayload(DataSet(10, "261"))).Urgency, 5);
    TFileInfo none;
    // Urgency 0 means not set, so only dataset 0 is written.
    EXPECT_EQ(Parsed(Rebuilt(none)).Block(0).SegmentCount(), 1);
}

TEST(IptcSegment, DateRule)
{
    // A date must have eight digits and exist in the calendar. Too short a text, month 13, 30
    // February and letters all give 0, the value for no date.
    const struct {
        const char* text;
        TDateTime expected;
    } cases[] = {
        {"20040315", EncodeDate(2004, 3, 15)},
        {"2004", 0},
        {"20041315", 0},
        {"20040230", 0},
        {"2004xx15", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InfoFrom(IptcPayload(DataSet(55, c.text))).DateCreated, c.expected) << c.text;
}

TEST(IptcSegment, TimeRule)
{
    const TDateTime halfPastTwo = EncodeTime(14, 30, 0, 0);
    // Separators may be missing or of several kinds, and a zone after the seconds does not shift
    // the time.
    for (const char* text : {"143000", "14:30:00", "14.30.00", "14-30-00", "143000+0100"})
        EXPECT_NEAR(IptcTextToTime(text), halfPastTwo, 1e-9) << text;
    // Seconds are required, and an hour of 25 or a letter among the digits spoils the whole text.
    // The result is then 0, which midnight gives as well.
    for (const char* text : {"1430", "", "256000", "14:3x:00", "14:30:"})
        EXPECT_EQ(IptcTextToTime(text), 0) << text;
}

TEST(IptcSegment, MidnightIsNotWrittenBack)
{
    TFileInfo info = InfoFrom(IptcPayload(DataSet(60, "000000")));
    EXPECT_EQ(info.TimeCreated, 0);
    // Because 0 stands for no time, a loaded midnight cannot be told from a missing one, and a
    // rebuild leaves dataset 60 out.
    EXPECT_EQ(Parsed(Rebuilt(info)).Block(0).SegmentCount(), 1);
}

TEST(IptcSegment, EmptyIptcBlockStopsTheReadBeforeLaterBlocks)
{
    // The flag and URL blocks are well formed and would be read on their own; it is the empty
    // 0x0404 block ahead of them that ends the read.
    const std::string payload = std::string("Photoshop 3.0") + '\0' + RawBlock(0x04, 0x04, "", "") +
                                RawBlock(0x04, 0x0A, "", Bytes({1, 0})) +
                                RawBlock(0x04, 0x0B, "", "http://x");
    const TFileInfo info = InfoFrom(payload);
    EXPECT_FALSE(info.CopyrightFlag);
    EXPECT_TRUE(info.Url.empty());
}

TEST(IptcSegment, CopyrightFlagAndUrlBlocks)
{
    const auto flag = [](const std::string& data) {
        // The header here is just "P": loading takes any text up to the zero.
        return InfoFrom(std::string("P") + '\0' + RawBlock(0x04, 0x0A, "", data)).CopyrightFlag;
    };
    EXPECT_FALSE(flag(Bytes({0, 0})));
    EXPECT_TRUE(flag(Bytes({1, 0})));
    EXPECT_FALSE(flag(""));

    // An empty URL block does not keep a later one from being read, and zero bytes are dropped
    // from the text.
    const TFileInfo info = InfoFrom(std::string("P") + '\0' + RawBlock(0x04, 0x0B, "", "") +
                                    RawBlock(0x04, 0x0B, "", std::string("a\0b", 3)));
    EXPECT_EQ(info.Url, "ab");
}

TEST(IptcSegment, SkippedIdentifiersAndSignaturesInsideThem)
{
    // This complete block sits inside the data of a skipped 0x03ED block. It is still found,
    // because the search for signatures goes on within skipped data, so it becomes the only block
    // kept.
    const std::string inner = RawBlock(0x04, 0x0B, "", "url");
    const std::string payload = std::string("P") + '\0' + RawBlock(0x03, 0xED, "", "xx" + inner) +
                                RawBlock(0x04, 0x09, "", "thumb");
    TMemoryStream stream;
    stream.WriteBuffer(payload);
    TApp14Segment segment;
    segment.LoadFromStream(stream);
    ASSERT_EQ(segment.BlockCount(), 1);
    EXPECT_EQ(segment.Block(0).Id(), 0x040B);
    EXPECT_EQ(segment.Block(0).Data, "url");
}

TEST(IptcSegment, DamagedPayloadsNeverReadOutOfBounds)
{
    const std::string header = std::string("Photoshop 3.0") + '\0';
    // Each payload announces more bytes than follow it. The second, for example, claims 0x1000, or
    // 4096, data bytes and holds five. Loading must end in EReadError instead of returning a
    // partial block.
    const std::string cases[] = {
        header + "8BIM" + Bytes({0x04, 0x04, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),  // size wraps when + 1
        header + "8BIM" + Bytes({0x04, 0x04, 0, 0, 0x00, 0x00, 0x10, 0x00}) + "short",
        header + "8BIM" + Bytes({0x04, 0x04, 9}) + "abc",                    // name runs past the end
        header + "8BIM" + Bytes({0x04, 0x04}),                               // nothing after the id
    };
    for (const std::string& payload : cases) {
        TMemoryStream stream;
        stream.WriteBuffer(payload);
        TApp14Segment segment;
        EXPECT_THROW(segment.LoadFromStream(stream), EReadError);
    }
}

TEST(IptcSegment, DatasetCutByTheBlockEnd)
{
    // A value length that runs past the block keeps only what the block holds;
    // a marker at the very end adds an empty dataset.
    const std::string cut = Bytes({0x1C, 0x02, 120, 0x00, 0x09}) + "abc";
    TFileInfo info = InfoFrom(IptcPayload(cut));
    EXPECT_EQ(info.Caption, "abc");
    info = InfoFrom(IptcPayload(DataSet(5, "name") + Bytes({0x1C, 0x02})));
    EXPECT_EQ(info.ObjectName, "name");
}

TEST(IptcSegment, OversizedSegmentIsRefusedNotWrapped)
{
    TFileInfo info;
    // Twenty texts of 4000 bytes make 80000, more than the two-byte segment length can express.
    // Building the segment succeeds; only writing it raises.
    for (int i = 0; i < 20; ++i)
        info.Text200[size_t(i)] = std::string(4000, 'x');
    std::unique_ptr<TApp14Segment> segment;
    info.SaveToSegment(segment);
    TMemoryStream stream;
    EXPECT_THROW(segment->SaveToStream(stream), EIptcSegmentTooLarge);

    // A length with its high bit set would announce an extended dataset.
    for (auto [length, dataSets] : {std::pair{32767, 2}, {32768, 1}, {70000, 1}}) {
        TFileInfo tooLong;
        tooLong.Caption = std::string(size_t(length), 'c');
        // The same pointer serves every round, so SaveToSegment must replace the former segment
        // and not add to it.
        tooLong.SaveToSegment(segment);
        EXPECT_EQ(segment->Block(0).SegmentCount(), dataSets) << length;
    }
}

namespace {

// The whole segment SaveOver writes over one loaded payload.
std::string SavedOver(const TFileInfo& info, const std::string& payload)
{
    TMemoryStream stream;
    info.SaveOver({payload}, stream);
    EXPECT_EQ(stream.Position(), 0);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
}

std::string SegmentOf(const std::string& payload)
{
    const size_t length = payload.size() + 2;
    return Bytes({0xFF, 0xED, int(length >> 8), int(length & 0xFF)}) + payload;
}

}  // namespace

// Only the fields the caller changed are rebuilt, in the place of their
// first dataset or block; all else is written as it came.
TEST(IptcSegment, SaveOverRebuildsOnlyWhatChanged)
{
    const std::string header = std::string("Photoshop 3.0") + '\0';
    const std::string resolution = RawBlock(0x03, 0xED, "", std::string(16, '\x01'));
    const std::string utf8 = DataSet(90, "\x1B%G", 1);
    const std::string contact = DataSet(118, "ann@example.invalid");
    // The zone shows whether the dataset was copied or rebuilt, since a rebuilt time is written as
    // 14:30:00 without it.
    const std::string time = DataSet(60, "143000+0200");
    const auto iptc = [](const std::string& dataSets) { return RawBlock(0x04, 0x04, "", dataSets); };
    const std::string flag = RawBlock(0x04, 0x0A, "", Bytes({1}));
    // Stray bytes between blocks are passed over; they are all that is lost.
    const std::string original = header + resolution +
                                 iptc(utf8 + DataSet(120, "a") + DataSet(120, "second") + contact + time +
                                      DataSet(25, "k1") + DataSet(25, "k2")) +
                                 flag;
    std::string loaded = original;
    // Three zeros go between the first two blocks. The expected results are built without them,
    // even where no field changes.
    loaded.insert(header.size() + resolution.size(), std::string(3, '\0'));
    // The original has no dataset 0 in record 2. One is expected after the record-1 dataset as
    // soon as some dataset is rebuilt, but not when only other blocks change.
    const std::string version = DataSet(0, Bytes({0, 2}));
    TFileInfo unchanged;
    unchanged.LoadFromPayload(loaded);
    ASSERT_TRUE(unchanged.HasIptc);
    ASSERT_EQ(unchanged.Caption, "a");

    struct Case {
        const char* name;
        std::function<void(TFileInfo&)> change;
        std::string expected;
    };
    // A changed caption replaces the first dataset 120 and removes "second", while an unchanged
    // one keeps both. New keywords take the place of k1, and k2 goes. A field without a dataset,
    // such as City, is added at the end. Clearing the flag removes its block, and the new URL gets
    // a block after the datasets.
    const Case cases[] = {
        {"nothing", [](TFileInfo&) {}, original},
        {"caption", [](TFileInfo& i) { i.Caption = "b"; },
         header + resolution + iptc(utf8 + version + DataSet(120, "b") + contact + time + DataSet(25, "k1") +
                                    DataSet(25, "k2")) + flag},
        {"keywords and a new field",
         [](TFileInfo& i) {
             i.Keywords = {"k3"};
             i.City = "Kiel";
         },
         header + resolution + iptc(utf8 + version + DataSet(120, "a") + DataSet(120, "second") + contact + time +
                                    DataSet(25, "k3") + DataSet(90, "Kiel")) + flag},
        {"flag and url",
         [](TFileInfo& i) {
             i.CopyrightFlag = false;
             i.Url = "u";
         },
         header + resolution + iptc(utf8 + DataSet(120, "a") + DataSet(120, "second") + contact + time +
                                    DataSet(25, "k1") + DataSet(25, "k2")) + RawBlock(0x04, 0x0B, "Image URL", "u")},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy of the loaded fields, so changes do not add up.
        // SaveOver gets the same payload these fields were loaded from.
        TFileInfo info = unchanged;
        c.change(info);
        EXPECT_EQ(SavedOver(info, loaded), SegmentOf(c.expected)) << c.name;
    }
}
