/*
 * Checks how a host name becomes an address and how HTTP requests use that address, from parsing
 * literals up to whole requests over TLS. The fixture gives each test its own loopback net with a
 * DoH server and a system resolver table. Where both could answer, they are mostly given different
 * addresses, so the result tells which one was used. The query and lookup logs then show who was
 * asked. Tests that expect DoH answers call EnableDoh first and add their records before the
 * lookup that needs them.
 */
#include "core/atomic_file.h"
#include "core/config/endpoints.h"
#include "core/http/http.h"
#include "core/http/net_startup.h"
#include "core/http/resolve.h"
#include "fakes/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tolvi;
using namespace std::chrono_literals;
using testkit::Reply;

namespace {

// Compares whole entries, so a query such as "alias.test/1" must match in both the name and the
// record type number.
bool Contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(IsDirectIP, KnowsLiteralsWithAndWithoutBrackets)
{
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},   {"[::1]", true},      {"::1", true},        {"2001:db8::8", true},
        {"[127.0.0.1]", true}, {"localhost", false}, {"1.2.3", false},     {"[::1", false},
        {"", false},           {"[]", false},        {"256.1.1.1", false}, {"a.b.c.d", false},
        {"::1]:80", false},
    };
    for (const auto& [host, want] : cases) {
        EXPECT_EQ(IsDirectIP(host), want) << host;
    }
}

TEST(SplitHostPort, HandlesNamesAddressesAndPorts)
{
    struct Case {
        const char* text;
        const char* host;
        int port;
    };
    // A bare "::1" is all host in spite of its colons; brackets are what let a port follow an IPv6
    // address, and they are dropped from the host. A port that is missing or not a number comes
    // back as 0.
    const Case cases[] = {{"localhost:8443", "localhost", 8443},
                          {"[::1]:53", "::1", 53},
                          {"[::1]", "::1", 0},
                          {"::1", "::1", 0},
                          {"dns.example", "dns.example", 0},
                          {"h:notaport", "h", 0}};
    for (const auto& c : cases) {
        std::string host;
        // No case expects -1, so a 0 found afterwards must have been written by SplitHostPort.
        int port = -1;
        SplitHostPort(c.text, host, port);
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

class Resolution : public testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so records and logs here do not carry
    // over to the next one.
    testkit::LoopbackNet net;
};

TEST_F(Resolution, DohAnswersAreUsedInTheDocumentedOrder)
{
    net.EnableDoh();
    ASSERT_TRUE(DohEnabled);
    EXPECT_EQ(GlobalDohResolver().Server(), net.Doh().NamePort())
        << "the server became the resolver's host name";

    auto& doh = net.Doh();
    doh.Add("both.test", dns::TypeA, "127.0.0.2").Add("both.test", dns::TypeA, "127.0.0.3");
    doh.Add("both.test", dns::TypeAAAA, "::1");
    // alias.test has no A record of its own: the CNAME leads to target.test, whose A record gives
    // 127.0.0.9.
    doh.Add("alias.test", dns::TypeCNAME, "target.test").Add("target.test", dns::TypeA, "127.0.0.9");
    doh.Add("six.test", dns::TypeAAAA, "::1");
    // These two names point at each other, so a lookup that followed CNAMEs without a limit would
    // not end.
    doh.Add("hop1.test", dns::TypeCNAME, "hop2.test").Add("hop2.test", dns::TypeCNAME, "hop1.test");
    doh.SetGarbage("garbage.test");
    net.Resolver().Set("garbage.test", {"127.0.0.5"});
    net.Resolver().Set("unknown.test", {"127.0.0.6"});

    EXPECT_EQ(DoResolve("both.test").value, "127.0.0.2");
    // Clearing the cache makes the next lookup, spelled with capitals and a final dot, find the
    // address without help from the first one.
    GlobalDohResolver().ClearCache();
    EXPECT_EQ(DoResolve("Both.Test.").value, "127.0.0.2") << "a final dot names the same host";
    // Both A addresses come back in the order they were added. The "::1" record is left out,
    // because AAAA serves as the answer when there is no A record, as with six.test.
    EXPECT_EQ(DoResolveAll("both.test", Clock::now() + 5s).value,
              (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
    EXPECT_EQ(DoResolve("alias.test").value, "127.0.0.9");
    EXPECT_EQ(DoResolve("six.test").value, "::1");
    EXPECT_EQ(DoResolve("garbage.test").value, "127.0.0.5")
        << "a broken answer falls back to the system resolver";
    EXPECT_EQ(DoResolve("unknown.test").value, "127.0.0.6") << "NXDOMAIN falls back to the system resolver";
    auto loop = DoResolve("hop1.test");
    EXPECT_EQ(loop.error.Kind(), ErrorKind::Resolve) << loop.value;
    auto none = DoResolve("nowhere.test");
    EXPECT_EQ(none.error.Kind(), ErrorKind::Resolve);

    const auto queries = doh.Queries();
    // The number after the slash is the DNS record type: 1 is A, 5 is CNAME and 28 is AAAA. Here
    // the A query alone was not enough, so a CNAME query was needed as well.
    EXPECT_TRUE(Contains(queries, "alias.test/1") && Contains(queries, "alias.test/5"));
    EXPECT_TRUE(Contains(queries, "six.test/28"));
    EXPECT_FALSE(Contains(queries, "localhost/1")) << "the resolver's own host never goes through DoResolve";
    // Looks for both spellings, since an entry could hold the name as the caller wrote it.
    EXPECT_FALSE(Contains(net.Resolver().Lookups(), "both.test"));
    EXPECT_FALSE(Contains(net.Resolver().Lookups(), "Both.Test."));

    // A literal is handed back unchanged, brackets included, so the caller still has the form it
    // passed in.
    EXPECT_EQ(DoResolve("[::1]").value, "[::1]");
    EXPECT_EQ(DoResolve("127.0.0.1").value, "127.0.0.1");
}

TEST_F(Resolution, LocalhostIsNeverAskedOfAResolver)
{
    net.EnableDoh();
    net.Doh().Add("localhost", dns::TypeA, "127.0.0.9");
    // Taken after EnableDoh, so any lookup made while DoH was being set up does not count against
    // the names below.
    const size_t lookupsBefore = net.Resolver().Lookups().size();
    for (const char* name : {"localhost", "LocalHost", "localhost."}) {
        EXPECT_EQ(DoResolveAll(name, Clock::now() + 5s).value, (std::vector<std::string>{"127.0.0.1", "::1"}))
            << name;
    }
    EXPECT_FALSE(Contains(net.Doh().Queries(), "localhost/1"));
    EXPECT_EQ(net.Resolver().Lookups().size(), lookupsBefore);
    // The match is on the whole name; having "localhost" as the first label or as an ending is not
    // enough.
    EXPECT_FALSE(IsLocalhostName("localhost.example"));
    EXPECT_FALSE(IsLocalhostName("my-localhost"));
}

TEST_F(Resolution, AResolverThatFollowsCnamesIsUnderstoodToo)
{
    net.EnableDoh();
    net.Doh().FollowCnames(true);
    net.Doh().Add("www.test", dns::TypeCNAME, "edge.test").Add("edge.test", dns::TypeA, "127.0.0.7");
    EXPECT_EQ(DoResolve("www.test").value, "127.0.0.7");
    EXPECT_FALSE(Contains(net.Doh().Queries(), "www.test/5")) << "the A answer already held the address";
}

TEST_F(Resolution, WithoutDohOnlyTheSystemResolverIsAsked)
{
    net.Doh().Add("svc.test", dns::TypeA, "127.0.0.2");
    net.Resolver().Set("svc.test", {"127.0.0.3"});
    EXPECT_EQ(DoResolve("svc.test").value, "127.0.0.3");
    EXPECT_TRUE(net.Doh().Queries().empty());
}

// The program's own system resolver, not the test kit's table: what the SystemResolver entry
// names is the only name server asked.
TEST_F(Resolution, TheSystemResolverAsksTheNameServerOfItsEndpointEntry)
{
    // The same fake also speaks plain DNS over UDP, so its records and query log serve this test
    // without DoH being enabled.
    const int port = net.Doh().StartUdp();
    net.Doh().Add("svc.test", dns::TypeA, "127.0.0.4").Add("svc.test", dns::TypeAAAA, "::1");
    // Drops the table that the fixture put in place. Without this the lookups below would not
    // reach the name server at all.
    SetSystemResolver(nullptr);
    SetEndpointOverride(Endpoints::SystemResolver, "127.0.0.1:" + std::to_string(port));
    auto found = DoResolveAll("svc.test", Clock::now() + 5s);
    ASSERT_TRUE(found.Ok()) << found.error.Text();
    // Here IPv4 and IPv6 addresses are returned together, unlike the DoH path, which gave only the
    // A records for both.test.
    EXPECT_EQ(found.value, (std::vector<std::string>{"127.0.0.4", "::1"}));
    EXPECT_FALSE(DoResolveAll("missing.test", Clock::now() + 5s).Ok());
    // Comparing the whole list fixes the order, A before AAAA, and shows that the missing name was
    // not asked for a second time.
    EXPECT_EQ(net.Doh().Queries(),
              (std::vector<std::string>{"svc.test/1", "svc.test/28", "missing.test/1", "missing.test/28"}));

    // "localhost" is never asked of a name server; an empty entry (a broken endpoints file) asks
    // nobody; an entry that is no IPv4 address is refused.
    EXPECT_TRUE(DoResolveAll("localhost", Clock::now() + 5s).Ok());
    ASSERT_FALSE(WriteFileAtomic("empty.yaml", "system_resolver: \"\"\n"));
    ASSERT_FALSE(LoadEndpointsFile("empty.yaml"));
    EXPECT_FALSE(DoResolveAll("svc.test", Clock::now() + 5s).Ok());
    SetEndpointOverride(Endpoints::SystemResolver, "dns.test:53");
    EXPECT_FALSE(DoResolveAll("svc.test", Clock::now() + 5s).Ok());
    // Still the four queries from above, so none of the last three lookups reached the name
    // server.
    EXPECT_EQ(net.Doh().Queries().size(), 4u);
}

// The override keeps the fake server's port, cut from the last colon of HostPort, and changes just
// the host. The setup therefore fails on the name and not on a wrong port.
TEST_F(Resolution, DohStaysOffWhenTheResolverHostIsUnknown)
{
    // "localhost" never needs a resolver, so the resolver's host is a name the table lacks.
    SetEndpointOverride(Endpoints::DohResolverHost,
                        "dns.test" + net.Doh().HostPort().substr(net.Doh().HostPort().rfind(':')));
    SetUpDoh();
    EXPECT_FALSE(DohEnabled);
    // The server stays in its address form; it is replaced by the host name form when the setup
    // succeeds.
    EXPECT_EQ(GlobalDohResolver().Server(), net.Doh().HostPort());
    EXPECT_FALSE(PatchWindows7DOH());
}

TEST_F(Resolution, AHangingDohServerCannotHoldARequestPastItsBudget)
{
    net.EnableDoh();
    // Set after EnableDoh, so it is the lookups of the requests below that are held up. The delay
    // of 5 s is far beyond the client's 300 ms.
    net.Doh().SetDelay(5s);
    testkit::TestServer svc;
    svc.Get("/", Reply(200, "x")).Post("/", Reply(200, "x"));
    svc.Start();
    // A good answer waits in the system table, yet the requests still time out: the budget covers
    // name resolution as well as the HTTP exchange.
    net.Resolver().Set("svc.test", {"127.0.0.1"});
    HttpClient quick(DefaultTransport(), 300ms);
    auto get = Get(svc.UrlFor("svc.test", "/"), quick);
    EXPECT_EQ(get.error.Kind(), ErrorKind::Timeout) << get.error.Text();
    auto post = Post(svc.UrlFor("svc.test", "/"), "{}", {}, quick);
    EXPECT_EQ(post.error.Text(), "调用超时, 请尝试重试");
    // The time ran out while resolving, before a request could arrive at the service.
    EXPECT_EQ(svc.RequestCount(), 0u);
}

TEST_F(Resolution, RedirectsAreFollowedAndEveryHopIsResolvedThroughDoh)
{
    net.EnableDoh();
    // One certificate covers both names, so the redirect from a.test to b.test passes the TLS
    // check on the same server.
    testkit::TestServer a(net.Ca().Issue({"a.test", "b.test"}));
    a.Get("/start", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(a.UrlFor("b.test", "/final"), 302);
    });
    // The two POST redirects differ in what follows: 303 turns the request into a GET without the
    // body, while 307 repeats the POST with its body. The two handlers on "/final" show which one
    // happened.
    a.Post("/see-other",
           [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/final", 303); });
    a.Post("/keep", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/final", 307); });
    a.Get("/final", Reply(200, "done by GET", "text/plain"));
    a.Post("/final", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("done by POST: " + req.body, "text/plain");
    });
    a.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
    a.Get("/ftp", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("ftp://127.0.0.1/x", 302);
    });
    a.Start();
    net.Doh().Add("a.test", dns::TypeA, "127.0.0.1").Add("b.test", dns::TypeA, "127.0.0.1");

    auto r = Get(a.UrlFor("a.test", "/start"));
    EXPECT_EQ(r.value, "done by GET") << r.error.Text();
    // The second host appears just in the redirect, so this entry proves that the new hop went
    // through DoH again.
    EXPECT_TRUE(Contains(net.Doh().Queries(), "b.test/1"));
    EXPECT_FALSE(Contains(net.Resolver().Lookups(), "b.test"));

    EXPECT_EQ(Post(a.UrlFor("a.test", "/see-other"), "body").value, "done by GET");
    EXPECT_EQ(Post(a.UrlFor("a.test", "/keep"), "body").value, "done by POST: body");

    auto loop = Get(a.UrlFor("a.test", "/loop"));
    EXPECT_NE(loop.error.Text().find("stopped after 10 redirects"), std::string::npos) << loop.error.Text();
    auto ftp = Get(a.UrlFor("a.test", "/ftp"));
    EXPECT_NE(ftp.error.Text().find("unsupported protocol scheme \"ftp\""), std::string::npos)
        << ftp.error.Text();
}

TEST_F(Resolution, NodeRequestsVerifyTheServiceNameAtTheNodeAddress)
{
    // The certificate carries the service name and not the node's address, so a connection to the
    // address verifies only if the caller supplies that name.
    testkit::TestServer node(net.Ca().Issue({"service.test"}));
    node.Post("/ocr", Reply(200, R"({"Code":0})"));
    node.Get("/probe", Reply(200, "alive", "text/plain"));
    node.Start();
    const HttpClient quick(DefaultTransport(), 2s);
    for (bool doh : {false, true}) {
        // Sets the flag directly, without EnableDoh. The node is reached by its address, so the
        // outcome must be the same with the flag on or off.
        DohEnabled = doh;
        SCOPED_TRACE(doh ? "with DoH" : "without DoH");
        // Clears the requests of the previous pass, or the count of 1 below would fail the second
        // time round.
        node.ClearRequests();

        // The Host header does two jobs: it is sent to the node, and it is the name the
        // certificate is checked against.
        auto ok = SkipTlsPost(node.Url("/ocr"), "{}", {{"Host", "service.test"}}, quick);
        EXPECT_EQ(ok.value, R"({"Code":0})") << ok.error.Text();
        ASSERT_EQ(node.RequestCount(), 1u);
        EXPECT_EQ(node.Requests()[0].Header("Host"), "service.test");
        // The caller passes no such header, so SkipTlsPost must add it.
        EXPECT_EQ(node.Requests()[0].Header("Idempotency-Key"), "123");

        auto wrong = SkipTlsPost(node.Url("/ocr"), "{}", {{"Host", "other.test"}}, quick);
        EXPECT_EQ(wrong.error.Kind(), ErrorKind::Tls) << wrong.error.Text();
        auto noName = SkipTlsPost(node.Url("/ocr"), "{}", {}, quick);
        EXPECT_EQ(noName.error.Kind(), ErrorKind::Tls)
            << "the node's address is not a name of its certificate";

        auto probe = SkipTlsGet(node.Url("/probe"), quick, "service.test");
        EXPECT_EQ(probe.value, "alive") << probe.error.Text();
        // For a GET the name is an argument used for the certificate check alone; the Host header
        // keeps the node's own address.
        EXPECT_EQ(node.Requests().back().Header("Host"), node.HostPort());
        EXPECT_EQ(SkipTlsGet(node.Url("/probe"), quick).error.Kind(), ErrorKind::Tls);
    }

    // A node named by a host name is resolved like any other host.
    net.EnableDoh();
    net.Doh().Add("node1.test", dns::TypeA, "127.0.0.1");
    // The two names stay apart: node1.test from the URL is resolved to find the node, and
    // service.test is what its certificate must match.
    auto named = SkipTlsPost(node.UrlFor("node1.test", "/ocr"), "{}", {{"Host", "service.test"}}, quick);
    EXPECT_EQ(named.value, R"({"Code":0})") << named.error.Text();
}

} // namespace
