/*
 * Pins down text to number conversion: the whole text has to be a number, so blanks, trailing
 * letters and a decimal comma are refused. The Try functions report failure by their result, the
 * plain ones by EConvertError, and StrToIntDef by returning the caller's default.
 */
#include "platform/vcl/Conversions.h"

#include <gtest/gtest.h>

TEST(Conversions, IntegersAreTheWholeTextInTheCLocale)
{
    const struct {
        const char* text;
        int base;
        bool valid;
        int64_t value;
    } cases[] = {
        {"42", 10, true, 42},      {"+7", 10, true, 7},   {"-13", 10, true, -13}, {"FF", 16, true, 255},
        {"", 10, false, 0},        {"4 2", 10, false, 0}, {"12x", 10, false, 0},  {" 5", 10, false, 0},
        {"1.5", 10, false, 0},     {"G", 16, false, 0},
    };
    for (const auto& c : cases) {
        int64_t value = 0;
        // Every text goes through both forms, so they cannot drift apart on what counts as valid.
        EXPECT_EQ(TryStrToInt64(c.text, value, c.base), c.valid) << c.text;
        if (c.valid)
            EXPECT_EQ(StrToInt64(c.text, c.base), c.value) << c.text;
        else
            EXPECT_THROW(StrToInt64(c.text, c.base), EConvertError) << c.text;
    }
}

TEST(Conversions, ThirtyTwoBitRangeAndDefaults)
{
    EXPECT_EQ(StrToInt("2147483647"), INT32_MAX);
    // One above 2^31 - 1 still fits 64 bits, so the narrower function needs a range check of its
    // own.
    EXPECT_THROW(StrToInt("2147483648"), EConvertError);
    EXPECT_EQ(StrToIntDef("2147483648", -1), -1);
    EXPECT_EQ(StrToIntDef("x", 9), 9);
    EXPECT_EQ(StrToIntDef("-5", 9), -5);
    try {
        StrToInt("abc");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
    }
}

TEST(Conversions, FloatsIgnoreTheUsersDecimalSeparator)
{
    double value = 0;
    EXPECT_TRUE(TryStrToFloat("8.5", value));
    EXPECT_EQ(value, 8.5);
    EXPECT_FALSE(TryStrToFloat("8,5", value));
    EXPECT_FALSE(TryStrToFloat("", value));
    EXPECT_FALSE(TryStrToFloat("11.69in", value));
}
