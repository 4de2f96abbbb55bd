#include "core/http/http.h"
#include "core/http/multipart.h"
#include "core/http/resolve.h"
#include "fakes/testkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace tolvi;
using namespace std::chrono_literals;
using testkit::Reply;

namespace {

enum class Op { Get, NormalGet, Post, NormalPost, PostReturnHttpResponse, PostForm, SkipTlsPost, SkipTlsGet };

const char* Name(Op op)
{
    switch (op) {
    case Op::Get:
        return "Get";
    case Op::NormalGet:
        return "NormalGet";
    case Op::Post:
        return "Post";
    case Op::NormalPost:
        return "NormalPost";
    case Op::PostReturnHttpResponse:
        return "PostReturnHttpResponse";
    case Op::PostForm:
        return "PostForm";
    case Op::SkipTlsPost:
        return "SkipTlsPost";
    case Op::SkipTlsGet:
        return "SkipTlsGet";
    }
    return "?";
}

struct Outcome {
    Error error;
    std::string body;
};

Outcome Call(Op op, const std::string& url, const HttpClient& client)
{
    auto pack = [](const Result<std::string>& r) { return Outcome{r.error, r.value}; };
    switch (op) {
    case Op::Get:
        return pack(Get(url, client));
    case Op::NormalGet:
        return pack(NormalGet(url, client));
    case Op::Post:
        return pack(Post(url, "{}", {}, client));
    case Op::NormalPost:
        return pack(NormalPost(url, "{}", {}, client));
    case Op::PostReturnHttpResponse: {
        auto r = PostReturnHttpResponse(url, "{}", {}, client);
        return Outcome{r.error, r.value.Body};
    }
    case Op::PostForm:
        return pack(PostForm(url, {{"a", "1"}}, client));
    case Op::SkipTlsPost:
        return pack(SkipTlsPost(url, "{}", {}, client));
    case Op::SkipTlsGet:
        return pack(SkipTlsGet(url, client));
    }
    return {};
}

bool IsGet(Op op)
{
    return op == Op::Get || op == Op::NormalGet || op == Op::SkipTlsGet;
}

// A loopback port with nothing listening on it, held bound (not listening, so a connection is
// refused) while the test runs: a port only looked up and let go can be taken by a server of a
// test running beside this one.
class DeadPort {
public:
    DeadPort() : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    DeadPort(const DeadPort&) = delete;
    DeadPort& operator=(const DeadPort&) = delete;
    ~DeadPort() { close(m_fd); }
    std::string Text() const { return std::to_string(m_port); }

private:
    int m_fd;
    int m_port = 0;
};

class Operations : public testing::Test {
protected:
    void SetUp() override
    {
        auto both = [&](const std::string& path, testkit::Handler h) {
            plain.Get(path, h);
            plain.Post(path, h);
        };
        both("/404", Reply(404, "no such page", "text/plain"));
        both("/500", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_header("X-Trace", "abc");
            res.set_header("Set-Cookie", "session=s3cr3t");
            res.set_content("boom", "text/plain");
        });
        both("/empty", Reply(200, "", "text/plain"));
        both("/401", Reply(401, R"({"error":"unauthorised"})"));
        both("/ok", Reply(200, "fine", "text/plain"));
        both("/slow", [this](const httplib::Request&, httplib::Response& res) {
            plain.SleepUnlessStopping(3s);
            res.set_content("late", "text/plain");
        });
        plain.Start();
    }

    testkit::LoopbackNet net;
    testkit::TestServer plain;
    HttpClient quick{DefaultTransport(), 300ms};
};

TEST_F(Operations, StatusAndBodyErrorsFollowTheOperationAndDohEnabled)
{
    const std::string longHead500 = "错误的响应码: 500; body: boom; headers: ";
    for (bool doh : {false, true}) {
        DohEnabled = doh;
        for (Op op : {Op::Get, Op::NormalGet, Op::Post, Op::NormalPost, Op::PostReturnHttpResponse,
                      Op::PostForm, Op::SkipTlsPost, Op::SkipTlsGet}) {
            SCOPED_TRACE(std::string(Name(op)) + (doh ? " with DoH" : " without DoH"));
            const bool shortStatus = op == Op::NormalGet || (op == Op::Get && !doh);

            Outcome r = Call(op, plain.Url("/500"), DefaultClient());
            if (op == Op::SkipTlsGet) {
                EXPECT_FALSE(r.error);
                EXPECT_EQ(r.body, "boom");
            } else if (shortStatus) {
                EXPECT_EQ(r.error.Text(), "错误的响应码: 500");
                EXPECT_EQ(r.body, "");
            } else {
                EXPECT_EQ(r.error.Text().rfind(longHead500, 0), 0u) << r.error.Text();
                EXPECT_EQ(r.body, "boom");
                const auto headers = nlohmann::json::parse(r.error.Text().substr(longHead500.size()));
                EXPECT_EQ(headers["X-Trace"], nlohmann::json::array({"abc"}));
                EXPECT_EQ(headers["Set-Cookie"], nlohmann::json::array({"***"}));
            }
            if (op != Op::SkipTlsGet) {
                EXPECT_EQ(r.error.Kind(), ErrorKind::Status);
                EXPECT_EQ(r.error.HttpStatus(), 500);
            }

            r = Call(op, plain.Url("/404"), DefaultClient());
            if (op == Op::SkipTlsGet) {
                EXPECT_FALSE(r.error);
            } else {
                EXPECT_EQ(r.error.HttpStatus(), 404);
                EXPECT_EQ(r.error.Text().rfind(
                              shortStatus ? "错误的响应码: 404" : "错误的响应码: 404; body: no such page", 0),
                          0u)
                    << r.error.Text();
            }

            r = Call(op, plain.Url("/401"), DefaultClient());
            EXPECT_FALSE(r.error) << r.error.Text();
            EXPECT_EQ(r.body, R"({"error":"unauthorised"})");

            r = Call(op, plain.Url("/empty"), DefaultClient());
            const bool emptyIsError = !(op == Op::NormalGet || op == Op::SkipTlsGet ||
                                        op == Op::PostReturnHttpResponse || (op == Op::Get && !doh));
            if (emptyIsError) {
                EXPECT_EQ(r.error.Kind(), ErrorKind::EmptyBody);
                EXPECT_EQ(r.error.Text().rfind("body is empty. http_code: 200, headers: {", 0), 0u)
                    << r.error.Text();
            } else {
                EXPECT_FALSE(r.error) << r.error.Text();
            }
        }
    }
}

TEST_F(Operations, TransportFailuresKeepTheirKindAndOnlySomeTimeOutsAreRewritten)
{
    const DeadPort dead;
    testkit::TestServer wrongName(net.Ca().Issue({"other.test"}));
    wrongName.Get("/", Reply(200, "x")).Post("/", Reply(200, "x"));
    wrongName.Start();
    for (bool doh : {false, true}) {
        DohEnabled = doh;
        for (Op op : {Op::Get, Op::NormalGet, Op::Post, Op::NormalPost, Op::PostReturnHttpResponse,
                      Op::PostForm, Op::SkipTlsPost, Op::SkipTlsGet}) {
            SCOPED_TRACE(std::string(Name(op)) + (doh ? " with DoH" : " without DoH"));
            const std::string verb = IsGet(op) ? "Get" : "Post";

            Outcome r = Call(op, plain.Url("/slow"), quick);
            const bool rewritten =
                op == Op::SkipTlsPost || op == Op::PostReturnHttpResponse || (op == Op::Post && doh);
            if (rewritten) {
                EXPECT_EQ(r.error.Text(), "调用超时, 请尝试重试");
                EXPECT_EQ(r.error.Kind(), ErrorKind::TimeoutRewritten);
            } else {
                EXPECT_EQ(r.error.Kind(), ErrorKind::Timeout);
                EXPECT_EQ(r.error.Text().rfind(verb + " \"" + plain.Url("/slow") + "\": ", 0), 0u)
                    << r.error.Text();
            }

            const std::string refusedUrl = "http://127.0.0.1:" + dead.Text() + "/x";
            r = Call(op, refusedUrl, quick);
            EXPECT_EQ(r.error.Kind(), ErrorKind::Connect) << r.error.Text();
            EXPECT_EQ(r.error.Text().rfind(verb + " \"" + refusedUrl + "\": ", 0), 0u) << r.error.Text();

            r = Call(op, wrongName.Url("/"), DefaultClient());
            EXPECT_EQ(r.error.Kind(), ErrorKind::Tls) << r.error.Text();
        }
    }
}

TEST_F(Operations, PostHeadersFollowTheCommonRules)
{
    testkit::TestServer echo;
    echo.Post("/echo", Reply(200, "ok"));
    echo.Start();
    DohEnabled = true;
    const HeaderMap map = {{"Idempotency-Key", "7"},
                           {"content-type", "text/plain"},
                           {"Host", "svc.example"},
                           {"x-custom-THING", "v"}};

    ASSERT_FALSE(Post(echo.Url("/echo"), "{\"a\":1}", map).error);
    ASSERT_FALSE(NormalPost(echo.Url("/echo"), "{\"a\":1}", map).error);
    ASSERT_FALSE(
        Post(echo.Url("/echo"), "x", {{"Content-Type", "text/plain"}, {"host", "ignored.example"}}).error);
    ASSERT_FALSE(PostForm(echo.Url("/echo"), {{"b", "x y"}, {"a", "1"}, {"b", "z&"}}).error);
    const auto seen = echo.Requests();
    ASSERT_EQ(seen.size(), 4u);

    const auto& post = seen[0];
    EXPECT_EQ(post.Header("Idempotency-Key"), "123");
    EXPECT_EQ(post.HeaderCount("Content-Type"), 1u);
    EXPECT_EQ(post.Header("Content-Type"), "application/json;charset=utf-8");
    EXPECT_EQ(post.HeaderNameAsSent("content-type"), "Content-Type");
    EXPECT_EQ(post.HeaderCount("Host"), 1u);
    EXPECT_EQ(post.Header("Host"), "svc.example");
    EXPECT_EQ(post.HeaderNameAsSent("x-custom-thing"), "X-Custom-Thing");
    EXPECT_EQ(post.HeaderCount("Expect"), 0u);
    EXPECT_EQ(post.HeaderCount("User-Agent"), 0u);
    EXPECT_EQ(post.HeaderCount("Accept"), 0u);
    EXPECT_EQ(post.Header("Accept-Encoding"), "gzip");
    EXPECT_EQ(post.body, "{\"a\":1}");

    const auto& normal = seen[1];
    EXPECT_EQ(normal.Header("Idempotency-Key"), "7");
    EXPECT_EQ(normal.Header("Content-Type"), "text/plain");
    EXPECT_EQ(normal.Header("Host"), "svc.example");

    const auto& exact = seen[2];
    EXPECT_EQ(exact.Header("Content-Type"), "text/plain");
    EXPECT_EQ(exact.Header("Host"), echo.HostPort()) << "only the exact name Host changes the host";

    const auto& form = seen[3];
    EXPECT_EQ(form.body, "a=1&b=x+y&b=z%26");
    EXPECT_EQ(form.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(form.HeaderCount("Idempotency-Key"), 0u);
}

TEST_F(Operations, LargeBodiesGoOutWithoutExpectAndGzipRepliesAreDecoded)
{
    testkit::TestServer echo;
    std::string big(3 << 20, 'x');
    echo.Post("/big", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(std::string(200000, 'y') + std::to_string(req.body.size()), "text/plain");
    });
    echo.Start();
    auto r = PostReturnHttpResponse(echo.Url("/big"), big);
    ASSERT_FALSE(r.error) << r.error.Text();
    EXPECT_EQ(r.value.Body, std::string(200000, 'y') + std::to_string(big.size()));
    EXPECT_EQ(r.value.Get("content-encoding"), "gzip");
    EXPECT_EQ(echo.Requests().at(0).HeaderCount("Expect"), 0u);
}

TEST_F(Operations, ARequestBodyCanComeFromAReader)
{
    testkit::TestServer echo;
    echo.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.body, "text/plain");
    });
    echo.Start();
    std::istringstream reader("streamed body");
    auto r = Post(echo.Url("/echo"), RequestBody(reader));
    EXPECT_EQ(r.value, "streamed body");
}

TEST_F(Operations, ProxiesOfTheEnvironmentAreIgnored)
{
    const DeadPort deadPort;
    const std::string deadProxy = "http://127.0.0.1:" + deadPort.Text();
    for (const char* var : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        setenv(var, deadProxy.c_str(), 1);
    }
    testkit::TestServer tls(net.Ca().Issue({}, {"127.0.0.1"}));
    tls.Get("/", Reply(200, "direct"));
    tls.Start();
    auto viaEnv = Get(tls.Url("/"));
    auto plainViaEnv = Get(plain.Url("/ok"));
    for (const char* var : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        unsetenv(var);
    }
    EXPECT_EQ(viaEnv.value, "direct") << viaEnv.error.Text();
    EXPECT_EQ(plainViaEnv.value, "fine") << plainViaEnv.error.Text();

    // A proxy the client names is used, and its failure has its own kind.
    HttpClient proxied(PlatformTransport(), 2s, deadProxy);
    auto r = Get(plain.Url("/ok"), proxied);
    EXPECT_EQ(r.error.Kind(), ErrorKind::ProxyConnect) << r.error.Text();
}

TEST_F(Operations, ErrorTextsCarryNoSecrets)
{
    const DeadPort dead;
    const std::string url =
        "http://user:pw@127.0.0.1:" + dead.Text() + "/x?q=1&access_token=SECRET1&sign=SECRET2";
    auto r = Post(url, "{}");
    EXPECT_EQ(r.error.Kind(), ErrorKind::Connect);
    EXPECT_EQ(r.error.Text().find("SECRET"), std::string::npos) << r.error.Text();
    EXPECT_EQ(r.error.Text().find("pw@"), std::string::npos) << r.error.Text();
    EXPECT_NE(r.error.Text().find("q=1&access_token=***&sign=***"), std::string::npos) << r.error.Text();

    testkit::TestServer big;
    big.Post("/fail", Reply(500, std::string(10000, 'e') + "TAIL"));
    big.Start();
    DohEnabled = true;
    r = Post(big.Url("/fail"), "{}");
    EXPECT_EQ(r.error.Text().find("TAIL"), std::string::npos) << "bodies in error texts are cut";
    EXPECT_LT(r.error.Text().size(), 3000u);
    EXPECT_EQ(r.value.size(), 10004u) << "the whole body still comes back";
}

TEST_F(Operations, ConcurrentRequestsShareTheTransports)
{
    testkit::TestServer echo;
    echo.KeepAlive(true);
    echo.Post("/n", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.body, "text/plain");
    });
    echo.Start();
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                const std::string body = std::to_string(t * 100 + i);
                if (Post(echo.Url("/n"), body).value == body) {
                    ++good;
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(good, 8 * 15);
}

TEST_F(Operations, CredentialHeadersStayOnTheirHostAndNeverLeaveHttps)
{
    testkit::TestServer other;
    other.Get("/seen", Reply(200, "seen", "text/plain"));
    other.Start();
    testkit::TestServer origin;
    origin.Post("/to-other", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://localhost:" + std::to_string(other.Port()) + "/seen", 302);
    });
    origin.Post("/to-same",
                [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/seen", 302); });
    origin.Get("/seen", Reply(200, "seen", "text/plain"));
    origin.Start();
    testkit::TestServer secure(net.Ca().Issue({}, {"127.0.0.1"}));
    secure.Post("/down", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://127.0.0.1:" + std::to_string(other.Port()) + "/seen", 302);
    });
    secure.Start();

    const HeaderMap credentials = {{"Authorization", "Bearer a"}, {"Token", "t"},
                                   {"X-Zelquorn-Auth", "z"},      {"Cookie", "c=1"},
                                   {"Proxy-Authorization", "p"},  {"X-Trace", "kept"}};
    ASSERT_EQ(NormalPost(origin.Url("/to-other"), "{}", credentials).value, "seen");
    const auto atOther = other.Requests().at(0);
    for (const char* name : {"Authorization", "Token", "X-Zelquorn-Auth", "Cookie", "Proxy-Authorization"}) {
        EXPECT_EQ(atOther.HeaderCount(name), 0u) << name << " reached another host";
    }
    EXPECT_EQ(atOther.Header("X-Trace"), "kept");

    ASSERT_EQ(NormalPost(origin.Url("/to-same"), "{}", credentials).value, "seen");
    const auto atSame = origin.Requests().back();
    EXPECT_EQ(atSame.Header("X-Zelquorn-Auth"), "z") << "the same host keeps them";
    EXPECT_EQ(atSame.Header("Authorization"), "Bearer a");

    other.ClearRequests();
    for (const char* name : {"X-Zelquorn-Auth", "Token", "Authorization"}) {
        const auto down = NormalPost(secure.Url("/down"), "{}", {{name, "secret"}});
        EXPECT_EQ(down.error.Kind(), ErrorKind::Invalid) << name << ": " << down.error.Text();
    }
    EXPECT_EQ(other.RequestCount(), 0u) << "nothing carrying a credential goes from https to http";
    EXPECT_EQ(NormalPost(secure.Url("/down"), "{}", {{"X-Trace", "x"}}).value, "seen")
        << "a request without credentials may follow the hop";
}

TEST_F(Operations, ADialThatTimesOutIsAConnectFailureNotTheClientTimeOut)
{
    testkit::StalledListener full;
    HttpTransport quickDial(DialMode::DoResolve, 200ms);
    const HttpClient patient(quickDial, 5s);
    auto dial = NormalGet(full.Url(), patient);
    EXPECT_EQ(dial.error.Kind(), ErrorKind::Connect) << dial.error.Text();
    auto post = Post(full.Url(), "{}", {}, patient);
    EXPECT_EQ(post.error.Kind(), ErrorKind::Connect)
        << "no time-out rewrite for a dial: " << post.error.Text();

    const HttpClient hasty(quickDial, 100ms);
    auto late = NormalGet(full.Url(), hasty);
    EXPECT_EQ(late.error.Kind(), ErrorKind::Timeout)
        << "the client's own time-out ran out: " << late.error.Text();
}

TEST_F(Operations, ReplyBodiesAreCappedWhileTheyArrive)
{
    testkit::TestServer big;
    const std::string body(3 << 20, 'y');
    big.Get("/sized", Reply(200, body, "text/plain"));
    big.Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
                sink.done();
                return true;
            }
            return sink.write(body.data() + offset, std::min<size_t>(65536, body.size() - offset));
        });
    });
    big.Start();
    const HttpClient capped(DefaultTransport(), 5s, {}, 1 << 20);
    for (const char* path : {"/sized", "/chunked"}) {
        const auto r = NormalGet(big.Url(path), capped);
        EXPECT_EQ(r.error.Kind(), ErrorKind::TooLarge) << path << ": " << r.error.Text();
        EXPECT_NE(r.error.Text().find("larger than 1048576 bytes"), std::string::npos) << r.error.Text();
        EXPECT_TRUE(r.value.empty());
    }
    const HttpClient roomy(DefaultTransport(), 5s, {}, 4 << 20);
    EXPECT_EQ(NormalGet(big.Url("/chunked"), roomy).value.size(), body.size());
    EXPECT_EQ(DefaultClient().MaxReplyBytes(), kMaxReplyBodyBytes);
    EXPECT_EQ(HttpClient(DefaultTransport(), 5s, {}, size_t{1} << 40).MaxReplyBytes(), kMaxReplyBodyBytes)
        << "no client takes more than the service limit";
}

TEST(HeaderNames, AreCanonicalUnlessTheyHoldNonTokenCharacters)
{
    const std::pair<const char*, const char*> cases[] = {{"content-type", "Content-Type"},
                                                         {"IDEMPOTENCY-KEY", "Idempotency-Key"},
                                                         {"x-zelquorn-auth", "X-Zelquorn-Auth"},
                                                         {"token", "Token"},
                                                         {"a--b", "A--B"},
                                                         {"bad name", "bad name"},
                                                         {"ümlaut", "ümlaut"},
                                                         {"", ""}};
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(CanonicalHeaderKey(in), want) << in;
    }
}

} // namespace

namespace {

TEST(Multipart, AFormIsReadBackByAServerParser)
{
    testkit::LoopbackNet net;
    testkit::TestServer server;
    server.Post("/upload", [](const httplib::Request& req, httplib::Response& res) {
        if (!req.is_multipart_form_data() || !req.has_file("file") || !req.has_file("token")) {
            res.status = 400;
            return;
        }
        const auto file = req.get_file_value("file");
        res.set_content(req.get_file_value("token").content + "|" + file.filename + "|" + file.content_type +
                            "|" + file.content,
                        "text/plain");
    });
    server.Start();
    MultipartWriter form;
    form.AddField("token", "t-1");
    form.AddFile("file", "tolvi\"image.jpg", "image/jpeg", std::string("\xFF\xD8\r\n--x\0y", 9));
    auto r = Post(server.Url("/upload"), form.Body(), {{"Content-Type", form.ContentType()}});
    EXPECT_EQ(r.value, "t-1|tolvi%22image.jpg|image/jpeg|" + std::string("\xFF\xD8\r\n--x\0y", 9))
        << r.error.Text();
}

} // namespace
