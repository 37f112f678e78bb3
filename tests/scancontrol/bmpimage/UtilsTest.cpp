/*
 * Checks the row compressor, the bit and nibble helpers and the test for regular files. The
 * compressor is compared with hand-made byte sequences and is also run backwards through a small
 * decoder written into the test.
 */
#include "scancontrol/slUtils.h"
#include "scancontrol/sxUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/platform/vcl/TempDir.h"

namespace {

std::vector<uint8_t> Packed(const std::vector<uint8_t>& row)
{
    TMemoryStream stream;
    PackBitsRow(stream, row.data(), int(row.size()));
    return {stream.Memory(), stream.Memory() + stream.Size()};
}

// Neighbouring values differ even where the byte wraps from 255 to 0, so the row contains no runs.
std::vector<uint8_t> Distinct(int count)
{
    std::vector<uint8_t> row;
    for (int i = 0; i < count; ++i)
        row.push_back(uint8_t(i));
    return row;
}

} // namespace

TEST(PackBitsRow, EncodesRunsAndLiterals)
{
    struct Case {
        std::vector<uint8_t> row;
        std::vector<uint8_t> packed;
    };
    const std::vector<uint8_t> zeros(130, 0);
    // A header n from 0 to 127 announces n + 1 literal bytes, a negative n means 1 - n copies of
    // the next byte. In the first case 0x01 introduces two literals and 0xFE, which is -2, gives
    // three copies of 3. 130 zeros exceed the limit of 128 and become 0x81 for 128 and 0xFF for 2.
    const Case cases[] = {
        {{1, 2, 3, 3, 3}, {0x01, 1, 2, 0xFE, 3}},
        {{7}, {0x00, 7}},
        {{5, 5}, {0xFF, 5}},
        {{1, 1, 2}, {0xFF, 1, 0x00, 2}},
        {zeros, {0x81, 0, 0xFF, 0}},
        {{1, 2, 2, 3}, {0x00, 1, 0xFF, 2, 0x00, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Packed(c.row), c.packed) << "row of " << c.row.size();

    // Literals have the same limit: 0x7F covers 128 bytes, and the last one gets a header of its
    // own.
    const std::vector<uint8_t> row = Distinct(129);
    std::vector<uint8_t> expected{0x7F};
    expected.insert(expected.end(), row.begin(), row.begin() + 128);
    expected.push_back(0x00);
    expected.push_back(row[128]);
    EXPECT_EQ(Packed(row), expected);
}

TEST(PackBitsRow, DecodesBackToTheRow)
{
    std::vector<uint8_t> row;
    // Three equal bytes followed by four changing ones, over and over, make the encoder switch
    // between runs and literals.
    for (int i = 0; i < 1000; ++i)
        row.push_back(uint8_t(i % 7 < 3 ? 9 : i * 31 / 5));
    const std::vector<uint8_t> packed = Packed(row);
    std::vector<uint8_t> decoded;
    for (size_t p = 0; p < packed.size();) {
        const int8_t n = int8_t(packed[p++]);
        if (n >= 0) {
            decoded.insert(decoded.end(), packed.begin() + long(p), packed.begin() + long(p) + n + 1);
            p += size_t(n) + 1;
        } else
            decoded.insert(decoded.end(), size_t(1 - n), packed[p++]);
    }
    EXPECT_EQ(decoded, row);
}

TEST(BitAccess, BitsAndNibbles)
{
    // Bits are numbered 1 to 8 from the highest, nibbles 0 and 1 from the high half. Positions
    // outside these ranges read as 0.
    EXPECT_EQ(GetBit(0x80, 1), 1);
    EXPECT_EQ(GetBit(0x01, 8), 1);
    EXPECT_EQ(GetBit(0x01, 7), 0);
    EXPECT_EQ(GetBit(0xFF, 0), 0);
    EXPECT_EQ(GetBit(0xFF, 9), 0);
    EXPECT_EQ(GetNibble(0xA5, 0), 0x0A);
    EXPECT_EQ(GetNibble(0xA5, 1), 0x05);
    EXPECT_EQ(GetNibble(0xA5, 2), 0);

    uint8_t byte = 0;
    SetBit(byte, 1, 1);
    SetBit(byte, 8, 1);
    EXPECT_EQ(byte, 0x81);
    // A value of 2 clears the bit, so it is not treated like 1.
    SetBit(byte, 1, 2);
    EXPECT_EQ(byte, 0x01);
}

TEST(FileExistsByAttributes, TrueForRegularFilesOnly)
{
    TempDir dir;
    const std::string file = dir.File("page.tif");
    std::ofstream(file) << "x";
    const std::string fifo = dir.File("pipe");
    // A pipe exists under its name but is not a regular file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(FileExistsByAttributes(file));
    EXPECT_FALSE(FileExistsByAttributes(dir.Path().string()));
    EXPECT_FALSE(FileExistsByAttributes(dir.File("missing.tif")));
    EXPECT_FALSE(FileExistsByAttributes(fifo));
}
