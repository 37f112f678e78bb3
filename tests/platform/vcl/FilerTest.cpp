/*
 * Checks the binary form of components by comparing exact bytes and by reading them back. Written
 * streams a value as the only property of a fixed component, ValueBytes strips the known frame
 * around it, and Read parses any byte string from its start. Values have to survive the round
 * trip, and damaged or unsupported input has to raise one of two exceptions: EReadError when the
 * bytes run out, EFilerError when their content is refused.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/vcl/Filer.h"

using namespace std::string_literals;

namespace {

std::string Written(const TFilerValue& value) {
    TMemoryStream stream;
    WriteComponent(stream, {"TC", "", {{"P", value}}});
    // Built with an explicit size, since the stream contains zero bytes.
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
}

// The bytes of one property's value in a component "TC" with property "P".
std::string ValueBytes(const TFilerValue& value) {
    const std::string all = Written(value);
    // The signature, the class name with its length byte, an empty component name, then the
    // property name. The s suffix keeps the embedded zero.
    const std::string head = "TPF0\x02TC\x00\x01P"s;
    EXPECT_EQ(all.substr(0, head.size()), head);
    // One zero ends the property list, the other the list of children.
    EXPECT_EQ(all.substr(all.size() - 2), "\0\0"s);
    return all.substr(head.size(), all.size() - head.size() - 2);
}

TFilerComponent Read(const std::string& bytes) {
    TMemoryStream stream;
    stream.WriteBuffer(bytes);
    // Writing leaves the position at the end, so without this the reader would find nothing.
    stream.SetPosition(0);
    return ReadComponent(stream);
}

}  // namespace

TEST(Filer, WritesEachValueInItsSmallestFormAndReadsItBack) {
    // 255 is the last length that fits one byte. 256 and 300 need the long form with four length
    // bytes, low byte first: 300 is 2C 01 00 00.
    const std::string long255(255, 'a'), long256(256, 'a'), long300(300, 'a');
    const struct {
        // The numbers sit on both sides of each size limit. 128 needs two bytes because 0x80 in
        // one byte already means -128.
        TFilerValue value;
        // Expected bytes with a zero in them carry the s suffix, or the literal would end there.
        // "ab" stands in a literal of its own because both letters would be read as more hex
        // digits of the escape.
        std::string bytes;
    } cases[] = {
        {true, "\x09"},
        {false, "\x08"},
        {127, "\x02\x7F"},
        {-128, "\x02\x80"},
        {128, "\x03\x80\x00"s},
        {-129, "\x03\x7F\xFF"},
        {32767, "\x03\xFF\x7F"},
        {-32768, "\x03\x00\x80"s},
        {32768, "\x04\x00\x80\x00\x00"s},
        {-32769, "\x04\xFF\x7F\xFF\xFF"},
        {std::string("ab"), "\x06\x02" "ab"},
        {long255, "\x06\xFF" + long255},
        {long256, "\x0C\x00\x01\x00\x00"s + long256},
        {long300, "\x0C\x2C\x01\x00\x00"s + long300},
        {std::string("\xC3\xBC"), "\x14\x02\x00\x00\x00\xC3\xBC"s},
        {TFilerIdent{"htKeyword"}, "\x07\x09htKeyword"},
    };
    for (const auto& c : cases) {
        const std::string bytes = ValueBytes(c.value);
        EXPECT_EQ(bytes, c.bytes) << c.value.index();
        const TFilerComponent read = Read(Written(c.value));
        EXPECT_EQ(read.className, "TC");
        ASSERT_EQ(read.properties.size(), 1u);
        EXPECT_TRUE(read.properties[0].value == c.value) << c.value.index();
    }
}

// Names and identifiers are short strings: 255 bytes at the most.
TEST(Filer, ShortStringsEndAt255Bytes) {
    const TFilerIdent longest{std::string(255, 'i')};
    EXPECT_EQ(ValueBytes(longest), "\x07\xFF" + longest.name);
    EXPECT_TRUE(Read(Written(longest)).properties.at(0).value == TFilerValue(longest));
    TMemoryStream stream;
    // A length of 256 would wrap to 0 in its single byte, so writing has to fail instead.
    EXPECT_THROW(WriteComponent(stream, {"TC", "", {{"P", TFilerIdent{std::string(256, 'i')}}}}), EFilerError);
    EXPECT_THROW(WriteComponent(stream, {"TC", "", {{std::string(256, 'P'), 1}}}), EFilerError);
}

TEST(Filer, ReadsAPrefixedComponentAndRefusesWhatItCannotRead) {
    // Flags with a child position before the class name.
    const TFilerComponent prefixed = Read("TPF0\xF2\x02\x05\x02TC\x01N\x00\x00"s);
    EXPECT_EQ(prefixed.className, "TC");
    EXPECT_EQ(prefixed.name, "N");

    const std::string good = "TPF0\x02TC\x00\x01P\x02\x05\x00\x00"s;
    // Nine bytes end right after the length of the property name, so its letter is missing.
    EXPECT_THROW(Read(good.substr(0, 9)), EReadError);
    EXPECT_THROW(Read("TPF1" + good.substr(4)), EFilerError);
    EXPECT_THROW(Read("TPF0\x02TC\x00\x01P\x05\x00\x00"s), EFilerError);  // an extended number
    // The low byte comes first, so the final 1 is the top byte and the number is 2^56, far beyond
    // 32 bits.
    EXPECT_THROW(Read("TPF0\x02TC\x00\x01P\x13"s + std::string(7, '\0') + "\x01\x00\x00"s), EFilerError);
    // A 64-bit number is read when it fits 32 bits, up to either limit.
    const auto int64Value = [](uint64_t value) {
        std::string bytes = "TPF0\x02TC\x00\x01P\x13"s;
        // Appends the number low byte first, as the stream stores it.
        for (int i = 0; i < 8; ++i) bytes += char(value >> (8 * i));
        return Read(bytes + "\x00\x00"s).properties.at(0).value;
    };
    EXPECT_TRUE(int64Value(0x7FFFFFFF) == TFilerValue(INT32_MAX));
    // This is -2147483648 in 64 bits. One less is refused below.
    EXPECT_TRUE(int64Value(0xFFFFFFFF80000000) == TFilerValue(INT32_MIN));
    // Cut to 32 bits this would come back as a negative number.
    EXPECT_THROW(int64Value(0x80000000), EFilerError);
    EXPECT_THROW(int64Value(0xFFFFFFFF7FFFFFFF), EFilerError);
    // A long text whose length runs past the end fails when the bytes run out.
    EXPECT_THROW(Read("TPF0\x02TC\x00\x01P\x0C\xFF\xFF\xFF\x7F"s), EReadError);
}
