#pragma once

// A small disk of a test's own: a tmpfs mounted in a child process's private mount namespace, so
// that a test can fill it (or mount it read-only) without touching the machine's disks.
//
//   const int status = testkit::InSmallDisk(folder, 0, "size=512k", [&] { ...; return 0; });
//   if (status < 0) GTEST_SKIP() << "no mount namespace here";
//   EXPECT_EQ(status, 0);

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace tolvi::testkit {

// Runs `check` in a child process in which `folder` is a tmpfs mounted with `flags` and
// `options`; the child's exit status, or -1 when no such namespace can be had here (not root).
inline int InSmallDisk(const std::filesystem::path& folder, unsigned long flags, const char* options,
                       const std::function<int()>& check)
{
    std::filesystem::create_directories(folder);
    const pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            _exit(100);
        }
        if (mount("tmpfs", folder.c_str(), "tmpfs", flags, options) != 0) {
            _exit(100);
        }
        _exit(check());
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 100) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Fills the disk under `folder` with the file `name` until it takes no more.
inline void FillDisk(const std::filesystem::path& folder, const std::string& name = "filler")
{
    std::ofstream out(folder / name, std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), block.size()) && out.flush()) {
    }
}

} // namespace tolvi::testkit
