#include "core/run_folder.h"

#include "core/config/local_yaml_config.h"
#include "core/failure_notice.h"
#include "fakes/small_disk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvi;
namespace fs = std::filesystem;

TEST(RunFolder, AFolderThatTakesWritesIsTakenAndTheProbeLeavesNothing)
{
    fs::remove_all("probe");
    fs::create_directories("probe");
    EXPECT_EQ(ProbeFolderWrite("probe"), 0);
    EXPECT_TRUE(fs::is_empty("probe"));
    EXPECT_EQ(ProbeFolderWrite("probe/missing"), ENOENT);
    // A write that fails there fails for a reason of its own.
    EXPECT_EQ(FolderWriteCause("probe"), "");
    EXPECT_EQ(FolderWriteCause("probe/missing"), "");
}

// A full disk and a read-only disk are told once, with the reason, as the run folder's notice.
TEST(RunFolder, AFullOrReadOnlyDiskIsToldWithItsReason)
{
    const fs::path base = fs::absolute("small-disks");
    const struct {
        unsigned long flags;
        bool fill;
        int err;
        std::string reason;
    } cases[] = {{0, true, ENOSPC, "磁盘已满"}, {MS_RDONLY, false, EROFS, "磁盘只读"}};
    int n = 0;
    for (const auto& c : cases) {
        const fs::path folder = base / std::to_string(n++);
        const int status = testkit::InSmallDisk(folder, c.flags, "size=64k", [&] {
            if (c.fill) {
                testkit::FillDisk(folder);
            }
            if (ProbeFolderWrite(folder.string()) != c.err) {
                return 1;
            }
            fs::current_path(folder);
            ResetFailureNotices();
            if (CheckRunFolderWritable() || CheckRunFolderWritable()) {
                return 2;
            }
            const auto notices = RaisedFailureNotices();
            if (notices.size() != 1 || notices[0].key != kRunFolderNoticeKey ||
                notices[0].text.find(folder.string() + " 无法写入: " + c.reason) == std::string::npos) {
                return 3;
            }
            // A save on that disk fails for the same cause, in a folder there or one yet to make:
            // the run folder's notice has told it.
            if (notices[0].cause.empty() || FolderWriteCause(".") != notices[0].cause ||
                FolderWriteCause("./config") != notices[0].cause) {
                return 4;
            }
            if (!SaveLocalYamlConfig() || RaisedFailureNotices().size() != 1) {
                return 5;
            }
            return 0;
        });
        if (status == -1) {
            GTEST_SKIP() << "needs root for a mount namespace";
        }
        EXPECT_EQ(status, 0) << c.reason;
    }
}

namespace {

// Makes `name` in `folder` as a probe cut short by a kill leaves it: an empty file of mkstemp's.
void LeaveProbe(const fs::path& folder, const std::string& name)
{
    const int fd = open((folder / name).c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << name;
    close(fd);
}

std::set<std::string> Names(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

} // namespace

// A kill during the write probe leaves its file in the run folder: the next start takes it away,
// and nothing else of that folder. A probe that runs now (a second copy starting at the same
// moment) holds its file locked and keeps it.
TEST(RunFolder, TheStartSweepsTheProbesThatAKillLeftAndNothingElse)
{
    const fs::path folder = fs::absolute("swept-run-folder");
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path back = fs::current_path();
    struct Back {
        fs::path to;
        fs::path made;
        ~Back()
        {
            fs::current_path(to);
            fs::remove_all(made);
        }
    } restore{back, folder};

    LeaveProbe(folder, ".tolvi-write-check.AbC123");
    LeaveProbe(folder, ".tolvi-write-check.9zY8x7");
    // Not ours, or not a probe's file.
    LeaveProbe(folder, ".tolvi-write-check.AbC12");   // not mkstemp's six letters
    LeaveProbe(folder, ".tolvi-write-check.AbC12-");  // nor this
    LeaveProbe(folder, ".tolvi-write-check.AbC1234"); // nor this
    LeaveProbe(folder, ".notes.txt.ABCDEF");          // another temporary name
    LeaveProbe(folder, "notes.txt");
    fs::create_directory(folder / ".tolvi-write-check.Folder");
    fs::create_symlink("notes.txt", folder / ".tolvi-write-check.Link01");
    const bool root = geteuid() == 0;
    if (root) {
        LeaveProbe(folder, ".tolvi-write-check.Other1");
        ASSERT_EQ(chown((folder / ".tolvi-write-check.Other1").c_str(), 65534, 65534), 0);
    }
    // A probe of another process, running now.
    LeaveProbe(folder, ".tolvi-write-check.Live01");
    int holding[2];
    int release[2];
    ASSERT_EQ(pipe(holding), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open((folder / ".tolvi-write-check.Live01").c_str(), O_WRONLY);
        char byte = 0;
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(holding[1], "x", 1) != 1 ||
            read(release[0], &byte, 1) < 0) {
            _exit(1);
        }
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(holding[0], &byte, 1), 1);

    fs::current_path(folder);
    EXPECT_TRUE(CheckRunFolderWritable());
    std::set<std::string> kept = {".tolvi-write-check.AbC12",
                                  ".tolvi-write-check.AbC12-",
                                  ".tolvi-write-check.AbC1234",
                                  ".notes.txt.ABCDEF",
                                  "notes.txt",
                                  ".tolvi-write-check.Folder",
                                  ".tolvi-write-check.Link01",
                                  ".tolvi-write-check.Live01"};
    if (root) {
        kept.insert(".tolvi-write-check.Other1");
    }
    EXPECT_EQ(Names(folder), kept);

    // The other process is gone: the next start takes its probe too.
    ASSERT_EQ(write(release[1], "x", 1), 1);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {holding[0], holding[1], release[0], release[1]}) {
        close(fd);
    }
    EXPECT_TRUE(CheckRunFolderWritable());
    kept.erase(".tolvi-write-check.Live01");
    EXPECT_EQ(Names(folder), kept);
}
