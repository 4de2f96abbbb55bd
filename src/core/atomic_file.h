#pragma once

// Whole-file writes that never leave a half-written file behind: the bytes go to a temporary
// file in the same folder, are flushed, and the temporary file is renamed over the target. A
// failed write leaves the old file whole.

#include "core/result.h"

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tolvi {

// Writes `bytes` to `path` atomically with file mode `mode` (0600 for files that hold secrets,
// 0644 otherwise). The folder must exist. An existing symlink at `path` is replaced, not followed.
// The temporary file is locked (flock) while the write runs, so no sweep takes it.
// Errors carry ErrorKind::Permission when the system refused access.
Error WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode = 0644);

// Removes the temporary files that WriteFileAtomic left in `folder` when the process was killed
// during a write (".<name>.XXXXXX", regular, ours, mode 0600), except those of writes running now. Returns
// how many went. Settings folders are swept so that no stray copy of a secret stays behind.
int RemoveLeftoverTemporaries(const std::string& folder);

// How long after its last change an unlocked temporary file counts as left behind: a running
// write of a release that does not lock its temporary file changes it far more often.
inline constexpr std::chrono::minutes kStaleTemporaryAge{10};

// Removes the temporary files of cut-short writes from a folder that other programs may write
// into as well (a comic folder another instance works on): only WriteFileAtomic's names, regular
// files of this user of any mode, unchanged for at least `minimumAge` and not locked by a running
// write of this or another process. Returns how many went.
int RemoveStaleTemporaries(const std::string& folder, std::chrono::seconds minimumAge = kStaleTemporaryAge);

// Removes the files "<prefix>XXXXXX" (mkstemp's six letters or digits) of a writer that locks its
// file (flock) from creation to removal, left in `folder` by a process killed meanwhile: regular
// files of this user that no running process holds locked. Returns how many went.
int RemoveUnlockedLeftovers(const std::string& folder, std::string_view prefix);

// RemoveStaleTemporaries on the first call for `folder` in this process; later calls do nothing,
// so the writers of a folder can call it before every write.
void RemoveStaleTemporariesOnce(const std::string& folder);

// Renames `from` to `to` unless something (a link included) is at `to` already: -1 with errno
// EEXIST then, and `from` stays. Where the file system lacks the kernel's no-replace rename, the
// target is checked first and renamed over.
int RenameNoReplace(const std::string& from, const std::string& to);

// Reads a whole file. A missing file gives ErrorKind::NotFound.
Result<std::string> ReadWholeFile(const std::string& path);

// Creates `path` and its missing parents with `mode` (existing folders keep their mode).
Error CreateFolders(const std::string& path, mode_t mode = 0755);

} // namespace tolvi
