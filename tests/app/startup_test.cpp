// The program started as a user starts it: its windows, boxes, exit status, log and files.

#include "program_harness.h"

#include "core/atomic_file.h"
#include "core/config/dict_info_config.h"
#include "core/db/sqlite_connection.h"
#include "core/update_journal.h"
#include "fakes/test_server.h"
#include "standin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <regex>
#include <sys/mount.h>
#include <thread>

namespace tolvi::apptest {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLoginTitle = "栗糕翻译器";

// A config centre on loopback that answers the table as the real one does, to the program only.
class ConfigCentre {
public:
    explicit ConfigCentre(std::string latestVersion = "6.1.3")
    {
        m_table.TolviLogin = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/tolvi_user_v2/login";
        m_table.TolviSendEmail =
            "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/tolvi_user_v2/send_email";
        m_table.LatestVersionV2 = std::move(latestVersion);
        m_table.UpdateVersionMessageV2 = "新版本可用: <b>6.1.4</b>";
        m_server.Get("/", testkit::Reply(200, "<!doctype html><title>Zelquorn</title>", "text/html"));
        m_server.Post(
            "/tolvi_user_v2/get_dict_info", [this](const httplib::Request& req, httplib::Response& res) {
                if (req.get_header_value("User-Agent") != "TolviTranslator/6.1.3") {
                    res.status = 403;
                    res.set_content(R"({"Code":403,"Message":"不支持的客户端"})", "application/json");
                    return;
                }
                const nlohmann::json reply = {{"Code", 0},
                                              {"Status", "ok"},
                                              {"RequestID", "1"},
                                              {"Result", {{"DictInfo", EncodeDictInfo(m_table)}}},
                                              {"Message", ""}};
                res.set_content(reply.dump(), "application/json");
            });
        m_server.Start();
    }

    std::map<std::string, std::string> Endpoints() const
    {
        const std::string nowhere = "127.0.0.1:" + std::to_string(ClosedPort());
        return {{"doh_resolver_host", nowhere},
                {"doh_resolver_ip", nowhere},
                {"config_centre_txt_name", "_dictinfo.zelquorn.test"},
                {"config_centre_fallback_url", m_server.Url("/tolvi_user_v2/get_dict_info")},
                {"zelquorn_web_site", m_server.Url("/")}};
    }

    size_t TableRequests() const
    {
        size_t n = 0;
        for (const auto& r : m_server.Requests()) {
            n += r.path == "/tolvi_user_v2/get_dict_info";
        }
        return n;
    }

private:
    DictInfoConfig m_table;
    testkit::TestServer m_server;
};

class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Isolated()) {
            GTEST_SKIP() << "needs root for a private network and process table";
        }
        ASSERT_FALSE(PrivateDisplay().empty()) << "Xvfb did not start";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_base = fs::current_path() / info->name();
        fs::remove_all(m_base);
        fs::create_directories(m_base);
    }

    // A run in the sub-folder `name`, with the endpoints file `endpoints` and `env`.
    std::unique_ptr<ProgramRun> Run(const std::string& name,
                                    const std::map<std::string, std::string>& endpoints,
                                    std::map<std::string, std::string> env = {}, fs::path binary = {})
    {
        const fs::path folder = m_base / name;
        fs::create_directories(folder);
        WriteEndpoints(folder / "endpoints.yaml", endpoints);
        env["TOLVI_ENDPOINTS_FILE"] = (folder / "endpoints.yaml").string();
        return std::make_unique<ProgramRun>(folder, std::move(env), std::move(binary));
    }

    fs::path m_base;
};

std::string Describe(const ProgramRun& run)
{
    std::string text = "output:\n" + run.Output() + "\nlog:\n";
    for (const LogEntry& e : run.Log()) {
        text += e.msg + "\n";
    }
    return text;
}

TEST_F(Program, StartsToTheLoginWindowAndQuitsCleanlyOnSigterm)
{
    ConfigCentre centre;
    auto run = Run("main", centre.Endpoints());
    run->Start();
    ASSERT_TRUE(run->WaitForLog("event loop started")) << Describe(*run);
    ASSERT_TRUE(WaitForWindow(kLoginTitle)) << Describe(*run);
    EXPECT_GE(centre.TableRequests(), 1u);
    EXPECT_TRUE(run->Boxes().empty()) << "no update offer for the same version";

    const fs::path settings = run->Folder() / "config" / "config.yaml";
    EXPECT_NE(ReadFile(settings).find("version: 6.1.3"), std::string::npos);
    EXPECT_EQ(fs::status(settings).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(run->Folder() / "config").permissions() & fs::perms::all, fs::perms::owner_all);

    run->Signal(SIGTERM);
    EXPECT_EQ(run->WaitExit(), std::optional<int>(0)) << Describe(*run);
    for (const char* task :
         {"CloseOCR", "CloseTTS", "CloseRDR", "ClosePPC", "CloseRdrV2", "ReleaseHotkeys"}) {
        EXPECT_TRUE(run->HasLog("stop task finished", "task", task)) << task;
    }
    EXPECT_TRUE(run->HasLog("shut-down finished"));
    EXPECT_TRUE(run->HasLog("quit requested by a signal"));
}

TEST_F(Program, ASecondStartShowsTheReminderAndEndsWithoutTouchingTheSettings)
{
    ConfigCentre centre;
    auto first = Run("first", centre.Endpoints());
    first->Start();
    ASSERT_TRUE(first->WaitForLog("event loop started")) << Describe(*first);

    auto second = Run("second", centre.Endpoints(), {{"TOLVI_TEST_BOX_ANSWERS", "重复运行提醒=确定"}});
    second->Start();
    EXPECT_EQ(second->WaitExit(), std::optional<int>(0)) << Describe(*second);
    const std::vector<ShownBox> boxes = second->Boxes();
    ASSERT_EQ(boxes.size(), 1u) << Describe(*second);
    EXPECT_EQ(boxes[0].title, "重复运行提醒");
    EXPECT_EQ(boxes[0].text.substr(0, boxes[0].text.find_last_not_of(' ') + 1),
              "当前已有重复的进程在运行, 请避免多开");
    EXPECT_FALSE(fs::exists(second->Folder() / "config" / "config.yaml"));
    EXPECT_FALSE(second->HasLog("event loop started"));

    EXPECT_TRUE(first->Running());
    first->Signal(SIGTERM);
    EXPECT_EQ(first->WaitExit(), std::optional<int>(0));
}

TEST_F(Program, AConfigCentreOutOfReachWithoutACacheEndsBeforeTheEventLoop)
{
    const std::string nowhere = "127.0.0.1:" + std::to_string(ClosedPort());
    auto run = Run("main",
                   {{"doh_resolver_host", nowhere},
                    {"doh_resolver_ip", nowhere},
                    {"config_centre_txt_name", "_dictinfo.zelquorn.test"},
                    {"config_centre_fallback_url", "http://" + nowhere + "/tolvi_user_v2/get_dict_info"},
                    {"zelquorn_web_site", "http://" + nowhere + "/"}},
                   {{"TOLVI_TEST_BOX_ANSWERS", "加载配置中心失败=确定"}});
    run->Start();
    EXPECT_EQ(run->WaitExit(), std::optional<int>(0)) << Describe(*run);
    const std::vector<ShownBox> boxes = run->Boxes();
    ASSERT_EQ(boxes.size(), 1u) << Describe(*run);
    EXPECT_EQ(boxes[0].title, "加载配置中心失败");
    EXPECT_NE(boxes[0].text.find("网络错误. 请尝试检查网络, 重启软件后重试"), std::string::npos)
        << boxes[0].text;
    EXPECT_FALSE(run->HasLog("event loop started"));
    EXPECT_FALSE(run->HasLog("shut-down finished"));
}

TEST_F(Program, OffersTheUpdateOnlyForANewerVersion)
{
    struct Case {
        const char* latest;
        bool offered;
    } cases[] = {{"6.1.10", true}, {"6.2", true}, {"6.1.3", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latest);
        ConfigCentre centre(c.latest);
        auto run = Run(std::string("v") + c.latest, centre.Endpoints());
        run->Start();
        ASSERT_TRUE(run->WaitForLog("event loop started")) << Describe(*run);
        if (c.offered) {
            ASSERT_TRUE(run->WaitForBox("检查版本更新")) << Describe(*run);
            const ShownBox box = run->Boxes().at(0);
            EXPECT_EQ(box.text, "新版本可用: <b>6.1.4</b>");
            EXPECT_EQ(box.buttons, (std::vector<std::string>{"更新", "忽略"}));
            EXPECT_TRUE(WaitForWindow("检查版本更新"));
        } else {
            ASSERT_TRUE(WaitForWindow(kLoginTitle));
            EXPECT_TRUE(run->Boxes().empty());
            EXPECT_FALSE(run->HasLog("update offered"));
        }
        run->Signal(SIGTERM);
        EXPECT_EQ(run->WaitExit(), std::optional<int>(0));
    }
}

TEST_F(Program, AnUpdateCutShortIsRolledBackBeforeTheVersionIsStamped)
{
    // The updater was killed after it replaced the readme and added a file: the program of the new
    // release is started by hand.
    const fs::path install = m_base / "install";
    fs::create_directories(install / ".update-backup");
    fs::copy_file(TolviTranslatorBinary(), install / "TolviTranslator");
    ASSERT_FALSE(WriteFileAtomic((install / "readme.txt").string(), "new readme"));
    ASSERT_FALSE(WriteFileAtomic((install / ".update-backup/readme.txt").string(), "old readme"));
    ASSERT_FALSE(WriteFileAtomic((install / "later.txt").string(), "old later"));
    ASSERT_FALSE(WriteFileAtomic((install / "fresh.dat").string(), "new"));
    ASSERT_FALSE(WriteUpdateJournal(install.string(),
                                    {.Replaced = {"later.txt", "readme.txt"}, .Added = {"fresh.dat"}}));

    ConfigCentre centre;
    auto run = Run("main", centre.Endpoints(), {}, install / "TolviTranslator");
    fs::create_directories(run->Folder() / "config");
    ASSERT_FALSE(WriteFileAtomic((run->Folder() / "config/config.yaml").string(), "version: 6.1.2\n", 0600));
    run->Start();
    ASSERT_TRUE(run->WaitForLog("event loop started")) << Describe(*run);
    EXPECT_TRUE(run->HasLog("上次未完成的更新已还原")) << Describe(*run);
    EXPECT_EQ(ReadFile(install / "readme.txt"), "old readme");
    EXPECT_EQ(ReadFile(install / "later.txt"), "old later");
    for (const char* gone : {"fresh.dat", ".update-journal", ".update-backup"}) {
        EXPECT_FALSE(fs::exists(install / gone)) << gone;
    }
    // The files are the older release's: its version stays, so the update is offered again.
    EXPECT_NE(ReadFile(run->Folder() / "config/config.yaml").find("version: 6.1.2"), std::string::npos);
    run->Signal(SIGTERM);
    EXPECT_EQ(run->WaitExit(), std::optional<int>(0)) << Describe(*run);
}

TEST_F(Program, UpdateStartsTheUpdaterAndEndsAtOnceWithoutShutDown)
{
    // An installation of its own: the program with a stand-in updater beside it.
    const fs::path install = m_base / "install";
    fs::create_directories(install);
    fs::copy_file(TolviTranslatorBinary(), install / "TolviTranslator");
    const fs::path marker = m_base / "updater.txt";
    {
        std::ofstream script(install / "Kestrune");
        script << "#!/bin/sh\n{ echo \"args:$#\"; pwd; echo end; } > '" << marker.string() << "'\n";
    }
    fs::permissions(install / "Kestrune", fs::perms::owner_all);
    const fs::path emptyPath = m_base / "no-terminal";
    fs::create_directories(emptyPath);

    ConfigCentre centre("6.1.4");
    auto run = Run("main", centre.Endpoints(),
                   {{"TOLVI_TEST_BOX_ANSWERS", "检查版本更新=更新"}, {"PATH", emptyPath.string()}},
                   install / "TolviTranslator");
    run->Start();
    EXPECT_EQ(run->WaitExit(), std::optional<int>(0)) << Describe(*run);
    EXPECT_TRUE(run->HasLog("updater started")) << Describe(*run);
    EXPECT_FALSE(run->HasLog("shut-down finished"));
    EXPECT_FALSE(run->HasLog("stop task finished"));

    std::string seen;
    for (int i = 0; i < 600 && seen.find("end\n") == std::string::npos; ++i) {
        std::this_thread::sleep_for(50ms);
        seen = ReadFile(marker);
    }
    EXPECT_EQ(seen, "args:0\n" + run->Folder().string() + "\nend\n");
}

// A run folder on a disk without room, or on a read-only disk: the program says once that
// nothing can be saved and why, in one box (the start's failed save of the settings has the same
// cause), and still starts to the login window with its pictures.
TEST_F(Program, ARunFolderOnAFullOrReadOnlyDiskSaysOnceThatNothingCanBeSaved)
{
    ConfigCentre centre;
    const fs::path outside = m_base / "outside";
    fs::create_directories(outside);
    WriteEndpoints(outside / "endpoints.yaml", centre.Endpoints());
    const struct {
        const char* name;
        bool readOnly;
        const char* reason;
    } cases[] = {{"full", false, "磁盘已满"}, {"read-only", true, "磁盘只读"}};
    for (const auto& c : cases) {
        const fs::path folder = m_base / c.name;
        fs::create_directories(folder);
        // The test program has a mount namespace of its own: the small disk is seen by it alone.
        ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k"), 0)
            << std::strerror(errno);
        struct Unmount {
            fs::path folder;
            ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
        } unmount{folder};
        fs::create_directories(folder / "runtime");
        fs::create_directories(folder / "config");
        fs::permissions(folder / "config", fs::perms::owner_all);
        std::ofstream(folder / "config" / "config.yaml") << "user: tester\nauto_login: false\n";
        if (c.readOnly) {
            // The run's own folder for the X and Qt runtime files stays writable.
            ASSERT_EQ(
                ::mount("tmpfs", (folder / "runtime").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k"), 0)
                << std::strerror(errno);
            ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                              nullptr),
                      0)
                << std::strerror(errno);
        } else {
            std::ofstream filler(folder / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            while (filler.write(block.data(), block.size()) && filler.flush()) {
            }
        }

        const fs::path probe = outside / (std::string(c.name) + "-probe.jsonl");
        ProgramRun run(folder, {{"TOLVI_ENDPOINTS_FILE", (outside / "endpoints.yaml").string()},
                                {"TOLVI_TEST_PROBE", probe.string()}});
        run.Start();
        ASSERT_TRUE(run.WaitForBox("无法保存")) << c.name << ": " << run.Output();
        // The notices are raised before the first window, so by now every box of them has shown.
        ASSERT_TRUE(WaitForWindow(kLoginTitle)) << c.name << ": " << run.Output();
        const std::vector<ShownBox> boxes = run.Boxes();
        ASSERT_EQ(boxes.size(), 1u) << c.name << ": " << boxes.back().title << ": " << boxes.back().text;
        EXPECT_EQ(boxes[0].title, "无法保存");
        EXPECT_NE(boxes[0].text.find(folder.string() + " 无法写入: " + c.reason), std::string::npos)
            << boxes[0].text;
        run.Signal(SIGTERM);
        EXPECT_EQ(run.WaitExit(), std::optional<int>(0)) << c.name << ": " << run.Output();
    }
}

// The account of the stand-in: the first login fetches the service copy of the settings, the next
// reads the local copy; the password stays scrambled on disk and pre-fills the field; the token is
// renewed on the shortened interval.
class ProgramWithService : public Program {
protected:
    void SetUp() override
    {
        Program::SetUp();
        if (IsSkipped()) {
            return;
        }
        standin::Options options;
        options.keepAlive = false;
        options.useTesseract = false;
        options.print = [](const std::string&) {};
        m_standin = std::make_unique<standin::ZelquornStandin>(options);
        ASSERT_FALSE(m_standin->Start());
    }

    // A run whose settings name the stand-in's account with `password`.
    std::unique_ptr<ProgramRun> RunAs(const std::string& password,
                                      std::map<std::string, std::string> env = {})
    {
        const fs::path folder = m_base / "main";
        fs::create_directories(folder / "config");
        fs::permissions(folder / "config", fs::perms::owner_all);
        if (!fs::exists(folder / "config" / "config.yaml")) {
            std::ofstream(folder / "config" / "config.yaml")
                << "user: tester\npassword: " << password << "\n";
        }
        std::ofstream(folder / "endpoints.yaml") << m_standin->EndpointsYaml();
        env["TOLVI_ENDPOINTS_FILE"] = (folder / "endpoints.yaml").string();
        return std::make_unique<ProgramRun>(folder, std::move(env));
    }

    // Clicks "登录" in the login window (design place 190, 500, 50 x 35).
    static void ClickLogin()
    {
        const std::vector<std::string> windows = VisibleWindows(kLoginTitle);
        ASSERT_FALSE(windows.empty());
        ClickInWindow(windows.front(), 215, 517);
    }

    // Starts `run` and clicks "登录" once the login window shows and the event loop runs.
    void StartAndClickLogin(ProgramRun& run)
    {
        run.Start();
        ASSERT_TRUE(WaitForWindow(kLoginTitle)) << Describe(run);
        ASSERT_TRUE(run.WaitForLog("event loop started")) << Describe(run);
        ClickLogin();
    }

    std::unique_ptr<standin::ZelquornStandin> m_standin;
};

TEST_F(ProgramWithService, APasswordLoginLoadsTheServiceCopyFirstAndTheLocalCopyNext)
{
    auto first = RunAs("tolvi-standin", {{"TOLVI_TOKEN_RENEWAL_SECONDS", "1"}});
    ASSERT_NO_FATAL_FAILURE(StartAndClickLogin(*first));
    ASSERT_TRUE(first->WaitForLog("logon success", "user", "tester")) << Describe(*first);
    // The settings are read right after the login is logged: wait for them rather than look once.
    EXPECT_TRUE(first->WaitForLog("user settings loaded", "from", "service"));
    EXPECT_TRUE(first->WaitForLog("working window opened", "mode", "choose"));
    EXPECT_TRUE(WaitForNoWindow(kLoginTitle));
    EXPECT_TRUE(first->Boxes().empty()) << first->Boxes().front().text;

    const fs::path copy = first->Folder() / "config" / "tester.json";
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const std::string settings = ReadFile(first->Folder() / "config" / "config.yaml");
    EXPECT_EQ(settings.find("tolvi-standin"), std::string::npos) << "the kept password is scrambled";
    EXPECT_NE(settings.find("~@#%~"), std::string::npos);

    // The renewal loop, on its shortened interval, replaces the stored tokens.
    ASSERT_TRUE(first->WaitForLog("token renewed")) << Describe(*first);
    first->Signal(SIGTERM);
    EXPECT_EQ(first->WaitExit(), std::optional<int>(0));

    // The next start pre-fills the unscrambled password; the login reads the local copy.
    auto next = RunAs("unused");
    ASSERT_NO_FATAL_FAILURE(StartAndClickLogin(*next));
    ASSERT_TRUE(next->WaitForLog("logon success", "user", "tester")) << Describe(*next);
    ASSERT_TRUE(next->WaitForLog("user settings loaded", "from", "local")) << Describe(*next);
    // Both runs log into the same day's file: the service was asked by the first run only.
    EXPECT_EQ(next->CountLog("user settings loaded", "from", "local"), 1u);
    EXPECT_EQ(next->CountLog("user settings loaded", "from", "service"), 1u);
    next->Signal(SIGTERM);
    EXPECT_EQ(next->WaitExit(), std::optional<int>(0));
}

TEST_F(ProgramWithService, AWrongPasswordShowsTheServiceMessageOnceAndTheCloseButtonQuits)
{
    auto run = RunAs("not-the-password");
    ASSERT_NO_FATAL_FAILURE(StartAndClickLogin(*run));
    ASSERT_TRUE(run->WaitForBox("登录失败")) << Describe(*run);
    EXPECT_TRUE(WaitForWindow(kLoginTitle));
    std::this_thread::sleep_for(500ms);
    const std::vector<ShownBox> boxes = run->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.substr(0, boxes[0].text.find_last_not_of(' ') + 1),
              "用户登录失败: 用户名或密码错误");
    EXPECT_FALSE(run->HasLog("logon success"));

    // The window's close button (design place 430, 365, 20 x 20) ends the program the normal way.
    ClickInWindow(VisibleWindows(kLoginTitle).at(0), 440, 375);
    EXPECT_EQ(run->WaitExit(), std::optional<int>(0)) << Describe(*run);
    EXPECT_TRUE(run->HasLog("shut-down finished"));
    EXPECT_FALSE(run->HasLog("quit requested by a signal"));
}

constexpr const char* kModeTitle = "选择要使用的模式（后续可通过设置修改）";

// A stored session signs in at start without a click and opens the mode choice, one of the
// windows the start-up builds only after the login window shows: a login over loopback can be
// done before that.
TEST_F(ProgramWithService, AStoredSessionSignsInAtStartAndOpensTheModeChoice)
{
    auto first = RunAs("tolvi-standin");
    ASSERT_NO_FATAL_FAILURE(StartAndClickLogin(*first));
    ASSERT_TRUE(first->WaitForLog("logon success", "user", "tester")) << Describe(*first);
    first->Signal(SIGTERM);
    ASSERT_EQ(first->WaitExit(), std::optional<int>(0)) << Describe(*first);

    const fs::path config = first->Folder() / "config" / "config.yaml";
    std::string settings = ReadFile(config);
    const size_t at = settings.find("auto_login: false");
    ASSERT_NE(at, std::string::npos) << settings;
    settings.replace(at, std::string("auto_login: false").size(), "auto_login: true");
    std::ofstream(config, std::ios::trunc) << settings;

    auto next = RunAs("unused");
    next->Start();
    ASSERT_TRUE(WaitForWindow(kModeTitle)) << Describe(*next);
    EXPECT_TRUE(WaitForNoWindow(kLoginTitle));
    // Both runs log into the same day's file.
    EXPECT_EQ(next->CountLog("logon success", "user", "tester"), 2u);
    EXPECT_EQ(next->CountLog("working window opened", "mode", "choose"), 2u);
    EXPECT_TRUE(next->Boxes().empty()) << next->Boxes().front().text;
    next->Signal(SIGTERM);
    EXPECT_EQ(next->WaitExit(), std::optional<int>(0)) << Describe(*next);
}

// Without a kept mode the login opens the mode choice; confirming real-time opens the translation
// window with its guide once, and a notice still waiting for the display does not hold up the quit.
TEST_F(ProgramWithService, TheModeChoiceOpensTheRealTimeWindowWithItsGuideOnce)
{
    auto run = RunAs("tolvi-standin");
    ASSERT_NO_FATAL_FAILURE(StartAndClickLogin(*run));
    ASSERT_TRUE(WaitForWindow(kModeTitle)) << Describe(*run);

    // The real-time picture (50, 30, 250 x 250), then "确定" (570, 410, 100 x 30).
    const std::string mode = VisibleWindows(kModeTitle).at(0);
    ClickInWindow(mode, 175, 155);
    ClickInWindow(mode, 620, 425);
    ASSERT_TRUE(WaitForNoWindow(kModeTitle)) << Describe(*run);
    std::string settings;
    for (int i = 0; i < 200 && settings.find("real_time_guide_displayed: true") == std::string::npos; ++i) {
        std::this_thread::sleep_for(50ms);
        settings = ReadFile(run->Folder() / "config" / "config.yaml");
    }
    EXPECT_NE(settings.find("real_time_guide_displayed: true"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("mode_keep_choose: real-time"), std::string::npos) << "not remembered";

    // A quit by a signal (a logout) keeps what the user's quit keeps: the window's place among the
    // settings, which a first start had not stored yet (the guide stands on the window, shown).
    run->Signal(SIGTERM);
    EXPECT_EQ(run->WaitExit(), std::optional<int>(0)) << Describe(*run);
    settings = ReadFile(run->Folder() / "config" / "config.yaml");
    std::smatch place;
    ASSERT_TRUE(std::regex_search(
        settings, place,
        std::regex("translation_ui_coordinate:\\n  x: (-?\\d+)\\n  y: (-?\\d+)\\n  w: (\\d+)")))
        << settings;
    EXPECT_GT(std::stoi(place[3].str()), 0) << "the window's place was not kept: " << place[0];
}

// The history store after a login and a normal quit: its file alone holds everything (here the
// widening of a store of an older release), no write-ahead log is left beside it.
TEST_F(ProgramWithService, AQuitLeavesTheHistoryInTheStoreFileAlone)
{
    const fs::path db = m_base / "main" / "db";
    fs::create_directories(db);
    {
        auto old = db::Connection::Open((db / "translation.db").string());
        ASSERT_TRUE(old.Ok()) << old.error.Text();
        ASSERT_FALSE(old.value->Exec(
            "CREATE TABLE translations (id INTEGER PRIMARY KEY AUTOINCREMENT, src TEXT NOT NULL, "
            "trans_type TEXT NOT NULL, tgt TEXT NOT NULL, create_time DATETIME DEFAULT CURRENT_TIMESTAMP, "
            "UNIQUE (src, trans_type)); "
            "INSERT INTO translations (src, trans_type, tgt) VALUES ('kept source', 'baidu', 'kept "
            "result')"));
    }
    ASSERT_FALSE(fs::exists(db / "translation.db-wal"));

    auto run = RunAs("tolvi-standin");
    ASSERT_NO_FATAL_FAILURE(StartAndClickLogin(*run));
    ASSERT_TRUE(run->WaitForLog("translation store opened")) << Describe(*run);
    run->Signal(SIGTERM);
    ASSERT_EQ(run->WaitExit(), std::optional<int>(0)) << Describe(*run);

    EXPECT_TRUE(!fs::exists(db / "translation.db-wal") || fs::file_size(db / "translation.db-wal") == 0);
    const fs::path alone = m_base / "alone.db";
    fs::copy_file(db / "translation.db", alone);
    auto copy = db::Connection::Open(alone.string());
    ASSERT_TRUE(copy.Ok()) << copy.error.Text();
    auto row = copy.value->Prepare("SELECT tgt, target FROM translations WHERE src = 'kept source'");
    ASSERT_TRUE(row.Ok()) << row.error.Text() << ": the widened table is not in the file";
    ASSERT_TRUE(row.value.Step()) << row.value.Failure().Text();
    EXPECT_EQ(row.value.ColumnText(0), "kept result");
    EXPECT_EQ(row.value.ColumnText(1), "CHS");
}

// A history file that is no SQLite store is told, kept byte for byte, and the program goes on.
TEST_F(ProgramWithService, AHistoryFileThatIsNoStoreIsToldAndKept)
{
    const fs::path db = m_base / "main" / "db";
    fs::create_directories(db);
    const std::string bytes = "not a store, but the user's file all the same\n";
    std::ofstream(db / "translation.db", std::ios::binary) << bytes;

    auto run = RunAs("tolvi-standin");
    ASSERT_NO_FATAL_FAILURE(StartAndClickLogin(*run));
    ASSERT_TRUE(run->WaitForBox("翻译记录不可用")) << Describe(*run);
    EXPECT_TRUE(run->WaitForLog("working window opened", "mode", "choose")) << Describe(*run);
    const std::vector<ShownBox> boxes = run->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // SQLite's reason in the program's words; its own stays in the log.
    EXPECT_NE(boxes[0].text.find("./db/translation.db 无法打开: 文件不是数据库\n"), std::string::npos)
        << boxes[0].text;
    EXPECT_TRUE(run->HasLog("SQLite error", "text", "file is not a database")) << Describe(*run);
    run->Signal(SIGTERM);
    EXPECT_EQ(run->WaitExit(), std::optional<int>(0)) << Describe(*run);
    EXPECT_EQ(ReadFile(db / "translation.db"), bytes);
    EXPECT_FALSE(fs::exists(db / "translation.db-wal"));
}

} // namespace
} // namespace tolvi::apptest

int main(int argc, char** argv)
{
    // Before any thread exists: the namespaces can only be entered by a single-threaded process.
    tolvi::apptest::IsolateTestProgram();
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    tolvi::apptest::StopPrivateDisplay();
    return status;
}
