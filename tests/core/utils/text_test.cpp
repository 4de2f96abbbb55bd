/*
 * Checks three text helpers with tables of input and expected output: trimming, taking a bare file
 * name, and cutting to a number of characters. Chinese text and emoji are mixed in because their
 * characters take several bytes each.
 */
#include "core/file_utils.h"
#include "core/text.h"

#include <gtest/gtest.h>

using namespace tolvi;

TEST(Strip, CutsTheSetFromBothEndsOnly)
{
    // Slashes, spaces, tabs and line breaks are cut in any mix, but only at the ends: "a / b"
    // stays whole.
    const std::pair<std::string, std::string> cases[] = {
        {"/ abc\t/", "abc"},      {"//\n", ""},       {"", ""},
        {"\r\n key \r\n", "key"}, {"a / b", "a / b"}, {"https://llm.invalid/v1/", "https://llm.invalid/v1"},
        {" /你好/ ", "你好"},     {"你/", "你"},      {"\t猫", "猫"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(Strip(in), out) << in;
    }
}

TEST(GetFileNameNoExt, RemovesEveryOccurrenceOfTheExtension)
{
    // The last extension is removed wherever it occurs in the name: "my.png.page.png" loses ".png"
    // twice and gives "my.page".
    const std::pair<std::string, std::string> cases[] = {
        {"C:/a/b.png.png", "b"},
        {"C:/a/b", "b"},
        {"/comics/my.png.page.png", "my.page"},
        {"p01.jpg", "p01"},
        {"/comics/第01话/页01.webp", "页01"},
        {"/comics/vol.2/page", "page"}, // a dot in a folder name is no extension
        {"/comics/vol/", "vol"},
        {"/comics/a\\b.png", "a\\b"}, // "\" is a name character here, not a separator
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(GetFileNameNoExt(in), out) << in;
    }
}

TEST(CutToCharacters, CountsCharactersNotBytesAndNeverSplitsOne)
{
    struct Case {
        std::string in;
        size_t limit;
        std::string out;
        bool cut;
    };
    const Case cases[] = {
        {"abc", 3, "abc", false},
        {"abcd", 3, "abc", true},
        {"", 0, "", false},
        {"a", 0, "", true},
        {"译文很长", 4, "译文很长", false},
        {"译文很长", 2, "译文", true},
        {"a译b", 2, "a译", true},
        {"😀😀😀", 1, "😀", true},
        {"a\nb", 2, "a\n", true},
    };
    for (const Case& c : cases) {
        // The cut is made in place, so the case keeps its own input for the count below.
        std::string text = c.in;
        EXPECT_EQ(CutToCharacters(text, c.limit), c.cut) << c.in << " " << c.limit;
        EXPECT_EQ(text, c.out) << c.in << " " << c.limit;
        // For four characters and a limit of 2 this is min(4, 2) = 2; a text within the limit
        // keeps its full count.
        EXPECT_EQ(CountCharacters(text), std::min(CountCharacters(c.in), c.limit)) << c.in;
    }
}
