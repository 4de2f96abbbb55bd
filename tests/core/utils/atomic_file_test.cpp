#include "core/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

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
