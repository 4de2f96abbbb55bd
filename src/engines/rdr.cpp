#include "engines/rdr.h"

#include "api/zelquorn_service.h"
#include "core/atomic_file.h"
#include "core/failure.h"
#include "core/model/flags.h"
#include "core/system_error.h"
#include "engines/engine_flags.h"
#include "engines/engine_internal.h"
#include "engines/engine_ui.h"
#include "engines/offline.h"

#include <QUuid>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvi::offline {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPrompt = "Input arguments:";

std::mutex g_lock; // guards RDRReady's test-and-clear, the waits and the lists below
std::condition_variable g_prompted;
std::vector<std::string> g_abandoned; // outputs of commands that timed out, still being rendered
std::chrono::milliseconds g_timeout{10000};

std::string NewUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// A quote would end the path's quoting and a line end would start a second command.
bool UnsafeInCommand(const std::string& path)
{
    return path.find_first_of("\"\r\n") != std::string::npos;
}

bool IsCommandFileName(const std::string& name)
{
    if (name.size() != 41 || !name.ends_with(".json")) {
        return false;
    }
    for (size_t i = 0; i < 36; ++i) {
        const char c = name[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// The command folder exists, is ours and no one else may write into it.
Error PrepareCommandFolder(const std::string& folder)
{
    if (Error err = CreateFolders(folder, 0700)) {
        return err;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return Error("命令文件夹不可用: " + folder, ErrorKind::Permission);
    }
    if (st.st_uid != ::geteuid()) {
        return Error("命令文件夹不属于当前用户: " + folder, ErrorKind::Permission);
    }
    if ((st.st_mode & 022) != 0 && ::chmod(folder.c_str(), st.st_mode & 0755 & ~022) != 0) {
        return Error("命令文件夹权限无法收紧: " + folder, ErrorKind::Permission);
    }
    return {};
}

Error WriteCommandFile(const std::string& path, const std::string& json)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return Error(WriteErrorText("open " + path, errno));
    }
    std::string_view rest = json;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const Error err(WriteErrorText("write " + path, errno));
            ::close(fd);
            ::unlink(path.c_str());
            return err;
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
    if (::close(fd) != 0) {
        const Error err(WriteErrorText("close " + path, errno));
        ::unlink(path.c_str());
        return err;
    }
    return {};
}

// "dir/page.png" -> "dir/page.rdr-1a2b3c4d.png": the same folder and extension, so the program
// writes the same format and the rename stays on one file system.
std::string TemporaryOutput(const std::string& output)
{
    const fs::path path(output);
    const std::string tag = ".rdr-" + NewUuid().substr(0, 8);
    return (path.parent_path() / (path.stem().string() + tag + path.extension().string())).string();
}

// The one-step test and clear of the prompt: only one command is in flight.
bool TakePrompt()
{
    std::lock_guard lock(g_lock);
    if (!RDRRunning.load() || !RDRReady.load()) {
        return false;
    }
    RDRReady.store(false);
    return true;
}

// A command that was never sent gives its prompt back.
void ReturnPrompt()
{
    {
        std::lock_guard lock(g_lock);
        RDRReady.store(true);
    }
    g_prompted.notify_all();
}

std::chrono::milliseconds Timeout()
{
    std::lock_guard lock(g_lock);
    return g_timeout;
}

// Sends one line and waits for the next prompt. On a time-out `abandoned` (a temporary output
// the late command will still write) is kept for removal at that prompt.
Error SendAndWait(const std::string& line, const std::string& abandoned)
{
    std::shared_ptr<ChildProcess> child = detail::RdrProcess();
    if (!child) {
        ReturnPrompt();
        return Error("未启用或未准备就绪");
    }
    if (Error err = child->WriteInput(line + "\n")) {
        return err;
    }
    const auto limit = Timeout();
    std::unique_lock lock(g_lock);
    if (!g_prompted.wait_for(lock, limit, [] { return RDRReady.load(); })) {
        if (!abandoned.empty()) {
            g_abandoned.push_back(abandoned);
        }
        return Error("调用超时", ErrorKind::Timeout);
    }
    return {};
}

} // namespace

std::string RdrCommandFolder()
{
    return EnginePath("rdr");
}

void SetRdrCommandTimeout(std::chrono::milliseconds timeout)
{
    std::lock_guard lock(g_lock);
    g_timeout = timeout;
}

Error RDR(const std::string& outputPath, const std::string& token, const std::string& inpaintedImage,
          const std::vector<std::string>& translatedText, const std::vector<MangaTextBlock>& textBlock,
          bool fastRender, const std::vector<MangaFontSelectorEntry>& fontSelector)
{
    return WithFailurePrefix("本地RDR失败: %v", [&]() -> Error {
        const std::string folder = RdrCommandFolder();
        const std::string commandFile = folder + "/" + NewUuid() + ".json";
        if (UnsafeInCommand(outputPath) || UnsafeInCommand(commandFile)) {
            return Error("路径中含有双引号或换行符, 无法传给本地RDR", ErrorKind::Invalid);
        }
        if (!TakePrompt()) {
            return Error("未启用或未准备就绪");
        }
        MangaRdrRequest request{token, inpaintedImage, translatedText, textBlock, fastRender, fontSelector};
        if (IsMangaDebug.load()) {
            MangaRdrRequest dump = request;
            dump.Token.clear();
            api::WriteDebugDump("rdr.json", EncodeJsonRecord(dump, true));
        }
        if (Error err = PrepareCommandFolder(folder)) {
            ReturnPrompt();
            return err;
        }
        if (Error err = WriteCommandFile(commandFile, EncodeJsonRecord(request, true))) {
            ReturnPrompt();
            return err;
        }
        const std::string temporary = TemporaryOutput(outputPath);
        const std::string line = "-f \"" + commandFile + "\" -o \"" + temporary + "\"";
        Ui()->AppendLog(EngineLog::RDR, line);
        Error err = SendAndWait(line, temporary);
        ::unlink(commandFile.c_str());
        if (err) {
            return err;
        }
        std::error_code ec;
        if (fs::exists(temporary, ec)) {
            fs::rename(temporary, outputPath, ec);
            if (ec) {
                fs::remove(temporary, ec);
            }
        }
        return {};
    });
}

Error RefreshFontList()
{
    // A renderer that does not run reads the fonts when it starts: there is nothing to refresh.
    if (!RDRRunning.load()) {
        return {};
    }
    return WithFailurePrefix("本地RDR失败: %v", []() -> Error {
        if (!TakePrompt()) {
            return Error("未启用或未准备就绪");
        }
        return SendAndWait("--refresh", {});
    });
}

namespace detail {

void RdrOutputLine(const std::string& line)
{
    RDRRunning.store(true);
    if (line.find(kPrompt) == std::string::npos) {
        return;
    }
    std::vector<std::string> finished;
    {
        std::lock_guard lock(g_lock);
        RDRReady.store(true);
        // A prompt means every earlier command has ended, late ones included.
        finished.swap(g_abandoned);
    }
    g_prompted.notify_all();
    for (const std::string& path : finished) {
        ::unlink(path.c_str());
    }
}

void CleanRdrCommandFiles()
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(RdrCommandFolder(), ec)) {
        const std::string name = entry.path().filename().string();
        if (IsCommandFileName(name) && entry.is_regular_file(ec)) {
            fs::remove(entry.path(), ec);
        }
    }
}

} // namespace detail

} // namespace tolvi::offline
