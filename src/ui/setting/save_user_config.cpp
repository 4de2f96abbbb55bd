#include "ui/setting/save_user_config.h"

#include "api/zelquorn_account.h"
#include "config/dict_info_config.h"
#include "config/local_yaml_config.h"
#include "utils/background.h"

#include <atomic>
#include <mutex>

namespace tolvi {

namespace {

constexpr int kUploadTries = 3;

std::mutex g_uploaderMutex;
UserConfigUploader g_uploader;

std::atomic<bool> g_saving{false};
std::atomic<bool> g_pending{false};

UserConfigUploader Uploader()
{
    std::lock_guard lock(g_uploaderMutex);
    if (g_uploader) {
        return g_uploader;
    }
    return [](const std::string& url, const std::string& token, const std::string& json) {
        return api::TolviSaveUserConfig(url, token, kUserConfigTypePC, json).error;
    };
}

// What one round saves, taken at one moment.
struct SaveJob {
    UserConfig config;
    std::string user;
    std::string token;
    std::string url;
    std::string json;

    bool SameAs(const SaveJob& other) const
    {
        return json == other.json && user == other.user && token == other.token && url == other.url;
    }
};

SaveJob TakeJob()
{
    SaveJob job;
    job.config = GlobalUserConfig.Snapshot();
    GlobalLocalYamlConfig.Read([&](const LocalYamlConfig& c) {
        job.user = c.User;
        job.token = c.UserToken;
    });
    job.url = GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.TolviSaveSettin; });
    job.json = UserConfigJson(job.config);
    return job;
}

void RunJob(const SaveJob& job)
{
    SaveLocalUserConfig(job.user, job.config); // a failure is logged there and otherwise ignored
    const UserConfigUploader upload = Uploader();
    for (int i = 0; i < kUploadTries; ++i) {
        // The client logs each failed try ("保存用户配置失败: %v"); nothing is shown.
        if (!upload(job.url, job.token, job.json)) {
            return;
        }
    }
}

} // namespace

void SetUserConfigUploader(UserConfigUploader uploader)
{
    std::lock_guard lock(g_uploaderMutex);
    g_uploader = std::move(uploader);
}

bool IsUserConfigLoaded(const UserConfig& config)
{
    return !config.FontColor.Tencent.empty() && !config.FontColor.Baidu.empty();
}

void SaveUserConfig()
{
    g_pending.store(true);
    for (;;) {
        if (g_saving.exchange(true)) {
            return; // the running save sees the request and goes round once more
        }
        SaveJob last;
        bool saved = false;
        while (g_pending.exchange(false)) {
            SaveJob job = TakeJob();
            if (!IsUserConfigLoaded(job.config)) {
                continue; // never filled, or cleared by a logout: nothing to keep
            }
            if (saved && job.SameAs(last)) {
                continue; // nothing changed since the round that just ended
            }
            RunJob(job);
            last = std::move(job);
            saved = true;
        }
        g_saving.store(false);
        // A request that came after the last check but before the flag dropped found the flag
        // still set and returned; take it over.
        if (!g_pending.load()) {
            return;
        }
    }
}

void StartSaveUserConfig()
{
    RunBackground([] { SaveUserConfig(); }, "save-settings");
}

} // namespace tolvi
