// Natural order: digit runs by value (of any length), other runs byte by byte, shorter texts
// first, and a stable sort for runs of equal value.

#include "core/natural_order.h"

#include <gtest/gtest.h>

namespace tolvi {
namespace {

TEST(NaturalOrder, ComparesRunsByValueAndBytes)
{
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    const Case cases[] = {
        {"2.png", "10.png", true},
        {"10.png", "2.png", false},
        {"p9", "p10", true},
        {"ch2/10.png", "ch10/1.png", true},
        {"a", "a1", true},
        {"a1", "a", false},
        {"a1", "ab", true},
        {"007", "7", false}, // equal value: neither is less
        {"7", "007", false},
        {"0", "00", false},
        // Runs far beyond 64 bits compare by length, then by digits.
        {"99999999999999999999999999", "100000000000000000000000000", true},
        {"123456789012345678901234567890", "123456789012345678901234567891", true},
        {"第2话", "第10话", true},
        {"", "", false},
        {"", "0", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NaturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
    }
}

TEST(NaturalOrder, SortIsStableForEqualValues)
{
    std::vector<std::string> texts = {"10.png", "01.png", "2.png", "1.png", "001.png"};
    NaturalSort(texts);
    EXPECT_EQ(texts, (std::vector<std::string>{"01.png", "1.png", "001.png", "2.png", "10.png"}));
}

} // namespace
} // namespace tolvi
