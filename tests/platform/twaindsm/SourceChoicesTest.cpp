// What a source's dialog offers, read from capabilities written as the
// virtual scanner's script writes them, and the user's settings put back.
#include "platform/twaindsm/SourceChoices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Turns short capability scripts into the capabilities of a source, then checks the two directions
// between them and a dialog. SourceChoicesOf reads out what to offer and which values are current,
// and ApplySourceSettings writes the user's settings back. Capabilities that a script does not
// mention take what VscanReadScript supplies, and several expected values rest on that.
SourceCaps Caps(const std::string& script) { return VscanReadScript(script).caps; }

std::vector<std::string> PaperNames(const SourceChoices& choices) {
    std::vector<std::string> names;
    for (const SourcePaper& paper : choices.papers) names.push_back(paper.name);
    return names;
}

// A script with the area and frame given to SourceChoicesOf, and the choices expected from them.
// Resolutions are either a list, with both limits 0, or a range, with the list empty.
struct ChoicesCase {
    const char* name;
    const char* script;
    // Without a value the source's area cannot be set, and no papers are offered.
    std::optional<SourceFrame> area;
    SourceFrame frame;
    std::vector<double> resolutions;  // empty: a range
    double minResolution, maxResolution, resolution;
    std::vector<std::string> papers;
    const char* shownPaper;
};

void PrintTo(const ChoicesCase& choices, std::ostream* out) { *out << choices.name; }

class SourceChoicesOfCaps : public ::testing::TestWithParam<ChoicesCase> {};

TEST_P(SourceChoicesOfCaps, OfferTheCapabilitiesAtTheirCurrentValues) {
    const ChoicesCase& expected = GetParam();
    // The true says that the source has a flatbed, which the flatbed check below relies on.
    const SourceChoices choices = SourceChoicesOf(Caps(expected.script), true, expected.area, expected.frame);
    EXPECT_EQ(choices.pixelTypes, (std::vector<TW_UINT16>{TWPT_BW, TWPT_GRAY, TWPT_RGB}));
    EXPECT_EQ(choices.current.pixelType, TWPT_GRAY);
    EXPECT_EQ(choices.resolutions, expected.resolutions);
    EXPECT_EQ(choices.minResolution, expected.minResolution);
    EXPECT_EQ(choices.maxResolution, expected.maxResolution);
    EXPECT_EQ(choices.current.resolution, expected.resolution);
    EXPECT_TRUE(choices.flatbed);
    EXPECT_TRUE(choices.feeder);
    EXPECT_TRUE(choices.current.feeding);
    EXPECT_EQ(PaperNames(choices), expected.papers);
    // The paper is an index into the list, so it means something only when the list has entries.
    if (!expected.papers.empty()) {
        EXPECT_EQ(choices.papers[choices.paper].name, expected.shownPaper);
        // A4 is 210 mm or 8.268 inches wide, so the tolerance lets 8.27 match whether the frame is
        // kept or replaced by the paper's exact size.
        EXPECT_NEAR(choices.current.frame.right, expected.frame.right, 0.01);
        EXPECT_NEAR(choices.current.frame.bottom, expected.frame.bottom, 0.01);
    }
}

// The number after "current" is an index: in the list 75 150 300 below, current 1 means 150.
constexpr const char* kGreyFeeder = "ICAP_PIXELTYPE = enum UINT16 0 1 2 current 1\nCAP_FEEDERENABLED = one BOOL 1\n";

// An area 11.7 inches high still holds A4 at 11.69 but not Legal at 14. The frame from 1, 1 to 4,
// 5 measures 3 by 4 inches, matches no paper and so adds the entry Custom.
INSTANTIATE_TEST_SUITE_P(
    Sources, SourceChoicesOfCaps,
    ::testing::Values(
        // 8.5 x 14 inches hold A4, A5, A6, Letter and Legal; A4 as a source rounds it.
        ChoicesCase{"RangeOnLegal", kGreyFeeder, SourceFrame{0, 0, 8.5, 14}, SourceFrame{0, 0, 8.27, 11.69}, {},
                    50, 600, 100, {"Whole Area", "A4", "A5", "A6", "Letter", "Legal"}, "A4"},
        ChoicesCase{"ListAndAFrameOfNoPaper",
                    "ICAP_PIXELTYPE = enum UINT16 0 1 2 current 1\nCAP_FEEDERENABLED = one BOOL 1\n"
                    "ICAP_XRESOLUTION = enum FIX32 75 150 300 current 1\n",
                    SourceFrame{0, 0, 8.5, 11.7}, SourceFrame{1, 1, 4, 5}, {75, 150, 300}, 0, 0, 150,
                    {"Whole Area", "A4", "A5", "A6", "Letter", "Custom"}, "Custom"},
        ChoicesCase{"AreaNotSettable", kGreyFeeder, std::nullopt, SourceFrame{}, {}, 50, 600, 100, {}, ""}),
    [](const ::testing::TestParamInfo<ChoicesCase>& info) { return std::string(info.param.name); });

// What the source offers is taken; what it does not is left as it was.
TEST(SourceSettings, ApplyOnlyWhatTheSourceOffers) {
    SourceCaps caps = Caps("CAP_FEEDERENABLED = one BOOL 0\nCAP_AUTOFEED = one BOOL 0\n");
    SourceSettings offered;
    offered.pixelType = TWPT_GRAY;
    offered.resolution = 300;
    offered.feeding = true;
    // One resolution sets both axes, and turning feeding on turns on automatic feeding as well.
    ApplySourceSettings(offered, true, caps);
    EXPECT_EQ(caps[ICAP_PIXELTYPE].Current(), TWPT_GRAY);
    EXPECT_EQ(caps[ICAP_XRESOLUTION].Current(), 300);
    EXPECT_EQ(caps[ICAP_YRESOLUTION].Current(), 300);
    EXPECT_EQ(caps[CAP_FEEDERENABLED].Current(), 1);
    EXPECT_EQ(caps[CAP_AUTOFEED].Current(), 1);

    SourceSettings refused;
    refused.pixelType = TWPT_CIEXYZ;
    // Above the range's maximum of 600, so the 300 applied before must remain.
    refused.resolution = 700;
    refused.feeding = false;  // a source with no flatbed keeps feeding
    // Works on the same capabilities as the first call, so a refused setting shows as the earlier
    // value left in place.
    ApplySourceSettings(refused, false, caps);
    EXPECT_EQ(caps[ICAP_PIXELTYPE].Current(), TWPT_GRAY);
    EXPECT_EQ(caps[ICAP_XRESOLUTION].Current(), 300);
    EXPECT_EQ(caps[CAP_FEEDERENABLED].Current(), 1);
}

}  // namespace
