/*
 * Checks that the temporary folder is a directory only its owner can enter, stays the same between
 * calls, and outlives a forked child.
 */
#include "core/platform/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvi;
namespace fs = std::filesystem;

TEST(TempFolder, IsPrivateToThisProcessAndHoldsTheFixedNames)
{
    const std::string& folder = PrivateTempFolder();
    ASSERT_FALSE(folder.empty());
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a directory would fail the S_ISDIR
    // check.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(fs::path(folder).parent_path(), fs::temp_directory_path());
    EXPECT_EQ(TempImagePath(), folder + "/tolvi_image.jpg");
    EXPECT_EQ(TempAudioPath(), folder + "/audio.wav");
    EXPECT_EQ(&PrivateTempFolder(), &folder);
}

TEST(TempFolder, AForkedChildExitingDoesNotRemoveIt)
{
    const std::string folder = PrivateTempFolder();
    ASSERT_FALSE(folder.empty());
    const pid_t pid = fork();
    if (pid == 0) {
        // _exit would skip those handlers, and the test would then prove nothing.
        std::exit(0); // runs the exit handlers the child inherited
    }
    ASSERT_GT(pid, 0);
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(fs::is_directory(folder));
}
