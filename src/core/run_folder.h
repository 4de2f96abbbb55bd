#pragma once

// The run folder (the working directory) holds everything the program keeps: settings, logs,
// pictures and the translation store. When nothing can be written there (a full disk, a
// read-only disk, a folder of another user) the program still runs, and says so once at start.

#include <string>

namespace tolvi {

// The failure notice of a run folder that takes no writes.
inline constexpr const char* kRunFolderNoticeKey = "run-folder";

// Writes a small file into `folder` (".tolvi-write-check.XXXXXX", locked while it is there), syncs
// it to the disk and removes it again. 0 when that worked, else the errno of the step that failed.
int ProbeFolderWrite(const std::string& folder);

// The cause a failed write into `folder` shares with the other writes there, as FailureNotice::cause
// names it: when the folder takes no writes at all (ProbeFolderWrite fails), its disk and the
// reason, so that the run folder's notice and a failed save on the same disk name one cause.
// Empty when the folder takes writes, and the failure is one of its own.
std::string FolderWriteCause(const std::string& folder);

// ProbeFolderWrite of the working directory, after removing the probe files that killed processes
// left there; a failure raises the notice kRunFolderNoticeKey, with the folder's FolderWriteCause.
// Returns whether the folder takes writes.
bool CheckRunFolderWritable();

} // namespace tolvi
