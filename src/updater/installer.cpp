#include "installer.h"

#include "core/logger/logger.h"
#include "core/system_error.h"
#include "core/zip/fd_util.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvi::kestrune {

namespace fs = std::filesystem;

namespace {

// The user's own files: the settings, the per-user settings files, the translation store and
// the logs. Everything else below "config" (its pictures and sounds) ships with a release.
bool IsUserData(const fs::path& relative)
{
    const std::string top = relative.begin()->string();
    if (top == "db" || top == "logs") {
        return true;
    }
    if (top != "config" || relative.parent_path() != "config") {
        return false;
    }
    return relative.filename() == "config.yaml" || relative.extension() == ".json";
}

constexpr std::chrono::seconds kLockWait(10);

bool IsOurs(const fs::path& relative)
{
    const std::string top = relative.begin()->string();
    return top == kStagingFolder || top == kBackupFolder || top == kUpdateJournalFile || top == "update.zip";
}

Error Failure(const std::string& what, const fs::path& path, int err)
{
    return ErrnoFailure(what, path.string(), err);
}

// The files of the staging folder, relative to it, in name order.
Result<std::vector<fs::path>> StagedFiles(const fs::path& staging)
{
    std::vector<fs::path> files;
    std::error_code ec;
    if (!fs::exists(staging, ec)) {
        return files; // an archive without entries
    }
    for (fs::recursive_directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
            files.push_back(fs::relative(it->path(), staging, ec));
        }
    }
    if (ec) {
        return Error(SystemErrorText("读取暂存目录失败", ec));
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

Error Installer::Install(const std::string& archivePath, const std::string& installFolder)
{
    const fs::path staging = fs::path(installFolder) / kStagingFolder;
    const fs::path backup = fs::path(installFolder) / kBackupFolder;
    std::error_code ec;
    // Held from the first file touched to the last: a program or updater started meanwhile
    // leaves the installation alone instead of rolling back the replace under it. A rollback of
    // another start holds it only briefly, so it is waited for.
    const UpdateLock lock(installFolder, kLockWait);
    if (lock.Busy()) {
        return Error("另一个程序正在还原或替换安装目录中的文件, 本次未做任何改动");
    }
    // The backups of an unfinished replace are all that can undo it: they are removed only by
    // its rollback.
    if (fs::exists(fs::symlink_status(fs::path(installFolder) / kUpdateJournalFile, ec))) {
        return Error("上次更新未完成, 请重新运行更新程序");
    }
    fs::remove_all(staging, ec);
    fs::remove_all(backup, ec);
    if (auto err = Zip.Unzip(archivePath, staging.string())) {
        fs::remove_all(staging, ec);
        return err;
    }
    auto plan = Plan(installFolder);
    if (!plan.Ok()) {
        fs::remove_all(staging, ec);
        return plan.error;
    }
    Error err = WriteUpdateJournal(installFolder, plan.value);
    if (!err) {
        err = MoveIntoPlace(installFolder, plan.value);
        if (err) {
            RollBackUpdate(installFolder, plan.value);
        }
        // Done either way: everything is in place, or everything is back.
        if (Error commit = CommitUpdateJournal(installFolder); commit && !err) {
            err = commit;
        }
    }
    fs::remove_all(staging, ec);
    fs::remove_all(backup, ec);
    return err;
}

Result<UpdatePlan> Installer::Plan(const std::string& installFolder)
{
    const fs::path root(installFolder);
    auto files = StagedFiles(root / kStagingFolder);
    if (!files.Ok()) {
        return files.error;
    }
    UpdatePlan plan;
    std::set<fs::path> folders;
    for (const fs::path& relative : files.value) {
        if (IsOurs(relative)) {
            continue;
        }
        const fs::path target = root / relative;
        struct stat st {};
        const bool exists = lstat(target.c_str(), &st) == 0;
        if (exists && IsUserData(relative)) {
            LogWarning("更新包中的文件不会覆盖用户数据, 已跳过", {{"file", relative.string()}});
            continue;
        }
        if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            return Failure("替换文件失败", relative, EISDIR);
        }
        // Every folder on the way is a real folder of the installation: a link there could lead
        // the write out of it.
        fs::path folder;
        for (const auto& part : relative.parent_path()) {
            folder /= part;
            if (folders.count(folder) != 0) {
                continue;
            }
            struct stat fst {};
            if (lstat((root / folder).c_str(), &fst) == 0) {
                if (!S_ISDIR(fst.st_mode)) {
                    return Failure("创建目录失败", folder, ENOTDIR);
                }
                continue;
            }
            folders.insert(folder);
            plan.Folders.push_back(folder.string());
        }
        (exists ? plan.Replaced : plan.Added).push_back(relative.string());
    }
    return plan;
}

Error Installer::MoveIntoPlace(const std::string& installFolder, const UpdatePlan& plan)
{
    const fs::path root(installFolder);
    const fs::path staging = root / kStagingFolder;
    const fs::path backupRoot = root / kBackupFolder;
    for (const std::string& folder : plan.Folders) {
        if (mkdir((root / folder).c_str(), 0755) != 0 && errno != EEXIST) {
            return Failure("创建目录失败", folder, errno);
        }
    }
    auto replace = [&](const fs::path& relative, bool keepOld) -> Error {
        const fs::path target = root / relative;
        if (keepOld) {
            // A second name for the old file keeps it whole until the update has succeeded.
            const fs::path backup = backupRoot / relative;
            std::error_code ec;
            fs::create_directories(backup.parent_path(), ec);
            if (ec) {
                return Failure("备份文件失败", relative, ec.value());
            }
            if (link(target.c_str(), backup.c_str()) != 0) {
                return Failure("备份文件失败", relative, errno);
            }
        }
        // rename replaces the target in one step, also a program that is running.
        if (rename((staging / relative).c_str(), target.c_str()) != 0) {
            return Failure("替换文件失败", relative, errno);
        }
        CountUpdateRename();
        return {};
    };
    for (const std::string& relative : plan.Replaced) {
        if (Error err = replace(relative, true)) {
            return err;
        }
    }
    for (const std::string& relative : plan.Added) {
        if (Error err = replace(relative, false)) {
            return err;
        }
    }
    return {};
}

} // namespace tolvi::kestrune
