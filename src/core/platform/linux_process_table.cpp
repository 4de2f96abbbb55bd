// The process table read from /proc. The executable's name comes from the /proc/<pid>/exe link,
// not from /proc/<pid>/comm, which the kernel cuts at 15 bytes ("TolviTranslator" is exactly 15,
// "TolviTranslator.exe" would not fit).

#include "core/platform/process_table.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <limits.h>
#include <string_view>
#include <unistd.h>

namespace tolvi {

namespace {

// A file under /proc can fail half-way (ESRCH) when its process ends while it is read; the file
// stream's buffer throws then, so read it with plain system calls and take what arrived.
std::string ReadSmallFile(const std::string& path)
{
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return out;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

std::string BaseName(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool IsPidName(const char* name)
{
    if (*name == '\0') {
        return false;
    }
    for (const char* p = name; *p != '\0'; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            return false;
        }
    }
    return true;
}

// Reads state and parent from /proc/<pid>/stat. The command name in parentheses may itself
// hold blanks and ")", so the fields are read after the last ")".
bool ReadStat(const std::string& dir, char& state, int& parent)
{
    const std::string stat = ReadSmallFile(dir + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) {
        return false;
    }
    state = stat[close + 2];
    parent = std::atoi(stat.c_str() + close + 4);
    return true;
}

bool ReadRealUid(const std::string& dir, uid_t& uid)
{
    const std::string status = ReadSmallFile(dir + "/status");
    const size_t at = status.find("\nUid:");
    if (at == std::string::npos) {
        return false;
    }
    uid = static_cast<uid_t>(std::strtoul(status.c_str() + at + 5, nullptr, 10));
    return true;
}

std::string ReadExe(const std::string& dir)
{
    char buf[PATH_MAX];
    const ssize_t n = readlink((dir + "/exe").c_str(), buf, sizeof buf);
    if (n <= 0) {
        return {};
    }
    std::string exe(buf, static_cast<size_t>(n));
    // A program file replaced while it runs (an update) still names the process.
    constexpr std::string_view deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.ends_with(deleted)) {
        exe.resize(exe.size() - deleted.size());
    }
    return exe;
}

class LinuxProcessTable final : public ProcessTable {
public:
    std::vector<ProcessInfo> List() override
    {
        std::vector<ProcessInfo> out;
        DIR* proc = opendir("/proc");
        if (proc == nullptr) {
            return out;
        }
        while (const dirent* entry = readdir(proc)) {
            if (!IsPidName(entry->d_name)) {
                continue;
            }
            const std::string dir = std::string("/proc/") + entry->d_name;
            ProcessInfo info;
            info.Pid = std::atoi(entry->d_name);
            char state = 0;
            if (!ReadStat(dir, state, info.ParentPid) || state == 'Z' || state == 'X' ||
                !ReadRealUid(dir, info.Uid)) {
                continue;
            }
            info.Exe = ReadExe(dir);
            if (!info.Exe.empty()) {
                info.Name = BaseName(info.Exe);
            } else {
                // Other users' links are hidden; argv[0] still names the program. Kernel threads
                // have no command line and are left out.
                const std::string cmdline = ReadSmallFile(dir + "/cmdline");
                info.Name = BaseName(std::string_view(cmdline.c_str()));
            }
            if (!info.Name.empty()) {
                out.push_back(std::move(info));
            }
        }
        closedir(proc);
        return out;
    }

    bool Kill(int pid) override { return pid > 0 && kill(pid, SIGKILL) == 0; }
};

} // namespace

ProcessTable& SystemProcessTable()
{
    static LinuxProcessTable table;
    return table;
}

} // namespace tolvi
