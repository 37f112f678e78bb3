// The virtual scanner's drawn page and its script reader.
#include "platform/twaindsm/TwainNames.h"
#include "platform/twaindsm/VscanPage.h"
#include "platform/twaindsm/VscanScript.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// A rendered bitmap as the tests look at it: the raw bytes, and a copy of their header for the
// size calculations.
struct Dib {
    TW_DIBHEADER header;
    std::vector<uint8_t> bytes;
    // Offset of the first pixel row. Up to 8 bits a palette of 2^bits entries, 4 bytes each,
    // follows the header: 40 + 8 = 48 at 1 bit, 40 + 1024 = 1064 at 8 bits. Deeper pages have
    // none.
    size_t Pixels() const { return header.biSize + (header.biBitCount <= 8 ? (4u << header.biBitCount) / 4 * 4 : 0); }
    // Rows are padded to whole 32-bit words. 425 pixels of 24 bits take 1275 bytes and are stored
    // in 1276.
    size_t Stride() const { return (size_t(header.biWidth) * header.biBitCount + 31) / 32 * 4; }
    // The pixel at (x, y) counted from the top, 24-bit pages only, as r, g, b.
    std::array<int, 3> Rgb(int x, int y) const {
        // Rows are stored bottom up, so the top row is the last one in memory.
        const uint8_t* p = bytes.data() + header.biSize + Stride() * (header.biHeight - 1 - y) + 3 * x;
        // Stored as blue, green, red.
        return {p[2], p[1], p[0]};
    }
};

Dib Render(const VscanPageRequest& request) {
    Dib dib;
    dib.bytes = VscanRenderDib(request);
    // Copied rather than cast, so that neither alignment nor aliasing of the byte buffer matters.
    std::memcpy(&dib.header, dib.bytes.data(), sizeof dib.header);
    return dib;
}

TEST(VscanPage, ColourPageShowsPatchesTextAndGrid) {
    VscanPageRequest request;
    request.dpiX = request.dpiY = 50;
    const Dib dib = Render(request);
    // The default page is 8.5 by 11.7 inches: 425 by 585 pixels at 50 dpi.
    EXPECT_EQ(dib.header.biWidth, 425);
    EXPECT_EQ(dib.header.biHeight, 585);
    EXPECT_EQ(dib.header.biXPelsPerMeter, 1969);
    // Patches from 0.6 inch, 0.8 inch wide, 1.3 to 2.0 inches down: red, then green.
    EXPECT_EQ(dib.Rgb(50, 82), (std::array<int, 3>{220, 30, 30}));
    // Pixel 90 is 1.8 inches from the left, inside the second patch, which runs from 1.4 to 2.2.
    EXPECT_EQ(dib.Rgb(90, 82), (std::array<int, 3>{30, 170, 60}));
    // The prose block is dark in places, the margin right of it plain white.
    int dark = 0;
    // Each comparison adds 1 for a pixel whose red value is 0, so dark ends as a count of pixels.
    for (int y = 150; y < 500; ++y)
        for (int x = 30; x < 395; ++x) dark += dib.Rgb(x, y)[0] == 0;
    EXPECT_GT(dark, 2000);
    EXPECT_EQ(dib.Rgb(420, 310), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(dib.Rgb(25, 310), (std::array<int, 3>{190, 215, 250}));  // the grid line at half an inch
}

TEST(VscanPage, FrameBrightnessAndBilevelPalette) {
    VscanPageRequest request;
    request.dpiX = request.dpiY = 50;
    // 0.8 inch at 50 dpi gives the width of 40 pixels checked below.
    request.left = 0.6, request.top = 1.3, request.right = 1.4, request.bottom = 2.0;  // the red patch
    request.brightness = 500;
    const Dib bright = Render(request);
    EXPECT_EQ(bright.header.biWidth, 40);
    // The patch is (220, 30, 30). This brightness adds 64 to each channel, and red stops at 255
    // instead of wrapping.
    EXPECT_EQ(bright.Rgb(20, 17), (std::array<int, 3>{255, 94, 94}));

    // The request is reused, so brightness goes back to neutral while the frame stays on the red
    // patch.
    request.brightness = 0;
    request.pixelType = 0;
    request.shape.whiteFirst = true;
    const Dib bilevel = Render(request);
    EXPECT_EQ(bilevel.header.biBitCount, 1);
    EXPECT_EQ(bilevel.bytes[40], 255);  // palette entry 0 is white
    EXPECT_EQ(bilevel.bytes[44], 0);
    // Pixels start at 48, after the header and two palette entries. The byte covers the first
    // eight pixels of the third stored row, all with index 1.
    EXPECT_EQ(bilevel.bytes[48 + 2 * bilevel.Stride()], 0xFF) << "red is dark: index 1, black";
}

TEST(VscanPage, BmpFileIsReadByAnIndependentReader) {
    VscanPageRequest request;
    // Unequal resolutions show up swapped axes: 8.5 inches at 40 dpi are 340 pixels, 11.7 at 30
    // dpi are 351.
    request.dpiX = 40, request.dpiY = 30;
    request.pixelType = 1;
    const std::vector<uint8_t> file = VscanRenderBmpFile(request);
    // mkstemp writes the chosen name over the X's, so this has to be a writable array.
    char name[] = "/tmp/vscan-page-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
    close(fd);
    // Error text is sent to the same pipe, so a failing identify shows its reason in the
    // comparison.
    const std::string command = std::string("identify -format '%w %h %[type]' ") + name + " 2>&1";
    // The deleter runs pclose also when the assertion below leaves the test early.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char output[128] = {};
    ASSERT_TRUE(std::fgets(output, sizeof output, pipe.get()));
    std::remove(name);
    EXPECT_STREQ(output, "340 351 Grayscale");
}

TEST(VscanScript, ReadsCapabilityAnswersAndReportsBadLines) {
    const VscanScript script = VscanReadScript(
        "name = Test Scanner\npages = 7\npage.2 = jam\n"
        "ICAP_XRESOLUTION = enum FIX32 600 300 current 1 rc TWRC_FAILURE\n"
        "ICAP_BRIGHTNESS = range FIX32 -10 10 0.5 current 2\n"
        "ICAP_UNITS = frobnicate\nnonsense\npages = -1\n");
    EXPECT_EQ(script.name, "Test Scanner");
    // The bad "pages = -1" at the end of the script does not replace the 7 read before it.
    EXPECT_EQ(script.pages, 7);
    EXPECT_EQ(script.outcomes.at(2), "jam");
    const VscanCapAnswer& resolution = script.caps.at(ICAP_XRESOLUTION);
    EXPECT_EQ(resolution.kind, VscanCapKind::Enumeration);
    // In an enumeration "current" is an index: 1 picks the second value, 300.
    EXPECT_EQ(resolution.Current(), 300);
    EXPECT_EQ(resolution.getResult, TWRC_FAILURE);
    EXPECT_EQ(script.caps.at(ICAP_BRIGHTNESS).step, 0.5);
    EXPECT_EQ(script.caps.at(ICAP_UNITS).kind, VscanCapKind::Enumeration) << "the default stays";
    // Refused lines are kept whole and in script order, and reading goes on after each of them.
    EXPECT_EQ(script.errors, (std::vector<std::string>{"ICAP_UNITS = frobnicate", "nonsense", "pages = -1"}));
}

// A depth the page cannot be drawn in is refused as the script is read;
// every other one is drawn into a bitmap exactly as large as its header says.
TEST(VscanScript, DepthsAreDrawnOrRefused) {
    const std::set<long> drawn = {0, 1, 2, 4, 8, 16, 24, 32};
    // 4294967304 is 2^32 + 8, which would pass for 8 if it were cut to 32 bits before the check.
    std::vector<long> depths = {-8, -1, 48, 64, 255, 4294967304};
    for (long bits = 0; bits <= 33; ++bits) depths.push_back(bits);
    for (long bits : depths) {
        SCOPED_TRACE(bits);
        const std::string line = "dib.bits = " + std::to_string(bits);
        const VscanScript script = VscanReadScript(line + "\n");
        const bool taken = drawn.count(bits) > 0;
        EXPECT_EQ(script.errors, taken ? std::vector<std::string>{} : std::vector<std::string>{line});
        // 0 means that no depth is forced and the pixel type decides. A refused depth leaves this
        // value behind.
        EXPECT_EQ(script.dib.bits, taken ? bits : 0);
        for (int pixelType : {0, 1, 2}) {
            VscanPageRequest request;
            request.dpiX = request.dpiY = 20;
            // 2 by 1 inches at 20 dpi make 40 by 20 pixels, hence the 20 rows in the size check.
            request.right = 2, request.bottom = 1;
            request.pixelType = pixelType;
            request.shape = script.dib;
            const Dib dib = Render(request);
            EXPECT_EQ(dib.header.biBitCount, script.dib.bits ? bits : pixelType == 0 ? 1 : pixelType == 1 ? 8 : 24);
            // At 1 bit, for example, the size is 48 bytes before the pixels plus 20 rows of 8, 208
            // in all.
            EXPECT_EQ(dib.bytes.size(), dib.Pixels() + dib.Stride() * 20);
        }
    }
}

TEST(VscanScript, FeederPagesFromTheEnvironmentUnlessScripted) {
    setenv("LEAFMINT_VSCAN_PAGES", "12", 1);
    EXPECT_EQ(VscanReadScript("").pages, 12);
    // The variable is still set to 12 here, so a page count in the script wins over it.
    EXPECT_EQ(VscanReadScript("pages = 2\n").pages, 2);
    // The environment is shared by the whole process, and later tests read scripts too.
    unsetenv("LEAFMINT_VSCAN_PAGES");
}

TEST(VscanScript, FlatbedAnswersNoFeederQuestions) {
    const VscanScript script = VscanReadScript("feeder = no\n");
    EXPECT_EQ(script.caps.at(CAP_FEEDERENABLED).kind, VscanCapKind::Unsupported);
    EXPECT_EQ(script.caps.at(CAP_AUTOFEED).kind, VscanCapKind::Unsupported);
}

}  // namespace
