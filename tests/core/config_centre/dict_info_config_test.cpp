/*
 * Drives the discovery of the config centre and the loading of its table against loopback servers.
 * GetDictInfo takes its URLs from TXT records over DoH, then from the system resolver's TXT
 * lookup, then from the fallback URL, and the request counts of the servers tell which step was
 * used. The Init tests add what surrounds that: local settings first, three tries, then the cache
 * of an earlier good load. The fixture starts a test with no config folder, an empty global table
 * and a fallback that refuses, so a success has to come from what the test sets up.
 */
#include "core/atomic_file.h"
#include "core/config/dict_info_config.h"
#include "core/config/endpoints.h"
#include "core/http/http.h"
#include "fakes/testkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sys/stat.h>
#include <thread>

using namespace tolvi;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kTxtName = "_dictinfo.tolvi.test";

// The system resolver's TXT lookup played from a list; it may answer late.
class ListTxtLookup final : public TxtLookup {
public:
    std::vector<std::string> answers;
    std::chrono::milliseconds delay{0};
    // Atomic, so a lookup on another thread can count while the test reads.
    std::atomic<int> calls{0};

    Result<std::vector<std::string>> LookupTxt(const std::string& name) override
    {
        // Counted before the sleep, so a call whose answer comes too late still shows.
        ++calls;
        std::this_thread::sleep_for(delay);
        if (name != kTxtName) {
            return Error("unexpected name " + name);
        }
        return answers;
    }
};

// The DictInfo text of a reply. An empty `sendEmail` gives a table that decodes but is refused as
// unusable; `extra` sets ocr_host, which is left out when empty.
std::string Table(const std::string& login, const std::string& sendEmail, const std::string& extra = {})
{
    nlohmann::json t = {
        {"tolvi_login", login}, {"tolvi_send_email", sendEmail}, {"latest_version_v2", "6.1.4"}};
    if (!extra.empty()) {
        t["ocr_host"] = extra;
    }
    t["not_a_key_of_ours"] = "ignored";
    return t.dump();
}

// A config centre: checks what the service checks and answers with `code` and `table`.
class ConfigCentre {
public:
    ConfigCentre(testkit::TestCA& ca, int code, std::string table, std::string message = "维护中")
        : server(ca.Issue({"cc.test"}, {"127.0.0.1"}))
    {
        // The handler captures by value: it goes on answering after the constructor's parameters
        // are gone.
        server.Post("/tolvi_user_v2/get_dict_info", [=](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("User-Agent") != "TolviTranslator/6.1.3" || !req.body.empty()) {
                res.status = 400;
                return;
            }
            // `table` goes in as a string, so DictInfo is JSON text inside the JSON reply and has
            // to be parsed a second time.
            nlohmann::json reply = {{"Code", code},
                                    {"Status", code == 0 ? "ok" : "fail"},
                                    {"RequestID", "req-1"},
                                    {"Result", {{"DictInfo", table}}},
                                    {"Message", code == 0 ? "" : message}};
            res.set_content(reply.dump(), "application/json");
        });
        server.Start();
    }
    std::string Url() const { return server.Url("/tolvi_user_v2/get_dict_info"); }
    size_t Requests() const { return server.RequestCount(); }

    testkit::TestServer server;
};

class ConfigCentreDiscovery : public testing::Test {
protected:
    void SetUp() override
    {
        // A cache or settings file left by an earlier test could otherwise stand in for a failed
        // load.
        fs::remove_all("config");
        GlobalDictInfoConfig.Set({});
        net.EnableDoh();
        lookup = std::make_shared<ListTxtLookup>();
        // The fixture keeps its share of the lookup, so tests can change the answers and read the
        // count after handing it over.
        SetTxtLookup(lookup);
        SetEndpointOverride(Endpoints::ConfigCentreTxtName, kTxtName);
        SetEndpointOverride(Endpoints::ConfigCentreFallbackURL, dead.Url());
    }
    void TearDown() override { SetTxtLookup(nullptr); }

    void PublishTxt(const std::vector<std::string>& urls)
    {
        for (const auto& u : urls) {
            net.Doh().Add(kTxtName, dns::TypeTXT, u);
        }
    }

    testkit::LoopbackNet net;
    std::shared_ptr<ListTxtLookup> lookup;
    // Declared after `net`, whose CA signs its certificate: members are built in the order of
    // declaration. Code 1 makes it refuse, and its own message shows in an error when the fallback
    // was asked.
    ConfigCentre dead{net.Ca(), 1, "{}", "fallback should not be asked"};
};

TEST_F(ConfigCentreDiscovery, TheFirstGoodReplyInTxtOrderWinsAndTheSystemResolverIsNotAsked)
{
    ConfigCentre refusing(net.Ca(), 1, "{}");
    ConfigCentre good(net.Ca(), 0, Table("https://login", "https://mail"));
    // The refusing URL comes first, so one request there and a table from the second show that a
    // refusal moves on to the next record.
    PublishTxt({refusing.Url(), good.Url()});

    auto r = GetDictInfo();
    ASSERT_TRUE(r.Ok()) << r.error.Text();
    EXPECT_EQ(nlohmann::json::parse(r.value.Result.DictInfo)["tolvi_login"], "https://login");
    EXPECT_EQ(refusing.Requests(), 1u);
    EXPECT_EQ(lookup->calls, 0);
    EXPECT_EQ(dead.Requests(), 0u);

    auto refused = TolviGetDictInfo(refusing.Url());
    EXPECT_EQ(refused.error.Text(), "获取配置中心信息失败: 维护中");
    EXPECT_EQ(refused.value.RequestID, "req-1") << "the reply's fields come back with the failure";
}

TEST_F(ConfigCentreDiscovery, ADeadResolverHostFallsBackToItsIp)
{
    ConfigCentre good(net.Ca(), 0, Table("l", "m"));
    PublishTxt({good.Url()});
    // Without this name the resolver can be reached by its IP alone, so the one request counted
    // below came that way.
    net.Resolver().Remove("localhost");
    auto urls = GetDictAddrFromAliTXT();
    EXPECT_EQ(urls, std::vector<std::string>{good.Url()}) << "quotes of the TXT data are removed";
    EXPECT_EQ(net.Doh().Server().RequestCount(), 1u);
}

TEST_F(ConfigCentreDiscovery, TheSystemResolverThenTheFallbackAreAskedOnlyWhenTheStepsBeforeFoundNothing)
{
    ConfigCentre viaSystem(net.Ca(), 0, Table("l", "m"));
    // No TXT record is published over DoH here, so the system lookup gets its turn.
    lookup->answers = {viaSystem.Url()};
    auto r = GetDictInfo();
    EXPECT_TRUE(r.Ok()) << r.error.Text();
    EXPECT_EQ(viaSystem.Requests(), 1u);
    EXPECT_EQ(lookup->calls, 1);
    EXPECT_EQ(dead.Requests(), 0u);

    lookup->answers.clear();
    r = GetDictInfo();
    EXPECT_EQ(r.error.Text(), "获取配置中心信息失败: fallback should not be asked");
    EXPECT_EQ(dead.Requests(), 1u) << "both lookups empty: exactly one request to the fallback URL";
}

TEST_F(ConfigCentreDiscovery, OnlyHttpsUrlsAreUsedAndNoneIsTriedTwice)
{
    ConfigCentre failing(net.Ca(), 1, "{}");
    testkit::TestServer plainHttp;
    // This server would answer with success, so its count of 0 shows that the http URL was
    // skipped, not tried and refused.
    plainHttp.Post("/tolvi_user_v2/get_dict_info", testkit::Reply(200, R"({"Code":0})"));
    plainHttp.Start();
    PublishTxt(
        {plainHttp.Url("/tolvi_user_v2/get_dict_info"), failing.Url(), "alias.example.", failing.Url()});
    // The failing URL now stands twice in the DoH records, once here and once as the fallback:
    // four mentions, one request. The other two answers have no host or hold a space.
    lookup->answers = {failing.Url(), "https://", "https://bad url"};
    SetEndpointOverride(Endpoints::ConfigCentreFallbackURL, failing.Url());

    auto r = GetDictInfo();
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(failing.Requests(), 1u);
    EXPECT_EQ(plainHttp.RequestCount(), 0u);
    EXPECT_EQ(lookup->calls, 1);
}

TEST_F(ConfigCentreDiscovery, ALateSystemAnswerIsDropped)
{
    ConfigCentre fallback(net.Ca(), 0, Table("l", "m"));
    SetEndpointOverride(Endpoints::ConfigCentreFallbackURL, fallback.Url());
    ConfigCentre late(net.Ca(), 0, Table("late", "late"));
    lookup->answers = {late.Url()};
    // Longer than the lookup is waited for. Both centres would answer with success, so the request
    // counts tell which one was used.
    lookup->delay = 2s;
    EXPECT_TRUE(GetDictAddrFromLocalTXT().empty());
    auto r = GetDictInfo();
    EXPECT_TRUE(r.Ok()) << r.error.Text();
    EXPECT_EQ(fallback.Requests(), 1u);
    EXPECT_EQ(late.Requests(), 0u);
}

TEST_F(ConfigCentreDiscovery, TheSystemLookupReadsTxtRecordsFromTheNameServer)
{
    const int port = net.Doh().StartUdp();
    // One record of two strings, then a record of one: three strings, but two URLs.
    net.Doh().AddTxt(kTxtName, {"https://cc.test/tolvi_user_v2/", "get_dict_info"});
    net.Doh().AddTxt(kTxtName, {"https://second.test/x"});
    // The lookup asks the name server of the SystemResolver entry.
    SetTxtLookup(nullptr);
    SetEndpointOverride(Endpoints::SystemResolver, "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(
        GetDictAddrFromLocalTXT(),
        (std::vector<std::string>{"https://cc.test/tolvi_user_v2/get_dict_info", "https://second.test/x"}))
        << "the strings of one record are joined";
    // Over the JSON interface the same record reads as quoted strings: quotes go, a space stays.
    EXPECT_EQ(GetDictAddrFromAliTXT().front(), "https://cc.test/tolvi_user_v2/ get_dict_info");

    // The real lookup gives up on a slow name server just as it does on the slow list.
    net.Doh().SetDelay(2s);
    EXPECT_TRUE(GetDictAddrFromLocalTXT().empty());
}

class ConfigCentreInit : public ConfigCentreDiscovery {
protected:
    // Stands in for the step that reads the local settings: an empty Error means success, so Init
    // goes straight on to the config centre.
    static Error NoLocalSettings() { return {}; }
};

TEST_F(ConfigCentreInit, ASuccessfulLoadIsCachedAndServesTheNextOfflineStart)
{
    ConfigCentre good(net.Ca(), 0, Table("https://login", "https://mail", "ocr.test"));
    SetEndpointOverride(Endpoints::ConfigCentreFallbackURL, good.Url());
    // An Error tests true when it holds a failure, so ASSERT_FALSE asks for success.
    ASSERT_FALSE(config::Init());
    EXPECT_TRUE(fs::exists("config/config.yaml")) << "the local settings are read first";
    EXPECT_EQ(GlobalDictInfoConfig.Snapshot().OcrHost, "ocr.test");

    auto cache = ReadWholeFile(DictInfoCachePath);
    ASSERT_TRUE(cache.Ok());
    // rfind from position 0 is a prefix test. The reply had no aliyun_tutorial, yet the cache
    // writes it as an empty string.
    EXPECT_EQ(cache.value.rfind("{\n    \"aliyun_tutorial\": \"\",\n    \"baidu_tutorial\"", 0), 0u)
        << cache.value;
    // ordered_json keeps the order of the file; plain json would sort the keys and hide a wrong
    // order.
    const auto ordered = nlohmann::ordered_json::parse(cache.value);
    ASSERT_EQ(ordered.size(), 68u);
    size_t i = 0;
    for (const auto& [key, value] : ordered.items()) {
        EXPECT_EQ(key, DictInfoFields()[i++].key);
    }
    struct stat st {};
    ASSERT_EQ(stat(DictInfoCachePath, &st), 0);
    // The mask drops the file type bits: the owner alone may read and write the cache.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Offline: three tries against a dead config centre, then the cache.
    good.server.Stop();
    // Emptied, so that the login found below can come from the cache alone.
    GlobalDictInfoConfig.Set({});
    EXPECT_FALSE(config::Init(NoLocalSettings));
    EXPECT_EQ(GlobalDictInfoConfig.Snapshot().TolviLogin, "https://login");
}

TEST_F(ConfigCentreInit, ATableWithoutServiceUrlsFailsEachTryAndOnlyAUsableCacheStandsIn)
{
    ConfigCentre empty(net.Ca(), 0, Table("https://login", ""));
    SetEndpointOverride(Endpoints::ConfigCentreFallbackURL, empty.Url());
    EXPECT_EQ(ReadDictConfig().Text(), "空参数, 获取不到有效的配置中心配置");
    EXPECT_EQ(GlobalDictInfoConfig.Snapshot().TolviLogin, "https://login") << "the decoded table is kept";

    // Forgets the request of ReadDictConfig above, so the 3 counted are Init's tries.
    empty.server.ClearRequests();
    Error err = config::Init(NoLocalSettings);
    EXPECT_EQ(err.Text(), "空参数, 获取不到有效的配置中心配置") << "no cache: the last failure";
    EXPECT_EQ(empty.Requests(), 3u);

    CreateFolders("config", 0700);
    // An empty file, a cut-off object and a value of the wrong type fail to decode. The last one
    // decodes but has no tolvi_send_email, so it fails the same check as the table from the
    // centre.
    const std::pair<std::string, std::string> caches[] = {
        {"", "解析字典表配置失败: "},
        {"{\"tolvi_login\": \"x\"", "解析字典表配置失败: "},
        {"{\"tolvi_login\": 5}", "解析字典表配置失败: "},
        {"{\"tolvi_login\": \"https://l\"}", "空参数, 获取不到有效的配置中心配置"},
    };
    for (const auto& [text, want] : caches) {
        GlobalDictInfoConfig.Set({});
        ASSERT_FALSE(WriteFileAtomic(DictInfoCachePath, text, 0600));
        err = config::Init(NoLocalSettings);
        // Compared as a prefix, since the parser's own details may follow.
        EXPECT_EQ(err.Text().rfind(want, 0), 0u) << text << " -> " << err.Text();
    }

    // The centre still sends its unusable table; with both URLs in the cache, Init succeeds all
    // the same.
    ASSERT_FALSE(WriteFileAtomic(DictInfoCachePath, Table("https://cached", "https://mail"), 0600));
    EXPECT_FALSE(config::Init(NoLocalSettings));
    EXPECT_EQ(GlobalDictInfoConfig.Snapshot().TolviLogin, "https://cached");
}

TEST_F(ConfigCentreInit, AFailureOfTheLocalSettingsEndsInitBeforeAnyRequest)
{
    // The kind has to come through Init unchanged, as well as the failure itself.
    Error err = config::Init([] { return Error("读取本地配置失败: denied", ErrorKind::Permission); });
    EXPECT_EQ(err.Kind(), ErrorKind::Permission);
    EXPECT_EQ(dead.Requests(), 0u);
}

TEST(DictInfoTable, DecodesOverTheValuesItHolds)
{
    DictInfoConfig c;
    c.OcrHost = "kept";
    c.TolviLogin = "old";
    // A null value and an unknown key are accepted, and ocr_host, absent here, keeps what the
    // struct held.
    ASSERT_FALSE(DecodeDictInfo(R"({"tolvi_login":"new","ppc_md5":null,"other":1})", c));
    EXPECT_EQ(c.TolviLogin, "new");
    EXPECT_EQ(c.OcrHost, "kept");
    EXPECT_TRUE(DecodeDictInfo(R"({"tolvi_login":["x"]})", c));
    EXPECT_TRUE(DecodeDictInfo("[]", c));
    EXPECT_EQ(c.TolviLogin, "new") << "a failed decode changes nothing";
    EXPECT_EQ(DictInfoFields().size(), 68u);
    EXPECT_EQ(DictInfoFields().back().key, "manga_ipt_v3");
}

} // namespace
