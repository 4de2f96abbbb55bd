#include "core/config/local_yaml_config.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tolvi;

namespace {

const std::string kSep(kPasswordSeparator);

} // namespace

// Stored files depend on the key and the separator: this pins both.
TEST(PasswordScramble, KeepsTheStoredForm)
{
    EXPECT_EQ(PasswordKey(), kDefaultPasswordKey);
    EXPECT_EQ(EncryStr("ab"), "172" + kSep + "153" + kSep); // 'a'+'K', 'b'+'7'
    EXPECT_EQ(EncryStr(""), "");
    EXPECT_EQ(DecryStr(""), "");
}

TEST(PasswordScramble, RoundTrips)
{
    const std::string longPassword(97, 'x');
    for (const std::string& plain : std::vector<std::string>{
             "a", "hunter2 with spaces", "密码是中文", "🔑emoji😀", "~@#%", "\"quote'd\":#", longPassword}) {
        const std::string scrambled = EncryStr(plain);
        EXPECT_NE(scrambled, plain);
        EXPECT_EQ(DecryStr(scrambled), plain) << plain;
    }
}

// Past the key's 40 characters the key starts over.
TEST(PasswordScramble, LongPasswordsReuseTheKey)
{
    const std::string key = "0123456789012345678901234567890123456789";
    std::string expected;
    for (int i = 0; i < 45; ++i) {
        expected += std::to_string('a' + key[i % 40]) + kSep;
    }
    EXPECT_EQ(EncryStr(std::string(45, 'a'), key), expected);
}

TEST(PasswordScramble, ReadsPlainAndBrokenText)
{
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain-password", "plain-password"},     // no separator: an old plain password
        {"172" + kSep + "153", "a"},              // the piece after the last separator is dropped
        {"abc" + kSep, fffd},                     // no number
        {"-200" + kSep, fffd},                    // no sign allowed
        {"1" + kSep, fffd},                       // below the key character
        {"99999999999999999999999" + kSep, fffd}, // too large
        {"1114187" + kSep, fffd},                 // past the last code point once unscrambled
        {"55371" + kSep, fffd},                   // a surrogate once unscrambled (0xD800 + 'K')
        {kSep + "153" + kSep, fffd + "b"},        // an empty piece
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecryStr(c.in), c.out) << c.in;
    }
}

TEST(PasswordScramble, ChecksKeys)
{
    EXPECT_TRUE(IsValidPasswordKey(kDefaultPasswordKey));
    EXPECT_TRUE(IsValidPasswordKey(std::string(40, '~')));
    EXPECT_FALSE(IsValidPasswordKey(std::string(39, 'a')));
    EXPECT_FALSE(IsValidPasswordKey(std::string(41, 'a')));
    EXPECT_FALSE(IsValidPasswordKey(std::string(39, 'a') + " "));
    EXPECT_FALSE(IsValidPasswordKey(std::string(38, 'a') + "中"));
}
