/*
 * Small file-system helpers that keep no state between calls. CopyFile and SaveFileByBase64Str
 * hold the full contents in memory before they hand them to ReplaceFile, so a failed read or
 * decode leaves the destination as it was. ReadLines instead pulls the file through ReadChunks and
 * builds lines across chunk borders. ReadRangeDir turns a file or folder into a flat list of paths
 * by way of the recursive WalkFolder. Failures come back as Error values, except where a function
 * returns a plain value: there an empty string, a default time or a dropped entry stands for them.
 */
#include "core/file_utils.h"

#include "core/archive_check.h"

#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/system_error.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

namespace tolvi {

namespace fs = std::filesystem;

namespace {

// Only ENOENT becomes NotFound, so a caller can tell a missing file from, say, one it has no
// permission to read.
Error SystemError(const std::string& what, int err)
{
    return Error(SystemErrorText(what, err), err == ENOENT ? ErrorKind::NotFound : ErrorKind::Other);
}

// An existing regular file keeps its permission bits when it is replaced; a new one gets 0644.
Error ReplaceFile(const std::string& path, std::string_view bytes)
{
    mode_t mode = 0644;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
        // 0100755 becomes 0755.
        mode = st.st_mode & 07777;
    }
    return WriteFileAtomic(path, bytes, mode);
}

// Streams a file to `sink` chunk by chunk (program files can be large); stops early when `sink`
// returns false.
template <typename Sink> Error ReadChunks(const std::string& path, Sink&& sink)
{
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rbe"), std::fclose);
    if (!file) {
        return SystemError("open " + path, errno);
    }
    char buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, file.get())) > 0) {
        if (!sink(std::string_view(buf, n))) {
            return {};
        }
    }
    // fread returns 0 both at the end of the file and on a failure; only ferror tells them apart.
    if (std::ferror(file.get())) {
        return SystemError("read " + path, errno);
    }
    return {};
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

Error WalkError(const Error& cause)
{
    return cause.WithText(Error::FormatV("failed to walk directory: %v", cause.Text()));
}

// Depth-first walk of one folder whose entries are visited in byte-wise order.
Error WalkFolder(const std::string& folder, std::vector<std::string>& out)
{
    std::error_code ec;
    std::vector<std::string> names;
    // The names are gathered first and the iterator ends with the loop, so no folder handle stays
    // open during the recursion, however deep the tree. increment(ec) reports a failure through ec
    // where ++ would throw.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    if (ec) {
        return Error(SystemErrorText("open " + folder, ec));
    }
    // Order is by name within one folder, not by whole path: with a folder "a" and a file "a.txt",
    // "a/x" comes before "a.txt", though '.' sorts before '/'.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const std::string path = JoinPath(folder, name);
        struct stat st {};
        // An entry removed since the listing ends the whole walk with an error.
        if (lstat(path.c_str(), &st) != 0) {
            return Error("file info is nil for path: " + path);
        }
        if (S_ISDIR(st.st_mode)) {
            if (Error err = WalkFolder(path, out)) {
                return err;
            }
            // Folders themselves are not listed, so an empty one leaves no trace in the result.
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            // A link to a folder could lead back up the tree; a broken link is listed like a file.
            struct stat target {};
            if (stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
                continue;
            }
        }
        out.push_back(path);
    }
    return {};
}

} // namespace

// Creates the folder that holds `path`, not `path` itself: "a/b/c.txt" needs "a/b". A bare file
// name has no parent and succeeds at once.
Error CreateAllDir(const std::string& path)
{
    const fs::path folder = fs::path(path).parent_path();
    if (folder.empty()) {
        return {};
    }
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return {};
    }
    return CreateFolders(folder.string());
}

// The permission bits come from an existing destination or the default, not from the source.
Error CopyFile(const std::string& source, const std::string& destination)
{
    Result<std::string> bytes = ReadWholeFile(source);
    if (!bytes.Ok()) {
        return bytes.error;
    }
    return ReplaceFile(destination, bytes.value);
}

// An unreadable file gives the same empty string as an empty file.
std::string GetFileBase64Str(const std::string& path)
{
    Result<std::string> bytes = ReadWholeFile(path);
    if (!bytes.Ok()) {
        return {};
    }
    return EncodeBase64(bytes.value);
}

Error SaveFileByBase64Str(const std::string& path, std::string_view text)
{
    Result<std::string> bytes = DecodeBase64(text);
    if (!bytes.Ok()) {
        return bytes.error.Wrap("decode base64 for " + path + ": %v");
    }
    return ReplaceFile(path, bytes.value);
}

Error MoveFileNoReplace(const std::string& from, const std::string& to)
{
    // The kernel checks for an existing target and renames in one step, so no file created in
    // between can be overwritten. A move to another file system fails, as rename does not copy.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        // Saved at once, because building the message may change errno.
        const int code = errno;
        const ErrorKind kind = code == EEXIST   ? ErrorKind::Invalid
                               : code == ENOENT ? ErrorKind::NotFound
                                                : ErrorKind::Other;
        return Error(WriteErrorText("rename " + from + " " + to, code), kind);
    }
    return {};
}

Result<std::string> FileMD5(const std::string& path)
{
    return FileDigestHex(path, DigestKind::MD5);
}

// Splits at "\n" and drops one "\r" before it: "a\r\n\nb" gives "a", "" and "b". A final newline
// adds no empty line. On failure the lines finished so far are returned with the error.
Result<std::vector<std::string>> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::string pending;
    bool tooLong = false;
    auto finishLine = [&]() {
        if (!pending.empty() && pending.back() == '\r') {
            pending.pop_back();
        }
        if (pending.size() > kMaxLineBytes) {
            tooLong = true;
            return false;
        }
        lines.push_back(std::move(pending));
        // A moved-from string has an unspecified value, so it is cleared before the next line is
        // appended.
        pending.clear();
        return true;
    };
    Error err = ReadChunks(path, [&](std::string_view chunk) {
        while (!chunk.empty()) {
            const size_t nl = chunk.find('\n');
            pending.append(chunk.substr(0, nl));
            if (nl == std::string_view::npos) {
                // One byte of slack for a "\r" whose "\n" is still to come.
                tooLong = pending.size() > kMaxLineBytes + 1;
                // Stopping the read this way makes ReadChunks return no error; tooLong alone
                // carries the reason.
                return !tooLong;
            }
            if (!finishLine()) {
                return false;
            }
            chunk.remove_prefix(nl + 1);
        }
        return true;
    });
    if (err) {
        return {std::move(lines), err};
    }
    if (!tooLong && !pending.empty()) {
        // The last line has no "\n" to finish it. This also catches one that is a single byte too
        // long and passed thanks to the slack.
        finishLine();
    }
    if (tooLong) {
        return {std::move(lines),
                Error("read " + path + ": line longer than " + std::to_string(kMaxLineBytes) + " bytes",
                      ErrorKind::Decode)};
    }
    return lines;
}

Result<std::vector<std::string>> ReadRangeDir(const std::string& folder)
{
    struct stat st {};
    // stat follows links, so a link given as `folder` is walked, while links to folders found
    // inside are skipped.
    if (stat(folder.c_str(), &st) != 0) {
        return WalkError(SystemError("stat " + folder, errno));
    }
    std::vector<std::string> out;
    if (!S_ISDIR(st.st_mode)) {
        out.push_back(folder);
        return out;
    }
    if (Error err = WalkFolder(folder, out)) {
        return WalkError(err);
    }
    return out;
}

// Keeps order and duplicates; a broken link is dropped because stat looks at its target.
std::vector<std::string> FilterInvalidPath(const std::vector<std::string>& paths)
{
    std::vector<std::string> out;
    for (const auto& path : paths) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0) {
            out.push_back(path);
        }
    }
    return out;
}

// "/x/page.png/" gives "page", "x.tar.gz" gives "x.tar", and a name whose only dot comes first,
// such as ".cfg", gives an empty string.
std::string GetFileNameNoExt(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const size_t slash = path.rfind('/');
    std::string base(slash == std::string_view::npos ? path : path.substr(slash + 1));
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos) {
        return base;
    }
    // Every occurrence goes, not only the last: stored page folders are keyed by this stem.
    const std::string ext = base.substr(dot);
    std::string out;
    // One pass from left to right: "a.png.b.png" becomes "a.b". `ext` holds at least the dot, so
    // `at` moves on with each match and the loop ends.
    for (size_t at = 0;;) {
        const size_t found = base.find(ext, at);
        out.append(base, at, found == std::string::npos ? std::string::npos : found - at);
        if (found == std::string::npos) {
            break;
        }
        at = found + ext.size();
    }
    return out;
}

std::chrono::system_clock::time_point GetFileLastTime(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        // The clock's epoch stands for a file that cannot be examined.
        return {};
    }
    const auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    // The clock's tick may be coarser than a nanosecond, which needs an explicit cast.
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

} // namespace tolvi
