/*
 * Keeps an update's plan on disk while files are replaced, and undoes the replace from it if it
 * was cut short. WriteUpdateJournal encodes the plan and makes it durable; RecoverUnfinishedUpdate
 * later reads and decodes it, rolls back, removes the journal and then clears the work folders,
 * all under one UpdateLock. The order carries the guarantee: the journal must reach the disk
 * before the first rename and be gone before the backups are. Decode refuses a journal that is not
 * whole, so a rollback works from a complete plan or does not start.
 */
#include "core/update_journal.h"

#include "core/atomic_file.h"
#include "core/logger/logger.h"
#include "core/system_error.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tolvi {

namespace fs = std::filesystem;

namespace {

// A header line, then one record per path: a tag byte, the path, a NUL (no path holds a NUL, a
// line break may be in one); the end record tells a whole journal.
constexpr std::string_view kHeader = "tolvi-update-journal 1\n";
// The tags are part of the file format: a journal written with other letters is refused by Decode
// as damaged.
constexpr char kReplaced = 'R';
constexpr char kAdded = 'A';
constexpr char kFolder = 'D';
constexpr char kEnd = 'E';

std::string JournalPath(const std::string& installFolder)
{
    return (fs::path(installFolder) / kUpdateJournalFile).string();
}

// A path the journal may name: relative, below the installation, no "..".
bool IsPlainRelative(const std::string& path)
{
    // Rollback renames over and deletes these paths, and joining an absolute path to the
    // installation folder would drop the folder altogether. Only whole segments are compared
    // below: "a/../b" is refused, "a..b" is not.
    if (path.empty() || path.front() == '/') {
        return false;
    }
    for (const auto& part : fs::path(path)) {
        if (part == "..") {
            return false;
        }
    }
    return true;
}

// One replaced file "bin/a" and one added file "b" give, after the header, "Rbin/a", "Ab" and "E",
// each closed by a NUL. The order within each list is kept, which the rollback of the folders
// relies on.
std::string Encode(const UpdatePlan& plan)
{
    std::string out(kHeader);
    auto add = [&out](char tag, const std::vector<std::string>& paths) {
        for (const std::string& path : paths) {
            out += tag;
            out += path;
            out += '\0';
        }
    };
    add(kReplaced, plan.Replaced);
    add(kAdded, plan.Added);
    add(kFolder, plan.Folders);
    out += kEnd;
    out += '\0';
    return out;
}

Result<UpdatePlan> Decode(std::string_view text)
{
    const Error damaged("更新记录已损坏", ErrorKind::Decode);
    if (text.substr(0, kHeader.size()) != kHeader) {
        return damaged;
    }
    text.remove_prefix(kHeader.size());
    UpdatePlan plan;
    while (!text.empty()) {
        const size_t end = text.find('\0');
        // A record without its NUL was cut off in the middle.
        if (end == std::string_view::npos) {
            return damaged;
        }
        const char tag = text.front();
        const std::string path(text.substr(1, end - 1));
        text.remove_prefix(end + 1);
        // The end record has to be the last one; bytes behind it make the journal damaged, just as
        // a missing end record does.
        if (tag == kEnd) {
            return text.empty() ? Result<UpdatePlan>(plan) : Result<UpdatePlan>(damaged);
        }
        if (!IsPlainRelative(path)) {
            return damaged;
        }
        if (tag == kReplaced) {
            plan.Replaced.push_back(path);
        } else if (tag == kAdded) {
            plan.Added.push_back(path);
        } else if (tag == kFolder) {
            plan.Folders.push_back(path);
        } else {
            return damaged;
        }
    }
    return damaged; // no end record
}

// Renaming or removing a file changes its folder's entries, and those survive a power loss only
// once the folder itself is flushed. This is best effort: no failure is reported.
void SyncFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

bool Present(const fs::path& path)
{
    // lstat looks at the entry itself, so a symbolic link counts as present even when its target
    // is gone.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Errors are dropped, since what stays behind is tried again by the next recovery that finds no
// journal.
void RemoveWorkFolders(const std::string& installFolder)
{
    std::error_code ec;
    fs::remove_all(fs::path(installFolder) / kUpdateStagingFolder, ec);
    fs::remove_all(fs::path(installFolder) / kUpdateBackupFolder, ec);
}

} // namespace

Error WriteUpdateJournal(const std::string& installFolder, const UpdatePlan& plan)
{
    if (Error err = WriteFileAtomic(JournalPath(installFolder), Encode(plan), 0644)) {
        return err.Wrap("写入更新记录失败: %v");
    }
    // The file's new name must be durable too, or a power loss could leave replaced files with no
    // journal to undo them.
    SyncFolder(installFolder);
    return {};
}

Error CommitUpdateJournal(const std::string& installFolder)
{
    // A journal that is already gone counts as removed, so the call can be repeated.
    if (unlink(JournalPath(installFolder).c_str()) != 0 && errno != ENOENT) {
        return Error(WriteErrorText("删除更新记录失败", errno));
    }
    // Flushed before the caller deletes the backups. Should a power loss bring back the journal of
    // a finished update with its backups gone, the rollback would delete the added files and leave
    // the replaced ones new.
    SyncFolder(installFolder);
    return {};
}

void RollBackUpdate(const std::string& installFolder, const UpdatePlan& plan)
{
    const fs::path root(installFolder);
    const fs::path backups = root / kUpdateBackupFolder;
    // For "bin/a", .update-backup/bin/a is renamed over bin/a, which also puts the new version out
    // of the way in one step.
    for (const std::string& relative : plan.Replaced) {
        const fs::path backup = backups / relative;
        if (!Present(backup)) {
            continue; // not replaced yet, or already restored
        }
        // A backup that is still the target itself (the replace stopped between the two steps)
        // is left to the removal of the backup folder: rename does nothing then.
        if (rename(backup.c_str(), (root / relative).c_str()) != 0) {
            LogError("还原文件失败", {{"file", relative}, {"error", std::strerror(errno)}});
            continue;
        }
        CountUpdateRename();
    }
    for (const std::string& relative : plan.Added) {
        // ENOENT is expected: the replace had not reached this file, or an earlier rollback
        // removed it.
        if (unlink((root / relative).c_str()) != 0 && errno != ENOENT) {
            LogError("删除新文件失败", {{"file", relative}, {"error", std::strerror(errno)}});
        }
    }
    // Backwards, because the plan lists parents first: with "a" and "a/b", removing "a" first
    // would fail as it still holds "b". The added files must be gone by now for the same reason.
    for (auto it = plan.Folders.rbegin(); it != plan.Folders.rend(); ++it) {
        rmdir((root / *it).c_str()); // a folder that holds something else stays
    }
    SyncFolder(installFolder);
}

UpdateLock::UpdateLock(const std::string& installFolder, std::chrono::milliseconds wait)
{
    // Close-on-exec matters for the lock: a started program that inherited the descriptor would
    // keep the flock held after this object is gone.
    m_fd = open(installFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) {
        LogWarning("无法锁定安装目录", {{"folder", installFolder}, {"error", std::strerror(errno)}});
        return;
    }
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Asking without blocking and sleeping in between is what allows a time limit; a blocking
        // flock has none.
        if (flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            return;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            LogWarning("无法锁定安装目录", {{"folder", installFolder}, {"error", std::strerror(errno)}});
            return;
        }
        // Checked after the attempt, so a wait of 0 still tries once. A wait of 120 ms tries at
        // about 0, 50, 100 and 150 ms, then reports busy.
        if (std::chrono::steady_clock::now() >= until) {
            m_busy = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

UpdateLock::~UpdateLock()
{
    if (m_fd >= 0) {
        close(m_fd); // lets go of the lock
    }
}

Result<UpdateRecovery> RecoverUnfinishedUpdate(const std::string& installFolder)
{
    // Held until the function returns, so reading, rollback and cleanup form one step for other
    // holders of the lock.
    const UpdateLock lock(installFolder);
    if (lock.Busy()) {
        LogWarning("更新程序正在替换文件, 未检查上次更新");
        return UpdateRecovery::ReplaceRunning;
    }
    const std::string journal = JournalPath(installFolder);
    Result<std::string> text = ReadWholeFile(journal);
    if (!text.Ok()) {
        // Only a missing journal means that no replace was unfinished. After any other read error
        // the work folders must stay, as they may hold the only copies of the old files.
        if (text.error.Kind() != ErrorKind::NotFound) {
            return text.error.Wrap("读取更新记录失败: %v");
        }
        // No replace was under way: what is left of the work folders is of no use.
        RemoveWorkFolders(installFolder);
        return UpdateRecovery::Nothing;
    }
    Result<UpdatePlan> plan = Decode(text.value);
    // A damaged journal ends the recovery before anything is touched; journal and backups stay in
    // place.
    if (!plan.Ok()) {
        return plan.error;
    }
    LogWarning("上次更新未完成, 正在还原", {{"files", std::to_string(plan.value.Replaced.size())}});
    // Rollback first, then the journal, then the folders: a stop during the rollback leaves the
    // journal and the backups not yet restored for the next start.
    RollBackUpdate(installFolder, plan.value);
    if (Error err = CommitUpdateJournal(installFolder)) {
        return err;
    }
    RemoveWorkFolders(installFolder);
    LogInfo("上次未完成的更新已还原");
    return UpdateRecovery::RolledBack;
}

void CountUpdateRename()
{
    // Read once, at the first call. Text that is not a number gives 0, which turns the stop off.
    static const long stopAfter = [] {
        const char* text = std::getenv("TOLVI_UPDATER_STOP_AFTER_RENAMES");
        return text != nullptr ? std::atol(text) : 0L;
    }();
    static std::atomic<long> renames{0};
    // With the stop off nothing is counted. The equality makes it stop once: with 3, at the third
    // call and not at later ones.
    if (stopAfter > 0 && ++renames == stopAfter) {
        raise(SIGSTOP);
    }
}

} // namespace tolvi
