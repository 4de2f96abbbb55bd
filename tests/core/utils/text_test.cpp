#include "core/file_utils.h"
#include "core/text.h"

#include <gtest/gtest.h>

using namespace tolvi;

TEST(Strip, CutsTheSetFromBothEndsOnly)
{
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
