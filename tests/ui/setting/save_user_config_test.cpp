#include "ui/setting/save_user_config.h"

#include "api/zelquorn_account.h"
#include "core/atomic_file.h"
#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/failure_notice.h"
#include "fakes/small_disk.h"
#include "fakes/testkit.h"
#include "standin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace tolvi;

namespace {

UserConfig LoadedConfig()
{
    GlobalUserConfig.Set({});
    UserConfigConvert("{}"); // every default, the colours among them
    return GlobalUserConfig.Snapshot();
}

struct SaveFixture : ::testing::Test {
    void SetUp() override
    {
        // Saves that the window tests' closes started finish before an uploader is installed.
        for (int i = 0; i < 1000 && !IsSaveUserConfigIdle(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(IsSaveUserConfigIdle());
        GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) {
            c.User = "tester";
            c.UserToken = "token-a";
        });
        GlobalDictInfoConfig.Update([](DictInfoConfig& c) { c.TolviSaveSettin = "http://127.0.0.1:1/save"; });
        std::filesystem::remove("config/tester.json");
    }
    void TearDown() override
    {
        SetUserConfigUploader({});
        GlobalUserConfig.Set({});
        GlobalLocalYamlConfig.Set({});
        GlobalDictInfoConfig.Set({});
    }
};

TEST_F(SaveFixture, NeverLoadedSettingsAreNeitherWrittenNorUploaded)
{
    for (const char* emptied : {"tencent", "baidu"}) {
        UserConfig config = LoadedConfig();
        (std::string(emptied) == "tencent" ? config.FontColor.Tencent : config.FontColor.Baidu).clear();
        GlobalUserConfig.Set(config);
        std::atomic<int> uploads{0};
        SetUserConfigUploader([&](const std::string&, const std::string&, const std::string&) {
            ++uploads;
            return Error();
        });
        SaveUserConfig();
        EXPECT_EQ(uploads.load(), 0) << emptied;
        EXPECT_FALSE(std::filesystem::exists("config/tester.json")) << emptied;
    }
}

TEST_F(SaveFixture, AFailingUploadIsTriedThreeTimesAndTheLocalCopyStays)
{
    GlobalUserConfig.Set(LoadedConfig());
    std::atomic<int> uploads{0};
    SetUserConfigUploader([&](const std::string& url, const std::string& token, const std::string&) {
        EXPECT_EQ(url, "http://127.0.0.1:1/save");
        EXPECT_EQ(token, "token-a");
        ++uploads;
        return Error("保存用户配置失败: 服务器错误");
    });
    SaveUserConfig();
    EXPECT_EQ(uploads.load(), 3);
    const auto file = ReadWholeFile("config/tester.json");
    ASSERT_FALSE(file.error) << file.error.Text();
    EXPECT_EQ(file.value, UserConfigJson(GlobalUserConfig.Snapshot(), true) + "\n");
    EXPECT_EQ(std::filesystem::status("config/tester.json").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A save asked for while one uploads runs once more with the newest settings, and a logout in
// the middle of an upload does not change what that upload sends.
TEST_F(SaveFixture, ASaveDuringASaveRunsOnceMoreWithTheNewestSettingsAtTheStandin)
{
    testkit::LoopbackNet net;
    standin::ZelquornStandin standin(
        {.print = [](const std::string&) {}, .keepAlive = false, .useTesseract = false});
    ASSERT_FALSE(standin.Start());
    const std::string token = standin.IssueTokenFor("tester");
    const std::string url = standin.Table().TolviSaveSettin;
    GlobalDictInfoConfig.Update([&](DictInfoConfig& c) { c.TolviSaveSettin = url; });
    GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) { c.UserToken = token; });

    UserConfig first = LoadedConfig();
    first.BaiduUse = false;
    GlobalUserConfig.Set(first);

    std::mutex mutex;
    std::condition_variable changed;
    bool inFirstUpload = false;
    bool release = false;
    std::vector<std::string> bodies;
    SetUserConfigUploader([&](const std::string& u, const std::string& t, const std::string& json) {
        {
            std::unique_lock lock(mutex);
            bodies.push_back(json);
            if (bodies.size() == 1) {
                inFirstUpload = true;
                changed.notify_all();
                changed.wait(lock, [&] { return release; });
            }
        }
        return api::TolviSaveUserConfig(u, t, "PC", json).error;
    });

    std::thread firstSave([] { SaveUserConfig(); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return inFirstUpload; }));
    }
    GlobalUserConfig.Update([](UserConfig& c) { c.BaiduUse = true; });
    SaveUserConfig(); // returns at once: the running save takes it over
    SaveUserConfig();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(bodies.size(), 1U);
        release = true;
    }
    changed.notify_all();
    firstSave.join();

    ASSERT_EQ(bodies.size(), 2U) << "two requests while one ran give one more round";
    EXPECT_EQ(bodies[0], UserConfigJson(first));
    const std::string newest = UserConfigJson(GlobalUserConfig.Snapshot());
    EXPECT_EQ(bodies[1], newest);
    EXPECT_EQ(standin.StoredConfig("tester"), newest);
    EXPECT_EQ(ReadWholeFile("config/tester.json").value,
              UserConfigJson(GlobalUserConfig.Snapshot(), true) + "\n");

    // No change since the last round: a later save still saves, once.
    bodies.clear();
    SaveUserConfig();
    EXPECT_EQ(bodies.size(), 1U);
}

TEST_F(SaveFixture, AnUploadKeepsItsSnapshotWhenTheUserLogsOutMeanwhile)
{
    GlobalUserConfig.Set(LoadedConfig());
    const std::string before = UserConfigJson(GlobalUserConfig.Snapshot());
    std::vector<std::pair<std::string, std::string>> sent;
    SetUserConfigUploader([&](const std::string&, const std::string& token, const std::string& json) {
        if (sent.empty()) {
            // The logout: the record is cleared and the token dropped.
            GlobalUserConfig.Set({});
            GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.UserToken.clear(); });
        }
        sent.emplace_back(token, json);
        return Error();
    });
    SaveUserConfig();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].first, "token-a");
    EXPECT_EQ(sent[0].second, before);
}

// The window's close starts the save as a task; a logout right after the close cannot empty it.
TEST_F(SaveFixture, ABackgroundSaveTakesItsSnapshotBeforeItsTaskStarts)
{
    GlobalUserConfig.Set(LoadedConfig());
    const std::string before = UserConfigJson(GlobalUserConfig.Snapshot());
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::string> sent;
    SetUserConfigUploader([&](const std::string&, const std::string&, const std::string& json) {
        std::lock_guard lock(mutex);
        sent.push_back(json);
        done.notify_all();
        return Error();
    });
    StartSaveUserConfig();
    GlobalUserConfig.Set({});
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.UserToken.clear(); });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return !sent.empty(); }));
    EXPECT_EQ(sent[0], before);
}

// Runs `body` in a child whose ./config is a small tmpfs of its own. The child's exit status, or 77
// when this machine gives it no such namespace.
int InOwnConfigFolder(const std::function<bool()>& body)
{
    std::filesystem::remove_all("config");
    const int status = testkit::InSmallDisk("config", MS_NOSUID | MS_NODEV, "size=256k,mode=0700",
                                            [&] { return body() ? 0 : 1; });
    return status < 0 ? 77 : status;
}

// A change that cannot reach the full disk is told to the user; once it is uploaded, the older
// local copy goes, so the next login reads the service's copy instead of bringing the old values
// back (and uploading them over the new ones). Without the upload the local copy is still the
// newest that was kept, and stays; on a read-only disk it cannot go even after the upload. Then
// the change is lost at the end of the run, and the notice says so instead of promising the
// service's copy. The box of the settings file that the start could not save, of the same disk,
// says it too, shown again for it.
TEST_F(SaveFixture, AFailedLocalSaveIsToldAndItsOutdatedCopyNeverWinsOverTheUploadedOne)
{
    constexpr const char* kLost =
        ": 本次运行中的修改仍然有效, 但退出程序后不会保留, 下次登录时仍是上次保存的设置";
    const struct {
        const char* what;
        bool uploadFails;
        bool readOnly;
        bool settingsFileBox; // the start's save of the settings file failed there first
        std::string ending;
        const char* start; // the failure, in the program's words
    } cases[] = {
        {"full disk, uploaded", false, false, false,
         "\n本次运行中的修改仍然有效, 设置已上传到服务端, 下次登录时读取服务端的设置",
         "保存用户配置失败: write ./config/tester.json: 磁盘已满\n"},
        {"full disk, upload failed", true, false, false, std::string("\n设置也没能上传到服务端") + kLost,
         "保存用户配置失败: write ./config/tester.json: 磁盘已满\n"},
        {"read-only disk, uploaded", false, true, false,
         std::string("\n设置已上传到服务端, 但旧的设置文件未能删除") + kLost,
         "保存用户配置失败: open ./config/tester.json: 磁盘只读\n"},
        {"read-only disk, upload failed, the settings file's box open", true, true, true,
         std::string("\n设置也没能上传到服务端") + kLost,
         "保存配置文件 ./config/config.yaml 失败: open ./config/config.yaml: 磁盘只读\n"},
    };
    for (const auto& c : cases) {
        const int status = InOwnConfigFolder([&c] {
            ResetFailureNotices();
            std::vector<FailureNotice> shown;
            SetFailureNoticeSink([&](const FailureNotice& n) { shown.push_back(n); });
            UserConfig config = LoadedConfig();
            config.BaiduUse = false;
            GlobalUserConfig.Set(config);
            const std::string old = UserConfigJson(config, true) + "\n";
            if (SaveLocalUserConfig("tester")) {
                return false;
            }
            if (c.readOnly) {
                if (mount(nullptr, "config", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                    return false;
                }
            } else {
                testkit::FillDisk("config");
            }
            if (c.settingsFileBox && (!SaveLocalYamlConfig() || shown.size() != 1)) {
                return false;
            }
            GlobalUserConfig.Update([](UserConfig& u) { u.BaiduUse = true; });
            SetUserConfigUploader([&c](const std::string&, const std::string&, const std::string&) {
                return c.uploadFails ? Error("保存用户配置失败: 服务器错误") : Error();
            });
            SaveUserConfig();
            // One box: the settings file's, shown again with the user settings' loss below its own.
            const char* box = c.settingsFileBox ? "save:./config/config.yaml" : "save:./config/tester.json";
            const FailureNotice last = shown.empty() ? FailureNotice{} : shown.back();
            const bool told = RaisedFailureNotices().size() == 1 && last.key == box && !last.update &&
                              last.text.ends_with(c.ending) && last.text.starts_with(c.start);
            const Result<std::string> file = ReadWholeFile("config/tester.json");
            const bool dropped = !c.uploadFails && !c.readOnly;
            const bool kept =
                dropped ? file.error.Kind() == ErrorKind::NotFound : file.Ok() && file.value == old;
            std::fprintf(stderr, "%s: box %s \"%s\", local copy as expected %d\n", c.what, last.key.c_str(),
                         last.text.c_str(), kept);
            return told && kept;
        });
        if (status == 77) {
            GTEST_SKIP() << "no mount namespace for a full disk here";
        }
        EXPECT_EQ(status, 0) << c.what;
    }
}

} // namespace
