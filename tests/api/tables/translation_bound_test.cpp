/*
 * Fixes the length limit for a translation, which is derived from its source, and the cutting of
 * answers that exceed it.
 */
#include "api/translation_bound.h"

#include <gtest/gtest.h>

using namespace tolvi;

TEST(TranslationBound, IsSixCharactersPerSourceCharacterWithAFloor)
{
    // 166 characters give 996, below the floor of 1000; 167 give 1002, the first value above it.
    const std::pair<std::string, size_t> cases[] = {
        {"", 1000},
        {"Hi", 1000},
        {std::string(166, 'a'), 1000},
        {std::string(167, 'a'), 1002},
        // Counted in characters: a Chinese source of 500 characters is 1500 bytes.
        {[] {
             std::string s;
             for (int i = 0; i < 500; ++i) {
                 s += "字";
             }
             return s;
         }(),
         3000},
    };
    for (const auto& [source, limit] : cases) {
        EXPECT_EQ(api::MaxTranslationChars(source), limit) << source.size();
    }
}

TEST(TranslationBound, CutsOnlyAnAnswerLongerThanTheBound)
{
    // An answer of exactly 1000 characters still fits, so the bound is inclusive.
    const api::BoundedTranslation fits = api::BoundTranslation("Hi", std::string(1000, 'x'));
    EXPECT_FALSE(fits.Cut);
    EXPECT_EQ(fits.Text.size(), 1000u);
    std::string runaway;
    for (int i = 0; i < 4000; ++i) {
        runaway += "译";
    }
    // Cutting by bytes would leave 1000 bytes and split a character.
    const api::BoundedTranslation cut = api::BoundTranslation("Hi", runaway);
    EXPECT_TRUE(cut.Cut);
    EXPECT_EQ(cut.Text, runaway.substr(0, 3000)) << "1000 characters of three bytes each";
}
