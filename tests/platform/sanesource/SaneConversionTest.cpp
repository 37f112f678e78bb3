// The source's own conversions, where the test backend cannot reach: the
// names of look-alike devices and frames no test picture produces.
#include "platform/sanesource/SaneDevices.h"
#include "platform/sanesource/SaneDib.h"

#include "platform/twaindsm/TwainRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Lengths are counted in bytes of UTF-8. A name that is too long is cut at a whole character, and
// a repeated one gets a number that must fit within the same 32 bytes.
TEST(SaneDeviceNames, EveryDeviceGetsAUniqueNameThatFitsAnIdentity) {
    // Byte 32 of "Acme " and this model falls within the "ü".
    const std::string longModel = "abcdefghijklmnopqrstuvwxyz\u00fc tail";
    const std::vector<SaneProtocol::DeviceInfo> devices = {
        {"a:1", "Acme", "Flat 1", "flatbed scanner"},
        {"a:2", "Acme", "Flat 1", "flatbed scanner"},
        {"b:1", "", "", "sheetfed scanner"},
        {"c:1", "Acme", longModel, "flatbed scanner"},
        {"c:2", "Acme", longModel, "flatbed scanner"},
    };
    const std::vector<SaneDeviceEntry> entries = SaneNameDevices(devices);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].product, "Acme Flat 1");
    EXPECT_EQ(entries[1].product, "Acme Flat 1 #2");
    EXPECT_EQ(entries[2].product, "b:1");  // nothing else to name it by
    // "Acme " and the 26 letters take 31 bytes. The two-byte character would end at byte 33, so it
    // is dropped whole and not split.
    EXPECT_EQ(entries[3].product, "Acme abcdefghijklmnopqrstuvwxyz");
    // " #2" needs 3 bytes, which leaves 29: "Acme " and the letters a to x.
    EXPECT_EQ(entries[4].product, "Acme abcdefghijklmnopqrstuvwx #2");
    for (const SaneDeviceEntry& entry : entries) EXPECT_LE(entry.product.size(), 32u) << entry.product;
    // The number is added to the shown name only. The device string, which tells the two scanners
    // apart, stays as it was listed.
    EXPECT_EQ(entries[1].device, "a:2");
    EXPECT_EQ(entries[1].family, "flatbed scanner");
}

// SANE_Parameters has its fields in another order than these arguments: bytes per line comes
// before the width, and the depth is last. Each frame is marked as the last one.
SaneFrame Frame(SANE_Frame format, int depth, int width, int lines, int bytesPerLine, std::vector<uint8_t> bytes) {
    SaneFrame frame;
    frame.parameters = SANE_Parameters{format, SANE_TRUE, bytesPerLine, width, lines, depth};
    frame.bytes = std::move(bytes);
    return frame;
}

// 16-bit samples give their high byte, in the machine's byte order.
TEST(SaneFramesToDib, SixteenBitGreyKeepsTheHighByte) {
    // The low byte FF shows that samples are cut and not rounded, as rounding 0x12FF would give
    // 0x13.
    const uint16_t samples[2] = {0x12FF, 0xAB00};
    std::vector<uint8_t> bytes(sizeof samples);
    std::memcpy(bytes.data(), samples, sizeof samples);
    const std::vector<uint8_t> dib = SaneFramesToDib({Frame(SANE_FRAME_GRAY, 16, 2, 1, 4, bytes)}, 300, 300);
    // A header of 40 bytes, a palette of 256 entries of 4 bytes, and one row of 2 pixels padded to
    // 4 bytes.
    ASSERT_EQ(dib.size(), 40u + 1024 + 4);
    TW_DIBHEADER header;
    std::memcpy(&header, dib.data(), sizeof header);
    EXPECT_EQ(header.biBitCount, 8);
    // 300 dots per inch divided by 0.0254 is 11811.02.
    EXPECT_EQ(header.biXPelsPerMeter, 11811);
    EXPECT_EQ(dib[40 + 1024], 0x12);
    EXPECT_EQ(dib[40 + 1024 + 1], 0xAB);
}

// A short last row of a frame of unknown height is left out.
TEST(SaneFramesToDib, UnknownHeightTakesTheCompleteRows) {
    // A line count of -1 means the height is unknown, so it follows from the data: 7 bytes at 3
    // per row make 2 rows, and the odd byte is ignored.
    const std::vector<uint8_t> dib =
        SaneFramesToDib({Frame(SANE_FRAME_RGB, 8, 1, -1, 3, {1, 2, 3, 4, 5, 6, 7})}, 100, 100);
    TW_DIBHEADER header;
    ASSERT_GE(dib.size(), sizeof header);
    std::memcpy(&header, dib.data(), sizeof header);
    EXPECT_EQ(header.biHeight, 2);
    // Rows are stored bottom-up, pixels as blue, green, red, and each row is padded to 4 bytes.
    // The second row 4, 5, 6 therefore comes first, as 6, 5, 4, 0.
    EXPECT_EQ(std::vector<uint8_t>(dib.begin() + 40, dib.end()), (std::vector<uint8_t>{6, 5, 4, 0, 3, 2, 1, 0}));
}

TEST(SaneFramesToDib, FramesThatMakeNoImageGiveNone) {
    const SaneFrame red = Frame(SANE_FRAME_RED, 8, 2, 1, 2, {1, 2});
    const SaneFrame green = Frame(SANE_FRAME_GREEN, 8, 2, 1, 2, {1, 2});
    // An empty result is how the conversion refuses its input. The last case has the right number
    // of frames but no blue, so counting frames is not enough; in the third, 4 grey pixels need 4
    // bytes but a row has 2.
    const struct {
        const char* what;
        std::vector<SaneFrame> frames;
    } cases[] = {
        {"no frame", {}},
        {"no rows", {Frame(SANE_FRAME_GRAY, 8, 2, 1, 2, {})}},
        {"rows shorter than the width", {Frame(SANE_FRAME_GRAY, 8, 4, 1, 2, {1, 2})}},
        {"a depth of 4", {Frame(SANE_FRAME_GRAY, 4, 2, 1, 1, {1})}},
        {"1-bit colour", {Frame(SANE_FRAME_RGB, 1, 2, 1, 1, {1})}},
        {"two colours of three", {red, green}},
        {"a colour twice", {red, green, green}},
    };
    for (const auto& c : cases) EXPECT_TRUE(SaneFramesToDib(c.frames, 100, 100).empty()) << c.what;
}

// The streamed bitmap, chunks of the sizes given (cycled), in a block of
// the size it asks for.
std::vector<uint8_t> Streamed(const SaneFrame& frame, std::vector<size_t> chunks) {
    // The chunk list must not be empty or hold a zero, or the loop below would not advance. Room
    // is asked for each chunk with its exact length, and the bytes are copied in before the next
    // request.
    SaneDibStream stream(frame.parameters, 300, 300);
    std::vector<uint8_t> dib(stream.Bytes());
    stream.Begin(dib.data());
    for (size_t at = 0, i = 0; at < frame.bytes.size(); ++i) {
        const size_t length = std::min(chunks[i % chunks.size()], frame.bytes.size() - at);
        std::memcpy(stream.Room(length), frame.bytes.data() + at, length);
        at += length;
    }
    // Finish must run before the header is read, since it settles the height when fewer rows
    // arrived than were announced.
    const size_t rows = stream.Finish();
    TW_DIBHEADER header;
    std::memcpy(&header, dib.data(), sizeof header);
    EXPECT_EQ(size_t(header.biHeight), rows);
    // Cuts the block to the bytes in use, because one sized for the announced height is too long
    // after an early end. The palette takes 4 << 8 = 1024 bytes for grey and 4 << 1 = 8 for line
    // art.
    dib.resize(header.biSize + (header.biBitCount <= 8 ? 4u << header.biBitCount : 0) + header.biSizeImage);
    return dib;
}

// Rows split across chunks, or cut short by a frame that ends early, give
// the bitmap the whole frame gives.
TEST(SaneDibStream, GivesTheBitmapOfTheWholeFrame) {
    struct Case {
        const char* name;
        SANE_Frame format;
        int depth, width, lines, bytesPerLine, bytesSent;
    };
    // The rows are wider than their pixels need: 5 colour pixels take 15 of 16 bytes, 3 grey ones
    // 3 of 4. In the last case 40 bytes at 16 per row make two whole rows and a half that must be
    // dropped.
    const Case cases[] = {
        {"colour", SANE_FRAME_RGB, 8, 5, 4, 16, 64},
        {"grey with padding", SANE_FRAME_GRAY, 8, 3, 5, 4, 20},
        {"line art", SANE_FRAME_GRAY, 1, 11, 3, 2, 6},
        {"ended after two and a half rows", SANE_FRAME_RGB, 8, 5, 4, 16, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes(size_t(c.bytesSent));
        // The factor is odd, so no value repeats within the 64 bytes at most, and a misplaced byte
        // cannot go unnoticed.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37 + 11);
        SaneFrame frame = Frame(c.format, c.depth, c.width, c.lines, c.bytesPerLine, bytes);
        // Checked first because Streamed sizes its block from the stream without testing whether
        // the format is supported.
        ASSERT_TRUE(SaneDibStream::Fits(frame.parameters));
        const std::vector<uint8_t> whole = SaneFramesToDib({frame}, 300, 300);
        // With rows of 16 bytes the first chunks end at 7, 8 and 38: two inside the first row,
        // then one that crosses two row ends. The next line sends everything in one piece.
        EXPECT_EQ(Streamed(frame, {7, 1, 30}), whole);
        EXPECT_EQ(Streamed(frame, {size_t(c.bytesSent)}), whole);
    }
}

}  // namespace
