/*
 * Reads and writes whole files and creates folder paths on POSIX calls, turning errno into the
 * project's Error. A write goes to a temporary file that replaces the target at the end, so a
 * reader finds either the old content or the new, never a part.
 */
#include "utils/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvi {

namespace {

Error ErrnoError(const std::string& what, int err)
{
    // Permission and missing-file failures get their own kinds so that callers can tell them apart
    // without reading the text.
    const ErrorKind kind = (err == EACCES || err == EPERM || err == EROFS) ? ErrorKind::Permission
                           : err == ENOENT                                 ? ErrorKind::NotFound
                                                                           : ErrorKind::Other;
    return Error(what + ": " + std::strerror(err), kind);
}

} // namespace

Error WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode)
{
    const std::filesystem::path target(path);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    // The temporary file sits in the target's folder because rename works only within one file
    // system. For "d/a.json" the pattern is "d/.a.json.XXXXXX", and mkstemp writes the final name
    // into this string.
    std::string tmp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(tmp.data());
    if (fd < 0) {
        return ErrnoError("open " + path, errno);
    }
    auto fail = [&](const std::string& what) {
        // Saved first, since close and unlink may overwrite errno.
        const int err = errno;
        close(fd);
        unlink(tmp.c_str());
        return ErrnoError(what + " " + path, err);
    };
    // mkstemp creates the file for its owner only; fchmod sets the wanted mode exactly, without
    // the umask.
    if (fchmod(fd, mode) != 0) {
        return fail("chmod");
    }
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part: if 4 of 10 bytes go out, the next round sends the 6 from
        // offset 4.
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("write");
        }
        done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the target name on an
    // incomplete file.
    if (fsync(fd) != 0) {
        return fail("sync");
    }
    // Does not go through fail, which would close the descriptor a second time.
    if (close(fd) != 0) {
        const int err = errno;
        unlink(tmp.c_str());
        return ErrnoError("close " + path, err);
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        unlink(tmp.c_str());
        return ErrnoError("rename " + path, err);
    }
    return {};
}

Result<std::string> ReadWholeFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return ErrnoError("open " + path, errno);
    }
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            close(fd);
            return ErrnoError("read " + path, err);
        }
        // Zero bytes mark the end of the file, so its size need not be known beforehand.
        if (n == 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return out;
}

Error CreateFolders(const std::string& path, mode_t mode)
{
    std::filesystem::path built;
    for (const auto& part : std::filesystem::path(path)) {
        // For "/a/b" this grows through "/", "/a" and "/a/b", and mkdir runs for the last two.
        built /= part;
        if (part.empty() || part == "/" || part == "." || part == "..") {
            continue;
        }
        // An existing name is accepted whatever it is, and keeps its mode. The stat after the loop
        // catches a plain file at the final path.
        if (mkdir(built.c_str(), mode) != 0 && errno != EEXIST) {
            return ErrnoError("mkdir " + built.string(), errno);
        }
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return Error("mkdir " + path + ": not a folder", ErrorKind::Other);
    }
    return {};
}

} // namespace tolvi
