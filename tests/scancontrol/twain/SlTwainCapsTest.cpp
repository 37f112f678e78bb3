// Capability patterns of the TWAIN client against scripted container shapes.
#include "tests/scancontrol/twain/TwainClientFixture.h"

#include <cmath>

namespace {

// These tests judge the client by the source's log: Sent shows what was written and Gets how often
// a capability was read, so caching and refused values can be seen as well as results.
class Capabilities : public TwainClient {
protected:
    // What the client sent with MSG_SET, in order: "CAP ONEVALUE TYPE value" or "frame=l,t,r,b".
    std::vector<std::string> Sent() const {
        std::vector<std::string> sent;
        for (const std::string& line : folder.Log("scanner")) {
            // The trailing space keeps out longer message names that begin with MSG_SET.
            if (line.find("/MSG_SET ") == std::string::npos) continue;
            size_t at = line.find("CAP_");
            // "CAP_" is also found one character into "ICAP_UNITS", so the start moves back to
            // include the I. The check for at > 0 prevents a read before the start of the line.
            if (at != std::string::npos && at > 0 && line[at - 1] == 'I') --at;
            if (line.find("frame=") != std::string::npos) at = line.find("frame=");
            // A set that matches neither form is kept as the whole line, so an unexpected message
            // still shows up in a comparison.
            sent.push_back(at == std::string::npos ? line : line.substr(at));
        }
        return sent;
    }
    size_t Gets(const std::string& cap) const { return Log({"DAT_CAPABILITY/MSG_GET ", cap}).size(); }
};

// In the expected values -1 means not available, and a list or a single value has no step.
struct RangeRow {
    const char* answer;
    double current, min, max, step;
    bool settable;
};

// The current entry of an enumeration is an index from 0: in 75 150 300 600, index 2 is 300, and
// in the descending list index 1 is. Minimum and maximum are the extremes, not the first and last
// items. An index past the end, as 9 is here, voids the whole answer, and so does an item type
// other than FIX32. A single value can be read but not set.
const RangeRow kRanges[] = {
    {"range FIX32 -1000 1000 1 current 0", 0, -1000, 1000, 1, true},
    {"enum FIX32 75 150 300 600 current 2", 300, 75, 600, -1, true},
    {"enum FIX32 600 300 150 75 current 1", 300, 75, 600, -1, true},
    {"one FIX32 300", 300, 300, 300, -1, false},
    {"emptyenum FIX32", -1, -1, -1, -1, false},
    {"enum FIX32 75 150 current 9", -1, -1, -1, -1, false},
    {"range UINT16 1 10 1 current 5", -1, -1, -1, -1, false},
    {"short", -1, -1, -1, -1, false},
    {"null", -1, -1, -1, -1, false},
    {"unsupported", -1, -1, -1, -1, false},
};

TEST_F(Capabilities, RangeCachesReadEveryContainerShape) {
    folder.AddSource("scanner", "");
    for (const RangeRow& row : kRanges) {
        SCOPED_TRACE(row.answer);
        std::filesystem::remove(folder.LogPath("scanner"));
        folder.SetScript("scanner", std::string("ICAP_CONTRAST = ") + row.answer + "\nICAP_XRESOLUTION = " + row.answer +
                                        "\nICAP_YRESOLUTION = " + row.answer + "\n");
        TslTwain& twain = NewClient(0);
        EXPECT_EQ(twain.Contrast(), row.current);
        EXPECT_EQ(twain.ContrastMin(), row.min);
        EXPECT_EQ(twain.ContrastMax(), row.max);
        EXPECT_EQ(twain.ContrastStep(), row.step);
        EXPECT_EQ(twain.YResolution(), row.current);
        EXPECT_EQ(twain.ResolutionMax(), row.max);
        EXPECT_EQ(twain.ContrastCache().Settable, row.settable);
        // 300 stands in where no current value could be read. A settable answer gives two
        // messages, one for each axis; the single value 300 gives none, although 300 lies within
        // its range.
        twain.SetResolution(row.current >= 0 ? row.current : 300);
        const size_t expected = row.settable ? 2 : 0;
        EXPECT_EQ(Sent().size(), expected);
        client.reset();
    }
}

TEST_F(Capabilities, RangeSetterChecksTheRangeAndReReads) {
    TslTwain& twain = Client("ICAP_BRIGHTNESS = range FIX32 -1000 1000 1 current 0\n"
                             "ICAP_XRESOLUTION = enum FIX32 600 300 150 75 current 0\n");
    EXPECT_EQ(twain.BrightnessMax(), 1000);
    // Above the maximum of 1000, so nothing is sent. The -12.5 further down is sent although the
    // step is 1: the setter checks the range but not the step.
    twain.SetBrightness(1200);
    EXPECT_TRUE(Sent().empty());
    twain.SetBrightness(-12.5);
    EXPECT_EQ(Sent(), std::vector<std::string>{"ICAP_BRIGHTNESS ONEVALUE FIX32 -12.5"});
    EXPECT_EQ(twain.Brightness(), -12.5);
    EXPECT_EQ(Gets("ICAP_BRIGHTNESS"), 3u);  // first read, the read before the set, the re-read
    // A descending list still has its extremes: 200 lies within and is sent.
    twain.SetXResolution(200);
    EXPECT_EQ(Sent().back(), "ICAP_XRESOLUTION ONEVALUE FIX32 200");
}

TEST_F(Capabilities, EachResolutionSetterChecksItsOwnRange) {
    TslTwain& twain = Client("ICAP_XRESOLUTION = range FIX32 50 600 1 current 100\n"
                             "ICAP_YRESOLUTION = range FIX32 75 300 1 current 150\n");
    EXPECT_EQ(twain.XResolutionMin(), 50);
    EXPECT_EQ(twain.XResolutionMax(), 600);
    EXPECT_EQ(twain.YResolutionMin(), 75);
    EXPECT_EQ(twain.YResolutionMax(), 300);
    EXPECT_EQ(twain.YResolution(), 150);
    twain.SetYResolution(400);  // within X, beyond Y
    twain.SetYResolution(60);   // within X, below Y
    twain.SetXResolution(400);
    twain.SetYResolution(250);
    // 500 fits the X range of 50 to 600 but not the Y maximum of 300, so only X is sent and the
    // axes end at 500 and 250.
    twain.SetResolution(500);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"ICAP_XRESOLUTION ONEVALUE FIX32 400",
                                                "ICAP_YRESOLUTION ONEVALUE FIX32 250",
                                                "ICAP_XRESOLUTION ONEVALUE FIX32 500"}));
    EXPECT_EQ(twain.XResolution(), 500);
    EXPECT_EQ(twain.YResolution(), 250);
}

TEST_F(Capabilities, UnitsChangeEmptiesTheResolutionCache) {
    TslTwain& twain = Client("");
    EXPECT_EQ(twain.XResolution(), 100);
    const size_t before = Gets("ICAP_XRESOLUTION");
    EXPECT_EQ(twain.XResolution(), 100);
    EXPECT_EQ(Gets("ICAP_XRESOLUTION"), before) << "cached";
    // A resolution counts dots per unit, so numbers cached under the old unit no longer apply. The
    // next XResolution call has to ask the source again, which is why its result is not looked at.
    twain.SetUnits(TWUN_CENTIMETERS);
    EXPECT_EQ(Sent().back(), "ICAP_UNITS ONEVALUE UINT16 1");
    twain.XResolution();
    EXPECT_EQ(Gets("ICAP_XRESOLUTION"), before + 1);
}

struct ValueSetRow {
    const char* answer;
    int current;
    std::vector<int> allowed;
    bool settable;
};

TEST_F(Capabilities, ValueSetsReadEveryContainerShape) {
    // Both 16-bit integer types are accepted. An entry such as 12 is dropped from a list while the
    // others stay, so 0 12 2 allows 0 and 2. The whole answer is void if the current index is past
    // the end or points at a dropped entry. Ranges are not read at all.
    const ValueSetRow rows[] = {
        {"one UINT16 2", 2, {2}, false},
        {"one INT16 1", 1, {1}, false},
        {"one UINT16 9", -1, {}, false},
        {"enum UINT16 0 1 2 current 1", 1, {0, 1, 2}, true},
        {"enum UINT16 0 12 2 current 0", 0, {0, 2}, true},
        {"enum UINT16 0 1 current 5", -1, {}, false},
        {"enum UINT16 12 1 current 0", -1, {}, false},
        {"emptyenum UINT16", -1, {}, false},
        {"range UINT16 0 2 1 current 1", -1, {}, false},
        {"short", -1, {}, false},
    };
    folder.AddSource("scanner", "");
    for (const ValueSetRow& row : rows) {
        SCOPED_TRACE(row.answer);
        std::filesystem::remove(folder.LogPath("scanner"));
        folder.SetScript("scanner", std::string("ICAP_PIXELTYPE = ") + row.answer + "\n");
        TslTwain& twain = NewClient(0);
        EXPECT_EQ(twain.PixelType(), row.current);
        // The loop goes from -1 to 9 so that values outside each set are refused too, among them
        // the 9 offered by one of the rows.
        for (int value = -1; value <= 9; ++value) {
            const bool allowed = std::find(row.allowed.begin(), row.allowed.end(), value) != row.allowed.end();
            EXPECT_EQ(twain.PixelTypeAllowed(value), allowed) << value;
        }
        twain.SetPixelType(5);  // sent when settable, allowed or not
        EXPECT_EQ(Sent().size(), row.settable ? 1u : 0u);
        client.reset();
    }
}

TEST_F(Capabilities, NoCurrentSourceGivesDefaultsAndSendsNothing) {
    folder.AddSource("scanner", "");
    // Index -1 leaves no source selected. The getters then answer with their defaults, which are 0
    // for the image edge and -1 for the other numbers, and the setters return without opening
    // anything.
    TslTwain& twain = NewClient(-1);
    EXPECT_EQ(twain.PixelType(), -1);
    EXPECT_FALSE(twain.PixelTypeAllowed(2));
    EXPECT_EQ(twain.Brightness(), -1);
    EXPECT_EQ(twain.XResolutionMin(), -1);
    EXPECT_EQ(twain.ImageRight(), 0);
    EXPECT_EQ(twain.Threshold(), -1);
    EXPECT_EQ(twain.MaxWidth(), -1);
    EXPECT_FALSE(twain.HasADF());
    EXPECT_EQ(twain.MICRHandle(), 0u);
    twain.SetResolution(300);
    twain.SetPixelType(1);
    twain.SetImageLayout(0, 1, 0, 1);
    twain.SetThreshold(128);
    EXPECT_TRUE(Log({"MSG_OPENDS"}).empty());
}

TEST_F(Capabilities, FeederProbeSwitchesAnIdleFeederOnAndOff) {
    TslTwain& twain = Client("");
    EXPECT_TRUE(twain.HasADF());
    // The client finds a feeder by switching it on, and then switches it off again so that the
    // source is left as it was.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"CAP_FEEDERENABLED ONEVALUE BOOL 1",
                                                "CAP_FEEDERENABLED ONEVALUE BOOL 0"}));
    EXPECT_FALSE(twain.UseADF());  // probes once more
    EXPECT_EQ(Sent().size(), 4u);
    twain.SetUseADF(true);
    EXPECT_TRUE(twain.UseADF());
    const std::vector<std::string> sent = Sent();
    // The first four messages belong to the two probes. The UseADF call just above adds none,
    // because a feeder that is already on needs no probe.
    EXPECT_EQ(std::vector<std::string>(sent.begin() + 4, sent.end()),
              (std::vector<std::string>{"CAP_FEEDERENABLED ONEVALUE BOOL 1", "CAP_AUTOFEED ONEVALUE BOOL 1"}));
}

TEST_F(Capabilities, FlatbedHasNoFeederAndAsksNoFeederQuestions) {
    TslTwain& twain = Client("feeder = no\n");
    EXPECT_FALSE(twain.HasADF());
    EXPECT_FALSE(twain.UseADF());
    EXPECT_FALSE(twain.AutoDeskew());
    // With no feeder, the client answers false for deskew and automatic feeding without asking the
    // source.
    EXPECT_EQ(Gets("CAP_AUTOFEED"), 0u);
    EXPECT_EQ(Gets("ICAP_AUTOMATICDESKEW"), 0u);
}

TEST_F(Capabilities, BooleanReadsHonourTheReturnCodeWhereAsked) {
    // Two capabilities give the same value with the same failing return code. AutoBright honours
    // the code and answers false, while CanDisableInterface takes the value and answers true.
    TslTwain& twain = Client("ICAP_AUTOBRIGHT = one BOOL 1 rc TWRC_FAILURE\n"
                             "CAP_UICONTROLLABLE = one BOOL 1 rc TWRC_FAILURE\n"
                             "CAP_MICRENABLED = enum BOOL 0 1 current 1\n"
                             "CAP_DUPLEXENABLED = one UINT16 1\n"
                             "CAP_FEEDERLOADED = short\n");
    EXPECT_FALSE(twain.AutoBright());
    EXPECT_TRUE(twain.CanDisableInterface());
    EXPECT_TRUE(twain.MICREnabled());
    EXPECT_FALSE(twain.DuplexEnabled()) << "wrong item type";
    EXPECT_FALSE(twain.ADFLoaded());
    EXPECT_FALSE(twain.AutoBorder()) << "reads only an open source";
}

TEST_F(Capabilities, PairedSettersSendBothCapabilities) {
    TslTwain& twain = Client("");
    twain.SetAutoBorder(true);
    // The undefined image size goes out first, then the border detection.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"ICAP_UNDEFINEDIMAGESIZE ONEVALUE BOOL 1",
                                                "ICAP_AUTOMATICBORDERDETECTION ONEVALUE BOOL 1"}));
    EXPECT_TRUE(twain.AutoBorder());
}

// Member pointers let one loop run the same check for each edge.
struct EdgeRow {
    const char* edge;
    void (TslTwain::*set)(double);
    double (TslTwain::*get)();
    const char* frame;  // what goes to the source (Left, Top, Right, Bottom)
};

TEST_F(Capabilities, EachEdgeSetterWritesItsOwnEdge) {
    // The source starts with the frame 0, 0, 8.5, 14. Each row changes one number and must send
    // the other three back as they were.
    const EdgeRow rows[] = {
        {"left", &TslTwain::SetImageLeft, &TslTwain::ImageLeft, "frame=1.5,0,8.5,14"},
        {"top", &TslTwain::SetImageTop, &TslTwain::ImageTop, "frame=0,1.5,8.5,14"},
        {"right", &TslTwain::SetImageRight, &TslTwain::ImageRight, "frame=0,0,1.5,14"},
        {"bottom", &TslTwain::SetImageBottom, &TslTwain::ImageBottom, "frame=0,0,8.5,1.5"},
    };
    folder.AddSource("scanner", "");
    for (const EdgeRow& row : rows) {
        SCOPED_TRACE(row.edge);
        std::filesystem::remove(folder.LogPath("scanner"));
        TslTwain& twain = NewClient(0);
        (twain.*row.set)(1.5);
        EXPECT_EQ(Sent(), (std::vector<std::string>{"ICAP_SUPPORTEDSIZES ONEVALUE UINT16 0", row.frame}));
        EXPECT_EQ((twain.*row.get)(), 1.5);
        client.reset();
    }
}

TEST_F(Capabilities, LayoutWritesFollowTheirRules) {
    TslTwain& twain = Client("");
    // The arguments are left, right, top, bottom, whereas the logged frame is left, top, right,
    // bottom. The second call has equal left and right edges, so the frame has no width and is not
    // sent.
    twain.SetImageLayout(0, 8.5, 0, 11);
    twain.SetImageLayout(5, 5, 0, 11);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"ICAP_SUPPORTEDSIZES ONEVALUE UINT16 0", "frame=0,0,8.5,11"}));
    // Starts from the layout written above, so the bottom stays at 11 and does not return to the
    // source's 14.
    twain.SetImageRight(4);
    EXPECT_EQ(Sent().back(), "frame=0,0,4,11");
    EXPECT_EQ(twain.ImageRight(), 4);
    EXPECT_EQ(twain.ImageBottom(), 11);
}

TEST_F(Capabilities, ThresholdIsSentOnlyWithinItsFixedRange) {
    TslTwain& twain = Client("");
    EXPECT_EQ(twain.Threshold(), 128);
    // 256 and -1 lie just outside the accepted range, so neither is sent.
    twain.SetThreshold(256);
    twain.SetThreshold(-1);
    EXPECT_TRUE(Sent().empty());
    twain.SetThreshold(100);
    // The reduction method is set first, to 0, which is TWAIN's threshold method; a threshold has
    // no effect under another method.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"ICAP_BITDEPTHREDUCTION ONEVALUE UINT16 0",
                                                "ICAP_THRESHOLD ONEVALUE FIX32 100"}));
    EXPECT_EQ(twain.Threshold(), 100);
}

TEST_F(Capabilities, DuplexSupportedIsTheSourcesKindOfDuplex) {
    // Only a single UINT16 of 0, 1 or 2 is passed on. 3, another item type or an enumeration
    // counts as no duplex.
    const std::pair<const char*, int> rows[] = {
        {"one UINT16 0", 0}, {"one UINT16 1", 1}, {"one UINT16 2", 2},  {"one UINT16 3", 0},
        {"one BOOL 1", 0},   {"enum UINT16 1 2 current 1", 0},          {"unsupported", 0},
    };
    folder.AddSource("scanner", "");
    for (const auto& [answer, duplex] : rows) {
        SCOPED_TRACE(answer);
        folder.SetScript("scanner", std::string("CAP_DUPLEX = ") + answer + "\n");
        EXPECT_EQ(NewClient(0).DuplexSupported(), duplex);
        client.reset();
    }
}

TEST_F(Capabilities, SingleValueReads) {
    TslTwain& twain = Client("ICAP_THRESHOLD = one UINT16 7\n");
    // A threshold is read only as FIX32, so the UINT16 value 7 is not taken.
    EXPECT_EQ(twain.Threshold(), -1);
    EXPECT_EQ(twain.MaxWidth(), 8.5);
    EXPECT_EQ(twain.MaxHeight(), 14);
}

TEST_F(Capabilities, FileTransferNeedsTheMechanismAndAFormat) {
    // Mechanism 1 is file transfer, but offered as a single value it is not enough. A list holding
    // only 0 has no file mechanism, and a format list holding only 9 is refused as well.
    const std::pair<const char*, bool> rows[] = {
        {"", true},
        {"ICAP_XFERMECH = one UINT16 1\n", false},
        {"ICAP_IMAGEFILEFORMAT = enum UINT16 9 current 0\n", false},
        {"ICAP_XFERMECH = enum UINT16 0 current 0\n", false},
    };
    folder.AddSource("scanner", "");
    for (const auto& [script, supported] : rows) {
        SCOPED_TRACE(script);
        folder.SetScript("scanner", script);
        EXPECT_EQ(NewClient(0).FileTransferSupported(), supported);
        client.reset();
    }
}

TEST_F(Capabilities, MagneticInkDataIsReadDuringTheTransfer) {
    const std::pair<const char*, uint32_t> rows[] = {
        {"micr = handle 4660\n", 4660}, {"micr = direct 77\n", 77}, {"", 0}};
    folder.AddSource("scanner", "");
    for (const auto& [script, expected] : rows) {
        SCOPED_TRACE(script);
        folder.SetScript("scanner", std::string(script) + "CAP_MICRENABLED = one BOOL 1\nICAP_EXTIMAGEINFO = one BOOL 1\n"
                                                          "ICAP_XRESOLUTION = range FIX32 20 600 1 current 20\n");
        TslTwain& twain = NewClient(0);
        // Starts at a value that no row expects, so a handler that never runs fails even the row
        // expecting 0.
        uint32_t seen = 1;
        twain.OnAcquire = [&seen](TslTwain* sender) { seen = sender->MICRHandle(); };
        twain.Acquire();
        PumpUntilFinished(twain);
        EXPECT_EQ(seen, expected);
        client.reset();
        // Checked after the client is destroyed: global memory blocks must be back to the
        // fixture's starting count, whichever way the ink data was delivered.
        EXPECT_EQ(GlobalLiveHandleCount(), liveHandles);
    }
}

struct FixRow {
    double value;
    int whole;
    unsigned frac;
};

TEST(Fix32, ConvertsFloorAndFractionAndClamps) {
    // The whole part is the floor and the fraction is counted upwards in 65536ths: -1.25 is -2 +
    // 0.75, and 0.75 * 65536 = 49152. Values outside the 16-bit whole part stop at its ends, so
    // 40000 becomes 32767 with the largest fraction, and NAN becomes zero.
    const FixRow rows[] = {{-1.25, -2, 49152}, {-0.5, -1, 32768}, {-12.5, -13, 32768}, {300, 300, 0},
                           {40000, 32767, 65535}, {-40000, -32768, 0}, {NAN, 0, 0}};
    for (const FixRow& row : rows) {
        const TW_FIX32 fix = DoubleToFix32(row.value);
        EXPECT_EQ(fix.Whole, row.whole) << row.value;
        EXPECT_EQ(fix.Frac, row.frac) << row.value;
    }
    // The tolerance is one unit of the fraction. -0.00002 is the delicate value: its whole part is
    // -1 and its fraction about 65534.7 units, close to the largest that fits.
    for (double value : {-3.14159, 0.0001, 1234.5678, -0.00002})
        EXPECT_NEAR(Fix32ToDouble(DoubleToFix32(value)), value, 1.0 / 65536);
}

}  // namespace
