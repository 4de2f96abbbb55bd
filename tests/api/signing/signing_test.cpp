// Known answers of every signer, taken from the vendors' own SDK signing code with the time and
// the nonce frozen (tests/data/signing_vectors.json).

#include "api/signing/digest.h"
#include "api/signing/simple_signs.h"
#include "api/signing/sources.h"
#include "api/signing/vendor_signers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <string>

namespace tolvi::api::signing {
namespace {

// Read once, at the first use, and shared by the tests. If the file is missing, the parser meets
// an empty stream and throws, so the tests fail instead of passing on nothing. The reference is
// const and the tests use at(), so a misspelt name throws as well.
const nlohmann::json& Vectors()
{
    static const nlohmann::json vectors = [] {
        std::ifstream in(std::string(TOLVI_TEST_DATA) + "/signing_vectors.json");
        return nlohmann::json::parse(in);
    }();
    return vectors;
}

// The vectors hold names and values as a list of two-element lists, not as an object, because an
// object would lose the order and the repeated names that a signature depends on.
NameValues Pairs(const nlohmann::json& list)
{
    NameValues out;
    for (const auto& pair : list) {
        out.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    }
    return out;
}

// Gives the first header whose name matches exactly, upper and lower case included. A missing one
// comes back as a text that names it, so the failed comparison says which header was not there.
std::string Find(const NameValues& headers, const std::string& name)
{
    for (const auto& [n, v] : headers) {
        if (n == name) {
            return v;
        }
    }
    return "<missing " + name + ">";
}

TEST(Signing, TencentCloudTc3MatchesTheVendorSdk)
{
    // The loop would pass without checking anything if the list were empty.
    ASSERT_FALSE(Vectors().at("tc3").empty());
    for (const auto& v : Vectors().at("tc3")) {
        SCOPED_TRACE(v.at("host").get<std::string>());
        Tc3Request request;
        request.secretId = v.at("secretId");
        request.secretKey = v.at("secretKey");
        request.service = v.at("service");
        request.host = v.at("host");
        request.contentType = v.at("contentType");
        request.body = v.at("body");
        request.timestamp = v.at("timestamp");
        // The time comes from the vector and not from the system, so the same header comes out on
        // every run.
        EXPECT_EQ(Tc3Authorization(request), v.at("authorization").get<std::string>());
    }
}

TEST(Signing, VolcengineMatchesTheVendorSdk)
{
    ASSERT_FALSE(Vectors().at("volcengine").empty());
    for (const auto& v : Vectors().at("volcengine")) {
        VolcengineRequest request;
        request.accessKeyId = v.at("accessKeyId");
        request.secretKey = v.at("secretKey");
        request.region = v.at("region");
        request.service = v.at("service");
        request.method = v.at("method");
        request.path = v.at("path");
        // Passed in the order of the vector; the sorting is the signer's work.
        request.query = Pairs(v.at("query"));
        request.headers = Pairs(v.at("headers"));
        request.body = v.at("body");
        request.timestamp = v.at("unixTime");
        // The signer returns the headers to add. Date and body hash go into the signature, so they
        // are compared first: if they hold and Authorization does not, the mistake lies in a later
        // step.
        const NameValues added = SignVolcengine(request);
        EXPECT_EQ(Find(added, "X-Date"), v.at("xDate").get<std::string>());
        EXPECT_EQ(Find(added, "X-Content-Sha256"), v.at("contentSha256").get<std::string>());
        EXPECT_EQ(Find(added, "Authorization"), v.at("authorization").get<std::string>());
    }
}

TEST(Signing, VolcengineSortsRepeatedQueryNamesByValue)
{
    VolcengineRequest request;
    request.accessKeyId = "AK";
    request.secretKey = "SK";
    request.region = "cn-north-1";
    request.service = "translate";
    request.method = "POST";
    request.path = "/";
    request.headers = {{"Host", "translate.example"}};
    request.timestamp = 1700000000;
    // Neither the names nor the two Tag values are in sorted order here. The second query below is
    // the same set sorted, and nothing else changes between the two calls, so equal signatures
    // mean the order has no effect.
    request.query = {{"Tag", "b"}, {"Action", "TranslateText"}, {"Tag", "a"}};
    const std::string given = Find(SignVolcengine(request), "Authorization");
    request.query = {{"Action", "TranslateText"}, {"Tag", "a"}, {"Tag", "b"}};
    EXPECT_EQ(Find(SignVolcengine(request), "Authorization"), given)
        << "the vendor canonicalises a=1&a=2 whatever order they came in";
    // Sorted by value, "1 x" comes before "2", and its blank is written as %20.
    EXPECT_EQ(CanonicalQuery({{"k", "2"}, {"k", "1 x"}}, QueryOrder::ByNameThenValue), "k=1%20x&k=2");
    EXPECT_EQ(CanonicalQuery({{"k", "2"}, {"k", "1"}}), "k=2&k=1") << "the other vendors keep the order";
}

// Volcengine's canonical query: names sorted byte-wise before encoding, repeated names by their
// raw values, then every name and value encoded with only A-Z a-z 0-9 - _ . ~ left as they are and
// "%20" for a blank. The expected texts are worked out by hand from that rule; several orders
// differ from a sort of the encoded texts ("%" sorts before "." and before every letter).
TEST(Signing, VolcengineSortsRawNamesAndValuesBeforeEncoding)
{
    // In the first case "." is 0x2E and "/" is 0x2F, so "a." leads; once encoded, "a%2F" would
    // lead, as "%" is 0x25. In the second, 0xC3 must come after "z", 0x7A, which holds only if
    // bytes are compared as unsigned: as signed values 0xC3 is negative and would come first. The
    // sixth shows that case counts: "Z" is 0x5A and "a" is 0x61.
    const struct {
        NameValues query;
        const char* canonical;
    } cases[] = {
        {{{"a/", "1"}, {"a.", "2"}}, "a.=2&a%2F=1"},
        {{{"\xC3\xA9", "1"}, {"z", "2"}}, "z=2&%C3%A9=1"},
        {{{"\xE7\x8C\xAB", "1"}, {"\xE7\x8A\xAC", "2"}}, "%E7%8A%AC=2&%E7%8C%AB=1"},
        {{{"k", "b"}, {"k", "a/"}, {"k", "a."}}, "k=a.&k=a%2F&k=b"},
        {{{"k", "\xC3\xA9"}, {"k", "z"}}, "k=z&k=%C3%A9"},
        {{{"~", "4"}, {"a", "3"}, {"_", "2"}, {"Z", "1"}}, "Z=1&_=2&a=3&~=4"},
        {{{"a-", "3"}, {"a+", "2"}, {"a ", "1"}}, "a%20=1&a%2B=2&a-=3"},
        {{{"Action", "TranslateText"}, {"Version", "2020-06-01"}}, "Action=TranslateText&Version=2020-06-01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CanonicalQuery(c.query, QueryOrder::ByNameThenValue), c.canonical);
    }
}

TEST(Signing, AliyunAcs3MatchesTheVendorSdk)
{
    ASSERT_FALSE(Vectors().at("acs3").empty());
    for (const auto& v : Vectors().at("acs3")) {
        Acs3Request request;
        request.accessKeyId = v.at("accessKeyId");
        request.secret = v.at("secret");
        request.method = v.at("method");
        request.path = v.at("path");
        request.query = Pairs(v.at("query"));
        request.headers = Pairs(v.at("headers"));
        request.body = v.at("body");
        request.timestamp = v.at("unixTime");
        // The nonce is an input like the time, so the signature can be repeated; the signer must
        // send the same one in its header, as checked below.
        request.nonce = v.at("nonce");
        const NameValues added = SignAcs3(request);
        EXPECT_EQ(Find(added, "x-acs-date"), v.at("xAcsDate").get<std::string>());
        EXPECT_EQ(Find(added, "x-acs-signature-nonce"), v.at("nonce").get<std::string>());
        EXPECT_EQ(Find(added, "x-acs-content-sha256"), v.at("contentSha256").get<std::string>());
        EXPECT_EQ(Find(added, "Authorization"), v.at("authorization").get<std::string>());
    }
}

TEST(Signing, BaiduAndYoudaoSignTheRawText)
{
    for (const auto& v : Vectors().at("baidu")) {
        // The text goes in as it stands in the vector, not URL-encoded; escaping it before signing
        // would give another digest.
        EXPECT_EQ(BaiduSign(v.at("appid").get<std::string>(), v.at("q").get<std::string>(), v.at("salt"),
                            v.at("key").get<std::string>()),
                  v.at("sign").get<std::string>());
    }
    for (const auto& v : Vectors().at("youdao")) {
        EXPECT_EQ(YoudaoSign(v.at("appKey").get<std::string>(), v.at("q").get<std::string>(), v.at("salt"),
                             v.at("secret").get<std::string>()),
                  v.at("sign").get<std::string>());
    }
}

TEST(Signing, MicrosoftSignatureOverTheLowerCasedEncodedUrl)
{
    for (const auto& v : Vectors().at("microsoft")) {
        std::string key;
        // The signature is keyed with the decoded bytes, not with the base64 text.
        ASSERT_TRUE(Base64Decode(v.at("keyBase64").get<std::string>(), key));
        // Guards the vector itself: 64 bytes are 88 characters of base64, so a cut or altered key
        // stops here and not as a puzzling mismatch below.
        ASSERT_EQ(key.size(), 64u);
        EXPECT_EQ(MicrosoftSignature(v.at("url").get<std::string>(), key, v.at("unixTime"),
                                     v.at("uuid").get<std::string>()),
                  v.at("header").get<std::string>());
    }
}

TEST(Signing, EncodersAndDates)
{
    struct Case {
        std::string in, query, uri;
    };
    // The two encoders differ only in the blank: "+" in a query, "%20" elsewhere. A real plus sign
    // becomes %2B in both, so the two cannot be confused. The marks !'()* are escaped too, and a
    // character outside ASCII is escaped byte by byte, three groups for 猫.
    const Case cases[] = {
        {"a b", "a+b", "a%20b"},
        {"&+=%/?#", "%26%2B%3D%25%2F%3F%23", "%26%2B%3D%25%2F%3F%23"},
        {"AZaz09-_.~", "AZaz09-_.~", "AZaz09-_.~"},
        {"!'()*", "%21%27%28%29%2A", "%21%27%28%29%2A"},
        {"\n猫", "%0A%E7%8C%AB", "%0A%E7%8C%AB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
        EXPECT_EQ(UriEscape(c.in), c.uri) << c.in;
    }
    // 2024-02-29 23:59:59 UTC, a leap day.
    EXPECT_EQ(UtcRfc1123(1709251199), "Thu, 29 Feb 2024 23:59:59 GMT");
    // One instant in each of the forms the signers use.
    EXPECT_EQ(UtcIsoDateTime(1709251199), "2024-02-29T23:59:59Z");
    EXPECT_EQ(UtcCompactDateTime(1709251199), "20240229T235959Z");
    EXPECT_EQ(UtcDate(1709251199), "2024-02-29");

    std::string bytes;
    // The length is given because the bytes include a zero, at which a plain literal would end.
    // The round trip shows that neither direction stops there.
    ASSERT_TRUE(Base64Decode(Base64Encode(std::string("\xfb\xff\xbf\x00\x01", 5)), bytes));
    // The 24 bits split into 62, 63, 62, 63, which the standard alphabet writes as "+/+/"; the
    // URL-safe one would give "-_-_".
    EXPECT_EQ(Base64Encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
    EXPECT_EQ(bytes, std::string("\xfb\xff\xbf\x00\x01", 5));
    // Three characters are no whole group of four, so input without its padding is refused. This
    // comes last because the call is given bytes, which the line above still reads.
    EXPECT_FALSE(Base64Decode("abc", bytes));
}

TEST(Signing, SystemSourcesDrawFreshValuesWithinBounds)
{
    SigningSources sources;
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string uuid = sources.Uuid();
        // Hex digits without dashes. It is an ASSERT because uuid[12] below needs the length.
        ASSERT_EQ(uuid.size(), 32u);
        EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(uuid[12], '4'); // version 4
        seen.insert(uuid);
        // Both bounds can be drawn, as the checks below allow.
        const auto salt = sources.Uniform(32768, 65536);
        EXPECT_GE(salt, 32768);
        EXPECT_LE(salt, 65536);
    }
    // A set drops duplicates, so 50 entries mean that no value came twice. A version 4 value has
    // 122 random bits, so a repeat by chance is out of the question.
    EXPECT_EQ(seen.size(), 50u);
    // A range of one value is allowed and gives that value.
    EXPECT_EQ(sources.Uniform(7, 7), 7);
}

} // namespace
} // namespace tolvi::api::signing
