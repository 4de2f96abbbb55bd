/*
 * Checks recovery of a half-done update, both while another process still runs it and after that
 * process is killed. The test lays out an installation with backups, staged files and a journal,
 * and a forked Replacer holds the lock. Recovery must first leave everything in place, then, with
 * the lock free, roll the files back and clear its working folders.
 */
#include "core/atomic_file.h"
#include "core/update_journal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvi;
namespace fs = std::filesystem;

namespace {

// A replace under way in another process: it holds the installation's lock until it is killed.
class Replacer {
public:
    // Returns only after the child has tried for the lock and reported over the pipe, so the test
    // never races it.
    explicit Replacer(const std::string& folder)
    {
        int ready[2];
        if (pipe(ready) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            // Lives until SIGKILL, which runs no destructor: the lock has to fall free through the
            // death of the process alone.
            const UpdateLock lock(folder);
            const char held = lock.Busy() ? '0' : '1';
            (void)!write(ready[1], &held, 1);
            // The child must never leave this branch, or it would run the rest of the test a
            // second time. The loop is there because pause returns after a handled signal.
            for (;;) {
                pause();
            }
        }
        // With the parent's write end closed, a child that dies before reporting gives end of file
        // instead of a read that blocks forever.
        close(ready[1]);
        char held = '0';
        m_holds = m_pid > 0 && read(ready[0], &held, 1) == 1 && held == '1';
        close(ready[0]);
    }
    ~Replacer() { Kill(); }

    bool Holds() const { return m_holds; }
    void Kill()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            // Waits until the process is really gone, so that the recovery after Kill cannot still
            // meet its lock.
            waitpid(m_pid, nullptr, 0);
            // Makes the destructor's Kill do nothing after an explicit one, and keeps a reaped
            // process number from being signalled.
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    bool m_holds = false;
};

TEST(UpdateRecovery, LeavesAReplaceThatAnotherProcessRunsAloneAndTakesOverOnceItIsKilled)
{
    const fs::path install = fs::absolute("journal-install");
    fs::remove_all(install);
    fs::create_directories(install / ".update-backup");
    fs::create_directories(install / ".update-staging");
    // Half-way: the readme is replaced (its old copy in the backups), the new file is there, and
    // the staging folder still holds what is to come.
    ASSERT_FALSE(WriteFileAtomic((install / "readme.txt").string(), "new readme"));
    ASSERT_FALSE(WriteFileAtomic((install / ".update-backup/readme.txt").string(), "old readme"));
    ASSERT_FALSE(WriteFileAtomic((install / "fresh.dat").string(), "new"));
    ASSERT_FALSE(WriteFileAtomic((install / ".update-staging/later.dat").string(), "to come"));
    // The journal tells recovery what to undo: a replaced file is restored from the backups, an
    // added one is deleted.
    ASSERT_FALSE(WriteUpdateJournal(install.string(), {.Replaced = {"readme.txt"}, .Added = {"fresh.dat"}}));

    Replacer replacer(install.string());
    ASSERT_TRUE(replacer.Holds());
    const auto running = RecoverUnfinishedUpdate(install.string());
    ASSERT_TRUE(running.Ok()) << running.error.Text();
    EXPECT_EQ(running.value, UpdateRecovery::ReplaceRunning);
    EXPECT_TRUE(UpdateLock(install.string()).Busy()) << "a second holder is refused as well";
    EXPECT_EQ(ReadWholeFile((install / "readme.txt").string()).value, "new readme");
    for (const char* kept :
         {".update-journal", ".update-backup/readme.txt", ".update-staging/later.dat", "fresh.dat"}) {
        EXPECT_TRUE(fs::exists(install / kept)) << kept;
    }

    // Killed, the replacer holds nothing any more: the next start rolls its replace back.
    replacer.Kill();
    const auto recovered = RecoverUnfinishedUpdate(install.string());
    ASSERT_TRUE(recovered.Ok()) << recovered.error.Text();
    EXPECT_EQ(recovered.value, UpdateRecovery::RolledBack);
    EXPECT_EQ(ReadWholeFile((install / "readme.txt").string()).value, "old readme");
    for (const char* gone : {".update-journal", ".update-backup", ".update-staging", "fresh.dat"}) {
        EXPECT_FALSE(fs::exists(install / gone)) << gone;
    }
    // The rollback removed its own journal, so a further start finds nothing to do.
    EXPECT_EQ(RecoverUnfinishedUpdate(install.string()).value, UpdateRecovery::Nothing);
}

} // namespace
