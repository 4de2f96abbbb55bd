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

#include "core/result.h"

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

// Rolls back an unfinished replace of the installation, when its journal says there is one, then
// removes the journal and the staging and backup folders. True when a replace was rolled back. A
// journal that cannot be read is an error and is left as it is.
Result<bool> RecoverUnfinishedUpdate(const std::string& installFolder);

// A seam for the tests of an interrupted replace: with TOLVI_UPDATER_STOP_AFTER_RENAMES=N in the
// environment, the process stops itself (SIGSTOP) after the N-th rename of a replace or rollback,
// where a test kills it. Without the variable it does nothing.
void CountUpdateRename();

} // namespace tolvi
