/*
 * Cleans paths by their text alone and saves the bytes of a settings file before they can be
 * overwritten. KeepCopyForNotice wraps KeepUnreadableCopy and turns its result into a log entry
 * and a sentence for the user, so a failed copy is reported in words and not returned as an error.
 */
#include "core/config/config_files.h"

#include "core/atomic_file.h"
#include "core/logger/logger.h"

#include <vector>

namespace tolvi {

std::string CleanPath(std::string_view path)
{
    const bool rooted = !path.empty() && path.front() == '/';
    std::vector<std::string_view> parts;
    size_t at = 0;
    // With <= the empty path still takes one pass; after the last part `at` becomes size + 1,
    // which ends the loop.
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // A ".." that was kept must not be removed by the next one: "../../a" stays as it is,
            // while "a/../b" becomes "b" and "/../a" becomes "/a".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = rooted ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += '/';
        }
        out += parts[i];
    }
    return out.empty() ? "." : out;
}

Result<std::string> KeepUnreadableCopy(const std::string& path, std::string_view bytes)
{
    constexpr int kMaxCopies = 100;
    for (int n = 1; n <= kMaxCopies; ++n) {
        std::string copy = path + ".bad";
        if (n > 1) {
            copy += "." + std::to_string(n);
        }
        const Result<std::string> existing = ReadWholeFile(copy);
        if (existing.Ok()) {
            if (existing.value == bytes) {
                return copy;
            }
            continue;
        }
        // Only a name known to be free is written to. After any other read error a file may exist
        // there with bytes worth keeping, so the search stops.
        if (existing.error.Kind() != ErrorKind::NotFound) {
            return existing.error;
        }
        if (Error err = WriteFileAtomic(copy, bytes, kConfigFileMode)) {
            return err;
        }
        return copy;
    }
    return Error("too many unreadable copies of " + path);
}

std::string KeepCopyForNotice(const std::string& path, std::string_view bytes)
{
    const Result<std::string> kept = KeepUnreadableCopy(path, bytes);
    if (!kept.Ok()) {
        LogError("keeping a copy of the settings file failed: " + kept.error.Text());
        return "原文件未能另存 (" + kept.error.Text() + "), 下次保存设置时会被覆盖";
    }
    LogWarning("the settings file as read is kept as " + kept.value);
    return "原文件已另存为 " + kept.value;
}

std::string JoinKeys(const std::vector<std::string>& keys)
{
    std::string out;
    for (const std::string& key : keys) {
        if (!out.empty()) {
            out += ", ";
        }
        out += key;
    }
    return out;
}

} // namespace tolvi
