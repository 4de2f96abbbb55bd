#pragma once

// A log file that is appended to line by line and rotated by size: before a write would take it
// past the limit, "name.ext" is renamed to "name-<local time stamp>.ext" and a fresh file is
// started. Lines from several threads never interleave; the size is kept in memory.

#include "core/logger/logger.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace tolvi {

using LogTime = std::chrono::system_clock::time_point;

inline constexpr std::uint64_t kDefaultLogFileSize = 100ull * 1024 * 1024;
inline constexpr std::chrono::seconds kLogMaxAge{7 * 24 * 3600};

class RotatingFile {
public:
    struct Options {
        std::string folder;
        std::string name; // "ocr.log"
        std::uint64_t max_size = kDefaultLogFileSize;
        // Remove rotated copies whose stamp is older than kLogMaxAge on open and on rotate.
        bool remove_old_rotated = false;
        LogClock clock;
    };

    RotatingFile() = default;
    RotatingFile(const RotatingFile&) = delete;
    RotatingFile& operator=(const RotatingFile&) = delete;

    // Opens the file for appending (created 0600: it holds users' texts), closing any earlier one.
    // A file that cannot be opened leaves the log closed, and its entries are dropped.
    void Open(Options options);
    void Close();
    bool IsOpen() const { return m_open.load(std::memory_order_acquire); }

    // Writes the line that `make_line(now)` builds, under the lock; nothing happens while closed.
    template <typename MakeLine> void Write(MakeLine&& make_line)
    {
        std::lock_guard lock(m_mutex);
        if (m_fd < 0) {
            return;
        }
        const LogTime now = m_options.clock();
        WriteLocked(make_line(now), now);
    }

private:
    void WriteLocked(std::string_view line, LogTime now);
    void RotateLocked(LogTime now);
    void RemoveOldRotatedLocked(LogTime now);
    std::string PathLocked() const;

    std::mutex m_mutex;
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::atomic<bool> m_open{false};
    Options m_options;
};

// Removes the regular files directly inside `folder` whose last modification lies more than
// kLogMaxAge before `now`. Folders are not entered and symlinks are neither followed nor removed.
void PurgeOldLogFiles(const std::string& folder, LogTime now);

} // namespace tolvi
