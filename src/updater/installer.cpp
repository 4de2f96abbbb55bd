#include "installer.h"

#include "core/logger/logger.h"
#include "core/zip/fd_util.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvi::kestrune {

namespace fs = std::filesystem;

namespace {

// Folders of the user's settings, translation store and logs.
bool IsUserData(const fs::path& relative)
{
    const std::string top = relative.begin()->string();
    return top == "config" || top == "db" || top == "logs";
}

bool IsOurs(const fs::path& relative)
{
    const std::string top = relative.begin()->string();
    return top == kStagingFolder || top == kBackupFolder || top == "update.zip";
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
        return Error("读取暂存目录失败: " + ec.message());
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
    fs::remove_all(staging, ec);
    fs::remove_all(backup, ec);
    if (auto err = Zip.Unzip(archivePath, staging.string())) {
        fs::remove_all(staging, ec);
        return err;
    }
    Error err = MoveIntoPlace(installFolder);
    if (err) {
        Rollback();
    }
    fs::remove_all(staging, ec);
    fs::remove_all(backup, ec);
    return err;
}

Error Installer::MoveIntoPlace(const std::string& installFolder)
{
    const fs::path root(installFolder);
    const fs::path staging = root / kStagingFolder;
    const fs::path backupRoot = root / kBackupFolder;
    auto files = StagedFiles(staging);
    if (!files.Ok()) {
        return files.error;
    }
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
        fs::path folder = root;
        for (const auto& part : relative.parent_path()) {
            folder /= part;
            struct stat fst {};
            if (lstat(folder.c_str(), &fst) == 0) {
                if (!S_ISDIR(fst.st_mode)) {
                    return Failure("创建目录失败", fs::relative(folder, root), ENOTDIR);
                }
                continue;
            }
            if (mkdir(folder.c_str(), 0755) != 0) {
                return Failure("创建目录失败", fs::relative(folder, root), errno);
            }
            m_createdFolders.push_back(folder.string());
        }
        Replaced record{target.string(), {}};
        if (exists) {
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
            record.backup = backup.string();
        }
        // rename replaces the target in one step, also a program that is running.
        if (rename((staging / relative).c_str(), target.c_str()) != 0) {
            const int err = errno;
            if (!record.backup.empty()) {
                unlink(record.backup.c_str());
            }
            return Failure("替换文件失败", relative, err);
        }
        m_replaced.push_back(std::move(record));
    }
    return {};
}

void Installer::Rollback()
{
    for (auto it = m_replaced.rbegin(); it != m_replaced.rend(); ++it) {
        const bool restored = it->backup.empty() ? unlink(it->target.c_str()) == 0
                                                 : rename(it->backup.c_str(), it->target.c_str()) == 0;
        if (!restored) {
            LogError(fmt::format("还原文件失败: {}: {}", it->target, std::strerror(errno)));
        }
    }
    for (auto it = m_createdFolders.rbegin(); it != m_createdFolders.rend(); ++it) {
        rmdir(it->c_str());
    }
    m_replaced.clear();
    m_createdFolders.clear();
}

} // namespace tolvi::kestrune
