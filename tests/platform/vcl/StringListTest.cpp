/*
 * Checks a list of lines used as name=value pairs, as a sorted set and as split text.
 */
#include "platform/vcl/StringList.h"

#include <gtest/gtest.h>

TEST(StringList, NameValueLookupsIgnoreCaseAndTakeTheFirstLine)
{
    TStringList list;
    list.Add("Make=Acme");
    list.Add("make=Other");
    list.Add("XResolution=72/1");
    EXPECT_EQ(list.Values("MAKE"), "Acme");
    EXPECT_EQ(list.IndexOfName("xresolution"), 2);
    EXPECT_EQ(list.Values("Model"), "");
    list.SetValue("Make", "New");
    EXPECT_EQ(list[0], "Make=New");
    // An empty value deletes the line, so make=Other moves up to 0 and XResolution from 2 to 1.
    list.SetValue("Make", "");
    EXPECT_EQ(list[0], "make=Other");
    EXPECT_EQ(list.Names(1), "XResolution");
}

TEST(StringList, SortedListIgnoresDuplicatesAndStaysInOrder)
{
    TStringList list;
    list.SetSorted(true);
    for (const char* line : {"010F=Make", "0110=Model", "010F=Make", "0100=ImageWidth"})
        list.Add(line);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list[0], "0100=ImageWidth");
    EXPECT_EQ(list[2], "0110=Model");
    list.SetDuplicates(TDuplicates::dupError);
    // Differs from a stored line in case alone, yet counts as a duplicate.
    EXPECT_THROW(list.Add("0110=MODEL"), EStringListError);
    // Inserting at a chosen place could break the order, so a sorted list refuses it.
    EXPECT_THROW(list.Insert(0, "x"), EStringListError);
}

TEST(StringList, TextSplitsOnEveryLineBreak)
{
    TStringList list;
    // The pair \r\n counts as one break, giving four lines, not five.
    list.SetText("a\r\nb\rc\nd");
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.Text(), "a\nb\nc\nd\n");
    EXPECT_THROW(list[4], EStringListError);
}
