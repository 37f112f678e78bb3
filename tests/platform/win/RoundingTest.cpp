/*
 * Checks that Round turns long double, double and float values into 64-bit integers with ties
 * going to even, whatever the current floating-point mode, and throws Exception when no such
 * integer exists.
 */
#include "platform/win/Rounding.h"

#include <gtest/gtest.h>

#include <cfenv>

#include "platform/win/Exception.h"

TEST(Rounding, TiesGoToEvenAndOthersToNearest)
{
    const struct {
        long double value;
        std::int64_t expected;
    } cases[] = {
        {0.5L, 0}, {1.5L, 2}, {2.5L, 2}, {3.5L, 4}, {-0.5L, 0}, {-1.5L, -2}, {-2.5L, -2},
        {0.49999L, 0}, {0.50001L, 1}, {-0.50001L, -1}, {2.4L, 2}, {-2.6L, -3}, {7.0L, 7},
        {4503599627370497.5L, 4503599627370498}, {-9223372036854775808.0L, INT64_MIN},
    };
    // The value 4503599627370497.5 is a tie above 2^52, where a double has no room for the half,
    // so it shows that the argument stays a long double.
    for (const auto& c : cases)
        EXPECT_EQ(Round(c.value), c.expected) << static_cast<double>(c.value);
}

TEST(Rounding, LongDoubleKeepsExtendedPrecisionOfProducts)
{
    // 15 * 8.3 is just below 124.5 in 64-bit precision.
    EXPECT_EQ(Round(15 * 8.3L), 124);
    EXPECT_EQ(Round(2.5), 2);
    EXPECT_EQ(Round(-3.5), -4);
}

TEST(Rounding, FloatValueIsRoundedAsStored)
{
    // 0.50000001 stored as a float is exactly 0.5, a tie: the stored value counts.
    EXPECT_EQ(Round(0.50000001f), 0);
    EXPECT_EQ(Round(2.5f), 2);
    // Floats are spaced 1 apart here, so adding 0.5 in float arithmetic would give 8388610.
    EXPECT_EQ(Round(8388609.0f), 8388609);
    EXPECT_EQ(Round(1.4999999f), 1);
}

TEST(Rounding, IgnoresTheCurrentRoundingMode)
{
    std::fesetround(FE_UPWARD);
    const std::int64_t up = Round(2.5L);
    const std::int64_t down = Round(-3.5L);
    // The mode is restored before the results are compared, so the change covers just the two
    // calls.
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(up, 2);
    EXPECT_EQ(down, -4);
}

TEST(Rounding, RefusesValuesOutsideTheIntegerRange)
{
    // This is 2^63, one above INT64_MAX; -2^63 is in range and accepted in the table above.
    EXPECT_THROW(Round(9223372036854775808.0L), Exception);
    EXPECT_THROW(Round(std::numeric_limits<double>::quiet_NaN()), Exception);
    EXPECT_THROW(Round(std::numeric_limits<float>::infinity()), Exception);
}
