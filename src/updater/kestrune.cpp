// Kestrune: brings this installation of TolviTranslator up to the latest release. Started by the
// program's update box (in a terminal) with no arguments; works in the folder of its own
// executable.

#include "console.h"
#include "installer.h"
#include "release_check.h"
#include "update_net.h"

#include "core/atomic_file.h"
#include "core/config/endpoints.h"
#include "core/config/yaml_error.h"
#include "core/http/http.h"
#include "core/http/tls_config.h"
#include "core/logger/logger.h"
#include "core/platform/installation.h"
#include "core/platform/program_path.h"
#include "core/system_error.h"
#include "core/update_journal.h"
#include "core/version.h"
#include "core/zip/fd_util.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <optional>
#include <spawn.h>
#include <string>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tolvi::kestrune {

namespace {

using namespace std::chrono_literals;

constexpr const char* kArchive = "update.zip";
constexpr const char* kProgram = "TolviTranslator.exe";
constexpr auto kPoll = 50ms;
constexpr auto kProcessPoll = 200ms;
// The program ends right after starting the updater; a process that is still tearing down is
// given this long before the updater refuses.
constexpr std::chrono::seconds kDefaultWaitForExit(15);

std::atomic<bool> IsVoVev{false};

// A failed run: the text of its report.
struct Failed {
    std::string text;
};

void RemoveArchive()
{
    if (unlink(kArchive) != 0 && errno != ENOENT) {
        LogWarning(fmt::format("删除{}失败: {}", kArchive, std::strerror(errno)));
    }
}

std::chrono::milliseconds WaitForExit()
{
    if (const char* text = std::getenv("TOLVI_UPDATER_WAIT_SECONDS"); text != nullptr && *text != '\0') {
        return std::chrono::milliseconds(static_cast<int64_t>(std::atof(text) * 1000));
    }
    return kDefaultWaitForExit;
}

// The trust store the tests and the local stand-in give the downloads (the name server is the
// system_resolver entry, which every lookup reads itself).
void ApplyEndpoints()
{
    const std::string caFile = GetEndpoint(Endpoints::UpdateCaFile);
    if (!caFile.empty() && caFile != "system") {
        auto pem = ReadWholeFile(caFile);
        if (pem.Ok()) {
            SharedTlsConfig().UseBundle(std::move(pem.value));
        } else {
            LogError("读取证书文件失败: " + pem.error.Text());
        }
    }
}

void Init()
{
    SetLog("logs");
    RemoveArchive();
    IsVoVev = access("vovev", F_OK) == 0;
    ApplyEndpoints();
}

Result<std::string> GetVersion()
{
    std::string version;
    try {
        const YAML::Node root = YAML::LoadFile("config/config.yaml");
        if (root.IsMap() && root["version"] && root["version"].IsScalar()) {
            version = root["version"].as<std::string>();
        }
    } catch (const YAML::BadFile&) {
        return Error("open config/config.yaml: " + SystemErrorReason(ENOENT), ErrorKind::NotFound);
    } catch (const YAML::Exception& e) {
        return Error(YamlErrorText(e), ErrorKind::Decode);
    } catch (const std::exception& e) {
        LogWarning(std::string("reading the settings file failed: ") + e.what());
        return Error("设置文件格式有误", ErrorKind::Decode);
    }
    if (version.empty()) {
        return Error("无效的版本号", ErrorKind::Invalid);
    }
    return version;
}

Result<DictInfoConfig> GetDictInfoTable()
{
    auto reply = kestrune::GetDictInfo();
    DictInfoConfig table;
    if (!reply.value.Result.DictInfo.empty()) {
        if (Error err = DecodeDictInfo(reply.value.Result.DictInfo, table)) {
            return {table, err.Wrap("解析字典表配置失败: %v")};
        }
    }
    return {table, reply.error};
}

// Runs `work` on a worker thread and calls `tick` every 50 ms until it has finished.
template <typename Work, typename Tick> Error Poll(Work&& work, Tick&& tick)
{
    std::packaged_task<Error()> task(std::forward<Work>(work));
    std::future<Error> done = task.get_future();
    std::thread worker(std::move(task));
    while (done.wait_for(kPoll) != std::future_status::ready) {
        tick();
    }
    worker.join();
    return done.get();
}

// Downloads the archive into update.zip, after its signed manifest has been checked, and checks
// the file against the manifest. Returns the open, checked file.
Result<int> DownloadLatestVersion(const std::string& url, const std::string& latest,
                                  const std::string& installed)
{
    auto keys = ReadTrustedKeys(kTrustedKeysFile);
    if (!keys.Ok()) {
        return keys.error;
    }
    const std::string channel = IsVoVev ? "zip" : "v2";
    if (url.compare(0, 8, "https://") != 0) {
        return Error("更新包下载地址不是HTTPS地址", ErrorKind::Invalid);
    }
    auto manifest = FetchManifest(url, keys.value, channel, latest, installed);
    if (!manifest.Ok()) {
        return manifest.error;
    }

    auto writer = std::make_shared<ProgressWriter>();
    std::optional<ConsoleBar> bar;
    std::atomic<bool> oversized{false};
    Error err = Poll([&] { return DownloadFile(url, kArchive, writer); },
                     [&] {
                         const ProgressSnapshot now = writer->Snapshot();
                         // More bytes than signed can only be the wrong file: stop before the disk fills.
                         if ((now.Total > 0 && now.Total != manifest.value.FileSize) ||
                             now.Completed > manifest.value.FileSize) {
                             oversized = true;
                             writer->Cancel();
                         }
                         if (now.Total > 0 && !bar) {
                             bar.emplace(now.Total, true);
                         }
                         if (bar) {
                             bar->Set(now.Completed);
                         }
                     });
    if (oversized) {
        return Error(fmt::format("更新包大小不符, 应为{}字节", manifest.value.FileSize), ErrorKind::Invalid);
    }
    if (err) {
        return err;
    }
    if (bar) {
        bar->Finish();
    }
    UniqueFd fd(open(kArchive, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        return ErrnoFailure("打开更新包失败", kArchive, errno);
    }
    if (Error check = CheckArchive(fd.Get(), manifest.value)) {
        return check;
    }
    return fd.Release();
}

// Unpacks the checked archive `fd` into the installation with an entry bar.
Error Unzip(int fd)
{
    Installer installer;
    std::optional<ConsoleBar> bar;
    const std::string path = fmt::format("/proc/self/fd/{}", fd);
    Error err = Poll([&] { return installer.Install(path, "."); },
                     [&] {
                         const int total = installer.Zip.Total;
                         if (total > 0 && !bar) {
                             bar.emplace(total, false);
                         }
                         if (bar) {
                             bar->Set(installer.Zip.Completed);
                         }
                     });
    if (!err && bar) {
        bar->Set(installer.Zip.Completed);
        bar->Finish();
    }
    return err;
}

// Starts the program detached in its own session with no terminal, so that closing the
// updater's window does not end it.
Error Restart()
{
    const std::string program = ResolveProgramPath(std::string("./") + kProgram);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&actions, stream, "/dev/null",
                                         stream == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        return ErrnoFailure("启动失败", program, rc);
    }
    return {};
}

bool ProgramStillRuns()
{
    const auto until = std::chrono::steady_clock::now() + WaitForExit();
    while (IsProcessExists(kProgram)) {
        if (std::chrono::steady_clock::now() >= until) {
            return true;
        }
        std::this_thread::sleep_for(kProcessPoll);
    }
    return false;
}

// Rolls back a replace that a killed run left unfinished, before anything else reads the
// installation; nullopt when there was none or it is undone.
std::optional<Failed> RecoverReplace()
{
    auto recovered = RecoverUnfinishedUpdate(".");
    if (!recovered.Ok()) {
        return Failed{recovered.error.Wrap("还原未完成的更新失败: %v").Text()};
    }
    if (recovered.value == UpdateRecovery::ReplaceRunning) {
        return Failed{"另一个更新程序正在替换文件, 本次未做任何改动, 请等它完成后再试"};
    }
    if (recovered.value == UpdateRecovery::RolledBack) {
        ConsoleLine("上次更新未完成, 已还原为更新前的文件");
    }
    return std::nullopt;
}

// The update; nullopt when it succeeded.
std::optional<Failed> Update(bool& noUpdate)
{
    if (ProgramStillRuns()) {
        return Failed{"检测到栗糕翻译器正在运行中, 请先关闭后再重新执行更新程序..."};
    }
    auto installed = GetVersion();
    if (!installed.Ok()) {
        return Failed{installed.error.Wrap("获取当前版本号失败: %v").Text()};
    }
    ConsoleLine(fmt::format("当前版本号: {}", installed.value));
    ConsoleLine("正在获取最新版本号...");

    auto table = GetDictInfoTable();
    if (table.value.LatestVersionV2.empty()) {
        const std::string why = table.error ? table.error.Text() : "配置中心未提供最新版本号";
        return Failed{Error::FormatV("获取最新版本号失败: %v", why)};
    }
    const std::string& latest = table.value.LatestVersionV2;
    const std::string url = IsVoVev ? table.value.UpdateVersionZip : table.value.UpdateVersionV2;
    ConsoleLine(fmt::format("最新版本号: {}", latest));
    ConsoleLine(fmt::format("最新版本更新包下载地址: {}", url));

    if (!IsNewerVersion(latest, installed.value)) {
        noUpdate = true;
        return Failed{"当前已是最新版本, 您无需更新"};
    }

    ConsoleLine("开始下载最新版本更新包...");
    auto archive = DownloadLatestVersion(url, latest, installed.value);
    if (!archive.Ok()) {
        RemoveArchive();
        return Failed{archive.error.Wrap("下载最新版本更新包失败: %v").Text()};
    }
    UniqueFd fd(archive.value);
    ConsoleLine("下载完成");
    ConsoleLine("替换新版本文件...");
    if (Error err = Unzip(fd.Get())) {
        RemoveArchive();
        return Failed{err.Wrap("替换新版本文件失败: %v").Text()};
    }
    fd.Reset();
    ConsoleLine("更新完成, 正在自动重启翻译器...");
    if (Error err = Restart()) {
        RemoveArchive();
        return Failed{err.Wrap("自动重启翻译器失败: %v").Text()};
    }
    RemoveArchive();
    return std::nullopt;
}

} // namespace

int Main()
{
    // Every path is relative to the installation, wherever the updater was started from.
    if (!InstallationFolder().empty() && chdir(InstallationFolder().c_str()) != 0) {
        ConsoleLine(SystemErrorText("进入安装目录失败", errno));
    }
    HttpGlobalInit();
    Init();
    bool noUpdate = false;
    std::optional<Failed> failed = RecoverReplace();
    if (!failed) {
        failed = Update(noUpdate);
    }
    if (!failed) {
        return 0;
    }
    ConsoleLine(failed->text);
    LogError(failed->text);
    WaitForKey();
    return noUpdate ? 0 : 1;
}

} // namespace tolvi::kestrune

int main()
{
    return tolvi::kestrune::Main();
}
