#pragma once

// The journal of an update's replace, so that one cut short (the updater killed, the machine
// switched off) is undone at the next start instead of leaving a mix of old and new files.
//
// Before the first file is replaced, the whole plan is written to ".update-journal" in the
// installation: the files whose old version goes to ".update-backup", the files that are new and
// the folders that are made. Only once every file is in place is the journal removed; that
// removal is the moment the update counts as done. Whoever starts in the installation and finds a
// journal rolls the replace back from it:
//
//   if (auto rolledBack = RecoverUnfinishedUpdate(InstallationFolder()); rolledBack.value) ...
//
// Every rollback step can be repeated (a backup that is still there is renamed over its target, a
// new file that is still there is removed), and the journal goes only after the last of them, so
// a rollback that is itself cut short is finished by the next start.
//
// A replace and a recovery never run at once: both hold the installation's UpdateLock, and a
// recovery that finds it held leaves the installation alone (the journal it sees belongs to a
// replace that is still under way, not to one cut short).

#include "core/result.h"

#include <chrono>
#include <string>
#include <vector>

namespace tolvi {

inline constexpr const char* kUpdateJournalFile = ".update-journal";
inline constexpr const char* kUpdateStagingFolder = ".update-staging";
inline constexpr const char* kUpdateBackupFolder = ".update-backup";

// Paths relative to the installation folder.
struct UpdatePlan {
    std::vector<std::string> Replaced; // old file kept as .update-backup/<path> while replaced
    std::vector<std::string> Added;    // no file there before the update
    std::vector<std::string> Folders;  // made by the update, parents first
};

// Writes the plan as the journal, flushed to disk with its folder, before anything is replaced.
Error WriteUpdateJournal(const std::string& installFolder, const UpdatePlan& plan);

// Ends the journal of a replace that succeeded; the backup and staging folders are removed after.
Error CommitUpdateJournal(const std::string& installFolder);

// Rolls back what `plan` may have done: every backup still there goes back over its target, every
// new file still there goes, and the made folders are removed when empty.
void RollBackUpdate(const std::string& installFolder, const UpdatePlan& plan);

// The lock of an installation's replace and of its recovery: an flock on the installation folder,
// so it leaves no file behind and the kernel lets go of it when its holder ends, killed or not.
class UpdateLock {
public:
    // Takes the lock, trying again for up to `wait` while another process holds it.
    explicit UpdateLock(const std::string& installFolder,
                        std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    ~UpdateLock();
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;

    // True when another process holds the lock. A folder that cannot be locked at all (it cannot
    // be opened, or its file system has no locks) counts as free, with a warning in the log.
    bool Busy() const { return m_busy; }

private:
    int m_fd = -1;
    bool m_busy = false;
};

enum class UpdateRecovery {
    Nothing,        // no replace was unfinished
    RolledBack,     // an unfinished replace was rolled back
    ReplaceRunning, // another process holds the lock: nothing was read or changed
};

// Under the installation's UpdateLock: rolls back an unfinished replace of the installation, when
// its journal says there is one, then removes the journal and the staging and backup folders. A
// journal that cannot be read is an error and is left as it is.
Result<UpdateRecovery> RecoverUnfinishedUpdate(const std::string& installFolder);

// A seam for the tests of an interrupted replace: with TOLVI_UPDATER_STOP_AFTER_RENAMES=N in the
// environment, the process stops itself (SIGSTOP) after the N-th rename of a replace or rollback,
// where a test kills it. Without the variable it does nothing.
void CountUpdateRename();

} // namespace tolvi
