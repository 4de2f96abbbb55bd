/*
 * Appends lines to a size-limited file and moves the full file aside under a time-stamped name.
 * Open, Close and the header's Write take the mutex, and the functions ending in Locked rely on
 * their caller holding it. A write goes through WriteLocked, which calls RotateLocked first when
 * the line would not fit. Old copies are removed in two ways: by the stamp in their name for one
 * log, or by modification time for a whole folder.
 */
#include "core/logger/rotating_file.h"

#include "core/atomic_file.h"
#include "core/logger/log_format.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvi {

namespace {

// The cast drops whatever precision the system clock's own tick cannot hold.
LogTime ModificationTime(const struct stat& st)
{
    return LogTime(std::chrono::duration_cast<LogTime::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// "ocr.log" gives "ocr" and ".log". A name without a dot, or with its only dot in front, is all
// stem, so the stem is never empty for a non-empty name.
std::pair<std::string, std::string> SplitExtension(const std::string& name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return {name, ""};
    }
    return {name.substr(0, dot), name.substr(dot)};
}

} // namespace

std::string RotatingFile::PathLocked() const
{
    return m_options.folder + "/" + m_options.name;
}

void RotatingFile::Open(Options options)
{
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
        m_open.store(false, std::memory_order_release);
    }
    m_options = std::move(options);
    if (!m_options.clock) {
        m_options.clock = [] { return std::chrono::system_clock::now(); };
    }
    if (m_options.max_size == 0) {
        m_options.max_size = kDefaultLogFileSize;
    }
    (void)CreateFolders(m_options.folder);
    const std::string path = PathLocked();
    m_fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        return;
    }
    struct stat st {};
    // Text left from an earlier run counts towards the limit.
    m_size = fstat(m_fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (m_options.remove_old_rotated) {
        RemoveOldRotatedLocked(m_options.clock());
    }
    // Set last, so that IsOpen turns true only once the descriptor and size are ready.
    m_open.store(true, std::memory_order_release);
}

void RotatingFile::Close()
{
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    m_open.store(false, std::memory_order_release);
}

void RotatingFile::WriteLocked(std::string_view line, LogTime now)
{
    // An entry larger than the limit on its own still goes out whole, into a fresh file.
    if (m_size > 0 && m_size + line.size() > m_options.max_size) {
        RotateLocked(now);
    }
    size_t done = 0;
    // write may take only part of the line, so the loop sends the rest and counts just the bytes
    // that went out.
    while (done < line.size()) {
        const ssize_t n = write(m_fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return; // a full disk loses the entry, as documented
        }
        done += static_cast<size_t>(n);
        m_size += static_cast<std::uint64_t>(n);
    }
}

void RotatingFile::RotateLocked(LogTime now)
{
    const auto [stem, ext] = SplitExtension(m_options.name);
    const std::string path = PathLocked();
    LogTime stamp = now;
    bool moved = false;
    // A taken name moves the stamp on by a millisecond, from 02.123 to 02.124, so an earlier copy
    // is never overwritten. Other errors end the search at once.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string target =
            m_options.folder + "/" + stem + "-" + logformat::RotationStamp(stamp) + ext;
        if (RenameNoReplace(path, target) == 0) {
            moved = true;
            break;
        }
        if (errno != EEXIST) {
            break;
        }
        stamp += std::chrono::milliseconds(1);
    }
    if (!moved) {
        return; // keep appending to the current file rather than lose entries
    }
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // The old descriptor still points to the renamed file and is closed only once the new one is
    // open. If that open fails, entries go on into the renamed file.
    if (fd >= 0) {
        close(m_fd);
        m_fd = fd;
        m_size = 0;
    }
    if (m_options.remove_old_rotated) {
        RemoveOldRotatedLocked(now);
    }
}

void RotatingFile::RemoveOldRotatedLocked(LogTime now)
{
    const auto [stem, ext] = SplitExtension(m_options.name);
    const std::string prefix = stem + "-";
    DIR* dir = opendir(m_options.folder.c_str());
    if (!dir) {
        return;
    }
    const int dfd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        // The length test leaves at least one character for the stamp and keeps the subtraction
        // below from wrapping. In "ocr-2025-10-21T13-45-02.123.log", 31 characters less 4 and 4
        // leave the 23 of the stamp.
        if (name.size() <= prefix.size() + ext.size() || !name.starts_with(prefix) || !name.ends_with(ext)) {
            continue;
        }
        const auto stamp = logformat::ParseRotationStamp(
            name.substr(prefix.size(), name.size() - prefix.size() - ext.size()));
        // Age is read from the name, not from the file times; a copy exactly seven days old stays.
        if (!stamp || *stamp >= now - kLogMaxAge) {
            continue;
        }
        struct stat st {};
        if (fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            unlinkat(dfd, entry->d_name, 0);
        }
    }
    closedir(dir);
}

// Names do not matter here, so any old regular file in the folder goes, not only logs.
void PurgeOldLogFiles(const std::string& folder, LogTime now)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        return;
    }
    const int dfd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        struct stat st {};
        if (fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        if (ModificationTime(st) < now - kLogMaxAge) {
            unlinkat(dfd, entry->d_name, 0);
        }
    }
    closedir(dir);
}

} // namespace tolvi
