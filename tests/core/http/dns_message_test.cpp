#include "core/http/dns_message.h"

#include <arpa/nameser.h>
#include <gtest/gtest.h>
#include <resolv.h>

using namespace tolvi;

namespace {

std::string Bytes(std::initializer_list<int> list)
{
    std::string out;
    for (int b : list) {
        out.push_back(static_cast<char>(b));
    }
    return out;
}

// A reply to "www.test A" with compressed names: a CNAME to edge.test, its A record, a TXT record
// of two character-strings and an AAAA record.
std::string CompressedReply()
{
    std::string m = Bytes({0, 0, 0x81, 0x80, 0, 1, 0, 4, 0, 0, 0, 0});
    m += Bytes({3, 'w', 'w', 'w', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1});                   // question at 12
    m += Bytes({0xC0, 12, 0, 5, 0, 1, 0, 0, 0, 60, 0, 7, 4, 'e', 'd', 'g', 'e', 0xC0, 16}); // edge.test at 38
    m += Bytes({0xC0, 38, 0, 1, 0, 1, 0, 0, 0, 30, 0, 4, 127, 0, 0, 7});
    m += Bytes({0xC0, 38, 0, 16, 0, 1, 0, 0, 0, 30, 0, 6, 2, 'a', 'b', 2, 'c', 'd'});
    m += Bytes({0xC0, 38,   0, 28, 0, 1, 0, 0, 0, 30, 0, 16, 0x20, 0x01,
                0x0d, 0xb8, 0, 0,  0, 0, 0, 0, 0, 0,  0, 0,  0,    1});
    return m;
}

TEST(DnsMessage, QueriesAreWhatTheSystemParserReads)
{
    auto q = dns::EncodeQuery("Service.Test.", dns::TypeAAAA);
    ASSERT_TRUE(q.Ok());
    ns_msg msg;
    ASSERT_EQ(ns_initparse(reinterpret_cast<const unsigned char*>(q.value.data()),
                           static_cast<int>(q.value.size()), &msg),
              0);
    EXPECT_EQ(ns_msg_id(msg), 0);
    EXPECT_EQ(ns_msg_getflag(msg, ns_f_qr), 0);
    EXPECT_EQ(ns_msg_getflag(msg, ns_f_rd), 1);
    EXPECT_EQ(ns_msg_count(msg, ns_s_qd), 1);
    ns_rr rr;
    ASSERT_EQ(ns_parserr(&msg, ns_s_qd, 0, &rr), 0);
    EXPECT_STREQ(ns_rr_name(rr), "Service.Test");
    EXPECT_EQ(ns_rr_type(rr), ns_t_aaaa);
    EXPECT_EQ(ns_rr_class(rr), ns_c_in);

    for (const std::string& bad :
         {std::string(), std::string("."), std::string("a..b"), std::string(64, 'x') + ".test",
          std::string(200, 'a') + "." + std::string(60, 'b')}) {
        EXPECT_EQ(dns::EncodeQuery(bad, dns::TypeA).error.Kind(), ErrorKind::Invalid) << bad;
    }
}

TEST(DnsMessage, DecodesCompressedAnswers)
{
    auto m = dns::DecodeMessage(CompressedReply());
    ASSERT_TRUE(m.Ok()) << m.error.Text();
    EXPECT_TRUE(m.value.response);
    EXPECT_EQ(m.value.rcode, 0);
    ASSERT_EQ(m.value.questions.size(), 1u);
    EXPECT_EQ(m.value.questions[0].name, "www.test");
    ASSERT_EQ(m.value.answers.size(), 4u);
    const auto& a = m.value.answers;
    EXPECT_EQ(a[0].name, "www.test");
    EXPECT_EQ(a[0].type, dns::TypeCNAME);
    EXPECT_EQ(a[0].data, "edge.test");
    EXPECT_EQ(a[0].ttl, 60u);
    EXPECT_EQ(a[1].name, "edge.test");
    EXPECT_EQ(a[1].data, "127.0.0.7");
    EXPECT_EQ(a[2].data, "abcd") << "character-strings of one record are joined";
    EXPECT_EQ(a[3].data, "2001:db8::1");
}

TEST(DnsMessage, RefusesMalformedMessages)
{
    const std::string good = CompressedReply();
    for (size_t n = 0; n < good.size(); ++n) {
        EXPECT_FALSE(dns::DecodeMessage(good.substr(0, n)).Ok()) << "cut at " << n;
    }
    auto patched = [&](size_t at, std::initializer_list<int> bytes) {
        std::string m = good;
        size_t i = at;
        for (int b : bytes) {
            m[i++] = static_cast<char>(b);
        }
        return m;
    };
    const std::string header = Bytes({0, 0, 0x81, 0x80, 0, 1, 0, 0, 0, 0, 0, 0});
    std::string longName = header;
    for (int i = 0; i < 5; ++i) {
        longName += std::string(1, static_cast<char>(63)) + std::string(63, 'a');
    }
    longName += Bytes({0, 0, 1, 0, 1});
    const std::pair<const char*, std::string> cases[] = {
        {"pointer to itself", patched(12, {0xC0, 12})},
        {"pointer forwards", patched(26, {0xC0, 40})},
        {"pointer out of the message", patched(26, {0xFF, 0xFF})},
        {"reserved label type", patched(12, {0x40})},
        {"label past the end", patched(12, {60})},
        {"name over 255 bytes", longName},
        {"address of the wrong length", patched(55, {0, 3})},
        {"record data past the end", patched(36, {0, 200})},
        {"CNAME target shorter than its record", patched(36, {0, 8})},
        {"TXT string past its record", patched(76, {9})},
        {"counts the message cannot hold", patched(6, {0xFF, 0xFF})},
    };
    for (const auto& [what, bytes] : cases) {
        auto m = dns::DecodeMessage(bytes);
        EXPECT_EQ(m.error.Kind(), ErrorKind::Decode) << what;
    }
}

} // namespace
