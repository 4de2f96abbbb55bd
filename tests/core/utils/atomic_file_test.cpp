#include "core/atomic_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvi;
namespace fs = std::filesystem;

TEST(AtomicFile, WritesWithModeReplacesAndLeavesNoTemporaries)
{
    fs::remove_all("af");
    ASSERT_FALSE(CreateFolders("af/sub", 0700));
    ASSERT_FALSE(WriteFileAtomic("af/sub/a.txt", "one", 0600));
    ASSERT_FALSE(WriteFileAtomic("af/sub/a.txt", "two", 0600));
    EXPECT_EQ(ReadWholeFile("af/sub/a.txt").value, "two");
    struct stat st {};
    ASSERT_EQ(stat("af/sub/a.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat("af/sub", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(std::distance(fs::directory_iterator("af/sub"), fs::directory_iterator()), 1);
}

TEST(AtomicFile, ReplacesASymlinkInsteadOfWritingThroughIt)
{
    fs::remove_all("afl");
    ASSERT_FALSE(CreateFolders("afl"));
    ASSERT_FALSE(WriteFileAtomic("afl/victim", "keep"));
    fs::create_symlink("victim", "afl/link");
    ASSERT_FALSE(WriteFileAtomic("afl/link", "new"));
    EXPECT_EQ(ReadWholeFile("afl/victim").value, "keep");
    EXPECT_FALSE(fs::is_symlink("afl/link"));
}

TEST(AtomicFile, ErrorsCarryTheirKind)
{
    EXPECT_EQ(ReadWholeFile("does/not/exist").error.Kind(), ErrorKind::NotFound);
    EXPECT_EQ(WriteFileAtomic("does/not/exist/x", "y").Kind(), ErrorKind::NotFound);
    if (geteuid() != 0) {
        fs::remove_all("ro");
        ASSERT_FALSE(CreateFolders("ro", 0500));
        EXPECT_EQ(WriteFileAtomic("ro/x", "y").Kind(), ErrorKind::Permission);
    }
}

// A comic folder after kills: the temporaries of cut-short writes go, whatever their mode; what
// is no temporary of ours stays, and so does one a running write may still use: changed lately,
// or locked by the write of another process.
TEST(AtomicFile, StaleTemporariesOfCutShortWritesAreSweptAndNothingElse)
{
    fs::remove_all("sweep");
    ASSERT_FALSE(CreateFolders("sweep"));
    const auto old = std::chrono::system_clock::now() - std::chrono::hours(1);
    auto leave = [&](const std::string& name, mode_t mode, bool stale) {
        std::ofstream("sweep/" + name) << "half";
        chmod(("sweep/" + name).c_str(), mode);
        if (stale) {
            const timespec times[2] = {{std::chrono::system_clock::to_time_t(old), 0},
                                       {std::chrono::system_clock::to_time_t(old), 0}};
            utimensat(AT_FDCWD, ("sweep/" + name).c_str(), times, 0);
        }
    };
    leave(".p01.png.Ab12Cd", 0644, true);  // killed after its mode was set
    leave(".p01.json.x9Y8z7", 0600, true); // killed before
    leave(".p02.png.Qw3Er4", 0644, false); // changed a moment ago: a write may still run
    leave(".p03.png.Locked", 0644, true);  // locked by a running write of another process
    leave(".p01.png.short", 0644, true);   // not a temporary name
    leave("p01.png", 0644, true);
    leave(".notes", 0644, true);
    fs::create_directory("sweep/.dir.png.Zz9Yy8");
    fs::create_symlink("p01.png", "sweep/.link.png.Aa1Bb2");

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = open("sweep/.p03.png.Locked", O_RDWR);
        flock(fd, LOCK_EX);
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);

    EXPECT_EQ(RemoveStaleTemporaries("sweep"), 2);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator("sweep")) {
        left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{".p02.png.Qw3Er4", ".p03.png.Locked", ".p01.png.short", "p01.png",
                                           ".notes", ".dir.png.Zz9Yy8", ".link.png.Aa1Bb2"}));

    // Once the other process has ended, its temporary is left behind too.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(RemoveStaleTemporaries("sweep"), 1);
    EXPECT_FALSE(fs::exists("sweep/.p03.png.Locked"));
    EXPECT_TRUE(fs::exists("sweep/.p02.png.Qw3Er4"));
}
