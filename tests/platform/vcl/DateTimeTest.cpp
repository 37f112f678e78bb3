/*
 * Checks dates held as days since 30 December 1899, with the time of day as a fraction that can be
 * added and split off again.
 */
#include "platform/vcl/DateTime.h"

#include <gtest/gtest.h>

#include "platform/vcl/Errors.h"

TEST(DateTime, DaysCountFromThirtiethOfDecember1899)
{
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    // 1 January 1900 is day 2, and 31 + 28 more days give 61.
    EXPECT_EQ(EncodeDate(1900, 3, 1), 61.0);
    EXPECT_EQ(EncodeDate(2004, 3, 15), 38061.0);
    EXPECT_NEAR(EncodeTime(14, 30, 0, 0), 14.5 / 24, 1e-12);
}

TEST(DateTime, DecodeInvertsEncode)
{
    // 1600 gives a negative count, so with a time added decoding has to round down, not toward
    // zero.
    for (auto [y, m, d] : {std::tuple{2000, 2, 29}, {1999, 12, 31}, {1600, 1, 1}, {9999, 12, 31}}) {
        int year = 0, month = 0, day = 0;
        DecodeDate(EncodeDate(y, m, d) + EncodeTime(23, 59, 59, 999), year, month, day);
        EXPECT_EQ(std::tuple(year, month, day), std::tuple(y, m, d));
    }
    int hour = 0, minute = 0, second = 0, ms = 0;
    DecodeTime(EncodeDate(2004, 3, 15) + EncodeTime(9, 5, 7, 250), hour, minute, second, ms);
    EXPECT_EQ(std::tuple(hour, minute, second, ms), std::tuple(9, 5, 7, 250));
}

TEST(DateTime, InvalidDatesAreRefused)
{
    TDateTime date = 0;
    EXPECT_FALSE(TryEncodeDate(2004, 13, 15, date));
    EXPECT_FALSE(TryEncodeDate(1900, 2, 29, date));
    EXPECT_FALSE(TryEncodeDate(2004, 3, 0, date));
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
}
