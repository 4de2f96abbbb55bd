#include "engines/engine_files.h"
#include "engines/engine_internal.h"
#include "engines/offline.h"
#include "engines/rdr_v2.h"

#include "api/local_engines.h"
#include "core/background.h"
#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/file_utils.h"
#include "core/http/downloader.h"
#include "core/http/http.h"
#include "core/logger/logger.h"
#include "core/model/flags.h"
#include "core/platform/console_text.h"
#include "core/platform/installation.h"
#include "core/platform/processes.h"
#include "core/platform/program_path.h"
#include "core/redact.h"
#include "core/system_error.h"
#include "core/zip/zipper.h"

#include <fmt/format.h>

#include <cstdio>
#include <curl/curl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace tolvi::offline {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kReadyLine = "Press CTRL+C to quit";
constexpr const char* kRdrPrompt = "Input arguments:";
constexpr double kMiB = 1048576.0;

// What one engine program differs in. Texts left null mean the step does not exist for it.
struct EngineSpec {
    Engine Id;
    EngineLog Log;
    const char* Type;    // the progress window's type and the folder: "ocr"
    const char* Name;    // the engine as the messages name it: "本地OCR"
    const char* Archive; // "ocr/ocr.zip"; null: no installer
    std::string LocalYamlConfig::*ProgramKey;
    const char* DefaultProgram;
    std::string DictInfoConfig::*FirstUrl;
    std::string DictInfoConfig::*FallbackUrl;
    std::string DictInfoConfig::*Md5;
    std::atomic<bool>* Running;
    std::atomic<bool>* Launched;       // a start under way or the program not exited
    std::atomic<bool>* UpdatePrompted; // null: no update offer
    int FixedPort;                     // 0: always a random port; -1: no port
    bool RunButton;                    // the settings window has a run button for it
    bool Avx;                          // the AVX confirmation before install and start
    bool DecodeGbk;
    bool Restarts;              // started again when its output ends
    bool FallbackRemovesFolder; // before the second address: the folder, or only the archive
    bool LogPartialOnReadError;

    const char* InstalledTitle; // null: an installed program is silently left alone
    const char* InstalledText;
    const char* DownloadTitle;
    const char* UnzipTitle;
    const char* DownloadFailLog;
    const char* SuccessTitle; // null: no success box
    const char* SuccessText;
    const char* FailTitle;
    const char* FailText;
    const char* RunFailLog;
    const char* RunFailTitle; // null: start failures are only logged
    const char* NotInstalled; // null: a missing program gives the file system's error
    const char* AlreadyRunning;
    const char* StartLine;
    const char* EndLine;
    const char* ReadyText; // the interactive success box; null: none
    const char* UpdateText;
    const char* ReplaceTitle; // the progress title while the old version is removed
    const char* UpdateFailLog;
};

const EngineSpec kOCR{
    Engine::OCR,
    EngineLog::OCR,
    "ocr",
    "本地OCR",
    "ocr/ocr.zip",
    &LocalYamlConfig::OCRCommandPath,
    kDefaultOCRCommandPath,
    &DictInfoConfig::NewOcrInstallUrl,
    &DictInfoConfig::OcrInstallUrl,
    &DictInfoConfig::OfflineOcrMd5,
    &OCRRunning,
    &OCRLaunched,
    &OCRUpdatePrompted,
    6666,
    true,
    true,
    true,
    false,
    true,
    false,
    "本地OCR安装失败",
    "本地OCR已安装, 不需要重复安装",
    "安装本地OCR -- 下载中请勿关闭此窗口",
    "安装本地OCR -- 解压中请勿关闭此窗口",
    "下载本地OCR失败: %v",
    "本地OCR安装成功",
    "将会直接运行本地OCR, 待运行完成后请注意:\n1. 打开其使用开关\n2. 点击测试按钮, 以确认其可用",
    "本地OCR安装失败",
    "%v\n\n可直接从官网下载内置本地OCR的完整包",
    "运行本地OCR失败: %v",
    "运行本地OCR失败",
    "本地OCR还未安装, 请先安装",
    "本地OCR已启动, 请勿重复运行",
    "本地OCR运行中...",
    "本地OCR已退出...",
    "本地OCR已运行, 运行详情可见右下角系统托盘, 当前可打开开关直接使用",
    "本地OCR有更新, 是否要安装     ",
    "更新本地OCR -- 删除旧版本中请勿关闭此窗口",
    "更新本地OCR失败: %v"};

const EngineSpec kTTS{Engine::TTS,
                      EngineLog::TTS,
                      "tts",
                      "本地朗读模型",
                      "tts/tts.zip",
                      &LocalYamlConfig::TTSCommandPath,
                      kDefaultTTSCommandPath,
                      &DictInfoConfig::NewOfflineTTSURL,
                      &DictInfoConfig::OfflineTTSURL,
                      &DictInfoConfig::OfflineTTSMd5,
                      &TTSRunning,
                      &TTSLaunched,
                      &TTSUpdatePrompted,
                      6676,
                      true,
                      false,
                      true,
                      false,
                      false,
                      true,
                      "本地朗读模型安装失败",
                      "本地朗读模型已安装, 不需要重复安装",
                      "安装本地朗读模型 -- 下载中请勿关闭此窗口",
                      "安装本地朗读模型 -- 解压中请勿关闭此窗口",
                      "下载本地朗读失败: %v",
                      "本地朗读模型安装成功",
                      "将会直接运行本地朗读模型, 待运行完成后请注意:\n1. 点击测试按钮, 以确认其可用",
                      "本地朗读模型安装失败",
                      "%v\n\n可直接从官网下载内置本地朗读的完整包",
                      "运行本地朗读失败: %v",
                      "运行本地朗读失败",
                      "本地朗读还未安装, 请先安装",
                      "本地朗读已启动, 请勿重复运行",
                      "本地朗读模型运行中...",
                      "本地朗读模型已退出...",
                      "本地朗读已运行, 运行详情可见右下角系统托盘",
                      "本地朗读有更新, 是否要安装     ",
                      "更新本地朗读 -- 删除旧版本中请勿关闭此窗口",
                      "更新本地朗读失败: %v"};

const EngineSpec kPPC{Engine::PPC,
                      EngineLog::PPC,
                      "ppc",
                      "图片翻译加速组件",
                      "ppc/ppc.zip",
                      &LocalYamlConfig::PPCCommandPath,
                      kDefaultPPCCommandPath,
                      &DictInfoConfig::NewOfflinePPCURL,
                      &DictInfoConfig::OfflinePPCURL,
                      &DictInfoConfig::PpcMd5,
                      &PPCRunning,
                      &PPCLaunched,
                      &PPCUpdatePrompted,
                      0,
                      false,
                      false,
                      true,
                      true,
                      true,
                      true,
                      nullptr,
                      nullptr,
                      "安装图片翻译加速组件 -- 下载中请勿关闭此窗口",
                      "安装图片翻译加速组件 -- 解压中请勿关闭此窗口",
                      "下载图片翻译加速组件失败: %v",
                      nullptr,
                      nullptr,
                      "图片翻译加速组件安装失败",
                      "%v\n\n可直接从官网下载最新安装包, 已内置图片翻译加速组件",
                      "运行图片翻译加速组件失败: %v",
                      nullptr,
                      nullptr,
                      "图片翻译加速组件已启动, 请勿重复运行",
                      "图片翻译加速组件运行中...",
                      "图片翻译加速组件已退出...",
                      nullptr,
                      "图片翻译加速组件有更新, 是否要安装     ",
                      "安装图片翻译加速组件 -- 删除旧版本中请勿关闭此窗口",
                      "更新图片翻译加速组件失败: %v"};

const EngineSpec kRDR{Engine::RDR,
                      EngineLog::RDR,
                      "rdr",
                      "本地RDR",
                      nullptr,
                      &LocalYamlConfig::RDRCommandPath,
                      kDefaultRDRCommandPath,
                      nullptr,
                      nullptr,
                      nullptr,
                      &RDRRunning,
                      &RDRLaunched,
                      nullptr,
                      -1,
                      false,
                      false,
                      false,
                      true,
                      false,
                      true,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr,
                      "运行本地RDR失败: %v",
                      nullptr,
                      nullptr,
                      "本地RDR已启动, 请勿重复运行",
                      "本地RDR运行中...",
                      "本地RDR已退出...",
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr};

// The running side of one engine.
struct EngineState {
    const EngineSpec& Def;
    std::atomic<bool> Installing{false};       // an install of this engine runs, from start to end
    std::atomic<bool> Replacing{false};        // an update or install holds the automatic restart back
    std::atomic<bool> NotInstalledSaid{false}; // the log said once that the program is missing

    std::mutex Lock; // guards the fields below
    std::shared_ptr<ChildProcess> Process;
    std::shared_ptr<ChildProcess> Stopped; // the program Close ended, until its monitor has seen it
    std::string ProgramName;               // the file name of the program started last
    Clock::time_point StartedAt{};
    int QuickExits = 0;

    explicit EngineState(const EngineSpec& entry) : Def(entry) {}
};

EngineState& State(Engine engine)
{
    static EngineState ocr(kOCR), tts(kTTS), ppc(kPPC), rdr(kRDR);
    switch (engine) {
    case Engine::OCR:
        return ocr;
    case Engine::TTS:
        return tts;
    case Engine::PPC:
        return ppc;
    case Engine::RDR:
        break;
    }
    return rdr;
}

std::mutex g_settingsLock;
std::string g_root;
EngineTimings g_timings;
std::function<CpuInfo()> g_cpuProbe;

void Pause(milliseconds span)
{
    std::this_thread::sleep_for(span);
}

bool IsFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string BaseName(const std::string& path)
{
    return fs::path(path).filename().string();
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

Error RemoveFolder(const std::string& relative)
{
    std::error_code ec;
    fs::remove_all(EnginePath(relative), ec);
    return ec ? Error(SystemErrorText({}, ec), ErrorKind::Permission) : Error();
}

// The configured program path, resolved; for OCR the ".exe" form of a ".cmd" path.
std::string ConfiguredProgram(const EngineSpec& entry)
{
    std::string path =
        GlobalLocalYamlConfig.Read([&](const LocalYamlConfig& c) { return c.*entry.ProgramKey; });
    if (path.empty()) {
        path = entry.DefaultProgram;
    }
    return EnginePath(path);
}

std::string ExeForm(const std::string& path)
{
    return ReplaceAll(path, ".cmd", ".exe");
}

// The OCR program's ".cmd" file becomes its ".exe" form; a file already named so is never
// replaced (it may be a newer install), and then runs as it is. Returns the ".exe" form.
std::string MoveCmdToExe(const std::string& program)
{
    const std::string exe = ExeForm(program);
    if (exe != program && IsFile(program)) {
        if (Error err = MoveFileNoReplace(program, exe)) {
            LogWarning("the start script keeps its name: " + err.Text());
        }
    }
    return exe;
}

// The file that runs: the ".exe" form for OCR, "X" for "X.exe" where only that exists.
std::string ProgramFile(const EngineSpec& entry)
{
    const std::string configured = ConfiguredProgram(entry);
    return ResolveProgramPath(entry.Id == Engine::OCR ? ExeForm(configured) : configured);
}

bool Installed(const EngineSpec& entry)
{
    if (entry.Id == Engine::OCR) {
        return CheckOfflineOCRIsInstall();
    }
    return IsFile(ProgramFile(entry));
}

std::string DictValue(std::string DictInfoConfig::*field)
{
    return GlobalDictInfoConfig.Read([&](const DictInfoConfig& c) { return c.*field; });
}

// The program file's MD5, kept per (path, size, modification time): the workbench asks at every
// show, and hashing a large program each time would hold it up.
Result<std::string> CachedMD5(const std::string& path)
{
    struct Entry {
        off_t size;
        timespec mtime;
        std::string md5;
    };
    static std::mutex lock;
    static std::map<std::string, Entry> cache;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return Error(SystemErrorText("stat " + path, errno), ErrorKind::NotFound);
    }
    {
        std::lock_guard guard(lock);
        auto it = cache.find(path);
        if (it != cache.end() && it->second.size == st.st_size &&
            it->second.mtime.tv_sec == st.st_mtim.tv_sec && it->second.mtime.tv_nsec == st.st_mtim.tv_nsec) {
            return it->second.md5;
        }
    }
    Result<std::string> md5 = FileMD5(path);
    if (md5.Ok()) {
        std::lock_guard guard(lock);
        cache[path] = Entry{st.st_size, st.st_mtim, md5.value};
    }
    return md5;
}

bool SameMD5(const std::string& path, const std::string& expected)
{
    if (expected.empty()) {
        return false;
    }
    Result<std::string> md5 = CachedMD5(path);
    if (!md5.Ok()) {
        return false;
    }
    std::string lower = expected;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return md5.value == lower;
}

// Program archives are run after unpacking: they come over https only, or from this machine.
Error CheckArchiveUrl(const std::string& url)
{
    if (url.empty()) {
        return Error("下载地址为空", ErrorKind::Invalid);
    }
    std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
        return Error("无效的下载地址: " + RedactUrl(url), ErrorKind::Invalid);
    }
    const std::string s = scheme;
    const std::string h = host;
    curl_free(scheme);
    curl_free(host);
    const bool loopback = h == "localhost" || h == "[::1]" || h == "::1" || h.starts_with("127.");
    if (s == "https" || (s == "http" && loopback)) {
        return {};
    }
    return Error("拒绝非HTTPS下载地址: " + RedactUrl(url), ErrorKind::Invalid);
}

// ---- the record of installed files --------------------------------------------------------

// A program inside the folder of an engine that installs from an archive.
struct EngineFile {
    EngineState* Owner;
    std::string Folder;
    std::string Relative; // "/"-separated, below Folder
};

// The path with its folder resolved (links and "..") but the file name kept: a link named like a
// recorded program is looked up under its own name, and refused as no regular file.
fs::path ResolvedFolderOf(const fs::path& path)
{
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(path.parent_path(), ec);
    return (ec ? path.parent_path().lexically_normal() : folder) / path.filename();
}

// The engine folder that holds `program`; none for a program elsewhere, which the user configured
// and which runs as configured.
std::optional<EngineFile> InEngineFolder(const std::string& program)
{
    const fs::path path = ResolvedFolderOf(program);
    for (const Engine id : {Engine::OCR, Engine::TTS, Engine::PPC}) {
        EngineState& st = State(id);
        std::error_code ec;
        fs::path folder = fs::weakly_canonical(EnginePath(st.Def.Type), ec);
        if (ec) {
            folder = fs::path(EnginePath(st.Def.Type)).lexically_normal();
        }
        const fs::path relative = path.lexically_relative(folder);
        if (relative.empty() || relative == "." || *relative.begin() == "..") {
            continue;
        }
        return EngineFile{&st, folder.string(), relative.generic_string()};
    }
    return std::nullopt;
}

// A program from an engine folder starts only when it is the file its install recorded, and never
// while that engine installs (the unpacked files are not checked yet). `movedFrom` is the name
// the start itself moved the program from (the OCR program's ".cmd" form), which it may be
// recorded under.
Error CheckEngineProgram(const std::string& program, const std::string& movedFrom = {})
{
    const std::optional<EngineFile> file = InEngineFolder(program);
    if (!file) {
        return {};
    }
    const EngineSpec& owner = file->Owner->Def;
    if (file->Owner->Installing.load()) {
        return Error(fmt::format("{}正在安装中, 请等待安装完成后再运行", owner.Name));
    }
    RecordedFile state = CheckRecordedFile(file->Folder, file->Relative);
    if (state == RecordedFile::NotRecorded && !movedFrom.empty()) {
        if (const std::optional<EngineFile> before = InEngineFolder(movedFrom)) {
            state = CheckRecordedFile(file->Folder, file->Relative, before->Relative);
        }
    }
    switch (state) {
    case RecordedFile::Matches:
        return {};
    case RecordedFile::NotRecorded:
        return Error(fmt::format("{}的程序文件{}没有安装时的校验记录, 已拒绝运行, 请重新安装", owner.Name,
                                 file->Relative),
                     ErrorKind::Invalid);
    case RecordedFile::Changed:
        break;
    }
    return Error(fmt::format("{}的程序文件{}与安装时记录的校验值不符, 可能已被改动, 已拒绝运行, 请重新安装",
                             owner.Name, file->Relative),
                 ErrorKind::Invalid);
}

// False for an install from before its files were recorded: it cannot start, so the update
// offer installs it afresh.
bool ProgramRecorded(const EngineSpec& entry)
{
    const std::optional<EngineFile> file = InEngineFolder(ProgramFile(entry));
    if (!file) {
        return true;
    }
    if (IsRecordedFile(file->Folder, file->Relative)) {
        return true;
    }
    const std::optional<EngineFile> configured = InEngineFolder(ConfiguredProgram(entry));
    return configured && IsRecordedFile(configured->Folder, configured->Relative);
}

Error StartProgram(EngineState& st, bool interactive);
Error Run(EngineState& st, bool interactive, bool restart = false);
void Close(EngineState& st);
void Install(EngineState& st);

// ---- output monitor ------------------------------------------------------------------------

void PPCTokenStep()
{
    const std::string token =
        GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.UserToken; });
    Result<MangaPPCSetTokenResponse> reply = api::OfflinePPCSetToken(token);
    if (reply.Ok()) {
        PPCTokenSet.store(true);
    } else if (reply.error.Kind() == ErrorKind::Connect) {
        // The program printed its ready line but does not listen: started afresh by the restart
        // that its end brings.
        ClosePPC();
    }
    RunBackground(PPCSetTokenForLoop, "ppc-token");
    PPCRunning.store(true);
}

void OnLine(EngineState& st, const std::string& text, bool interactive)
{
    const EngineSpec& entry = st.Def;
    if (entry.Id == Engine::RDR) {
        detail::RdrOutputLine(text);
        return;
    }
    if (text.find(kReadyLine) == std::string::npos) {
        return;
    }
    if (entry.Id == Engine::PPC) {
        PPCTokenStep();
        return;
    }
    entry.Running->store(true);
    auto ui = Ui();
    if (interactive) {
        ui->ShowBox("运行成功", entry.ReadyText);
    }
    ui->SetRunButtonEnabled(entry.Id, true);
}

// How long to wait before the automatic restart; false when the program is left stopped.
bool RestartDelay(EngineState& st, milliseconds& delay)
{
    const EngineTimings t = Timings();
    std::lock_guard lock(st.Lock);
    if (Clock::now() - st.StartedAt >= t.SteadyRun) {
        st.QuickExits = 0;
        delay = milliseconds(0);
        return true;
    }
    ++st.QuickExits;
    if (st.QuickExits >= t.QuickExitsToGiveUp) {
        st.QuickExits = 0;
        return false;
    }
    delay = std::min(t.RestartFirst * (1 << (st.QuickExits - 1)), t.RestartMax);
    return true;
}

void Restart(EngineState& st)
{
    const EngineSpec& entry = st.Def;
    milliseconds delay{};
    if (!RestartDelay(st, delay)) {
        const std::string text = std::string(entry.EndLine) + " 多次启动后立即退出, 已停止自动重启";
        Ui()->AppendStatus(entry.Log, text, false);
        LogError(text);
        return;
    }
    const auto until = Clock::now() + delay;
    while (Clock::now() < until) {
        if (IsQuitting.load() || st.Replacing.load()) {
            return;
        }
        Pause(std::min(Timings().Poll, std::chrono::duration_cast<milliseconds>(until - Clock::now())));
    }
    if (!IsQuitting.load() && !st.Replacing.load()) {
        Run(st, false, true);
    }
}

void Monitor(EngineState& st, std::shared_ptr<ChildProcess> child, bool interactive)
{
    const EngineSpec& entry = st.Def;
    auto ui = Ui();
    // A prompt printed without a line end still counts after a short silence.
    OutputLineReader reader(child->OutputFd(), entry.Id == Engine::RDR ? milliseconds(200) : milliseconds(0));
    std::string line;
    int errorsInRow = 0;
    for (;;) {
        const OutputLineReader::Status status = reader.Next(line);
        if (status == OutputLineReader::Status::Line) {
            errorsInRow = 0;
            const std::string text = entry.DecodeGbk ? DecodeConsoleText(line) : line;
            ui->AppendLog(entry.Log, text);
            EngineLogWrite(entry.Log, text);
            OnLine(st, text, interactive);
            continue;
        }
        const bool end = status == OutputLineReader::Status::End;
        const std::string errorText = end ? "EOF" : line;
        ui->AppendLog(entry.Log, errorText);
        EngineLogWrite(entry.Log, entry.LogPartialOnReadError && end ? line : errorText);
        // The end of the output of a program the program itself ends (quitting, replacing it, the
        // user's stop) is routine; any other end or read failure is not.
        bool stopped = false;
        if (end) {
            std::lock_guard lock(st.Lock);
            stopped = st.Stopped == child;
            if (stopped) {
                st.Stopped.reset();
            }
        }
        if (end && (stopped || IsQuitting.load() || st.Replacing.load())) {
            LogInfo(std::string(entry.Type) + " output: " + errorText);
        } else {
            LogError(std::string(entry.Type) + " output: " + errorText);
        }
        if (end || ++errorsInRow >= 100) {
            break;
        }
    }
    child->Wait();

    bool current = false;
    {
        std::lock_guard lock(st.Lock);
        current = st.Process == child;
    }
    // A copy ended while a newer one runs leaves the newer one's flags alone.
    if (current) {
        entry.Running->store(false);
        entry.Launched->store(false);
    }
    ui->AppendLog(entry.Log, "");
    ui->AppendStatus(entry.Log, entry.EndLine, false);
    if (entry.RunButton) {
        ui->SetRunButtonEnabled(entry.Id, true);
    }
    if (current && entry.Restarts && !IsQuitting.load() && !st.Replacing.load()) {
        Restart(st);
    }
}

// ---- start ---------------------------------------------------------------------------------

std::vector<std::string> Arguments(const EngineSpec& entry, int port)
{
    switch (entry.Id) {
    case Engine::OCR:
        return {fmt::format("--port={}", port)};
    case Engine::TTS: {
        std::vector<std::string> args{fmt::format("--port={}", port)};
        if (GlobalUserConfig.Read([](const UserConfig& c) { return c.Speakers.UseGPU; })) {
            args.push_back("--use-gpu");
        }
        return args;
    }
    case Engine::PPC: {
        const auto [url, wss] =
            GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return std::pair(c.PpcURL, c.PpcWss); });
        // "-p" and the port travel as one argument, as the program reads them.
        return {fmt::format("-p {}", port), "-u", url, "-w", wss};
    }
    case Engine::RDR:
        break;
    }
    return {"--keep-alive"};
}

int ChoosePort(const EngineSpec& entry, const std::string& program)
{
    if (entry.FixedPort < 0) {
        return 0;
    }
    if (entry.FixedPort > 0 && !SameMD5(program, DictValue(entry.Md5))) {
        return entry.FixedPort;
    }
    const int port = RandomPort();
    switch (entry.Id) {
    case Engine::OCR:
        api::OCRApiURL.Set(fmt::format("http://127.0.0.1:{}/ocr/api", port));
        break;
    case Engine::TTS:
        api::TTSApiURL.Set(fmt::format("http://127.0.0.1:{}/api/generate", port));
        break;
    case Engine::PPC:
        api::PPCMangaOcrURL.Set(fmt::format("http://127.0.0.1:{}/v2/manga_trans/advanced/manga_ocr", port));
        api::PPCSetTokenURL.Set(fmt::format("http://127.0.0.1:{}/v2/manga_trans/set_token", port));
        PPCKillURL.Set(fmt::format("http://127.0.0.1:{}/internal/kill", port));
        break;
    case Engine::RDR:
        break;
    }
    return port;
}

Error StartProgram(EngineState& st, bool interactive)
{
    const EngineSpec& entry = st.Def;
    // The unpacked program of a running install has not been checked yet.
    if (st.Installing.load()) {
        return Error(fmt::format("{}正在安装中, 请等待安装完成后再运行", entry.Name));
    }
    const std::string configured = ConfiguredProgram(entry);
    std::string program = configured;
    if (entry.Id == Engine::OCR) {
        program = MoveCmdToExe(program);
    }
    program = ResolveProgramPath(program);
    if (!IsFile(program)) {
        if (entry.NotInstalled) {
            return Error(entry.NotInstalled, ErrorKind::NotFound);
        }
        return Error("open " + program + ": " + SystemErrorReason(ENOENT), ErrorKind::NotFound);
    }
    if (Error err = CheckEngineProgram(program, configured)) {
        return err;
    }
    if (entry.Avx && !CheckAVX(interactive)) {
        return Error("CPU不支持AVX指令集扩展");
    }
    KillProcess(BaseName(program));
    const int port = ChoosePort(entry, program);

    ChildOptions options;
    options.WorkingFolder = EngineRoot();
    options.InputPipe = entry.Id == Engine::RDR;
    Result<std::shared_ptr<ChildProcess>> started =
        ChildProcess::Start(ProgramCommand(program, Arguments(entry, port)), options);
    if (!started.Ok()) {
        return started.error;
    }
    std::shared_ptr<ChildProcess> child = started.value;
    {
        std::lock_guard lock(st.Lock);
        st.Process = child;
        st.ProgramName = BaseName(program);
        st.StartedAt = Clock::now();
    }
    // Queued before the reader starts, so they come before the program's first line.
    auto ui = Ui();
    ui->ClearLog(entry.Log);
    ui->AppendStatus(entry.Log, entry.StartLine, true);
    ui->AppendLog(entry.Log, "");
    RunBackground([&st, child, interactive] { Monitor(st, child, interactive); },
                  std::string(entry.Type) + "-monitor");
    return {};
}

// A start that failed, or was refused, in the log and, for a start the user asked for, in a box.
Error ReportRunFailure(EngineState& st, Error err, bool interactive)
{
    const EngineSpec& entry = st.Def;
    if (err.Kind() == ErrorKind::NotFound) {
        // An engine that is not installed is a state, not a failure: said once per run.
        if (!st.NotInstalledSaid.exchange(true)) {
            LogInfo(Error::FormatV(entry.RunFailLog, err.Text()));
        }
    } else {
        LogError(Error::FormatV(entry.RunFailLog, err.Text()));
    }
    if (interactive && entry.RunFailTitle) {
        Ui()->ShowBox(entry.RunFailTitle, err.Text());
    }
    return err;
}

Error Run(EngineState& st, bool interactive, bool restart)
{
    const EngineSpec& entry = st.Def;
    if (IsQuitting.load()) {
        return {};
    }
    // One test-and-set: a second click on "运行" while the first start is under way (the program
    // is not ready yet, so it does not count as running) must not start a second program.
    if (entry.Launched->exchange(true)) {
        if (!entry.RunButton) {
            return {};
        }
        return ReportRunFailure(st, Error(entry.AlreadyRunning), interactive);
    }
    if (!restart) {
        // A start asked for from outside counts the quick exits afresh.
        std::lock_guard lock(st.Lock);
        st.QuickExits = 0;
    }
    auto ui = Ui();
    if (entry.RunButton) {
        ui->SetRunButtonEnabled(entry.Id, false);
    }
    Error err = StartProgram(st, interactive);
    if (err) {
        if (entry.RunButton) {
            ui->SetRunButtonEnabled(entry.Id, true);
        }
        entry.Launched->store(false);
        return ReportRunFailure(st, std::move(err), interactive);
    }
    return err;
}

void Close(EngineState& st)
{
    const EngineSpec& entry = st.Def;
    const EngineTimings t = Timings();
    if (entry.Id == Engine::PPC) {
        const std::string url = PPCKillURL.Get();
        if (!url.empty()) {
            const HttpClient client(DefaultTransport(), t.KillRequest);
            Post(url, RequestBody(), {}, client);
        }
    }
    std::shared_ptr<ChildProcess> child;
    std::string name;
    {
        std::lock_guard lock(st.Lock);
        child = st.Process;
        name = st.ProgramName;
        st.Stopped = child;
    }
    if (!child) {
        return;
    }
    child->Kill();
    const auto until = Clock::now() + t.CloseWait;
    while (entry.Running->load() && Clock::now() < until) {
        Pause(t.Poll);
    }
    KillProcess(name);
    if (entry.Id == Engine::RDR) {
        detail::CleanRdrCommandFiles();
    }
}

// ---- install -------------------------------------------------------------------------------

struct InstallJob {
    explicit InstallJob(EngineState& state) : St(state) {}
    EngineState& St;
    std::shared_ptr<ProgressWriter> Writer = std::make_shared<ProgressWriter>();
    std::atomic<bool> Done{false}; // the whole download task ended, both attempts
    std::mutex Lock;
    Error Outcome;
};

Error DownloadOnce(const std::string& url, const std::string& archive,
                   const std::shared_ptr<ProgressWriter>& writer)
{
    if (Error err = CheckArchiveUrl(url)) {
        return err;
    }
    if (writer->IsCancelled()) {
        return CancelContext::CancelledError();
    }
    return DownloadWithGrab(url, archive, writer);
}

void DownloadTask(const std::shared_ptr<InstallJob>& job)
{
    const EngineSpec& entry = job->St.Def;
    const std::string archive = EnginePath(entry.Archive);
    const std::string first = DictValue(entry.FirstUrl);
    Error err = DownloadOnce(first, archive, job->Writer);
    if (err) {
        LogError(Error::FormatV(entry.DownloadFailLog, err.Text()), {{"url", RedactUrl(first)}});
        Pause(Timings().FallbackDelay);
        if (entry.FallbackRemovesFolder) {
            RemoveFolder(entry.Type);
        } else {
            std::error_code ec;
            fs::remove(archive, ec);
        }
        CreateAllDir(archive);
        const std::string fallback = DictValue(entry.FallbackUrl);
        err = DownloadOnce(fallback, archive, job->Writer);
        if (err) {
            LogError(Error::FormatV(entry.DownloadFailLog, err.Text()), {{"url", RedactUrl(fallback)}});
        }
        job->Writer->SetError(err);
    }
    if (entry.Id == Engine::PPC) {
        PPCInstalling.store(false);
    }
    {
        std::lock_guard lock(job->Lock);
        job->Outcome = err;
    }
    job->Done.store(true);
}

// Unpacks `archive` into `folder` with the progress window showing it.
Error UnpackArchive(const std::shared_ptr<ProgressWriter>& progress, const std::string& title,
                    const std::string& type, const std::string& archive, const std::string& folder)
{
    auto ui = Ui();
    ui->ProgressStart(title, type, progress);
    auto zipper = std::make_shared<Zipper>();
    std::weak_ptr<ProgressWriter> writer = progress;
    zipper->Cancelled = [writer] {
        auto w = writer.lock();
        return w && w->IsCancelled();
    };
    struct Outcome {
        std::atomic<bool> Ended{false};
        Error Result;
    };
    auto outcome = std::make_shared<Outcome>();
    RunBackground(
        [zipper, outcome, archive, folder] {
            outcome->Result = zipper->Unzip(archive, folder);
            outcome->Ended.store(true);
        },
        "unzip");
    // The unpacking task holds the zipper; it is waited for whatever the counters say.
    while (!outcome->Ended.load()) {
        Pause(Timings().Poll);
        const double progress = zipper->Progress.load();
        if (progress > 0) {
            ui->ProgressUpdate(static_cast<int>(progress),
                               fmt::format("{}/{}", zipper->Completed.load(), zipper->Total.load()),
                               fmt::format("{:.2f}%", progress));
        }
    }
    return outcome->Result;
}

Error Unpack(const std::shared_ptr<InstallJob>& job)
{
    const EngineSpec& entry = job->St.Def;
    return UnpackArchive(job->Writer, entry.UnzipTitle, entry.Type, EnginePath(entry.Archive),
                         EnginePath(entry.Type));
}

// Moves the progress window with the download until `done`.
void ShowDownloadProgress(const std::shared_ptr<ProgressWriter>& writer, const std::atomic<bool>& done)
{
    auto ui = Ui();
    while (!done.load()) {
        Pause(Timings().Poll);
        const ProgressSnapshot snap = writer->Snapshot();
        if (snap.Completed > 0) {
            ui->ProgressUpdate(static_cast<int>(snap.Progress),
                               fmt::format("{:.2f}/{:.2f}MB", snap.Completed / kMiB, snap.Total / kMiB),
                               fmt::format("{:.2f}%", snap.Progress));
        }
    }
}

// The unpacked program must be the one the config centre names before it ever runs.
Error CheckProgram(const EngineSpec& entry)
{
    std::string program = ConfiguredProgram(entry);
    if (entry.Id == Engine::OCR) {
        program = MoveCmdToExe(program);
    }
    program = ResolveProgramPath(program);
    if (!IsFile(program)) {
        return Error("安装包中没有程序文件 " + BaseName(program), ErrorKind::NotFound);
    }
    const std::string expected = DictValue(entry.Md5);
    if (expected.empty()) {
        return Error("配置中心未提供程序校验值, 无法校验安装包", ErrorKind::Invalid);
    }
    if (!SameMD5(program, expected)) {
        return Error("程序文件校验失败, 安装包可能已损坏或被篡改", ErrorKind::Invalid);
    }
    struct stat st {};
    if (::stat(program.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) == 0) {
        ::chmod(program.c_str(), (st.st_mode & 0777) | S_IXUSR | S_IXGRP | S_IXOTH);
    }
    return {};
}

void InstallMonitoring(const std::shared_ptr<InstallJob>& job)
{
    EngineState& st = job->St;
    const EngineSpec& entry = st.Def;
    auto ui = Ui();
    ShowDownloadProgress(job->Writer, job->Done);
    Error err;
    {
        std::lock_guard lock(job->Lock);
        err = job->Outcome;
    }
    if (!err) {
        err = Unpack(job);
    }
    if (!err) {
        err = CheckProgram(entry);
    }
    if (!err) {
        // Recorded once the main program passed its check, without the archive: every file the
        // archive brought is started only while it is still this file.
        std::error_code ec;
        fs::remove(EnginePath(entry.Archive), ec);
        err = RecordEngineFiles(EnginePath(entry.Type));
    }
    if (err) {
        if (err.Kind() == ErrorKind::Cancelled) {
            Pause(Timings().FallbackDelay);
        } else {
            ui->ShowBox(entry.FailTitle, Error::FormatV(entry.FailText, err.Text()));
        }
        RemoveFolder(entry.Type);
        ui->ProgressFinish();
        st.Replacing.store(false);
        st.Installing.store(false);
        return;
    }
    if (entry.SuccessTitle) {
        ui->ShowBox(entry.SuccessTitle, entry.SuccessText);
    }
    ui->ProgressFinish();
    st.Replacing.store(false);
    st.Installing.store(false);
    Run(st, false);
    if (entry.Id == Engine::PPC) {
        // The workbench starts renderer v2 only beside the accelerator: a workbench shown before
        // this install did not, so it starts now rather than at the next showing.
        const std::string browser =
            GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.RdrV2CommandPath; });
        std::error_code ec;
        if (!browser.empty() && fs::exists(ResolveProgramPath(browser), ec)) {
            RunRdrV2();
        }
    }
}

// The install with the engine's install flag already taken by the caller; every way out that
// starts no download gives the flag back.
void InstallHeld(EngineState& st)
{
    const EngineSpec& entry = st.Def;
    auto ui = Ui();
    auto giveBack = [&st] {
        st.Replacing.store(false);
        st.Installing.store(false);
    };
    if (Installed(entry)) {
        if (entry.InstalledTitle) {
            ui->ShowBox(entry.InstalledTitle, entry.InstalledText);
        }
        giveBack();
        return;
    }
    if (entry.Id == Engine::PPC && PPCInstalling.load()) {
        giveBack();
        return;
    }
    if (entry.Avx && !CheckAVX(true)) {
        giveBack();
        return;
    }
    RemoveFolder(entry.Type);
    if (entry.Id == Engine::PPC) {
        PPCInstalling.store(true);
    }
    auto job = std::make_shared<InstallJob>(st);
    ui->ProgressStart(entry.DownloadTitle, entry.Type, job->Writer);
    CreateAllDir(EnginePath(entry.Archive));
    RunBackground([job] { InstallMonitoring(job); }, std::string(entry.Type) + "-install");
    RunBackground([job] { DownloadTask(job); }, std::string(entry.Type) + "-download");
}

// The flag is taken before anything else: a second request while an install runs must not look
// at, stop or remove what the running one unpacks.
void Install(EngineState& st)
{
    if (st.Installing.exchange(true)) {
        LogInfo("install already running", {{"engine", st.Def.Type}});
        return;
    }
    InstallHeld(st);
}

// The update and install-offer handlers: stop the program, remove its folder, install afresh.
// Runs in a background task; the automatic restart is held back until the install ends.
void Replace(EngineState& st, const char* title)
{
    const EngineSpec& entry = st.Def;
    auto ui = Ui();
    // The offer comes back on every workbench show while the program is missing: a second "安装"
    // while the first install runs would otherwise end and delete it.
    if (st.Installing.exchange(true)) {
        ui->ShowBox(entry.FailTitle, fmt::format("{}正在安装中, 请勿重复安装", entry.Name));
        return;
    }
    st.Replacing.store(true);
    ui->ProgressStart(title, entry.Type, nullptr);
    std::string name;
    {
        std::lock_guard lock(st.Lock);
        name = st.ProgramName;
    }
    KillProcess(name.empty() ? BaseName(ProgramFile(entry)) : name);
    if (entry.Running->load() || entry.Launched->load()) {
        Close(st);
    }
    Pause(Timings().ReplaceDelay);
    if (Error err = RemoveFolder(entry.Type)) {
        LogError(Error::FormatV(entry.UpdateFailLog, err.Text()));
        ui->ShowBox("更新失败", Error::FormatV("删除旧版本失败: %v", err.Text()));
        ui->ProgressFinish();
        st.Replacing.store(false);
        st.Installing.store(false);
        return;
    }
    InstallHeld(st);
}

bool CheckIsUpdate(EngineState& st)
{
    const EngineSpec& entry = st.Def;
    if (entry.UpdatePrompted->load() || !Installed(entry)) {
        return false;
    }
    return !ProgramRecorded(entry) || !SameMD5(ProgramFile(entry), DictValue(entry.Md5));
}

Error Update(EngineState& st)
{
    const EngineSpec& entry = st.Def;
    if (entry.UpdatePrompted->exchange(true)) {
        return {};
    }
    std::function<void()> ignore;
    if (entry.Id == Engine::PPC) {
        ignore = [] { RunBackground([] { RunPPC(); }, "ppc-run"); };
    }
    Ui()->Offer(
        "更新提醒", entry.UpdateText, "更新",
        [&st] { RunBackground([&st] { Replace(st, st.Def.ReplaceTitle); }, "engine-update"); }, ignore);
    return {};
}

} // namespace

// ---- settings and seams --------------------------------------------------------------------

std::string EngineRoot()
{
    std::lock_guard lock(g_settingsLock);
    return g_root.empty() ? InstallationFolder() : g_root;
}

void SetEngineRoot(std::string folder)
{
    std::lock_guard lock(g_settingsLock);
    g_root = std::move(folder);
}

std::string EnginePath(const std::string& path)
{
    if (path.starts_with('/')) {
        return path;
    }
    std::string_view rest = path;
    while (rest.starts_with("./")) {
        rest.remove_prefix(2);
    }
    return EngineRoot() + "/" + std::string(rest);
}

EngineTimings Timings()
{
    std::lock_guard lock(g_settingsLock);
    return g_timings;
}

void SetTimings(const EngineTimings& timings)
{
    std::lock_guard lock(g_settingsLock);
    g_timings = timings;
}

void SetCpuProbe(std::function<CpuInfo()> probe)
{
    std::lock_guard lock(g_settingsLock);
    g_cpuProbe = std::move(probe);
}

int RandomPort()
{
    static std::mutex lock;
    static std::mt19937 engine{std::random_device{}()};
    auto draw = [] {
        std::lock_guard guard(lock);
        return 20000 + std::uniform_int_distribution<int>(0, 35000)(engine);
    };
    const int port = draw();
    return IsPortInUse(port) ? draw() : port;
}

bool CheckAVX(bool interactive)
{
    std::function<CpuInfo()> probe;
    {
        std::lock_guard lock(g_settingsLock);
        probe = g_cpuProbe;
    }
    const CpuInfo cpu = probe ? probe() : tolvi::CheckAVX();
    if (!interactive || cpu.AVX) {
        return true;
    }
    return Ui()->AskAvx(
        "本地OCR可用性校验",
        fmt::format("您的CPU型号{}不支持AVX指令集扩展, 可能会无法使用本地OCR, 是否还需要继续?     ",
                    cpu.ModelName));
}

void InstallArchive(ArchiveInstall install)
{
    auto ui = Ui();
    auto writer = std::make_shared<ProgressWriter>();
    RemoveFolder(install.Folder);
    ui->ProgressStart(install.DownloadTitle, install.Type, writer);
    const std::string archive = EnginePath(install.Archive);
    CreateAllDir(archive);
    auto job = std::make_shared<ArchiveInstall>(std::move(install));
    RunBackground(
        [job, writer, archive] {
            struct Download {
                std::atomic<bool> Done{false};
                Error Outcome;
            };
            auto download = std::make_shared<Download>();
            RunBackground(
                [job, writer, archive, download] {
                    Error err = DownloadOnce(job->Url, archive, writer);
                    if (err) {
                        LogError(Error::FormatV(job->DownloadFailLog, err.Text()),
                                 {{"url", RedactUrl(job->Url)}});
                        writer->SetError(err);
                    }
                    download->Outcome = err;
                    download->Done.store(true);
                },
                job->Type + "-download");
            ShowDownloadProgress(writer, download->Done);
            Error err = download->Outcome;
            if (!err) {
                err = UnpackArchive(writer, job->UnzipTitle, job->Type, archive, EnginePath(job->Folder));
            }
            if (!err && job->Check) {
                err = job->Check();
            }
            auto ui = Ui();
            if (err) {
                if (err.Kind() == ErrorKind::Cancelled) {
                    Pause(Timings().FallbackDelay);
                } else {
                    ui->ShowBox(job->FailTitle, Error::FormatV(job->FailText, err.Text()));
                }
                RemoveFolder(job->Folder);
                ui->ProgressFinish();
                if (job->OnEnd) {
                    job->OnEnd();
                }
                return;
            }
            std::error_code ec;
            fs::remove(archive, ec);
            ui->ProgressFinish();
            if (job->OnEnd) {
                job->OnEnd();
            }
            if (job->OnSuccess) {
                job->OnSuccess();
            }
        },
        job->Type + "-install");
}

// ---- the operations ------------------------------------------------------------------------

Error RunOCR(bool interactive)
{
    return Run(State(Engine::OCR), interactive);
}
Error RunTTS(bool interactive)
{
    return Run(State(Engine::TTS), interactive);
}
Error RunPPC()
{
    return Run(State(Engine::PPC), false);
}
Error RunRDR()
{
    return Run(State(Engine::RDR), false);
}

void CloseOCR()
{
    Close(State(Engine::OCR));
}
void CloseTTS()
{
    Close(State(Engine::TTS));
}
void ClosePPC()
{
    Close(State(Engine::PPC));
}
void CloseRDR()
{
    Close(State(Engine::RDR));
}

void InstallOCR()
{
    Install(State(Engine::OCR));
}
void InstallTTS()
{
    Install(State(Engine::TTS));
}
void InstallPPC()
{
    Install(State(Engine::PPC));
}

bool CheckOfflineOCRIsInstall()
{
    const std::string configured = ConfiguredProgram(kOCR);
    return IsFile(ResolveProgramPath(configured)) || IsFile(ResolveProgramPath(ExeForm(configured)));
}

bool CheckIsUpdateOCR()
{
    return CheckIsUpdate(State(Engine::OCR));
}
bool CheckIsUpdateTTS()
{
    return CheckIsUpdate(State(Engine::TTS));
}
bool CheckIsUpdatePPC()
{
    return CheckIsUpdate(State(Engine::PPC));
}

Error UpdateOCR()
{
    return Update(State(Engine::OCR));
}
Error UpdateTTS()
{
    return Update(State(Engine::TTS));
}
Error UpdatePPC()
{
    return Update(State(Engine::PPC));
}

void CreateInstallPPCMessage()
{
    EngineState& st = State(Engine::PPC);
    Ui()->Offer(
        "更新提醒", "缺少图片翻译加速组件, 是否要安装     ", "安装",
        [&st] {
            RunBackground([&st] { Replace(st, "安装图片翻译加速组件 -- 安装中请勿关闭此窗口"); },
                          "ppc-install");
        },
        [] { RunBackground([] { RunPPC(); }, "ppc-run"); });
}

void PPCSetTokenForLoop()
{
    if (PPCTokenLoopStarted.exchange(true)) {
        return;
    }
    for (;;) {
        // Waited in short steps, so a changed interval takes effect without a restart.
        const auto since = Clock::now();
        while (Clock::now() - since < Timings().TokenInterval) {
            Pause(std::min(Timings().TokenInterval, milliseconds(1000)));
        }
        if (!PPCRunning.load()) {
            continue;
        }
        const std::string token =
            GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.UserToken; });
        if (api::OfflinePPCSetToken(token).Ok()) {
            PPCTokenSet.store(true);
        }
    }
}

Result<std::string> RunISR(const std::vector<std::string>& args)
{
    std::string path = GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.ISRCommandPath; });
    path = EnginePath(path.empty() ? kDefaultISRCommandPath : path);
    // The program comes with the accelerator's archive: it runs only as that install recorded it.
    if (const std::string file = ResolveProgramPath(path); IsFile(file)) {
        if (Error err = CheckEngineProgram(file)) {
            return Result<std::string>(std::string(), err);
        }
    }
    ChildOptions options;
    options.WorkingFolder = EngineRoot();
    Result<std::shared_ptr<ChildProcess>> started = ChildProcess::Start(ProgramCommand(path, args), options);
    if (!started.Ok()) {
        return Result<std::string>(std::string(), started.error);
    }
    auto ui = Ui();
    std::string commandLine = path;
    for (const std::string& a : args) {
        commandLine += " " + a;
    }
    ui->AppendLog(EngineLog::ISR, commandLine);

    std::shared_ptr<ChildProcess> child = started.value;
    OutputLineReader reader(child->OutputFd());
    std::string line;
    std::string output;
    bool first = true;
    int errorsInRow = 0;
    for (;;) {
        const OutputLineReader::Status status = reader.Next(line);
        if (status == OutputLineReader::Status::End) {
            break;
        }
        if (status == OutputLineReader::Status::Error) {
            ui->AppendLog(EngineLog::ISR, line);
            LogError("isr output: " + line);
            if (++errorsInRow >= 100) {
                break;
            }
            continue;
        }
        errorsInRow = 0;
        ui->AppendLog(EngineLog::ISR, line);
        EngineLogWrite(EngineLog::ISR, line);
        output += (first ? "" : "\n") + line;
        first = false;
    }
    const int status = child->Wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return Result<std::string>(output, Error(output));
    }
    return output;
}

namespace detail {

std::shared_ptr<ChildProcess> RdrProcess()
{
    EngineState& st = State(Engine::RDR);
    std::lock_guard lock(st.Lock);
    return st.Process;
}

} // namespace detail

} // namespace tolvi::offline
