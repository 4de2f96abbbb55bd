#include "core/run_folder.h"

#include "core/config/local_yaml_config.h"
#include "core/failure_notice.h"
#include "fakes/small_disk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/mount.h>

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
