#include "ui/setting/save_user_config.h"

#include "api/zelquorn_account.h"
#include "core/background.h"
#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace tolvi {

namespace {

constexpr int kUploadTries = 3;

// How a failed local save ends when the old local copy stays: the next login reads it.
constexpr const char* kChangeLost =
    ": 本次运行中的修改仍然有效, 但退出程序后不会保留, 下次登录时仍是上次保存的设置";

std::mutex g_uploaderMutex;
UserConfigUploader g_uploader;

std::atomic<bool> g_saving{false};
std::atomic<uint64_t> g_nextSequence{0};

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
    uint64_t sequence = 0; // the order of the requests: a newer one replaces an older one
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
    job.sequence = ++g_nextSequence;
    job.config = GlobalUserConfig.Snapshot();
    GlobalLocalYamlConfig.Read([&](const LocalYamlConfig& c) {
        job.user = c.User;
        job.token = c.UserToken;
    });
    job.url = GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.TolviSaveSettin; });
    job.json = UserConfigJson(job.config);
    return job;
}

bool Upload(const SaveJob& job)
{
    const UserConfigUploader upload = Uploader();
    for (int i = 0; i < kUploadTries; ++i) {
        // The client logs each failed try ("保存用户配置失败: %v"); nothing is shown.
        if (!upload(job.url, job.token, job.json)) {
            return true;
        }
    }
    return false;
}

void RunJob(const SaveJob& job)
{
    const Error local = WriteLocalUserConfig(job.user, job.config);
    const bool uploaded = Upload(job);
    if (!local) {
        return;
    }
    // Whether the change outlives the run is known only now, so the failed local save is told
    // here. Once the change is uploaded the older local copy must go: the next login would read
    // it first and then upload it over the newer one.
    if (!uploaded) {
        TellFailedUserConfigSave(job.user, local, std::string("设置也没能上传到服务端") + kChangeLost);
    } else if (!DropLocalUserConfig(job.user)) {
        TellFailedUserConfigSave(job.user, local,
                                 std::string("设置已上传到服务端, 但旧的设置文件未能删除") + kChangeLost);
    } else {
        TellFailedUserConfigSave(job.user, local,
                                 "本次运行中的修改仍然有效, 设置已上传到服务端, 下次登录时读取服务端的设置");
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

namespace {

std::mutex g_pendingMutex;
std::optional<SaveJob> g_pending;
uint64_t g_lastTaken = 0;

// Queues a request; only the newest request that has not been taken yet waits.
void Submit(SaveJob job)
{
    std::lock_guard lock(g_pendingMutex);
    if (job.sequence <= g_lastTaken || (g_pending && g_pending->sequence > job.sequence)) {
        return; // a newer request is queued or already saved
    }
    g_pending = std::move(job);
}

std::optional<SaveJob> TakePending()
{
    std::lock_guard lock(g_pendingMutex);
    std::optional<SaveJob> job = std::move(g_pending);
    g_pending.reset();
    if (job) {
        g_lastTaken = job->sequence;
    }
    return job;
}

bool HasPending()
{
    std::lock_guard lock(g_pendingMutex);
    return g_pending.has_value();
}

// Runs the queued requests unless another thread does already.
void RunSaves()
{
    for (;;) {
        if (g_saving.exchange(true)) {
            return; // the running save takes the request over
        }
        std::optional<SaveJob> last;
        while (std::optional<SaveJob> next = TakePending()) {
            if (!IsUserConfigLoaded(next->config)) {
                continue; // never filled, or cleared by a logout: nothing to keep
            }
            if (last && next->SameAs(*last)) {
                continue; // nothing changed since the round that just ended
            }
            RunJob(*next);
            last = std::move(next);
        }
        g_saving.store(false);
        // A request that came after the last take but before the flag dropped found the flag
        // still set and returned; take it over.
        if (!HasPending()) {
            return;
        }
    }
}

} // namespace

void SaveUserConfig()
{
    Submit(TakeJob());
    RunSaves();
}

bool IsSaveUserConfigIdle()
{
    return !g_saving.load() && !HasPending();
}

void StartSaveUserConfig()
{
    Submit(TakeJob());
    RunBackground([] { RunSaves(); }, "save-settings");
}

} // namespace tolvi
