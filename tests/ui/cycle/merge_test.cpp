// The joining rule, the union box and the smart merge: boxes in, text and boxes out.

#include "ui/realtime/ocr.h"

#include <gtest/gtest.h>

using namespace tolvi;

namespace {

// Takes the four edges, not a width and height, and lists the corners clockwise from the upper
// left, the order in which the checks below read them back. Box(0, 30, 180, 50, "world") is thus
// 180 px wide and 20 px high.
ZelquornOCRData Box(int left, int top, int right, int bottom, std::string words)
{
    ZelquornOCRData b;
    b.Coordinate = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    b.Words = std::move(words);
    return b;
}

// An expected paragraph as plain edges. The loop below rebuilds all four corners from them, so a
// merged box must be an upright rectangle.
struct Merged {
    std::string words;
    int left, top, right, bottom;
};

// The order of `out` matters: results are compared by index, and a paragraph stands where its
// first line stood in `in`.
struct MergeCase {
    const char* name;
    std::string language;
    std::vector<ZelquornOCRData> in;
    std::vector<Merged> out;
};

} // namespace

TEST(SmartMerge, JoinsLinesIntoParagraphsByHeightReachAndSentenceEnd)
{
    const std::vector<MergeCase> cases = {
        {"two English lines, one space",
         "ENG",
         {Box(0, 0, 200, 20, "Hello"), Box(0, 30, 180, 50, "world")},
         {{"Hello world", 0, 0, 200, 50}}},
        {"Japanese lines run together",
         "JAP",
         {Box(0, 0, 200, 20, "こんに"), Box(0, 30, 180, 50, "ちは")},
         {{"こんにちは", 0, 0, 200, 50}}},
        {"Korean and Russian lines get a space too",
         "KOR",
         {Box(0, 0, 200, 20, "안녕"), Box(0, 30, 180, 50, "하세요")},
         {{"안녕 하세요", 0, 0, 200, 50}}},
        {"a sentence end keeps the next line apart",
         "JAP",
         {Box(0, 0, 200, 20, "終わり。 "), Box(0, 30, 180, 50, "次")},
         {{"終わり。 ", 0, 0, 200, 20}, {"次", 0, 30, 180, 50}}},
        {"50 px under 20 px never joins",
         "ENG",
         {Box(0, 0, 200, 20, "small"), Box(0, 22, 200, 72, "BIG")},
         {{"small", 0, 0, 200, 20}, {"BIG", 0, 22, 200, 72}}},
        {"35 px under 20 px joins for English",
         "ENG",
         {Box(0, 0, 200, 20, "small"), Box(0, 22, 200, 57, "tall")},
         {{"small tall", 0, 0, 200, 57}}},
        {"35 px under 20 px does not join for Japanese",
         "JAP",
         {Box(0, 0, 200, 20, "小"), Box(0, 22, 200, 57, "大")},
         {{"小", 0, 0, 200, 20}, {"大", 0, 22, 200, 57}}},
        {"19 px right of the reach still overlaps",
         "ENG",
         {Box(0, 0, 100, 20, "left"), Box(119, 25, 200, 45, "right")},
         {{"left right", 0, 0, 200, 45}}},
        {"20 px right of the reach does not",
         "ENG",
         {Box(0, 0, 100, 20, "left"), Box(120, 25, 200, 45, "right")},
         {{"left", 0, 0, 100, 20}, {"right", 120, 25, 200, 45}}},
        // The third line is within reach of both the first and the second paragraph: it joins
        // the first only, and the second paragraph never repeats its words.
        {"a taken line is never joined twice",
         "ENG",
         {Box(0, 0, 100, 20, "one"), Box(300, 0, 400, 20, "two"), Box(0, 25, 400, 45, "three")},
         {{"one three", 0, 0, 400, 45}, {"two", 300, 0, 400, 20}}},
        {"an empty list", "ENG", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto merged = MergeZelquornOcrTextLines(c.in, c.language);
        // An assertion that stops the test, because the loop indexes `c.out` by the size of
        // `merged`.
        ASSERT_EQ(merged.size(), c.out.size());
        for (size_t i = 0; i < merged.size(); ++i) {
            EXPECT_EQ(merged[i].Words, c.out[i].words);
            const auto& q = merged[i].Coordinate;
            EXPECT_EQ(q.UpperLeft, (std::vector<int>{c.out[i].left, c.out[i].top}));
            EXPECT_EQ(q.UpperRight, (std::vector<int>{c.out[i].right, c.out[i].top}));
            EXPECT_EQ(q.LowerRight, (std::vector<int>{c.out[i].right, c.out[i].bottom}));
            EXPECT_EQ(q.LowerLeft, (std::vector<int>{c.out[i].left, c.out[i].bottom}));
        }
    }
}

// Each line is 20 px high and starts 5 px below the one before, so every line joins its
// predecessor in a chain of 20000. A merge that called itself once per joined line would go that
// deep on the stack.
TEST(SmartMerge, ALongColumnOfLinesBecomesOneParagraphWithoutDeepRecursion)
{
    std::vector<ZelquornOCRData> lines;
    for (int i = 0; i < 20000; ++i) {
        lines.push_back(Box(0, i * 25, 100, i * 25 + 20, "w"));
    }
    const auto merged = MergeZelquornOcrTextLines(lines, "JAP");
    ASSERT_EQ(merged.size(), 1u);
    // Japanese puts nothing between lines, so one byte per line shows that none was lost or taken
    // twice; with spaces it would be 39999.
    EXPECT_EQ(merged[0].Words.size(), 20000u);
}

TEST(JoinRule, MergeAllJoinsByLanguageAndTheOtherModesByLine)
{
    const std::vector<std::string> pieces = {"a", "b", "c"};
    struct Case {
        const char* mode;
        const char* language;
        const char* text;
    };
    // Language counts only under kMergeAll: a space for ENG, auto and RU, nothing for CHS and JAP,
    // and an empty text for the unknown code XX. The other two modes put a line break between
    // pieces.
    for (const Case& c : std::vector<Case>{{kMergeAll, "ENG", "a b c"},
                                           {kMergeAll, "auto", "a b c"},
                                           {kMergeAll, "RU", "a b c"},
                                           {kMergeAll, "CHS", "abc"},
                                           {kMergeAll, "JAP", "abc"},
                                           {kMergeAll, "XX", ""},
                                           {kMergeSmart, "ENG", "a\nb\nc"},
                                           {kMergeNone, "CHS", "a\nb\nc"}}) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.language);
        EXPECT_EQ(JoinOcrPieces(pieces, c.mode, c.language), c.text);
    }
}

TEST(JoinRule, UnionBoxCoversEveryBoxAndRunsItsWordsTogether)
{
    // No single box gives the whole union: left 5 and bottom 60 come from "b", top 10 and right 90
    // from "c". The words follow list order, not position, since "c" lies highest yet comes last.
    const auto u = UnionBox({Box(10, 20, 50, 40, "a"), Box(5, 30, 45, 60, "b"), Box(20, 10, 90, 30, "c")});
    EXPECT_EQ(u.Words, "abc");
    EXPECT_EQ(u.Coordinate.UpperLeft, (std::vector<int>{5, 10}));
    EXPECT_EQ(u.Coordinate.LowerRight, (std::vector<int>{90, 60}));
    EXPECT_EQ(u.Coordinate.UpperRight, (std::vector<int>{90, 10}));
    EXPECT_EQ(u.Coordinate.LowerLeft, (std::vector<int>{5, 60}));
}
