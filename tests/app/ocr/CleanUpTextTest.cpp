// The filter of the engine's text and its character tests.
#include "app/Unit2.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// One run of CleanUpLines. The expected result starts with an empty line in each case, so it is
// one entry longer than the input: one input line gives two, and no input at all still gives {""}.
struct FilterCase {
    const char* name;
    Lines input;
    Lines expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// lines.
void PrintTo(const FilterCase& filterCase, std::ostream* out)
{
    *out << filterCase.name;
}

class CleanUpTextTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(CleanUpTextTest, KeepsWordsAndDropsNoise)
{
    EXPECT_EQ(CleanUpLines(GetParam().input), GetParam().expected);
}

// Twenty-one different letters, so that length alone decides: this word is kept, and with "v"
// added it has 22 and is dropped.
const std::string TwentyOne = "abcdefghijklmnopqrstu";

// The pairs sit on either side of a limit: a-b-c-d-e with four hyphens stays, a-b-c-d-e-f with
// five goes.
INSTANTIATE_TEST_SUITE_P(
    Tokens, CleanUpTextTest,
    ::testing::Values(
        FilterCase{"LoneLettersDropped", {"b c d"}, {"", ""}},
        FilterCase{"KeptSingles", {"I A a i 7 x"}, {"", "I A a i 7 "}},
        FilterCase{"Hyphens", {"---- a-b a--b a-- ab---cd"}, {"", "a-b a--b "}},
        FilterCase{"ManyJunk", {"a-b-c-d-e a-b-c-d-e-f"}, {"", "a-b-c-d-e "}},
        FilterCase{"SameCharacters", {"aaaa 1111 zz"}, {"", "1111 zz "}},
        FilterCase{"FirstCharacterRepeated", {"eseseseses eseseseseses"}, {"", "eseseseses "}},
        FilterCase{"Length", {TwentyOne + " " + TwentyOne + "v"}, {"", TwentyOne + " "}},
        FilterCase{"SlashesAreNoJunk", {"and/or a\\b/c\\d", "//"}, {"", "and/or a\\b/c\\d ", "// "}},
        FilterCase{"Dog", {"doq\" doq"}, {"", "dog\" doq "}},
        FilterCase{"CharactersNotBytes", {"né café ½"}, {"", "né café "}},
        FilterCase{"BlanksAndControls", {"  two   words\t", "\f"}, {"", "two words ", ""}},
        FilterCase{"LinesKept", {"Hello world", "", "x y", "Page 2"},
                   {"", "Hello world ", "", "", "Page 2 "}},
        FilterCase{"NoLines", {}, {""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OcrCharacterTest, Classes)
{
    struct Case {
        char32_t character;
        bool digit, junk, keptAlone;
    };
    // '@', '[', '`' and '{' are the direct neighbours of A-Z and a-z, so a range off by one shows
    // here. 'é' counts as junk, yet "café" above is kept because one such character does not
    // condemn a word.
    for (const Case& c : {Case{U'0', true, false, true}, Case{U'9', true, false, true},
                          Case{U'A', false, false, true}, Case{U'i', false, false, true},
                          Case{U'b', false, false, false}, Case{U'Z', false, false, false},
                          Case{U'/', false, false, false}, Case{U'\\', false, false, false},
                          Case{U'@', false, true, false}, Case{U'[', false, true, false},
                          Case{U'`', false, true, false}, Case{U'{', false, true, false},
                          Case{U'-', false, true, false}, Case{U'é', false, true, false}}) {
        SCOPED_TRACE(std::to_string(c.character));
        EXPECT_EQ(IsDigitChar(c.character), c.digit);
        EXPECT_EQ(IsJunkChar(c.character), c.junk);
        EXPECT_EQ(IsKeptSingleChar(c.character), c.keptAlone);
    }
}

} // namespace
