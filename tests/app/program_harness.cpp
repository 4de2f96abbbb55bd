/*
 * Runs a program under test as a child process in a folder of its own, on a private X display, and
 * reads back what it did. Start forks and execs the program; its log, probe file and captured
 * output are files in or named by the run, and the waiting methods parse them again at each poll
 * until an entry turns up, the program ends or time runs out. Exit status is collected in one
 * place, WaitExit, which Running, Signal and the destructor build on. Free functions move the test
 * process into private namespaces and drive windows through xdotool.
 */
#include "program_harness.h"

#include "fakes/private_display.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tolvi::apptest {

namespace {

using Clock = std::chrono::steady_clock;
// PollUntil sleeps this long between checks, so a wait can overrun its limit by about one step
// plus the time of a check.
constexpr auto kPoll = std::chrono::milliseconds(50);

bool g_isolated = false;

bool LoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    // The flags read above are written back with IFF_UP added. If the read failed they are not the
    // real ones, so the write is skipped.
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return ok;
}

// Runs a command (argument list, no shell) and returns what it printed.
// This process's environment with `env` put over it, as "KEY=value" texts.
std::vector<std::string> Environment(const std::map<std::string, std::string>& env)
{
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // The name is the text before the first '='. With DISPLAY in `env`, an inherited
        // "DISPLAY=:0" is dropped here, so the name does not appear twice in the result.
        if (env.find(entry.substr(0, entry.find('='))) == env.end()) {
            out.push_back(entry);
        }
    }
    for (const auto& [key, value] : env) {
        out.push_back(key + "=" + value);
    }
    return out;
}

// The null-terminated pointer array of exec for `texts`, which must outlive it.
std::vector<char*> CStrings(const std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (const std::string& t : texts) {
        // exec takes non-const pointers but does not write through them. They point into the
        // strings' own buffers, so `texts` must not be changed while the array is in use.
        out.push_back(const_cast<char*>(t.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

// Returns the standard output of args[0], which is looked up in PATH; its error output is thrown
// away. The exit status is dropped too, so a command that fails silently looks the same as one
// that found nothing.
std::string Capture(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
{
    // Built before the fork, because another thread may hold the allocator's lock at that moment
    // and the child could then hang on its first allocation.
    const std::vector<std::string> envText = Environment(env);
    std::vector<char*> argv = CStrings(args);
    std::vector<char*> envp = CStrings(envText);

    int out[2];
    // Close-on-exec keeps both ends out of programs started meanwhile by other threads; a stray
    // write end would keep the read loop from seeing end of file. The copy dup2 makes on standard
    // output lacks the flag and survives exec.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDERR_FILENO);
        ::dup2(null, STDIN_FILENO);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Read to the end before waiting: a child that fills the pipe blocks until someone reads, so
    // waiting first could hang both sides.
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return text;
}

// Strings are stored without quotes, other values as their JSON text: {"msg":"start","n":3} gives
// msg "start" and n "3".
std::map<std::string, std::string> Fields(const nlohmann::json& line)
{
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : line.items()) {
        out[key] = value.is_string() ? value.get<std::string>() : value.dump();
    }
    return out;
}

// The condition is tested before the clock, so even a limit of zero gets one check; Running
// depends on that.
template <typename Done> bool PollUntil(std::chrono::seconds limit, Done&& done)
{
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

} // namespace

// After a successful fork only the child returns from here; the calling process stays behind as a
// waiter and leaves with the child's result. Call it before other threads start, since fork
// carries over just the calling one. It needs root, and false means the isolation is not complete.
bool IsolateTestProgram()
{
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWPID) != 0) {
        return false;
    }
    // Text still buffered would be copied into the child by the fork, so it is written out first.
    std::fflush(nullptr);
    // unshare puts later children, not the caller itself, into the new process table, hence the
    // fork.
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("fork");
        ::_exit(1);
    }
    if (child > 0) {
        // The child's exit code is passed on. Death by a signal becomes 128 plus its number, so
        // SIGKILL (9) gives 137.
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    // The first process of the new process table: when the outer process is killed (a test
    // time-out), this one and with it every program it started go too.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Order matters: mounts are made private first so that the later ones do not spread to the
    // rest of the machine. /proc is mounted again because the inherited one still shows the outer
    // process table.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0 || !LoopbackUp()) {
        std::cerr << "program tests: the private process table or network could not be set up: "
                  << std::strerror(errno) << "\n";
        return false;
    }
    // X sockets of its own: /tmp is shared with every other process table on the machine, and an
    // X server there takes a display whose lock names a process it cannot see as a stale one, so
    // two isolated runs at once would otherwise serve each other's programs.
    ::mkdir("/tmp/.X11-unix", 01777);
    // The mkdir above only provides a mount point and may find the folder already there; if there
    // is none, this mount fails and reports it.
    if (::mount("tmpfs", "/tmp/.X11-unix", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        std::cerr << "program tests: no private X socket folder: " << std::strerror(errno) << "\n";
        return false;
    }
    g_isolated = true;
    return true;
}

bool Isolated()
{
    return g_isolated;
}

const std::string& PrivateDisplay()
{
    return test::PrivateDisplay();
}

void StopPrivateDisplay()
{
    test::StopPrivateDisplay();
}

// Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back.
// Nothing listens on it after the close, so connections are refused as long as no other program
// takes the number.
int ClosedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

void WriteEndpoints(const fs::path& file, const std::map<std::string, std::string>& entries)
{
    // Every entry of the test programs' loopback table (the name server among them) that the
    // run does not set itself, so that no run falls back to a public default.
    std::map<std::string, std::string> lines;
    std::ifstream table(fs::path(TOLVI_TEST_DATA) / "loopback-endpoints.yaml");
    std::string line;
    while (std::getline(table, line)) {
        const size_t colon = line.find(": ");
        if (!line.empty() && line[0] != '#' && colon != std::string::npos) {
            lines[line.substr(0, colon)] = line;
        }
    }
    for (const auto& [key, value] : entries) {
        // Replaces the table's line of the same key. The value is not escaped, so it must already
        // be valid inside double quotes.
        lines[key] = key + ": \"" + value + "\"";
    }
    std::ofstream out(file);
    for (const auto& [key, text] : lines) {
        out << text << "\n";
    }
}

fs::path TolviTranslatorBinary()
{
    return fs::path(TOLVI_BINARY_DIR) / "bin" / "TolviTranslator";
}

// A file that does not exist reads as an empty text, which lets the polling methods look before
// the program has written anything.
std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An empty `binary` selects the default program. Give absolute paths: the child changes into the
// folder before it opens its files, so a relative one would mean something else there.
ProgramRun::ProgramRun(fs::path folder, std::map<std::string, std::string> env, fs::path binary)
    : m_folder(std::move(folder)), m_env(std::move(env)),
      m_binary(binary.empty() ? TolviTranslatorBinary() : binary)
{
    fs::create_directories(m_folder);
}

// Start hands this path to the program and Boxes reads it, so a test's own setting holds for both
// sides.
fs::path ProgramRun::ProbeFile() const
{
    const auto given = m_env.find("TOLVI_TEST_PROBE");
    return given != m_env.end() ? fs::path(given->second) : m_folder / "probe.jsonl";
}

ProgramRun::~ProgramRun()
{
    // The program is killed and reaped before its output is read below, so that the text is
    // complete.
    if (Running()) {
        ::kill(m_pid, SIGKILL);
        WaitExit(std::chrono::seconds(30));
    }
    // Qt's own warnings of the run reach the test's output, where the test's checks for them
    // (a timer started on a thread that is not Qt's, and the like) can see them.
    std::istringstream output(Output());
    for (std::string line; std::getline(output, line);) {
        // Picks lines like "QObject::startTimer: ...": a Q, a capital letter, and a colon with a
        // space further on.
        if (line.size() > 1 && line[0] == 'Q' && std::isupper(static_cast<unsigned char>(line[1])) &&
            line.find(": ") != std::string::npos) {
            std::cerr << "program: " << line << '\n';
        }
    }
}

void ProgramRun::Start()
{
    const fs::path runtime = m_folder / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);

    std::map<std::string, std::string> env = {
        {"DISPLAY", PrivateDisplay()},
        {"QT_QPA_PLATFORM", "xcb"},
        {"XDG_RUNTIME_DIR", runtime.string()},
        {"TOLVI_SCREEN_RATE", "1"},
        {"TOLVI_TEST_PROBE", ProbeFile().string()},
        {"LC_ALL", "C.UTF-8"},
    };
    // The test's settings win over the defaults above, and Environment puts both over the
    // inherited variables.
    for (const auto& [key, value] : m_env) {
        env[key] = value;
    }
    const std::vector<std::string> envText = Environment(env);
    std::vector<char*> envp = CStrings(envText);
    const std::string binary = m_binary.string();
    const std::string folder = m_folder.string();
    const std::string output = (m_folder / "output.txt").string();
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};

    // Only async-signal-safe calls between fork and exec: the test's servers run threads.
    m_pid = ::fork();
    if (m_pid == 0) {
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        const int null = ::open("/dev/null", O_RDONLY);
        // Both output streams share this one file. Appending keeps the text of an earlier Start in
        // the same folder.
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(null, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    // Forgets the previous run's result; otherwise WaitExit would report it for the new process.
    m_status.reset();
}

// Gives the exit code, or the negated signal number (-9 for SIGKILL), or nothing if the program is
// still running at the limit. The result is kept because a process can be reaped only once.
std::optional<int> ProgramRun::WaitExit(std::chrono::seconds limit)
{
    if (m_status || m_pid <= 0) {
        return m_status;
    }
    PollUntil(limit, [&] {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            return true;
        }
        return false;
    });
    return m_status;
}

// Tests whether a status is present, not its value, so exit code 0 counts as ended. It also reaps
// a program that has just ended.
bool ProgramRun::Running()
{
    return m_pid > 0 && !WaitExit(std::chrono::seconds(0));
}

void ProgramRun::Signal(int signal)
{
    // Until it is reaped, the process id cannot pass to another process, so checking first keeps
    // the signal from hitting a stranger.
    if (Running()) {
        ::kill(m_pid, signal);
    }
}

std::vector<LogEntry> ProgramRun::Log() const
{
    std::vector<LogEntry> entries;
    std::error_code ec;
    // With the error code given, a folder that is not there yet yields no files instead of
    // throwing.
    for (const auto& file : fs::directory_iterator(m_folder / "logs", ec)) {
        // The main log is named by its start date; the engine logs by their program.
        const std::string name = file.path().filename().string();
        // Ten characters of date plus ".log" make 14, as in "2024-01-31.log".
        if (name.size() != 14 || name.substr(10) != ".log") {
            continue;
        }
        std::istringstream lines(ReadFile(file.path()));
        for (std::string line; std::getline(lines, line);) {
            // Parsing without exceptions: a line the program is still writing is skipped and
            // picked up by a later call.
            const auto parsed = nlohmann::json::parse(line, nullptr, false);
            if (parsed.is_object()) {
                LogEntry entry;
                entry.fields = Fields(parsed);
                entry.msg = entry.fields["msg"];
                entries.push_back(std::move(entry));
            }
        }
    }
    return entries;
}

// An empty `key` counts by message alone. Otherwise the field must exist and equal `value` as
// text, so "3" matches the number 3.
size_t ProgramRun::CountLog(const std::string& msg, const std::string& key, const std::string& value) const
{
    size_t count = 0;
    for (const LogEntry& entry : Log()) {
        if (entry.msg == msg && (key.empty() || (entry.fields.count(key) && entry.fields.at(key) == value))) {
            ++count;
        }
    }
    return count;
}

bool ProgramRun::HasLog(const std::string& msg, const std::string& key, const std::string& value) const
{
    return CountLog(msg, key, value) > 0;
}

bool ProgramRun::WaitForLog(const std::string& msg, const std::string& key, const std::string& value,
                            std::chrono::seconds limit)
{
    // Stops early once the program has ended. The final look decides the result and catches an
    // entry written between the last check and the exit.
    return PollUntil(limit, [&] { return HasLog(msg, key, value) || !Running(); }) && HasLog(msg, key, value);
}

std::vector<ShownBox> ProgramRun::Boxes() const
{
    std::vector<ShownBox> boxes;
    std::istringstream lines(ReadFile(ProbeFile()));
    for (std::string line; std::getline(lines, line);) {
        const auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (!parsed.is_object()) {
            continue;
        }
        ShownBox box;
        // A missing key gives an empty text, but a value of another type throws.
        box.title = parsed.value("title", "");
        box.text = parsed.value("text", "");
        for (const auto& b : parsed.value("buttons", nlohmann::json::array())) {
            box.buttons.push_back(b.get<std::string>());
        }
        boxes.push_back(std::move(box));
    }
    return boxes;
}

bool ProgramRun::WaitForBox(const std::string& title, std::chrono::seconds limit)
{
    auto seen = [&] {
        for (const ShownBox& box : Boxes()) {
            if (box.title == title) {
                return true;
            }
        }
        return false;
    };
    return PollUntil(limit, [&] { return seen() || !Running(); }) && seen();
}

std::string ProgramRun::Output() const
{
    return ReadFile(m_folder / "output.txt");
}

// xdotool reads the name as a regular expression. The anchors demand the whole title, and special
// characters in `title` act as a pattern.
std::vector<std::string> VisibleWindows(const std::string& title)
{
    const std::string text = Capture({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"},
                                     {{"DISPLAY", PrivateDisplay()}});
    std::vector<std::string> ids;
    std::istringstream lines(text);
    for (std::string id; std::getline(lines, id);) {
        if (!id.empty()) {
            ids.push_back(id);
        }
    }
    return ids;
}

bool WaitForWindow(const std::string& title, std::chrono::seconds limit)
{
    return PollUntil(limit, [&] { return !VisibleWindows(title).empty(); });
}

// Succeeds at once if the window has not appeared yet, so wait for it to show first when testing
// that it closes.
bool WaitForNoWindow(const std::string& title, std::chrono::seconds limit)
{
    return PollUntil(limit, [&] { return VisibleWindows(title).empty(); });
}

// `window` is an id from VisibleWindows, and x and y count from that window's top left corner.
// Returns when xdotool ends, which does not mean the program has handled the click.
void ClickInWindow(const std::string& window, int x, int y)
{
    Capture({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"},
            {{"DISPLAY", PrivateDisplay()}});
}

} // namespace tolvi::apptest
