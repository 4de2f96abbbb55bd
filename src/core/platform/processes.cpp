#include "core/platform/processes.h"

#include "core/platform/installation.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace tolvi {

namespace {

std::string_view WithoutExe(std::string_view name)
{
    if (name.size() > 4 && name.ends_with(".exe")) {
        name.remove_suffix(4);
    }
    return name;
}

bool BelowFolder(const std::string& path, const std::string& folder)
{
    // An unknown installation folder owns nothing.
    if (folder.empty() || path.size() <= folder.size() + 1) {
        return false;
    }
    return path.starts_with(folder) && (folder.back() == '/' || path[folder.size()] == '/');
}

// The processes KillProcess may end under that name.
std::vector<ProcessInfo> OwnedProcesses(std::string_view name, ProcessTable& table)
{
    const uid_t uid = getuid();
    const int self = getpid();
    const std::string& folder = InstallationFolder();
    std::vector<ProcessInfo> owned = table.List();
    std::erase_if(owned, [&](const ProcessInfo& p) {
        if (p.Pid == self || p.Uid != uid || !SameProgramName(p.Name, name)) {
            return true;
        }
        return p.ParentPid != self && !BelowFolder(p.Exe, folder);
    });
    return owned;
}

} // namespace

bool SameProgramName(std::string_view a, std::string_view b)
{
    return WithoutExe(a) == WithoutExe(b);
}

int IsProcessExists(std::string_view name, ProcessTable& table)
{
    // Another user's program of the same name is no second instance of ours.
    const uid_t uid = getuid();
    const std::vector<ProcessInfo> all = table.List();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const ProcessInfo& p) {
        return p.Uid == uid && SameProgramName(p.Name, name);
    }));
}

void KillProcess(std::string_view name, ProcessTable& table)
{
    std::vector<ProcessInfo> owned = OwnedProcesses(name, table);
    if (owned.empty()) {
        return;
    }
    for (const ProcessInfo& p : owned) {
        table.Kill(p.Pid);
    }
    // Waiting for the ended processes only: a same-named program that is not ours would
    // otherwise hold every caller for the full 5 s.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!OwnedProcesses(name, table).empty() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace tolvi
