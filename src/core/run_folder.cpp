#include "core/run_folder.h"

#include "core/atomic_file.h"
#include "core/failure_notice.h"
#include "core/system_error.h"

#include <cerrno>
#include <filesystem>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvi {

namespace {

// A write refused with `err` in `folder`, named by the folder's disk: every folder of that disk
// fails alike, while another disk may take writes.
std::string WriteCause(const std::string& folder, int err)
{
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) {
        return {};
    }
    return "write:" + std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" + std::to_string(err);
}

constexpr const char* kProbePrefix = ".tolvi-write-check.";

} // namespace

int ProbeFolderWrite(const std::string& folder)
{
    std::string probe = folder + "/" + kProbePrefix + "XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0) {
        return errno;
    }
    // Locked until its name is gone, so that a start's sweep leaves a running probe (of a second
    // copy) alone. A sweep that comes between the mkstemp and the lock takes the name only: the
    // probe goes on writing into its file all the same.
    (void)flock(fd, LOCK_EX | LOCK_NB);
    // One byte takes a whole block: a disk without a free block refuses it, at the write or, on a
    // file system that allocates late, at the sync.
    int err = 0;
    if (write(fd, "\n", 1) != 1) {
        err = errno != 0 ? errno : ENOSPC;
    } else if (fsync(fd) != 0) {
        err = errno;
    }
    unlink(probe.c_str());
    if (close(fd) != 0 && err == 0) {
        err = errno;
    }
    return err;
}

std::string FolderWriteCause(const std::string& folder)
{
    // A folder not made yet lies on the disk of the nearest one that is there.
    std::filesystem::path at = folder;
    int err = ProbeFolderWrite(at.string());
    while (err == ENOENT && at.has_parent_path() && at.parent_path() != at) {
        at = at.parent_path();
        err = ProbeFolderWrite(at.string());
    }
    return err == 0 ? std::string() : WriteCause(at.string(), err);
}

bool CheckRunFolderWritable()
{
    // The probe of a start killed while it ran (the start's first write) is still there.
    RemoveUnlockedLeftovers(".", kProbePrefix);
    const int err = ProbeFolderWrite(".");
    if (err == 0) {
        return true;
    }
    std::error_code ec;
    std::string folder = std::filesystem::current_path(ec).string();
    if (ec) {
        folder = ".";
    }
    RaiseFailureNotice({.key = kRunFolderNoticeKey,
                        .title = "无法保存",
                        .text = WriteErrorText("程序文件夹 " + folder + " 无法写入", err) +
                                "\n设置、日志、图片和翻译记录都无法保存. 已有的文件保持原样, 程序照常使用, "
                                "本次的改动在退出后不会保留",
                        .cause = WriteCause(".", err),
                        .tellsAllOfCause = true});
    return false;
}

} // namespace tolvi
