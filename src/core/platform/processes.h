#pragma once

// Finding and ending processes by executable name. Names compare with the ".exe" suffix optional
// on either side, so "startOCR.exe" names the Linux program "startOCR" as well.

#include "core/platform/process_table.h"

#include <string_view>

namespace tolvi {

// True when the two executable names are the same, a trailing ".exe" on either side ignored.
bool SameProgramName(std::string_view a, std::string_view b);

// The number of running processes of the current user whose executable name is `name`
// (case-sensitive); other users' processes are not counted. A failure to list processes gives 0.
int IsProcessExists(std::string_view name, ProcessTable& table = SystemProcessTable());

// Ends, at once, every process named `name` that this program may end: processes of the current
// user whose executable lies below the installation folder, and this process's own children.
// An unrelated program of the same name or another user's process is never touched. Then waits,
// looking every 50 ms for at most 5 s, until none of them runs any more; a name that no such
// process has returns at once.
void KillProcess(std::string_view name, ProcessTable& table = SystemProcessTable());

} // namespace tolvi
