#include <gtest/gtest.h>

#include "scancontrol/jpegiptc.h"

namespace {

std::string Bytes(std::initializer_list<int> values)
{
    std::string bytes;
    for (int v : values)
        bytes.push_back(char(v));
    return bytes;
}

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

std::string DataSet(int number, const std::string& value)
{
    return Bytes({0x1C, 0x02, number, int(value.size() >> 8), int(value.size() & 0xFF)}) + value;
}

// A payload with one 0x0404 block named "" holding the given datasets.
std::string IptcPayload(const std::string& dataSets, const std::string& more = "")
{
    const size_t n = dataSets.size();
    std::string block = "8BIM" + Bytes({0x04, 0x04, 0, 0}) +
                        Bytes({int(n >> 24), int(n >> 16 & 0xFF), int(n >> 8 & 0xFF), int(n & 0xFF)}) +
                        dataSets;
    if (n % 2)
        block.push_back(0);
    return std::string("Photoshop 3.0") + '\0' + block + more;
}

std::string RawBlock(int idHigh, int idLow, const std::string& name, const std::string& data)
{
    std::string block = "8BIM" + Bytes({idHigh, idLow, int(name.size())}) + name;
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
    const std::string expected = Bytes({0xFF, 0xED, 0x00, 0x2A}) + "Photoshop 3.0" + Bytes({0}) +
                                 Bytes({0x38, 0x42, 0x49, 0x4D, 0x04, 0x04, 0x07}) + "Caption" +
                                 Bytes({0, 0, 0, 7, 0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00});
    EXPECT_EQ(Rebuilt(TFileInfo()), expected);
    EXPECT_EQ(expected.size(), 44u);
}

TEST(IptcSegment, FullInfoSurvivesRebuildAndParse)
{
    TFileInfo info;
    info.Caption = std::string("caption with \0 zero", 19);
    info.Headline = "headline";
    info.EditStatus = "status";
    info.Text200[19] = "t219";
    info.Text230 = "t230";
    info.Keywords = {"one", "two", "one"};
    info.SupplementalCategories = {"cat"};
    info.DateCreated = EncodeDate(2004, 3, 15);
    info.TimeCreated = EncodeTime(9, 5, 0, 0);
    info.Urgency = 5;
    info.Url = "https://example.invalid/x";
    info.CopyrightFlag = true;

    const TApp14Segment segment = Parsed(Rebuilt(info));
    ASSERT_EQ(segment.BlockCount(), 3);
    EXPECT_EQ(segment.Header, "Photoshop 3.0");
    TFileInfo back;
    back.LoadFromSegment(segment);
    EXPECT_EQ(back.Caption, info.Caption);
    EXPECT_EQ(back.Headline, "headline");
    EXPECT_EQ(back.EditStatus, "status");
    EXPECT_EQ(back.Text200[19], "t219");
    EXPECT_EQ(back.Text230, "t230");
    EXPECT_EQ(back.Keywords, info.Keywords);
    EXPECT_EQ(back.SupplementalCategories, info.SupplementalCategories);
    EXPECT_EQ(back.DateCreated, info.DateCreated);
    EXPECT_NEAR(back.TimeCreated, info.TimeCreated, 1e-9);
    EXPECT_EQ(back.Urgency, 5);
    EXPECT_EQ(back.Url, info.Url);
    EXPECT_TRUE(back.CopyrightFlag);
}

TEST(IptcSegment, WrittenDateAndTimeTexts)
{
    TFileInfo info;
    info.DateCreated = EncodeDate(2004, 3, 15);
    info.ReleaseTime = EncodeTime(9, 5, 0, 0);
    const TApp14Segment segment = Parsed(Rebuilt(info));
    const TBIMSegment& block = segment.Block(0);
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
        const size_t nameFill = name.size() % 2 == 0 ? 1 : 0;
        EXPECT_EQ(bytes.size(), 4 + 1 + 4 + 2 + 1 + name.size() + nameFill + 4 + 7 + 1) << name;
        EXPECT_EQ(bytes.back(), '\0');
        const TApp14Segment back = Parsed(bytes);
        ASSERT_EQ(back.BlockCount(), 1);
        EXPECT_EQ(back.Block(0).Name, name);
        EXPECT_EQ(back.Block(0).Data, "1234567");
    }
}

TEST(IptcSegment, ReadRules)
{
    const TFileInfo info = InfoFrom(IptcPayload(
        DataSet(120, "first") + DataSet(120, "second") + DataSet(7, "old") + DataSet(7, "new") +
        DataSet(25, "k1") + DataSet(25, "k2") + DataSet(25, "k3") + DataSet(10, "x") +
        DataSet(0, std::string("\0\2", 2)) + DataSet(99, "ignored")));
    EXPECT_EQ(info.Caption, "first");
    EXPECT_EQ(info.EditStatus, "new");
    EXPECT_EQ(info.Keywords, (std::vector<std::string>{"k1", "k2", "k3"}));
    EXPECT_EQ(info.Urgency, 0);
}

TEST(IptcSegment, UrgencyKeepsTheLowByte)
{
    EXPECT_EQ(InfoFrom(IptcPayload(DataSet(10, "5"))).Urgency, 5);
    EXPECT_EQ(InfoFrom(IptcPayload(DataSet(10, "261"))).Urgency, 5);
    TFileInfo none;
    EXPECT_EQ(Parsed(Rebuilt(none)).Block(0).SegmentCount(), 1);
}

TEST(IptcSegment, DateRule)
{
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
    for (const char* text : {"143000", "14:30:00", "14.30.00", "14-30-00", "143000+0100"})
        EXPECT_NEAR(IptcTextToTime(text), halfPastTwo, 1e-9) << text;
    for (const char* text : {"1430", "", "256000", "14:3x:00", "14:30:"})
        EXPECT_EQ(IptcTextToTime(text), 0) << text;
}

TEST(IptcSegment, MidnightIsNotWrittenBack)
{
    TFileInfo info = InfoFrom(IptcPayload(DataSet(60, "000000")));
    EXPECT_EQ(info.TimeCreated, 0);
    EXPECT_EQ(Parsed(Rebuilt(info)).Block(0).SegmentCount(), 1);
}

TEST(IptcSegment, EmptyIptcBlockStopsTheReadBeforeLaterBlocks)
{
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
        return InfoFrom(std::string("P") + '\0' + RawBlock(0x04, 0x0A, "", data)).CopyrightFlag;
    };
    EXPECT_FALSE(flag(Bytes({0, 0})));
    EXPECT_TRUE(flag(Bytes({1, 0})));
    EXPECT_FALSE(flag(""));

    const TFileInfo info = InfoFrom(std::string("P") + '\0' + RawBlock(0x04, 0x0B, "", "") +
                                    RawBlock(0x04, 0x0B, "", std::string("a\0b", 3)));
    EXPECT_EQ(info.Url, "ab");
}

TEST(IptcSegment, SkippedIdentifiersAndSignaturesInsideThem)
{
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
    for (int i = 0; i < 20; ++i)
        info.Text200[size_t(i)] = std::string(4000, 'x');
    std::unique_ptr<TApp14Segment> segment;
    info.SaveToSegment(segment);
    TMemoryStream stream;
    EXPECT_THROW(segment->SaveToStream(stream), EIptcSegmentTooLarge);

    TFileInfo tooLong;
    tooLong.Caption = std::string(70000, 'c');
    tooLong.SaveToSegment(segment);
    EXPECT_EQ(segment->Block(0).SegmentCount(), 1);  // only the record version
}
