#include "core/compare_string.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace tolvi;

namespace {

struct Case {
    std::string a;
    std::string b;
    double expected;
};

std::string Repeat(char c, size_t n)
{
    return std::string(n, c);
}

} // namespace

TEST(CompareString, KnownScores)
{
    const Case cases[] = {
        {"abc", "abd", 100.0 * (1.0 - 2.0 / 3.0)},
        {"ab", "cd", -100.0},
        {"x", "", 0.0},
        {"", "x", 0.0},
        {"", "", 100.0},
        {"same text", "same text", 100.0},
        {"hello world!", "hello world", 100.0 * (1.0 - 1.0 / 12.0)},
        {"hello world!", "hello word", 100.0 * (1.0 - 2.0 / 12.0)},
        // Bytes, not characters: the two 3-byte characters share no byte.
        {"你好", "你们", 0.0},
        {"你好世界", "你好世界", 100.0},
        {"こんにちは", "こんにちは!", 100.0 * (1.0 - 1.0 / 16.0)},
        // Word boundaries of the bit-parallel form: 64 bytes fill one word, 65 need two, and a
        // run of matches carries across words.
        {Repeat('a', 64), Repeat('a', 63) + "b", 100.0 * (1.0 - 2.0 / 64.0)},
        {Repeat('a', 65), "b" + Repeat('a', 64), 100.0 * (1.0 - 2.0 / 65.0)},
        {Repeat('a', 130), Repeat('a', 65), 50.0},
        {Repeat('a', 200) + "xyz", "xyz" + Repeat('a', 200), 100.0 * (1.0 - 6.0 / 203.0)},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(CompareString(c.a, c.b), c.expected, 1e-9) << c.a << " / " << c.b;
        EXPECT_NEAR(CompareString(c.b, c.a), c.expected, 1e-9) << c.b << " / " << c.a;
        EXPECT_NEAR(CompareStringPlain(c.a, c.b), c.expected, 1e-9) << c.a << " / " << c.b;
    }
}

// The fast form must give exactly what the plain dynamic programme gives, over short and long
// texts, small and large alphabets, and near and far pairs.
TEST(CompareString, MatchesThePlainFormOnRandomPairs)
{
    std::mt19937 rng(20251021);
    auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    auto randomText = [&](size_t length, unsigned alphabet) {
        std::string s(length, '\0');
        for (char& c : s) {
            c = static_cast<char>(alphabet == 256 ? rng() % 256 : 'a' + rng() % alphabet);
        }
        return s;
    };
    auto edited = [&](std::string s, unsigned alphabet) {
        const size_t edits = below(6);
        for (size_t e = 0; e < edits; ++e) {
            const size_t at = s.empty() ? 0 : below(s.size() + 1);
            const std::string one = randomText(1, alphabet);
            switch (below(3)) {
            case 0:
                s.insert(at, one);
                break;
            case 1:
                if (at < s.size()) {
                    s.erase(at, 1);
                }
                break;
            default:
                if (at < s.size()) {
                    s[at] = one[0];
                }
            }
        }
        return s;
    };
    const unsigned alphabets[] = {2, 4, 26, 256};
    for (int i = 0; i < 6000; ++i) {
        const unsigned alphabet = alphabets[below(4)];
        // Mostly lines around one or two words of 64 bytes, now and then a long paragraph.
        const size_t length = i % 100 == 0 ? 300 + below(1500) : below(200);
        const std::string a = randomText(length, alphabet);
        const std::string b = below(2) == 0 ? edited(a, alphabet) : randomText(below(200), alphabet);
        const double plain = CompareStringPlain(a, b);
        ASSERT_EQ(CompareString(a, b), plain) << "pair " << i << ": " << a.size() << " / " << b.size();
        ASSERT_EQ(CompareString(b, a), plain) << "pair " << i << " swapped";
    }
}
