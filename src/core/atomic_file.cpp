#include "core/atomic_file.h"

#include "core/system_error.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvi {

namespace {

enum class Access { Read, Write };

Error ErrnoError(const std::string& what, int err, Access access)
{
    const ErrorKind kind = (err == EACCES || err == EPERM || err == EROFS) ? ErrorKind::Permission
                           : err == ENOENT                                 ? ErrorKind::NotFound
                                                                           : ErrorKind::Other;
    return Error(access == Access::Write ? WriteErrorText(what, err) : SystemErrorText(what, err), kind);
}

// The names of the temporary files this process is writing right now: a sweep of leftovers must
// not take the file of a save that runs on another thread.
struct InFlight {
    std::mutex mutex;
    std::set<std::string> names;
};

InFlight& Writing()
{
    static auto* inFlight = new InFlight;
    return *inFlight;
}

// Takes a name that was entered under the lock out of the in-flight set again.
class WritingGuard {
public:
    explicit WritingGuard(std::string name) : m_name(std::move(name)) {}
    ~WritingGuard()
    {
        std::lock_guard lock(Writing().mutex);
        Writing().names.erase(m_name);
    }
    WritingGuard(const WritingGuard&) = delete;
    WritingGuard& operator=(const WritingGuard&) = delete;

private:
    std::string m_name;
};

// Whether `name` ends in the six letters or digits that mkstemp puts in place of "XXXXXX".
bool HasTemporarySuffix(std::string_view name)
{
    constexpr size_t kSuffix = 6;
    if (name.size() < kSuffix) {
        return false;
    }
    for (size_t i = name.size() - kSuffix; i < name.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

// ".<name>.XXXXXX", the name WriteFileAtomic gives its temporary files.
bool IsTemporaryName(std::string_view name)
{
    return name.size() >= 9 && name[0] == '.' && name[name.size() - 7] == '.' && HasTemporarySuffix(name);
}

} // namespace

namespace {

struct SweepRule {
    bool secretsOnly = false; // only mode 0600, as the settings files are
    std::chrono::seconds minimumAge{0};
    std::string_view prefix = {}; // only "<prefix>XXXXXX" instead of WriteFileAtomic's names
};

bool Matches(std::string_view name, const SweepRule& rule)
{
    if (rule.prefix.empty()) {
        return IsTemporaryName(name);
    }
    return name.size() == rule.prefix.size() + 6 && name.starts_with(rule.prefix) && HasTemporarySuffix(name);
}

// Removes `name` from `dir` when it is a temporary file the rule allows and no write holds it.
bool RemoveIfLeftBehind(int dir, const std::string& name, const SweepRule& rule)
{
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid() || (rule.secretsOnly && (st.st_mode & 0777) != 0600)) {
        return false;
    }
    if (rule.minimumAge.count() > 0) {
        const auto changed = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
        if (std::chrono::system_clock::now() - changed < rule.minimumAge) {
            return false;
        }
    }
    std::lock_guard lock(Writing().mutex);
    if (Writing().names.count(name) != 0) {
        return false;
    }
    const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // A running write holds the lock, in this process or another one. A file system without
    // locks keeps its files: what cannot be told apart from a running write stays.
    struct stat opened {};
    bool removed = false;
    if (fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
        flock(fd, LOCK_EX | LOCK_NB) == 0) {
        removed = unlinkat(dir, name.c_str(), 0) == 0;
    }
    close(fd);
    return removed;
}

int Sweep(const std::string& folder, const SweepRule& rule)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (Matches(name, rule) && RemoveIfLeftBehind(dirfd(dir), name, rule)) {
            ++removed;
        }
    }
    closedir(dir);
    return removed;
}

} // namespace

int RemoveLeftoverTemporaries(const std::string& folder)
{
    // mkstemp makes them 0600 and the settings files stay so.
    return Sweep(folder, {.secretsOnly = true});
}

int RemoveStaleTemporaries(const std::string& folder, std::chrono::seconds minimumAge)
{
    return Sweep(folder, {.minimumAge = minimumAge});
}

int RemoveUnlockedLeftovers(const std::string& folder, std::string_view prefix)
{
    return Sweep(folder, {.prefix = prefix});
}

void RemoveStaleTemporariesOnce(const std::string& folder)
{
    static std::mutex mutex;
    static auto* swept = new std::set<std::string>;
    {
        std::lock_guard lock(mutex);
        if (!swept->insert(std::filesystem::path(folder).lexically_normal().string()).second) {
            return;
        }
    }
    RemoveStaleTemporaries(folder);
}

Error WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode)
{
    const std::filesystem::path target(path);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    std::string tmp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    std::unique_lock registering(Writing().mutex);
    const int fd = mkstemp(tmp.data());
    if (fd < 0) {
        return ErrnoError("open " + path, errno, Access::Write);
    }
    const std::string tmpName = std::filesystem::path(tmp).filename().string();
    Writing().names.insert(tmpName);
    registering.unlock();
    const WritingGuard writing(tmpName);
    // Held until the close: a sweep of another process leaves a locked file alone. Where the
    // file system has no locks the write goes on all the same.
    (void)flock(fd, LOCK_EX | LOCK_NB);
    auto fail = [&](const std::string& what) {
        const int err = errno;
        close(fd);
        unlink(tmp.c_str());
        return ErrnoError(what + " " + path, err, Access::Write);
    };
    if (fchmod(fd, mode) != 0) {
        return fail("chmod");
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("write");
        }
        done += static_cast<size_t>(n);
    }
    if (fsync(fd) != 0) {
        return fail("sync");
    }
    if (close(fd) != 0) {
        const int err = errno;
        unlink(tmp.c_str());
        return ErrnoError("close " + path, err, Access::Write);
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        unlink(tmp.c_str());
        return ErrnoError("rename " + path, err, Access::Write);
    }
    return {};
}

Result<std::string> ReadWholeFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return ErrnoError("open " + path, errno, Access::Read);
    }
    // Straight into the result, sized from the file: a grab of the whole screen is megabytes, read
    // back on every cycle. The file may still grow or shrink meanwhile (or be a pipe), so the end
    // is where the reads stop.
    struct stat st {};
    const size_t expected = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
    std::string out(expected + 1, '\0');
    size_t used = 0;
    for (;;) {
        if (used == out.size()) {
            out.resize(std::max<size_t>(out.size() * 2, 65536));
        }
        const ssize_t n = read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            close(fd);
            return ErrnoError("read " + path, err, Access::Read);
        }
        if (n == 0) {
            break;
        }
        used += static_cast<size_t>(n);
    }
    close(fd);
    out.resize(used);
    return out;
}

int RenameNoReplace(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(from.c_str(), to.c_str());
}

Error CreateFolders(const std::string& path, mode_t mode)
{
    std::filesystem::path built;
    for (const auto& part : std::filesystem::path(path)) {
        built /= part;
        if (part.empty() || part == "/" || part == "." || part == "..") {
            continue;
        }
        if (mkdir(built.c_str(), mode) != 0 && errno != EEXIST) {
            return ErrnoError("mkdir " + built.string(), errno, Access::Write);
        }
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return Error("mkdir " + path + ": not a folder", ErrorKind::Other);
    }
    return {};
}

} // namespace tolvi
