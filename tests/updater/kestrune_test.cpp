// Kestrune as a user runs it: the real program in an installation folder of its own, against a
// DNS-over-HTTPS resolver, the config centre and a release server on loopback behind a test CA.
// Every refusal must leave the installation exactly as it was.

#include "app/program_harness.h"
#include "core/zip/zip_fixture.h"
#include "fakes/eventually.h"
#include "fakes/testkit.h"
#include "release.h"
#include "standin.h"

#include "core/archive_check.h"
#include "core/base64.h"
#include "core/config/dict_info_config.h"
#include "core/update_journal.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tolvi;
using namespace tolvi::testing;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr const char* kTxtName = "_dictinfo.kestrune.test";

// An Ed25519 key pair made for the test.
struct KeyPair {
    std::string privatePem;
    std::string publicRaw;

    static KeyPair Make()
    {
        EVP_PKEY* key = nullptr;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
        KeyPair pair;
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        pair.privatePem.assign(data, static_cast<size_t>(size));
        BIO_free(bio);
        pair.publicRaw.resize(32);
        size_t length = 32;
        EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(pair.publicRaw.data()), &length);
        EVP_PKEY_free(key);
        return pair;
    }

    std::string Sign(const std::string& message) const
    {
        return standin::SignEd25519(privatePem, message).value;
    }
};

// What each file of the installation is: type, mode and the digest of its bytes.
using Tree = std::map<std::string, std::string>;

Tree Snapshot(const fs::path& root)
{
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), root).string();
        if (relative == "logs" || relative.rfind("logs/", 0) == 0 || relative == "restarted.txt") {
            continue;
        }
        struct stat st {};
        lstat(it->path().c_str(), &st);
        std::string what = std::to_string(st.st_mode) + ":";
        if (S_ISREG(st.st_mode)) {
            what += FileDigestHex(it->path().string(), DigestKind::SHA256).value;
        }
        tree[relative] = what;
    }
    return tree;
}

struct Outcome {
    int status = -1;
    std::string output;
    bool killed = false; // it stopped itself at the test seam and was killed there
};

// One served file: status and body, or a body cut off after `cutAfter` bytes of the announced one.
struct Served {
    int status = 200;
    std::string body;
    std::optional<size_t> cutAfter;
    bool chunked = false; // no Content-Length
    std::string location; // a redirect's target
};

class Kestrune : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!apptest::Isolated()) {
            GTEST_SKIP() << "needs root for a private network and process table";
        }
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_base = fs::current_path() / info->name();
        fs::remove_all(m_base);
        m_install = m_base / "install";
        fs::create_directories(m_install / "config");

        m_server = std::make_unique<testkit::TestServer>(m_ca.Issue({}, {"127.0.0.1"}));
        m_server->Get("/resolve", [this](const httplib::Request& req, httplib::Response& res) {
            json answers = json::array();
            if (req.get_param_value("name") == kTxtName && req.get_param_value("type") == "TXT") {
                for (const auto& url : m_txt) {
                    answers.push_back({{"data", "\"" + url + "\""}});
                }
            }
            res.set_content(json{{"Status", 0}, {"Answer", answers}}.dump(), "application/json");
        });
        auto table = [this](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Content-Type") != "application/json;charset=utf-8" ||
                req.get_header_value("Idempotency-Key") != "123" || !req.body.empty()) {
                res.status = 400;
                return;
            }
            std::lock_guard lock(m_mutex);
            res.set_content(
                json{{"Code", m_code}, {"Result", {{"DictInfo", EncodeDictInfo(m_table)}}}}.dump(),
                "application/json");
        };
        m_server->Post("/tolvi_user_v2/get_dict_info", table);
        m_server->Post("/fallback/get_dict_info", table);
        m_server->Get(R"(/release/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            auto it = m_files.find(req.path);
            if (it == m_files.end()) {
                res.status = 404;
                return;
            }
            res.status = it->second.status;
            if (!it->second.location.empty()) {
                res.set_header("Location", it->second.location);
            }
            if (it->second.chunked) {
                auto body = std::make_shared<std::string>(it->second.body);
                res.set_chunked_content_provider(
                    "application/zip", [body](size_t offset, httplib::DataSink& sink) {
                        const size_t n = std::min<size_t>(4096, body->size() - offset);
                        sink.write(body->data() + offset, n);
                        if (offset + n == body->size()) {
                            sink.done();
                        }
                        return true;
                    });
                return;
            }
            if (it->second.cutAfter) {
                auto body = std::make_shared<std::string>(it->second.body);
                const size_t cut = *it->second.cutAfter;
                res.set_content_provider(body->size(), "application/zip",
                                         [body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                             if (offset >= cut) {
                                                 return false; // the connection ends early
                                             }
                                             sink.write(body->data() + offset, cut - offset);
                                             return true;
                                         });
                return;
            }
            res.set_content(it->second.body, "application/zip");
        });
        m_server->Start();
        m_txt = {m_server->Url("/tolvi_user_v2/get_dict_info")};

        WriteFile((m_base / "ca.pem").string(), m_ca.CaPem());
        apptest::WriteEndpoints(m_base / "endpoints.yaml",
                                {{"doh_resolver_host", "127.0.0.1:9"},
                                 {"doh_resolver_ip", m_server->HostPort()},
                                 {"config_centre_txt_name", kTxtName},
                                 {"config_centre_fallback_url", m_server->Url("/fallback/get_dict_info")},
                                 {"system_resolver", "127.0.0.1:9"},
                                 {"update_ca_file", (m_base / "ca.pem").string()}});

        // The installation: the updater, the program, its settings and a file of user data.
        fs::copy_file(KESTRUNE_BINARY, m_install / "Kestrune");
        fs::copy_file(FAKE_PROGRAM_BINARY, m_install / "TolviTranslator");
        WriteFile((m_install / "config/config.yaml").string(), "version: 6.1.9\nuser_name: tester\n");
        WriteFile((m_install / "config/tester.json").string(), "{\"mine\":true}");
        WriteFile((m_install / "readme.txt").string(), "old readme");
        WriteFile((m_install / "update_public_keys").string(),
                  "# release keys\n" + EncodeBase64(m_key.publicRaw) + "\n");
        m_table.LatestVersionV2 = "6.1.10";
        m_table.UpdateVersionV2 = ArchiveUrl("v2");
        m_table.UpdateVersionZip = ArchiveUrl("zip");
    }

    std::string ArchiveUrl(const std::string& channel) const
    {
        return m_server->Url("/release/" + channel + "/TolviTranslator-6.1.10.zip");
    }

    // Publishes `archive` (a file built by MakeZip) with a manifest signed by `key`.
    void Publish(const std::string& channel, const std::string& archive, const json& changes = json::object(),
                 const KeyPair* key = nullptr)
    {
        json manifest = json::parse(standin::ManifestJson(
            channel, "6.1.10", FileDigestHex(archive, DigestKind::SHA256).value, ReadFile(archive).size()));
        manifest.update(changes);
        const std::string text = manifest.dump();
        const std::string url = "/release/" + channel + "/TolviTranslator-6.1.10.zip";
        std::lock_guard lock(m_mutex);
        m_files[url] = {200, ReadFile(archive)};
        m_files[url + ".manifest.json"] = {200, text};
        m_files[url + ".manifest.sig"] = {200, EncodeBase64((key ? *key : m_key).Sign(text))};
    }

    Served& File(const std::string& channel, const std::string& suffix = "")
    {
        return m_files["/release/" + channel + "/TolviTranslator-6.1.10.zip" + suffix];
    }

    // The archive of a normal release: a new program and readme, a new file in a new folder, and
    // entries that would replace the user's settings.
    std::string ReleaseArchive()
    {
        const std::string path = (m_base / "release.zip").string();
        MakeZip(path, {UnixEntry("TolviTranslator", ReadFile(FAKE_PROGRAM_BINARY), S_IFREG | 0755),
                       UnixEntry("readme.txt", "new readme", S_IFREG | 0644),
                       UnixEntry("lib/engine.dat", "engine", S_IFREG | 0644),
                       UnixEntry("config/config.yaml", "version: 0.0.0\n", S_IFREG | 0644),
                       UnixEntry("config/tester.json", "{}", S_IFREG | 0644),
                       UnixEntry("config/other/finish.wav", "wav", S_IFREG | 0644),
                       UnixEntry("config/icon/close.png", "new icon", S_IFREG | 0644),
                       UnixEntry("db/tolvi.db", "shipped", S_IFREG | 0644)});
        return path;
    }

    // Runs the installed Kestrune from another folder, standard input not a terminal.
    Outcome Run(std::map<std::string, std::string> env = {})
    {
        fs::create_directories(m_base / "elsewhere");
        const std::string output = (m_base / "output.txt").string();
        fs::remove(output);
        env["TOLVI_ENDPOINTS_FILE"] = (m_base / "endpoints.yaml").string();
        env.emplace("TOLVI_UPDATER_WAIT_SECONDS", "1");
        env["PATH"] = "/usr/bin:/bin";
        env["LC_ALL"] = "C.UTF-8";
        std::vector<std::string> texts;
        for (const auto& [k, v] : env) {
            texts.push_back(k + "=" + v);
        }
        std::vector<char*> envp;
        for (auto& t : texts) {
            envp.push_back(t.data());
        }
        envp.push_back(nullptr);
        const std::string program = (m_install / "Kestrune").string();
        const std::string folder = (m_base / "elsewhere").string();
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(folder.c_str()) != 0) {
                _exit(126);
            }
            const int null = open("/dev/null", O_RDONLY);
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(null, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
        Outcome outcome;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG | WUNTRACED) == 0 || WIFSTOPPED(status)) {
            if (WIFSTOPPED(status)) {
                // Stopped at TOLVI_UPDATER_STOP_AFTER_RENAMES: killed as a power cut would end it.
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                outcome.killed = true;
                break;
            }
            if (std::chrono::steady_clock::now() > until) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "Kestrune did not end";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.output = ReadFile(output);
        return outcome;
    }

    bool WaitForRestart()
    {
        for (int i = 0; i < 250; ++i) {
            if (fs::exists(m_install / "restarted.txt")) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    size_t ArchiveRequests() const
    {
        size_t n = 0;
        for (const auto& r : m_server->Requests()) {
            n += r.path.ends_with(".zip") ? 1 : 0;
        }
        return n;
    }

    // The local stand-in's release of a build folder holding the fake program and the trusted
    // key, served under a certificate of the test CA.
    standin::ReleaseOptions LocalRelease()
    {
        const fs::path programs = m_base / "programs";
        fs::create_directories(programs);
        fs::copy_file(FAKE_PROGRAM_BINARY, programs / "TolviTranslator");
        WriteFile((programs / "update_public_keys").string(), EncodeBase64(m_key.publicRaw) + "\n");
        const testkit::ServerCert cert = m_ca.Issue({}, {"127.0.0.1"});
        WriteFile((m_base / "signing.pem").string(), m_key.privatePem);
        WriteFile((m_base / "release-cert.pem").string(), cert.certPem);
        WriteFile((m_base / "release-key.pem").string(), cert.keyPem);
        return {.programsFolder = programs.string(),
                .signingKeyFile = (m_base / "signing.pem").string(),
                .certFile = (m_base / "release-cert.pem").string(),
                .keyFile = (m_base / "release-key.pem").string()};
    }

    // A run that must be refused with `text` in the report and nothing changed.
    void ExpectRefused(const std::string& text, const std::string& label)
    {
        const Tree before = Snapshot(m_install);
        const Outcome run = Run();
        EXPECT_EQ(run.status, 1) << label << "\n" << run.output;
        EXPECT_NE(run.output.find(text), std::string::npos) << label << "\n" << run.output;
        EXPECT_NE(run.output.find("按下任意键退出..."), std::string::npos) << label;
        EXPECT_EQ(Snapshot(m_install), before) << label << "\n" << run.output;
        EXPECT_FALSE(fs::exists(m_install / "restarted.txt")) << label;
    }

    testkit::TestCA m_ca;
    KeyPair m_key = KeyPair::Make();
    std::mutex m_mutex;
    DictInfoConfig m_table;
    int m_code = 0;
    std::vector<std::string> m_txt;
    std::map<std::string, Served> m_files;
    fs::path m_base;
    fs::path m_install;
    // Last, so it is stopped and joined before the members its handlers read go away.
    std::unique_ptr<testkit::TestServer> m_server;
};

TEST_F(Kestrune, AppliesTheSignedUpdateKeepsTheUsersDataAndRestartsTheProgram)
{
    Publish("v2", ReleaseArchive());
    const std::string userSettings = ReadFile((m_install / "config/config.yaml").string());
    fs::create_directories(m_install / "config/icon");
    fs::create_directories(m_install / "db");
    WriteFile((m_install / "config/icon/close.png").string(), "old icon");
    WriteFile((m_install / "db/tolvi.db").string(), "the user's history");

    const Outcome run = Run();
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("当前版本号: 6.1.9"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("最新版本号: 6.1.10"), std::string::npos);
    EXPECT_NE(run.output.find("最新版本更新包下载地址: " + ArchiveUrl("v2")), std::string::npos);
    EXPECT_NE(run.output.find("下载完成"), std::string::npos);
    EXPECT_NE(run.output.find("更新完成, 正在自动重启翻译器..."), std::string::npos);
    EXPECT_EQ(run.output.find("按下任意键退出"), std::string::npos) << "a successful run does not wait";

    EXPECT_EQ(ReadFile((m_install / "readme.txt").string()), "new readme");
    EXPECT_EQ(ReadFile((m_install / "lib/engine.dat").string()), "engine");
    EXPECT_EQ(ReadFile((m_install / "config/other/finish.wav").string()), "wav") << "new files may be added";
    EXPECT_EQ(ReadFile((m_install / "config/icon/close.png").string()), "new icon")
        << "shipped pictures update";
    EXPECT_EQ(ReadFile((m_install / "config/config.yaml").string()), userSettings) << "never replaced";
    EXPECT_EQ(ReadFile((m_install / "config/tester.json").string()), "{\"mine\":true}");
    EXPECT_EQ(ReadFile((m_install / "db/tolvi.db").string()), "the user's history");
    struct stat st {};
    ASSERT_EQ(stat((m_install / "TolviTranslator").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_FALSE(fs::exists(m_install / "update.zip"));
    EXPECT_FALSE(fs::exists(m_install / ".update-staging"));
    EXPECT_FALSE(fs::exists(m_install / ".update-backup"));
    EXPECT_FALSE(fs::exists(m_base / "elsewhere/readme.txt")) << "works in its own folder";
    EXPECT_TRUE(WaitForRestart()) << "the new program was started in the installation";
}

TEST_F(Kestrune, TakesTheReleaseTheLocalStandInOffers)
{
    standin::ReleaseServer release(LocalRelease());
    ASSERT_FALSE(release.Start());
    WriteFile((m_install / "config/config.yaml").string(), "version: " TOLVI_VERSION "\n");
    m_table.LatestVersionV2 = release.Version();
    m_table.UpdateVersionV2 = release.ArchiveUrl("v2");

    const Outcome run = Run();
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFile((m_install / "TolviTranslator").string()), ReadFile(FAKE_PROGRAM_BINARY));
    EXPECT_TRUE(WaitForRestart());
}

// The programs of the stand-in's release are this build's and report its version, so after
// the update the stand-in must stop offering it, or the program would ask at every start.
TEST_F(Kestrune, AFreshStandInPacksItsReleaseTheFirstUpdateTakesItAndItIsNotOfferedAgainUntilTheBuildChanges)
{
    const standin::ReleaseOptions options = LocalRelease();
    standin::ReleaseServer release(options);
    ASSERT_FALSE(release.Start());
    // Nothing asks for the release: it is packed all the same, so the first update does not wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!release.Ready() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(release.Ready());

    standin::ZelquornStandin service(
        {.certFile = options.certFile,
         .keyFile = options.keyFile,
         .print = [](const std::string&) {},
         .keepAlive = false,
         .useTesseract = false,
         .releaseVersion = release.Version(),
         .releaseUrlV2 = release.ArchiveUrl("v2"),
         .releaseUrlZip = release.ArchiveUrl("zip"),
         .releaseInstalled = [&] { return release.InstalledIn(m_install.string()); }});
    ASSERT_FALSE(service.Start());
    m_txt = {service.Url("/tolvi_user_v2/get_dict_info")};
    WriteFile((m_install / "config/config.yaml").string(), "version: " TOLVI_VERSION "\n");
    const Outcome run = Run();
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("最新版本号: " + release.Version()), std::string::npos) << run.output;
    EXPECT_EQ(ReadFile((m_install / "update_public_keys").string()),
              ReadFile(options.programsFolder + "/update_public_keys"));
    EXPECT_TRUE(WaitForRestart());

    // Taken: the table names the running version and no archive, as a stand-in without a release.
    EXPECT_TRUE(release.InstalledIn(m_install.string()));
    EXPECT_EQ(service.Table().LatestVersionV2, TOLVI_VERSION);
    EXPECT_TRUE(service.Table().UpdateVersionV2.empty());
    const Outcome again = Run();
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find("当前已是最新版本, 您无需更新"), std::string::npos) << again.output;
    service.Stop();

    // A new build of the programs is a new release, offered to the same installation.
    const fs::path program = fs::path(options.programsFolder) / "TolviTranslator";
    fs::last_write_time(program, fs::last_write_time(program) + std::chrono::hours(1));
    standin::ReleaseServer rebuilt(options);
    ASSERT_FALSE(rebuilt.Start());
    EXPECT_FALSE(rebuilt.InstalledIn(m_install.string()));
}

TEST_F(Kestrune, AnEmptySignedArchiveChangesNothingAndStillRestarts)
{
    const std::string path = (m_base / "empty.zip").string();
    MakeZip(path, {});
    Publish("v2", path);
    const Tree before = Snapshot(m_install);
    const Outcome run = Run();
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Snapshot(m_install), before);
    EXPECT_TRUE(WaitForRestart());
}

TEST_F(Kestrune, TheMarkerFileChoosesTheZipChannelAndDiscoveryFallsBackToTheBuiltInAddress)
{
    WriteFile((m_install / "vovev").string(), "");
    Publish("zip", ReleaseArchive());
    Publish("v2", ReleaseArchive(), {{"version", "6.1.11"}}); // must not be used
    File("zip").chunked = true;
    m_txt.clear();
    m_code = 7; // a table is taken whatever the Code says

    const Outcome run = Run();
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("最新版本更新包下载地址: " + ArchiveUrl("zip")), std::string::npos)
        << run.output;
    EXPECT_EQ(ReadFile((m_install / "readme.txt").string()), "new readme");
    size_t fallback = 0;
    for (const auto& r : m_server->Requests()) {
        fallback += r.path == "/fallback/get_dict_info" ? 1 : 0;
        EXPECT_EQ(r.path.find("/release/v2/"), std::string::npos) << r.path;
    }
    EXPECT_EQ(fallback, 1u);
    EXPECT_TRUE(WaitForRestart());
}

// A TXT address whose certificate the updater cannot verify is one step of the discovery, as in
// the program: logged as info, and the built-in address serves. Nothing of a run that succeeds
// is an error in the log.
TEST_F(Kestrune, ATxtAddressThatFailsIsAStepOfTheDiscoveryNotAnError)
{
    testkit::TestCA stranger;
    testkit::TestServer unverified(stranger.Issue({}, {"127.0.0.1"}));
    unverified.Post("/tolvi_user_v2/get_dict_info", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
    unverified.Start();
    m_txt = {unverified.Url("/tolvi_user_v2/get_dict_info")};
    Publish("v2", ReleaseArchive());

    const Outcome run = Run();
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(WaitForRestart());
    std::string log;
    for (const auto& entry : fs::directory_iterator(m_install / "logs")) {
        log += ReadFile(entry.path().string());
    }
    size_t steps = 0;
    for (size_t at = 0, end = 0; at < log.size(); at = end + 1) {
        end = std::min(log.find('\n', at), log.size());
        const json line = json::parse(log.substr(at, end - at), nullptr, false);
        ASSERT_FALSE(line.is_discarded()) << log;
        EXPECT_NE(line.value("level", ""), "error") << line.dump();
        const std::string msg = line.value("msg", "");
        steps += msg.find("获取配置中心信息失败: ") != std::string::npos &&
                 msg.find(unverified.HostPort()) != std::string::npos;
    }
    EXPECT_EQ(steps, 1u) << log;
    EXPECT_TRUE(unverified.Requests().empty()) << "refused at the handshake";
}

TEST_F(Kestrune, NoUpdateWhenTheInstalledVersionIsNotOlder)
{
    Publish("v2", ReleaseArchive());
    // Parts compare as numbers: 6.1.10 is newer than 6.1.9, not older.
    for (const char* installed : {"6.1.10", "6.1.11", "6.2.0"}) {
        WriteFile((m_install / "config/config.yaml").string(), std::string("version: ") + installed + "\n");
        const Tree before = Snapshot(m_install);
        const Outcome run = Run();
        EXPECT_EQ(run.status, 0) << installed << "\n" << run.output;
        EXPECT_NE(run.output.find("当前已是最新版本, 您无需更新"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("按下任意键退出..."), std::string::npos);
        EXPECT_EQ(Snapshot(m_install), before) << installed;
    }
    EXPECT_EQ(ArchiveRequests(), 0u);
}

TEST_F(Kestrune, EveryVerificationFailureLeavesTheInstallationUntouched)
{
    const std::string archive = ReleaseArchive();
    const KeyPair stranger = KeyPair::Make();
    const std::string zipBytes = ReadFile(archive);
    // The signed files, also offered over plain http: a redirect there must not be followed.
    testkit::TestServer plain;
    plain.Get(R"(/release/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(m_mutex);
        const auto it = m_files.find(req.path);
        res.set_content(it == m_files.end() ? "" : it->second.body, "application/octet-stream");
    });
    plain.Start();
    const auto toPlain = [&](const std::string& suffix) {
        const std::string path = "/release/v2/TolviTranslator-6.1.10.zip" + suffix;
        File("v2", suffix).status = 302;
        File("v2", suffix).location = plain.Url(path);
    };
    struct Case {
        const char* label;
        std::function<void()> arrange;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"flipped archive byte",
         [&] {
             std::string bytes = zipBytes;
             bytes[bytes.size() / 2] ^= 0x01;
             File("v2").body = bytes;
         },
         "下载最新版本更新包失败: 更新包哈希不匹配"},
        {"truncated archive", [&] { File("v2").body = zipBytes.substr(0, zipBytes.size() - 100); },
         "下载最新版本更新包失败: 更新包大小不符"},
        {"early end of the download", [&] { File("v2").cutAfter = zipBytes.size() / 2; },
         "下载最新版本更新包失败: Get"},
        {"flipped manifest byte",
         [&] {
             std::string& text = File("v2", ".manifest.json").body;
             text.replace(text.find("6.1.10"), 6, "6.1.1O");
         },
         "下载最新版本更新包失败: 更新包签名校验失败"},
        {"wrong channel",
         [&] {
             Publish("v2", archive, {{"channel", "zip"}});
         },
         "下载最新版本更新包失败: 更新包渠道不符"},
        {"older version",
         [&] {
             Publish("v2", archive, {{"version", "6.1.8"}});
         },
         "下载最新版本更新包失败: 更新包版本6.1.8与最新版本号6.1.10不符"},
        {"other product",
         [&] {
             Publish("v2", archive, {{"product", "Other"}});
         },
         "更新包不属于本产品"},
        {"unknown key", [&] { Publish("v2", archive, json::object(), &stranger); },
         "下载最新版本更新包失败: 更新包签名校验失败"},
        {"missing signature", [&] { m_files.erase("/release/v2/TolviTranslator-6.1.10.zip.manifest.sig"); },
         "下载最新版本更新包失败: 未找到更新包签名信息"},
        {"no trusted key", [&] { fs::remove(m_install / "update_public_keys"); },
         "下载最新版本更新包失败: 未配置更新包签名公钥"},
        {"archive not found", [&] { File("v2").status = 404; },
         "下载最新版本更新包失败: download " + ArchiveUrl("v2") + " error: http code is 404"},
        {"plain http address", [&] { m_table.UpdateVersionV2 = "http://127.0.0.1:9/update.zip"; },
         "下载最新版本更新包失败: 更新包下载地址不是HTTPS地址"},
        {"manifest redirected to plain http", [&] { toPlain(".manifest.json"); },
         "未找到更新包签名信息: Get \"" + plain.Url("/release/v2/TolviTranslator-6.1.10.zip.manifest.json") +
             "\": refused a non-https address"},
        {"signature redirected to plain http", [&] { toPlain(".manifest.sig"); },
         "未找到更新包签名信息: Get \"" + plain.Url("/release/v2/TolviTranslator-6.1.10.zip.manifest.sig") +
             "\": refused a non-https address"},
    };
    for (const auto& c : cases) {
        Publish("v2", archive);
        m_table.UpdateVersionV2 = ArchiveUrl("v2");
        WriteFile((m_install / "update_public_keys").string(), EncodeBase64(m_key.publicRaw) + "\n");
        c.arrange(); // no request is served between runs
        ExpectRefused(c.text, c.label);
        EXPECT_FALSE(fs::exists(m_install / "update.zip")) << c.label;
    }
    EXPECT_EQ(plain.RequestCount(), 0u) << "nothing is asked of a plain-http address";
}

TEST_F(Kestrune, HostileArchivesAreRefusedBeforeAnythingIsWritten)
{
    const std::vector<std::pair<const char*, FixtureEntry>> hostile = {
        {"parent", {"../evil", "x"}},
        {"absolute", {"/tmp/kestrune-evil", "x"}},
        {"drive", {"C:evil", "x"}},
        {"backslashes", {"a\\..\\..\\evil", "x"}},
        {"symlink", UnixEntry("link", "/etc/passwd", S_IFLNK | 0777)},
    };
    for (const auto& [label, entry] : hostile) {
        const std::string path = (m_base / "hostile.zip").string();
        MakeZip(path, {UnixEntry("readme.txt", "new readme", S_IFREG | 0644), entry});
        Publish("v2", path);
        ExpectRefused("替换新版本文件失败: 拒绝解压不安全的条目", label);
        EXPECT_FALSE(fs::exists(m_base / "evil")) << label;
        EXPECT_FALSE(fs::exists("/tmp/kestrune-evil")) << label;
    }
}

TEST_F(Kestrune, AFailureWhileReplacingRestoresEveryReplacedFile)
{
    // "zz" is a folder with content in the installation and a file in the archive: it cannot be
    // replaced, after the program and the readme already were.
    fs::create_directories(m_install / "zz");
    WriteFile((m_install / "zz/keep.txt").string(), "keep");
    const std::string path = (m_base / "clash.zip").string();
    MakeZip(path,
            {UnixEntry("TolviTranslator", "new program", S_IFREG | 0755),
             UnixEntry("readme.txt", "new readme", S_IFREG | 0644),
             UnixEntry("new/file.txt", "new", S_IFREG | 0644), UnixEntry("zz", "file", S_IFREG | 0644)});
    Publish("v2", path);
    ExpectRefused("替换新版本文件失败: 替换文件失败: zz: 这是文件夹, 不是文件\n", "clash");
    EXPECT_FALSE(fs::exists(m_install / ".update-staging"));
}

// A settings file that does not parse is told on the console in the program's words, as the
// program tells it; yaml-cpp's own words go to the log.
TEST_F(Kestrune, ASettingsFileThatDoesNotParseIsToldInTheProgramsWords)
{
    WriteFile((m_install / "config/config.yaml").string(), "version: [6.1.9\nuser_name: tester\n");
    ExpectRefused("获取当前版本号失败: 第 2 行第 10 列: 方括号 [ 没有闭合\n", "broken settings");
    std::string log;
    for (const auto& file : fs::directory_iterator(m_install / "logs")) {
        log += ReadFile(file.path().string());
    }
    EXPECT_NE(log.find("yaml-cpp: error at line 2, column 10: end of sequence flow not found"),
              std::string::npos)
        << log;
    EXPECT_EQ(ArchiveRequests(), 0u);
}

TEST_F(Kestrune, AReplaceKilledHalfWayIsRolledBackAtTheNextStartAndTheUpdateGoesOn)
{
    std::vector<FixtureEntry> entries;
    for (const char* name : {"a.dat", "b.dat", "c.dat", "d.dat", "e.dat", "f.dat"}) {
        WriteFile((m_install / name).string(), std::string("old ") + name);
        entries.push_back(UnixEntry(name, std::string("new ") + name, S_IFREG | 0644));
    }
    entries.push_back(UnixEntry("fresh/one.dat", "one", S_IFREG | 0644));
    entries.push_back(UnixEntry("fresh/two.dat", "two", S_IFREG | 0644));
    const std::string path = (m_base / "many.zip").string();
    MakeZip(path, entries);
    Publish("v2", path);
    const Tree before = Snapshot(m_install);

    // Killed between the third and the fourth of its renames: three files are new, three old.
    Outcome run = Run({{"TOLVI_UPDATER_STOP_AFTER_RENAMES", "3"}});
    ASSERT_TRUE(run.killed) << run.output;
    EXPECT_EQ(ReadFile((m_install / "c.dat").string()), "new c.dat");
    EXPECT_EQ(ReadFile((m_install / "d.dat").string()), "old d.dat");
    EXPECT_TRUE(fs::exists(m_install / ".update-journal"));

    // The rollback at the next start is killed too, after it restored one file.
    run = Run({{"TOLVI_UPDATER_STOP_AFTER_RENAMES", "1"}});
    ASSERT_TRUE(run.killed) << run.output;
    EXPECT_EQ(ReadFile((m_install / "a.dat").string()), "old a.dat");
    EXPECT_EQ(ReadFile((m_install / "b.dat").string()), "new b.dat");

    // The start after that finishes the rollback; with no newer release offered, every file is as
    // it was before the first run.
    m_table.LatestVersionV2 = "6.1.9";
    run = Run();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("上次更新未完成, 已还原为更新前的文件"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("当前已是最新版本, 您无需更新"), std::string::npos) << run.output;
    EXPECT_EQ(Snapshot(m_install), before) << run.output;

    // Offered again, the update runs to its end.
    m_table.LatestVersionV2 = "6.1.10";
    run = Run();
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("上次更新未完成"), std::string::npos) << run.output;
    for (const char* name : {"a.dat", "b.dat", "c.dat", "d.dat", "e.dat", "f.dat"}) {
        EXPECT_EQ(ReadFile((m_install / name).string()), std::string("new ") + name);
    }
    EXPECT_EQ(ReadFile((m_install / "fresh/two.dat").string()), "two");
    for (const char* left : {".update-journal", ".update-backup", ".update-staging", "update.zip"}) {
        EXPECT_FALSE(fs::exists(m_install / left)) << left;
    }
    EXPECT_TRUE(WaitForRestart());
}

TEST_F(Kestrune, ASecondUpdaterLeavesAReplaceThatIsStillRunningAlone)
{
    Publish("v2", ReleaseArchive());
    // The first updater is half-way through its replace, and holds the installation's lock.
    fs::create_directories(m_install / ".update-backup");
    WriteFile((m_install / ".update-backup/readme.txt").string(), "old readme");
    WriteFile((m_install / "readme.txt").string(), "new readme");
    ASSERT_FALSE(WriteUpdateJournal(m_install.string(), {.Replaced = {"readme.txt"}}));
    {
        const UpdateLock replacing(m_install.string());
        ASSERT_FALSE(replacing.Busy());
        ExpectRefused("另一个更新程序正在替换文件, 本次未做任何改动, 请等它完成后再试", "replace running");
    }
    EXPECT_EQ(ArchiveRequests(), 0u);

    // Once it has ended (here without finishing), the next run rolls its replace back and updates.
    const Outcome run = Run();
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("上次更新未完成, 已还原为更新前的文件"), std::string::npos) << run.output;
    EXPECT_EQ(ReadFile((m_install / "readme.txt").string()), "new readme");
    EXPECT_TRUE(WaitForRestart());
}

TEST_F(Kestrune, WaitsForAnEndingProgramAndRefusesOneThatKeepsRunning)
{
    m_table.LatestVersionV2 = "6.1.9"; // no update: only the start is looked at
    const fs::path other = m_base / "other";
    fs::create_directories(other);
    fs::copy_file(FAKE_PROGRAM_BINARY, other / "TolviTranslator");
    auto start = [&](int lingerMs, uid_t as = 0) {
        const std::string linger = "FAKE_TOLVI_LINGER_MS=" + std::to_string(lingerMs);
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(other.c_str()) != 0 || (as != 0 && (setgid(as) != 0 || setuid(as) != 0))) {
                _exit(126);
            }
            char* argv[] = {const_cast<char*>("TolviTranslator"), nullptr};
            char* envp[] = {const_cast<char*>(linger.c_str()), nullptr};
            execve((other / "TolviTranslator").c_str(), argv, envp);
            _exit(127);
        }
        return pid;
    };
    // A fresh fork shows its parent's name until the program is running.
    auto started = [](pid_t pid) {
        return testkit::Eventually([pid] {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            return std::getline(comm, name) && name == "TolviTranslator";
        });
    };

    const pid_t ending = start(400);
    Outcome run = Run({{"TOLVI_UPDATER_WAIT_SECONDS", "5"}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("当前已是最新版本, 您无需更新"), std::string::npos) << run.output;
    waitpid(ending, nullptr, 0);

    const pid_t lingering = start(30000);
    EXPECT_TRUE(started(lingering)) << "the program did not start";
    run = Run();
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("检测到栗糕翻译器正在运行中, 请先关闭后再重新执行更新程序..."),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("当前版本号"), std::string::npos);
    kill(lingering, SIGKILL);
    waitpid(lingering, nullptr, 0);

    // Another user's program of the same name holds none of this installation's files.
    const pid_t foreign = start(30000, 65534);
    EXPECT_TRUE(started(foreign)) << "the other user's program did not start";
    run = Run();
    kill(foreign, SIGKILL);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("当前已是最新版本, 您无需更新"), std::string::npos) << run.output;
    waitpid(foreign, nullptr, 0);
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread exists: the namespaces can only be entered by a single-threaded process.
    apptest::IsolateTestProgram();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
