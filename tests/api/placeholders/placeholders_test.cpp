#include "api/placeholders.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvi::api {
namespace {

const std::string Fixed(FixedTranslationScope);

// A table whose fixed rows sit between rows of other scopes and malformed rows, so that positions
// are counted over the whole table.
const WordTable GoblinTable = {
    {"あ", "a", "原文"},           // 0: other scope
    {"ゴブリン", "哥布林", Fixed}, // 1
    {"剣", "剑"},                  // 2: two texts only
    {"魔王", "魔王大人", "译文"},  // 3: other scope
    {"勇者", "勇者", Fixed, "x"},  // 4: four texts
    {"王", "国王", Fixed},         // 5
};

struct Case {
    const char* name;
    WordTable table;
    std::string text;
    std::string format;  // SrcFilterFormat
    std::string replace; // SrcFilterReplace
};

TEST(Placeholders, SourceRewritesFollowTheTable)
{
    const Case cases[] = {
        {"fixed row after another scope", GoblinTable, "ゴブリンが来た", "{1}が来た", "哥布林が来た"},
        {"skipped rows keep their positions", GoblinTable, "剣と魔王と勇者と王", "剣と魔{5}と勇者と{5}",
         "剣と魔国王と勇者と国王"},
        {"every occurrence", GoblinTable, "ゴブリンゴブリン", "{1}{1}", "哥布林哥布林"},
        {"empty table", {}, "ゴブリン", "ゴブリン", "ゴブリン"},
        {"no fixed rows", {{"ゴブリン", "x", "原文"}}, "ゴブリン", "ゴブリン", "ゴブリン"},
        {"first of two rows with one word wins",
         {{"猫", "cat", Fixed}, {"猫", "kitty", Fixed}},
         "猫猫",
         "{0}{0}",
         "catcat"},
        // A digit word must not reach into the placeholder another row inserted.
        {"digit word",
         {{"ゴブリン", "哥布林", Fixed}, {"0", "零", Fixed}},
         "ゴブリン0",
         "{0}{1}",
         "哥布林零"},
        // Brace words neither: the text must still restore cleanly.
        {"brace words",
         {{"ゴブリン", "哥布林", Fixed}, {"{", "(", Fixed}, {"}", ")", Fixed}},
         "{ゴブリン}",
         "{1}{0}{2}",
         "(哥布林)"},
        {"replacement holding a later word", {{"A", "B", Fixed}, {"B", "C", Fixed}}, "AB", "{0}{1}", "BC"},
        {"empty source word is skipped", {{"", "x", Fixed}, {"猫", "cat", Fixed}}, "a猫", "a{1}", "acat"},
        {"empty text", GoblinTable, "", "", ""},
        {"multi-line text", GoblinTable, "ゴブリン\n王", "{1}\n{5}", "哥布林\n国王"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SrcFilterFormat(c.text, c.table), c.format);
        EXPECT_EQ(SrcFilterReplace(c.text, c.table), c.replace);
    }
}

TEST(Placeholders, TargetRestoresOnlyExactPlaceholdersOfFixedRows)
{
    struct Restore {
        const char* name;
        WordTable table;
        std::string text;
        std::string want;
    };
    WordTable eleven(11, {"w", "r", "原文"});
    eleven[1] = {"ゴブリン", "哥布林", Fixed};
    eleven[10] = {"王", "国王", Fixed};
    const Restore cases[] = {
        {"restores", GoblinTable, "{1}来了", "哥布林来了"},
        {"placeholder of a non-fixed row stays", GoblinTable, "{0}{2}{3}{4}", "{0}{2}{3}{4}"},
        {"{1} leaves {10} alone", eleven, "{10}{1}", "国王哥布林"},
        {"changed placeholders stay", GoblinTable, "｛1｝ { 1} {一}", "｛1｝ { 1} {一}"},
        // A replacement that looks like another row's placeholder is not restored again.
        {"replacement holding a placeholder", {{"a", "{1}", Fixed}, {"b", "B", Fixed}}, "{0}{1}", "{1}B"},
        {"digit and brace words", {{"ゴブリン", "哥布林", Fixed}, {"0", "零", Fixed}}, "{0}{1}", "哥布林零"},
        {"empty table", {}, "{0}", "{0}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TgtFilterFormat(c.text, c.table), c.want);
    }
}

TEST(Placeholders, RoundTripWithTrickyWords)
{
    // Words made of digits, braces and each other's parts survive a trip through an engine that
    // passes placeholders through untouched.
    const WordTable table = {
        {"1", "一", Fixed},    {"{", "【", Fixed},   {"}", "】", Fixed},
        {"12", "十二", Fixed}, {"{1}", "甲", Fixed}, {"ゴブリン", "哥布林", Fixed},
    };
    const std::string source = "{1} 12 ゴブリン}{";
    const std::string sent = SrcFilterFormat(source, table);
    EXPECT_EQ(sent, "{1}{0}{2} {0}2 {5}{2}{1}");
    EXPECT_EQ(TgtFilterFormat(sent, table), "【一】 一2 哥布林】【");
}

} // namespace
} // namespace tolvi::api
