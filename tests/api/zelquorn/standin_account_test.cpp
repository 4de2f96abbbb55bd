#include "api/user_config_fetch.h"
#include "api/zelquorn_account.h"
#include "core/atomic_file.h"
#include "core/config/dict_info_config.h"
#include "core/config/endpoints.h"
#include "core/config/local_yaml_config.h"
#include "core/http/name_server.h"
#include "core/http/resolve.h"
#include "core/http/tls_config.h"
#include "fakes/testkit.h"
#include "standin.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tolvi;

namespace {

struct StandinService {
    // Declared before standin, so it is built first and destroyed last: members are destroyed in
    // reverse order, and the network has to outlast the server on it.
    testkit::LoopbackNet net;
    standin::ZelquornStandin standin{
        {.print = [](const std::string&) {}, .keepAlive = false, .useTesseract = false}};
    DictInfoConfig table;

    StandinService()
    {
        // A fatal gtest assertion returns from its function and cannot be used in a constructor. A
        // failed start is therefore only recorded here, and the test body still runs.
        EXPECT_FALSE(standin.Start());
        table = standin.Table();
    }
};

TEST(StandinAccount, PasswordAndSmsLoginRenewalAndSettings)
{
    StandinService s;
    // After the URL come user, password, mobile, code, identifier and the kind of login. A
    // password login leaves the middle three empty, and an SMS login leaves the first two empty.
    const auto wrong =
        api::TolviUserLogin(s.table.TolviLogin, "tester", "nope", "", "", "", kLoginByPassword);
    // The error text has two parts: the action that failed, then after the colon the reason.
    EXPECT_EQ(wrong.error.Text(), "用户登录失败: 用户名或密码错误");

    const auto login =
        api::TolviUserLogin(s.table.TolviLogin, "tester", "tolvi-standin", "", "", "", kLoginByPassword);
    ASSERT_FALSE(login.error) << login.error.Text();
    EXPECT_EQ(login.value.Result.Mobile, "13800000000");
    const std::string token = login.value.Result.Token;

    // SMS login: the code of a "Login" request, quoted back with its identifier.
    const auto sent =
        api::TolviSendCodeKeyMsm(s.table.TolviSendMsm, "", "13800000000", CodeKeyPurpose::Login);
    ASSERT_FALSE(sent.error) << sent.error.Text();
    const std::string code = s.standin.LastCode("13800000000");
    // The right code without its identifier is refused. The refusal does not use the code up,
    // since the next call succeeds with the same one.
    EXPECT_EQ(
        api::TolviUserLogin(s.table.TolviLogin, "", "", "13800000000", code, "", kLoginBySms).error.Text(),
        "用户登录失败: 验证码错误或已过期");
    const auto sms = api::TolviUserLogin(s.table.TolviLogin, "", "", "13800000000", code,
                                         sent.value.Result.Identifier, kLoginBySms);
    ASSERT_FALSE(sms.error) << sms.error.Text();
    EXPECT_EQ(sms.value.Result.User, "tester");
    EXPECT_TRUE(api::TolviUserLogin(s.table.TolviLogin, "", "", "13800000000", code,
                                    sent.value.Result.Identifier, kLoginBySms)
                    .error)
        << "a code is used once";

    const auto renewed =
        api::TolviRefreshToken(s.table.TolviRefreshToken, "tester", login.value.Result.RefreshToken);
    ASSERT_FALSE(renewed.error) << renewed.error.Text();
    EXPECT_NE(renewed.value.Result.Token, token);
    // The renewal above spent this refresh token. Presenting it a second time gets the same answer
    // as a login that has expired, so a client must store the new one from each renewal.
    EXPECT_EQ(api::TolviRefreshToken(s.table.TolviRefreshToken, "tester", login.value.Result.RefreshToken)
                  .error.Text(),
              "刷新Token失败: 登录已失效, 请重新登录");

    const std::string settings = R"({"BaiduUse":true})";
    // This is still the access token of the first password login: neither the SMS login nor the
    // renewal ended it.
    ASSERT_FALSE(api::TolviSaveUserConfig(s.table.TolviSaveSettin, token, "PC", settings).error);
    EXPECT_EQ(s.standin.StoredConfig("tester"), settings);
    // Settings that are not JSON are refused, and the earlier ones stay stored: the fetch further
    // down still returns them.
    EXPECT_EQ(api::TolviSaveUserConfig(s.table.TolviSaveSettin, token, "PC", "not json").error.Text(),
              "保存用户配置失败: 配置格式错误");
    EXPECT_EQ(api::TolviGetUserConfig(s.table.TolviGetConfig, "bad-token", "PC").error.Text(),
              "获取用户配置失败: 登录已失效, 请重新登录");

    // The settings module's fetch reads the URL and token when it runs.
    GlobalDictInfoConfig.Set(s.table);
    GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) { c.UserToken = token; });
    // The first pair of parentheses makes the fetch and the second runs it, so both globals have
    // to be set by then.
    const Result<std::string> fetched = api::ServiceUserConfigFetch()();
    // A non-fatal check, so that the two resets below run even when it fails and no later test in
    // this process inherits this table or token.
    EXPECT_EQ(fetched.value, settings) << fetched.error.Text();
    GlobalDictInfoConfig.Set({});
    GlobalLocalYamlConfig.Set({});

    const auto notice = api::TolviGetInform(s.table.TolviGetInform, "6.1.3");
    ASSERT_FALSE(notice.error);
    EXPECT_NE(notice.value.Result.Info.find("6.1.3"), std::string::npos);
}

TEST(StandinAccount, RegistrationResetAndAccountChanges)
{
    StandinService s;
    const auto code =
        api::TolviSendCodeKeyEmail(s.table.TolviSendEmail, "", "new@zelquorn.test", CodeKeyPurpose::Register);
    ASSERT_FALSE(code.error) << code.error.Text();
    const std::string id = code.value.Result.Identifier;
    const std::string key = s.standin.LastCode("new@zelquorn.test");
    // The name is taken, so registration fails although the code is right. The same code and
    // identifier then register another name, so a refused attempt does not consume them.
    EXPECT_EQ(api::TolviUserRegister(s.table.TolviRegister, "tester", "pw", "", "new@zelquorn.test", key, id)
                  .error.Text(),
              "用户注册失败: 用户名已存在");
    ASSERT_FALSE(
        api::TolviUserRegister(s.table.TolviRegister, "newbie", "pw1", "", "new@zelquorn.test", key, id)
            .error);

    // Password reset by e-mail code, then a login with the new password.
    const auto reset = api::TolviSendCodeKeyEmail(s.table.TolviSendEmail, "newbie", "new@zelquorn.test",
                                                  CodeKeyPurpose::ModifyPassword);
    // LastCode goes by address, and this address has now been sent two codes. It gives the newer
    // one, for the reset, and the identifier has to come from that same request.
    ASSERT_FALSE(api::TolviModifyPassword(s.table.TolviModifyPassword, "newbie", "pw2",
                                          s.standin.LastCode("new@zelquorn.test"),
                                          reset.value.Result.Identifier, 0)
                     .error);
    const auto login = api::TolviUserLogin(s.table.TolviLogin, "newbie", "pw2", "", "", "", kLoginByPassword);
    ASSERT_FALSE(login.error) << login.error.Text();
    const std::string token = login.value.Result.Token;

    const auto mobileCode =
        api::TolviSendCodeKeyMsm(s.table.TolviSendMsm, "", "13900000000", CodeKeyPurpose::ModifyMobile);
    // The code was sent to the new number, not to an old one. The token tells the service which
    // account to change, and the reply names it.
    const auto mobile =
        api::TolviUserModifyMobile(s.table.TolviModifyMobile, token, "13900000000",
                                   s.standin.LastCode("13900000000"), mobileCode.value.Result.Identifier);
    ASSERT_FALSE(mobile.error) << mobile.error.Text();
    EXPECT_EQ(mobile.value.Result.User, "newbie");

    ASSERT_FALSE(api::TolviModifyPasswordInLogin(s.table.ModifyPasswordWithToken, token, "pw3").error);
    const auto del =
        api::TolviSendCodeKeyMsm(s.table.TolviSendMsm, "", "13900000000", CodeKeyPurpose::DelAccount);
    // The token dates from the login with the second password and is still accepted after the
    // change to the third. The code went to the number set above, so the e-mail argument stays
    // empty.
    const auto deleted =
        api::TolviUserDelAccount(s.table.TolviApplyDelAccount, token, "", "13900000000",
                                 s.standin.LastCode("13900000000"), del.value.Result.Identifier);
    ASSERT_FALSE(deleted.error) << deleted.error.Text();
    // The time itself is not predictable, so only its length is compared: 19 characters for a
    // date, a space and a time.
    EXPECT_EQ(deleted.value.Result.DelTime.size(), std::string("2006-01-02 15:04:05").size());
}

TEST(StandinAccount, ConfigCentreTableAndEndpointsPointBackHere)
{
    StandinService s;
    // The table travels as a single field inside the reply, so reading it takes two steps: the
    // request here, then DecodeDictInfo on that field.
    const auto reply = TolviGetDictInfo(s.standin.Url("/tolvi_user_v2/get_dict_info"));
    ASSERT_FALSE(reply.error) << reply.error.Text();
    DictInfoConfig table;
    ASSERT_FALSE(DecodeDictInfo(reply.value.Result.DictInfo, table));
    EXPECT_EQ(table.TolviLogin, s.standin.Url("/tolvi_user_v2/login"));
    EXPECT_EQ(table.LatestVersionV2, "6.1.3");
    for (const auto& field : DictInfoFields()) {
        const std::string& value = table.*field.member;
        if (value.rfind("http", 0) == 0) {
            EXPECT_EQ(value.rfind(s.standin.Url(""), 0), 0u) << field.key << " = " << value;
        }
    }
    const std::string yaml = s.standin.EndpointsYaml();
    EXPECT_NE(yaml.find("config_centre_fallback_url: \"" + s.standin.Url("/tolvi_user_v2/get_dict_info")),
              std::string::npos);
}

TEST(StandinAccount, ServesHttpsWithAGivenCertificate)
{
    testkit::LoopbackNet net;
    // The certificate covers a name and the address. The table's URLs use the address, so that
    // entry is the one a client's host check has to match.
    const testkit::ServerCert cert = net.Ca().Issue({"standin.test"}, {"127.0.0.1"});
    ASSERT_FALSE(WriteFileAtomic("standin-cert.pem", cert.certPem, 0600));
    ASSERT_FALSE(WriteFileAtomic("standin-key.pem", cert.keyPem, 0600));
    standin::ZelquornStandin standin({.certFile = "standin-cert.pem",
                                      .keyFile = "standin-key.pem",
                                      .print = [](const std::string&) {},
                                      .keepAlive = false,
                                      .useTesseract = false});
    ASSERT_FALSE(standin.Start());
    const DictInfoConfig table = standin.Table();
    // Fatal, because a login over plain HTTP would say nothing about the certificate.
    ASSERT_EQ(table.TolviLogin.rfind("https://127.0.0.1:", 0), 0u) << table.TolviLogin;
    const auto login =
        api::TolviUserLogin(table.TolviLogin, "tester", "tolvi-standin", "", "", "", kLoginByPassword);
    EXPECT_FALSE(login.error) << login.error.Text();
}

// "下次自动登录" under ./dev run: the renewal after a restart finds the refresh token, the
// settings and an account registered before it.
TEST(StandinAccount, AccountsAndTokensOutliveARestartThroughTheStateFile)
{
    testkit::LoopbackNet net;
    const standin::Options options{.print = [](const std::string&) {},
                                   .keepAlive = false,
                                   .useTesseract = false,
                                   .stateFile = "standin-state.json"};
    std::filesystem::remove("standin-state.json");
    std::string refresh;
    const std::string settings = R"({"BaiduUse":true})";
    {
        standin::ZelquornStandin first(options);
        ASSERT_FALSE(first.Start());
        const DictInfoConfig table = first.Table();
        const auto login =
            api::TolviUserLogin(table.TolviLogin, "tester", "tolvi-standin", "", "", "", kLoginByPassword);
        ASSERT_FALSE(login.error) << login.error.Text();
        refresh = login.value.Result.RefreshToken;
        ASSERT_FALSE(
            api::TolviSaveUserConfig(table.TolviSaveSettin, login.value.Result.Token, "PC", settings).error);
    }
    // The mask drops the set-id and sticky bits, and the comparison is exact: read and write for
    // the owner, nothing for group or others.
    EXPECT_EQ(std::filesystem::status("standin-state.json").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << "the file holds passwords and tokens";

    standin::ZelquornStandin second(options);
    ASSERT_FALSE(second.Start());
    const auto renewed = api::TolviRefreshToken(second.Table().TolviRefreshToken, "tester", refresh);
    ASSERT_FALSE(renewed.error) << renewed.error.Text();
    EXPECT_EQ(second.StoredConfig("tester"), settings);
    second.Stop();

    // A file that is not the stand-in's is kept aside, and the stand-in starts afresh.
    ASSERT_FALSE(WriteFileAtomic("standin-state.json", "{\"accounts\": 3}", 0600));
    // The file now holds valid JSON of the wrong shape, a number for the accounts, so parsing
    // alone is not enough to reject it.
    standin::ZelquornStandin third(options);
    ASSERT_FALSE(third.Start());
    EXPECT_TRUE(std::filesystem::exists("standin-state.json.bad"));
    EXPECT_TRUE(
        api::TolviRefreshToken(third.Table().TolviRefreshToken, "tester", renewed.value.Result.RefreshToken)
            .error);
    EXPECT_FALSE(
        api::TolviUserLogin(third.Table().TolviLogin, "tester", "tolvi-standin", "", "", "", kLoginByPassword)
            .error);
}

// The name servers of ./dev run: the config centre's TXT record and the stand-in's own names over
// plain DNS and DNS-over-HTTPS, and an endpoints file that leaves no entry at its public default.
TEST(StandinAccount, AnswersDnsOnLoopbackAndPointsEveryEndpointHere)
{
    testkit::LoopbackNet net;
    standin::ZelquornStandin standin(
        {.print = [](const std::string&) {}, .keepAlive = false, .useTesseract = false, .serveDns = true});
    ASSERT_FALSE(standin.Start());
    const std::string udp = "127.0.0.1:" + std::to_string(standin.DnsPort());
    const auto txt = QueryNameServerAt(udp, "_dictinfo.zelquorn.test", dns::TypeTXT);
    ASSERT_TRUE(txt.Ok()) << txt.error.Text();
    ASSERT_EQ(txt.value.size(), 1u);
    // The config centre is named over https, as the service names it.
    EXPECT_EQ(txt.value[0].data, standin.ConfigCentreHttpsUrl());
    EXPECT_EQ(txt.value[0].data.rfind("https://127.0.0.1:", 0), 0u) << txt.value[0].data;
    const auto a = QueryNameServerAt(udp, "ocr.zelquorn.test", dns::TypeA);
    ASSERT_TRUE(a.Ok()) << a.error.Text();
    ASSERT_EQ(a.value.size(), 1u);
    EXPECT_EQ(a.value[0].data, "127.0.0.1");
    // An unknown name is a successful query with no records, not an error. Callers have to look at
    // the list as well as at Ok().
    const auto none = QueryNameServerAt(udp, "www.example.com", dns::TypeA);
    EXPECT_TRUE(none.Ok() && none.value.empty()) << "other names do not exist";

    SharedTlsConfig().UseBundle(standin.DohCaPem());
    DohResolver doh;
    doh.SetServer(standin.DohHostPort());
    const auto overHttps = doh.Query("localhost", dns::TypeA, Clock::now() + std::chrono::seconds(5));
    ASSERT_TRUE(overHttps.Ok()) << overHttps.error.Text();
    ASSERT_EQ(overHttps.value.size(), 1u);
    EXPECT_EQ(overHttps.value[0].data, "127.0.0.1");
    // A client that trusts the stand-in's authority reads the table at that address.
    const auto table = TolviGetDictInfo(standin.ConfigCentreHttpsUrl());
    ASSERT_TRUE(table.Ok()) << table.error.Text();
    EXPECT_FALSE(table.value.Result.DictInfo.empty());

    const std::string file = "standin-endpoints.yaml";
    ASSERT_FALSE(WriteFileAtomic(file, standin.EndpointsYaml()));
    // Loading replaces the endpoint values that ListEndpoints and GetEndpoint return from here on.
    ASSERT_FALSE(LoadEndpointsFile(file));
    for (const auto& e : ListEndpoints()) {
        if (e.key == Endpoints::UpdateCaFile) {
            continue; // a trust store, not an address: the system's one reaches nothing
        }
        EXPECT_NE(e.value, e.defaultValue) << e.key;
        // This entry is a DNS name to look up, so it must differ from its default but holds no
        // address. The others must contain the loopback address and a port.
        if (e.key != Endpoints::ConfigCentreTxtName) {
            EXPECT_NE(e.value.find("127.0.0.1:"), std::string::npos) << e.key << " = " << e.value;
        }
    }
    // The two resolver entries are compared whole, as host and port without a scheme, in the form
    // the queries above used.
    EXPECT_EQ(GetEndpoint(Endpoints::SystemResolver), udp);
    EXPECT_EQ(GetEndpoint(Endpoints::DohResolverIP), standin.DohHostPort());
}

} // namespace
