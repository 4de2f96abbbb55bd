// GLib before Qt: Qt's keyword macros ("signals") break GLib's headers.
#include <gio/gio.h>

#include "fakes/wayland_desktop.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

// Xlib's macros clash with everything else: included last.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace tolvi::test {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// ---- The private namespaces, made before main

namespace {

// True just in the process that runs the tests inside namespaces set up without a problem.
// EnterNamespaces writes it while static objects are still being initialised, and it needs no
// run-time initialisation itself, so nothing overwrites the result later.
bool g_inNamespace = false;
// Holds the reason WaylandDesktop gives when it refuses to start. It must stay defined above
// g_entered: initialisers within one source file run from top to bottom, and EnterNamespaces
// assigns to this string, which has to be constructed by then.
std::string g_namespaceProblem = "TOLVI_TEST_WAYLAND is not set: the program runs in no private namespaces";
// The process that receives passed-on signals, or -1 while there is none. It is volatile because a
// signal handler reads it while ordinary code writes it.
volatile pid_t g_forwardTo = -1;

// Runs as a signal handler, so it is limited to calls allowed there, and kill is one of them. The
// check for a positive number matters: kill with -1 would signal every process this one may
// signal.
void Forward(int signal)
{
    if (g_forwardTo > 0) {
        ::kill(g_forwardTo, signal);
    }
}

void ForwardSignals(pid_t to)
{
    // Set before the handlers are installed, so a signal that arrives between the two steps
    // already finds its target.
    g_forwardTo = to;
    struct sigaction action {};
    action.sa_handler = Forward;
    // These signals would otherwise end the waiting process alone. Passed on, they reach the test
    // program through the chain of waiting processes, and its end then travels back up as an exit
    // status.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
}

// Waits for `pid` and ends this process with its exit status (128 + the signal that ended it);
// as the first process of the namespace it also reaps every orphan meanwhile.
[[noreturn]] void ExitWith(pid_t pid, bool reapAll)
{
    // With reapAll the wait returns for whichever child ends, orphans included. Those are
    // collected and the loop goes on until the awaited process itself is the one that ended.
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(reapAll ? -1 : pid, &status, 0);
        if (ended == pid) {
            // A signal has no exit status, so it is mapped the way shells do it: a program ended
            // by SIGTERM, number 15, gives 128 + 15 = 143. _exit is used so that this copy of the
            // process runs no destructors or exit handlers that belong to the test program.
            if (WIFSIGNALED(status)) {
                std::fprintf(stderr, "the test program ended on signal %d\n", WTERMSIG(status));
                ::_exit(128 + WTERMSIG(status));
            }
            ::_exit(WEXITSTATUS(status));
        }
        // The handlers are installed without SA_RESTART, so each forwarded signal interrupts
        // waitpid with EINTR and the wait simply starts again. Another error, such as having no
        // child left to wait for, would repeat forever and ends the process instead.
        if (ended < 0 && errno != EINTR) {
            ::_exit(1);
        }
    }
}

// The folders right under /tmp that the test needs inside its private /tmp: its working folder,
// its build and its sources.
std::vector<std::string> KeptUnderTmp()
{
    // The paths are collected while the ordinary /tmp is still in view, and before the process is
    // split. A path that cannot be read comes back empty and drops out at the prefix test below.
    std::vector<std::string> paths;
    std::error_code ec;
    paths.push_back(fs::current_path(ec).string());
    paths.push_back(fs::read_symlink("/proc/self/exe", ec).string());
    paths.emplace_back(TOLVI_TEST_BIN_DIR);
    paths.emplace_back(TOLVI_SOURCE_DIR);
    std::vector<std::string> kept;
    for (const std::string& path : paths) {
        if (path.rfind("/tmp/", 0) != 0) {
            continue;
        }
        // Cuts out the first folder name after "/tmp/". For "/tmp/build/tests" the next slash is
        // at 10, so 10 - 5 = 5 characters give "build". For "/tmp/build" there is no next slash;
        // the count becomes huge, substr stops at the end of the text, and the result is "build"
        // again.
        const std::string top = path.substr(5, path.find('/', 5) - 5);
        // The working folder, the build and the sources often share one top folder, which must be
        // bound into the new /tmp just once.
        if (!top.empty() && std::find(kept.begin(), kept.end(), top) == kept.end()) {
            kept.push_back(top);
        }
    }
    return kept;
}

// Reads errno, so it has to be called directly after the call that failed, before another system
// call can replace the value.
std::string Errno(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Lays out the namespace's mounts and network; what failed, empty when all went well.
std::string SetUpNamespace(const std::vector<std::string>& kept)
{
    // A new mount namespace starts as a copy whose mounts may still share events with the
    // original. Without this step the mounts below could show up in the machine's own /tmp, /run
    // and /proc.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return Errno("making / private");
    }
    // This handle has to be opened before the tmpfs covers /tmp. Afterwards the path "/tmp" leads
    // to the empty tmpfs, and the descriptor is the way left to reach the folders underneath it.
    const int oldTmp = ::open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        return Errno("a tmpfs over /tmp");
    }
    ::mkdir("/tmp/.X11-unix", 01777);
    ::chmod("/tmp/.X11-unix", 01777);
    // A name that no longer exists in the old /tmp, or an old /tmp that could not be opened, is
    // passed over without an error. A folder that exists but cannot be bound does count as a
    // failure.
    for (const std::string& name : kept) {
        struct stat info {};
        if (oldTmp < 0 || ::fstatat(oldTmp, name.c_str(), &info, 0) != 0) {
            continue;
        }
        const std::string target = "/tmp/" + name;
        // A bind mount needs a target of the same kind as its source: a folder for a folder, a
        // file for a file. An empty one is therefore made in the new /tmp first.
        if (S_ISDIR(info.st_mode)) {
            ::mkdir(target.c_str(), 0755);
        } else {
            ::close(::open(target.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        }
        // Goes through the open descriptor to the covered /tmp. It relies on the /proc that was
        // there from the start, which is why the namespace's own /proc is mounted after this loop.
        const std::string source = "/proc/self/fd/" + std::to_string(oldTmp) + "/" + name;
        if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            return Errno("binding " + target + " back");
        }
    }
    // Errors further up return without closing the descriptor. It is opened close-on-exec, so
    // programs started later do not inherit it.
    if (oldTmp >= 0) {
        ::close(oldTmp);
    }
    // WirePlumber watches logind's folders and ends when it finds none; empty ones say "no seats".
    const char* systemd = ::access("/run/systemd", F_OK) == 0 ? "/run/systemd" : "/run";
    // When /run/systemd exists, that folder alone is covered and the rest of /run stays visible.
    // Otherwise the whole of /run becomes an empty tmpfs, in which the next step can create
    // /run/systemd.
    if (::mount("tmpfs", systemd, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
        return Errno(std::string("a tmpfs over ") + systemd);
    }
    ::mkdir("/run/systemd", 0755);
    for (const char* folder : {"seats", "sessions", "users", "machines"}) {
        ::mkdir((std::string("/run/systemd/") + folder).c_str(), 0755);
    }
    // A proc mount shows the PID namespace of the process that mounts it, so this must happen in
    // the namespace's first process, not in its parent. WaylandDesktop::Stop depends on it: it
    // compares the numbers found in /proc with getpid and sends signals to them.
    if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        return Errno("a /proc of the namespace");
    }
    // A new network namespace starts with its loopback interface down, and the local servers of a
    // test could not be reached on 127.0.0.1. The socket serves just as a handle for the two ioctl
    // calls.
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    // The current flags are read first and IFF_UP is added to them, so the interface keeps its
    // other flags. The comma expression changes the flags and then yields the outcome of writing
    // them back.
    const bool up = sock >= 0 && ::ioctl(sock, SIOCGIFFLAGS, &lo) == 0 &&
                    (lo.ifr_flags |= IFF_UP, ::ioctl(sock, SIOCSIFFLAGS, &lo) == 0);
    // The error text is taken before the socket is closed, because close may change errno.
    const std::string problem = up ? std::string() : Errno("bringing up lo");
    if (sock >= 0) {
        ::close(sock);
    }
    return problem;
}

// Runs the rest of the program inside new PID, mount and network namespaces: this process waits
// for the namespace's first process, which lays out the mounts and waits for the program, which
// returns from here. Before main, while the program has one thread.
void EnterNamespaces()
{
    const char* which = std::getenv("TOLVI_TEST_WAYLAND");
    // Without the variable nothing is touched: the program goes on in its ordinary surroundings,
    // and g_namespaceProblem keeps its initial text as the explanation.
    if (which == nullptr || *which == '\0') {
        return;
    }
    // Set for the test process, and inherited by test programs it starts. Such a program is
    // already inside the namespaces and must not create a second set, in which it would see
    // neither the session's processes nor its network.
    if (const char* inside = std::getenv("TOLVI_WAYLAND_NAMESPACE"); inside != nullptr && *inside != '\0') {
        g_inNamespace = true;
        g_namespaceProblem.clear();
        return;
    }
    const std::vector<std::string> kept = KeptUnderTmp();
    // Needs privileges the user may not have. A refusal is not fatal here: the program runs on
    // without the namespaces, and a WaylandDesktop made later reports this text as its problem.
    // The new PID namespace applies to children, not to the caller, hence the fork that follows.
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID) != 0) {
        g_namespaceProblem = Errno("no private namespaces (unshare)");
        return;
    }
    std::fflush(nullptr);
    const pid_t init = ::fork();
    if (init < 0) {
        std::perror("fork");
        ::_exit(1);
    }
    // The original process stays outside and never returns to main. It waits for this one child,
    // passes signals on to it and takes over its exit status, so whoever started the test sees a
    // single ordinary program.
    if (init > 0) {
        ForwardSignals(init);
        ExitWith(init, false);
    }
    // The namespace's first process: the namespace ends with it, and it with the test program.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A failed layout does not end the program. The text is handed on across the next fork, so
    // that the test process can say why there is no desktop.
    const std::string problem = SetUpNamespace(kept);
    ::setenv("TOLVI_WAYLAND_NAMESPACE", "1", 1);
    // The first process of a PID namespace inherits its orphans, and the kernel ends the whole
    // namespace when it exits. It is kept apart from the tests for that reason, and the program
    // itself runs in this second child.
    const pid_t test = ::fork();
    if (test == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Only this branch returns towards main. From here on the test program runs with a PID and
        // a parent that belong to the new namespace.
        g_inNamespace = problem.empty();
        g_namespaceProblem = problem;
        return;
    }
    if (test < 0) {
        std::perror("fork");
        ::_exit(1);
    }
    ForwardSignals(test);
    ExitWith(test, true);
}

// Initialising this constant is what calls EnterNamespaces before main. The comma operator drops
// the missing result and leaves true.
const bool g_entered = (EnterNamespaces(), true);

} // namespace

bool InWaylandNamespace()
{
    // Reading g_entered as well makes a call from another source file's initialiser answer false
    // if it comes before EnterNamespaces has run, because a static bool is zero until then.
    return g_entered && g_inNamespace;
}

WaylandCompositor TestWaylandCompositor()
{
    // The comparison is exact: the value "sway" selects sway, and anything else, an unset variable
    // included, gives GNOME.
    const char* name = std::getenv("TOLVI_TEST_WAYLAND");
    return name != nullptr && std::strcmp(name, "sway") == 0 ? WaylandCompositor::Sway
                                                             : WaylandCompositor::Gnome;
}

const char* WaylandCompositorName(WaylandCompositor compositor)
{
    return compositor == WaylandCompositor::Sway ? "sway" : "gnome";
}

// ---- Processes

namespace {

// The environment of this process with `changes` made ("NAME=value"; "NAME=" removes NAME).
std::vector<std::string> Merged(const std::vector<std::string>& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        // Compares the name together with its equals sign, so that whole names are matched. The
        // entry "DISPLAY=:0" is replaced by a change "DISPLAY=:1", but a change of
        // "WAYLAND_DISPLAY" leaves it alone.
        if (std::none_of(changes.begin(), changes.end(), [&](const std::string& c) {
                return c.compare(0, name.size() + 1, name + "=") == 0;
            })) {
            env.push_back(entry);
        }
    }
    for (const std::string& change : changes) {
        if (change.back() != '=') {
            env.push_back(change);
        }
    }
    return env;
}

// Starts `argv` with the environment `env` (complete), its standard output to `out` and its errors
// to `err` (/dev/null when negative). Nothing allocates in the child after the fork.
pid_t Launch(std::vector<std::string> argv, std::vector<std::string> env, int out, int err)
{
    // execvpe wants arrays of writable C strings. The pointers refer into argv and env, which are
    // this function's own copies and must not change between here and the fork.
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // The death signal set in the child is tied to the thread that forks, as Linux defines it:
    // when that thread ends, the child gets SIGTERM. A session must therefore be started from a
    // thread that lives as long as the session should.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Moved clear of 0, 1 and 2 first, which a program started with them closed gets as files.
        const int input = ::fcntl(null, F_DUPFD_CLOEXEC, 3);
        // The copies made here are close-on-exec, while the ones dup2 puts on 0, 1 and 2 are not.
        // The started program thus receives exactly its three standard streams from this code.
        const int output = out >= 0 ? ::fcntl(out, F_DUPFD_CLOEXEC, 3) : input;
        const int errors = err >= 0 ? ::fcntl(err, F_DUPFD_CLOEXEC, 3) : input;
        ::dup2(input, STDIN_FILENO);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(errors, STDERR_FILENO);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(null);
    // A negative result means that the fork failed. A program that could not be executed still has
    // a valid PID and shows itself later through exit status 127.
    return pid;
}

// Ends `pid`: asked, then made to after `patience`.
void End(pid_t pid, std::chrono::milliseconds patience = std::chrono::seconds(10))
{
    // Covers programs that were never started or are already collected. It is more than a
    // shortcut, since kill treats zero and negative numbers as whole groups of processes.
    if (pid <= 0) {
        return;
    }
    ::kill(pid, SIGTERM);
    const auto until = Clock::now() + patience;
    int status = 0;
    pid_t done = 0;
    // Polls every 20 ms instead of blocking, so that the patience can run out. A negative result,
    // for example when the child was collected elsewhere, also leaves the loop and skips the
    // SIGKILL below.
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < until) {
        ::poll(nullptr, 0, 20);
    }
    if (done == 0) {
        ::kill(pid, SIGKILL);
        // SIGKILL cannot be ignored, so this wait is short. It collects the child, which would
        // otherwise stay behind as a zombie, and repeats when a signal interrupts it.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

std::string Describe(int status)
{
    if (WIFSIGNALED(status)) {
        return "ended on signal " + std::to_string(WTERMSIG(status));
    }
    return "ended with exit status " + std::to_string(WEXITSTATUS(status));
}

struct Ran {
    bool Ok = false;     // exited with 0
    std::string Output;  // what it printed
    std::string Failure; // how it ended when not Ok
};

// Runs `argv` to its end with `env` (complete), within `seconds`; its errors go to `err`.
Ran RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env, int err,
             int seconds = 60)
{
    int out[2];
    Ran ran;
    // Both ends are close-on-exec. The child gets its own copy of the write end as standard output
    // through Launch, and no other program started meanwhile keeps the pipe open across its exec.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ran.Failure = "no pipe";
        return ran;
    }
    const pid_t pid = Launch(argv, env, out[1], err);
    ::close(out[1]);
    // The parent has just closed its own write end. Without that, read would never report the end
    // of the output, because this process would still count as a writer.
    pollfd p{out[0], POLLIN, 0};
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    bool open = true;
    while (open && Clock::now() < until) {
        // Waits at most 100 ms at a time, so the time limit is noticed even when the program
        // prints nothing. Reading while it runs also keeps a long output from filling the pipe and
        // blocking the program.
        if (::poll(&p, 1, 100) > 0) {
            char chunk[4096];
            const ssize_t n = ::read(out[0], chunk, sizeof chunk);
            if (n > 0) {
                ran.Output.append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                open = false;
            }
        }
    }
    ::close(out[0]);
    // Still open means that the time limit ended the loop, not the program. It is stopped with
    // half a second of patience; the output read so far stays in the result next to the failure.
    if (open) {
        End(pid, std::chrono::milliseconds(500));
        ran.Failure = argv.front() + " did not end within " + std::to_string(seconds) + " s";
        return ran;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ran.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ran.Ok) {
        ran.Failure = argv.front() + " " + Describe(status);
    }
    return ran;
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened gives an empty text, not an error, and callers rely on that.
    // Reading to the end of the stream, without asking for the size first, also suits the files in
    // /proc, which report a size of zero.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteFile(const std::string& path, const std::string& text,
               fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read)
{
    {
        // The inner block closes the file before its mode is set, so a script written here is
        // complete by the time it becomes executable.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) {
            return false;
        }
    }
    std::error_code ec;
    fs::permissions(path, mode, ec);
    return !ec;
}

// The last `count` lines of `text`.
std::string LastLines(const std::string& text, size_t count)
{
    // Newlines at the end are cut off first, so they do not count as lines. For "a\nb\nc\n" and a
    // count of 2, the end moves to 5, the walk back passes one newline at 3, stops at the second
    // at 1, and returns "b\nc". A text with fewer lines is returned whole.
    size_t at = text.size();
    while (at > 0 && text[at - 1] == '\n') {
        --at;
    }
    size_t start = at;
    for (size_t lines = 0; start > 0 && lines < count; --start) {
        if (text[start - 1] == '\n' && ++lines == count) {
            break;
        }
    }
    return text.substr(start, at - start);
}

// Taken once before a compositor starts and again while it comes up: a name that is new in the
// second set is the socket of its Xwayland. A folder that cannot be read gives an empty set.
std::set<std::string> XSockets()
{
    std::set<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/tmp/.X11-unix", ec)) {
        found.insert(entry.path().filename().string());
    }
    return found;
}

// The first entry of `folder` whose name starts with `prefix` (and is not a lock); empty if none.
std::string FirstEntry(const std::string& folder, const std::string& prefix)
{
    // Folders are listed in no particular order, so the result is unambiguous only where one entry
    // fits. Lock files are passed over because a Wayland socket such as "wayland-1" has a
    // "wayland-1.lock" next to it with the same prefix.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.find(".lock") == std::string::npos) {
            return entry.path().string();
        }
    }
    return {};
}

// The GLib error's text, freed.
std::string Take(GError* error)
{
    // Takes over the error and frees it, so the caller must not touch its pointer afterwards. Null
    // is allowed and gives an empty text, which lets callers pass the error on without checking
    // for success.
    std::string text = error != nullptr ? error->message : "";
    g_clear_error(&error);
    return text;
}

} // namespace

// ---- The session

struct WaylandDesktop::Programs {
    struct Program {
        std::string Name;
        // Positive while the program may be running and has not been collected. It becomes -1 once
        // it is collected, so the number, which the system may give to another process, is not
        // signalled again; -2 marks a bus whose fork failed.
        pid_t Pid = -1;
    };
    // Kept in the order of starting, because Stop walks it backwards. It holds direct children
    // alone; what a bus starts by itself is not listed and is found by Stop through /proc.
    std::vector<Program> Started;
    // Opened for appending, since several programs and the test's helpers write to the same log at
    // once and each write has to land at the end.
    int Log = -1;
    // The session's own connection, opened by Start. Property reads, GNOME input and GNOME screen
    // casts all go through it, and the objects made over it last no longer than the connection
    // does.
    GDBusConnection* Bus = nullptr;
    std::string LogPath;
    std::string Ended; // the log of the last session, kept when its folder went

    // Releases the connection and the log, but ends no programs: that is Stop's work, and it has
    // to happen first. After Stop the connection is already null here.
    ~Programs()
    {
        if (Bus != nullptr) {
            g_dbus_connection_close_sync(Bus, nullptr, nullptr);
            g_object_unref(Bus);
        }
        if (Log >= 0) {
            ::close(Log);
        }
    }

    // The first program that has ended, said ("gnome-shell ended with exit status 1"); empty when
    // all still run.
    std::string Dead()
    {
        for (Program& program : Started) {
            int status = 0;
            // waitpid with WNOHANG collects the program if it has ended and returns at once if
            // not. Setting the PID to -1 means that an end is reported a single time, and that
            // Stop leaves this entry alone.
            if (program.Pid > 0 && ::waitpid(program.Pid, &status, WNOHANG) == program.Pid) {
                program.Pid = -1;
                return program.Name + " " + Describe(status);
            }
            if (program.Pid == -2) {
                return program.Name + " ended";
            }
        }
        return {};
    }

    std::string Tail() const { return LastLines(ReadFile(LogPath), 25); }

    // A call on the session bus; null with `error` set when it failed.
    GVariant* Call(const char* destination, const std::string& path, const char* interface,
                   const char* method, GVariant* parameters, const char* replyType,
                   std::string* error = nullptr, int timeoutMs = 30000)
    {
        // Callers build the parameters within the call and give them away. A GVariant made that
        // way has a floating reference that GDBus takes over; without a bus nobody would, so it is
        // claimed and released here.
        if (Bus == nullptr) {
            if (parameters != nullptr) {
                g_variant_unref(g_variant_ref_sink(parameters));
            }
            if (error != nullptr) {
                *error = "no session bus";
            }
            return nullptr;
        }
        GError* failure = nullptr;
        // Blocks until the reply, an error or the time-out. The reply type is checked by GDBus, so
        // a reply of another shape counts as a failure and the g_variant_get calls of the callers
        // can rely on the format. The caller has to unref what is returned.
        GVariant* reply =
            g_dbus_connection_call_sync(Bus, destination, path.c_str(), interface, method, parameters,
                                        replyType != nullptr ? G_VARIANT_TYPE(replyType) : nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &failure);
        // Called on success too, where it yields an empty text. The error argument is written on
        // failure alone, so an earlier text in it survives a call that works.
        const std::string text = Take(failure);
        if (reply == nullptr && error != nullptr) {
            *error = std::string(method) + ": " + text;
        }
        return reply;
    }

    bool Owned(const char* name)
    {
        // Asks the bus itself, which does not start a service merely because its name is asked
        // about. A failed call counts as not owned, so the waiting loops just ask again.
        GVariant* reply = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", g_variant_new("(s)", name), "(b)");
        gboolean has = FALSE;
        if (reply != nullptr) {
            g_variant_get(reply, "(b)", &has);
            g_variant_unref(reply);
        }
        return has != FALSE;
    }

    // A property, null when it cannot be read.
    GVariant* Property(const char* destination, const std::string& path, const char* interface,
                       const char* name)
    {
        GVariant* reply = Call(destination, path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", interface, name), "(v)");
        if (reply == nullptr) {
            return nullptr;
        }
        GVariant* value = nullptr;
        // Get wraps the value in a variant, and this unpacks it. The value comes with a reference
        // of its own: it outlives the reply released below, and the caller must unref it.
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }
};

namespace {

// sway's pointer: tolvi-test-pointer, a virtual pointer device of the compositor's seat, told each
// move and button over a socket that is its standard input and output. It ends when the socket
// closes, with the object.
class SwayPointer {
public:
    SwayPointer() = default;
    SwayPointer(const SwayPointer&) = delete;
    SwayPointer& operator=(const SwayPointer&) = delete;
    ~SwayPointer()
    {
        // Closing the socket tells the device program to end. End then sends SIGTERM as well and
        // collects it, and it does nothing when no program was ever started.
        if (m_socket >= 0) {
            ::close(m_socket);
        }
        End(m_pid, std::chrono::seconds(5));
    }

    // Starts it in the session of `env` (complete), its errors to `err`; true once it says its
    // device is there.
    bool Start(const std::vector<std::string>& env, int err)
    {
        int ends[2];
        // The first end stays here and the second becomes the program's. Close-on-exec matters: if
        // the program inherited a copy of the first end, it would hold its own connection open and
        // not notice when this object closes it.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            return false;
        }
        std::vector<std::string> argv{std::string(TOLVI_TEST_BIN_DIR) + "/tolvi-test-pointer",
                                      std::to_string(WaylandDesktop::Width),
                                      std::to_string(WaylandDesktop::Height)};
        std::vector<char*> args;
        for (std::string& arg : argv) {
            args.push_back(arg.data());
        }
        args.push_back(nullptr);
        std::vector<std::string> entries = env;
        std::vector<char*> envp;
        for (std::string& entry : entries) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        // Forked here and not through Launch, because Launch gives a program /dev/null as its
        // input, while this one needs the same two-way socket as input and output.
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int io = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 3);
            const int errors = err >= 0 ? ::fcntl(err, F_DUPFD_CLOEXEC, 3) : io;
            ::dup2(io, STDIN_FILENO);
            ::dup2(io, STDOUT_FILENO);
            ::dup2(errors, STDERR_FILENO);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        ::close(ends[1]);
        // The program's end was closed in this process just before, so if the program dies, recv
        // reports the end of the stream at once and Answer need not wait out its half minute.
        m_socket = ends[0];
        return m_pid > 0 && Answer() == "ready";
    }

    // Sends `command` ("move X Y", "press CODE", "release CODE"); true once the compositor has
    // handled it.
    bool Do(const std::string& command)
    {
        const std::string line = command + "\n";
        // MSG_NOSIGNAL turns writing to a program that has ended into an error; otherwise SIGPIPE
        // would end the test. One answer is read for each command, which keeps both sides in step.
        // After a failure that is no longer certain, and SwayPointerDo drops the object.
        return ::send(m_socket, line.data(), line.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(line.size()) &&
               Answer() == "ok";
    }

private:
    // Its next line, empty when none came within half a minute.
    std::string Answer()
    {
        const auto until = Clock::now() + std::chrono::seconds(30);
        size_t end = std::string::npos;
        // Looks in the text already received before reading more, because one recv may bring half
        // a line or more than one line.
        while ((end = m_read.find('\n')) == std::string::npos && Clock::now() < until) {
            pollfd p{m_socket, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char chunk[256];
                const ssize_t n = ::recv(m_socket, chunk, sizeof chunk, 0);
                if (n > 0) {
                    m_read.append(chunk, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    return {};
                }
            }
        }
        if (end == std::string::npos) {
            return {};
        }
        const std::string line = m_read.substr(0, end);
        // Removes the line with its newline and keeps the rest for the next call.
        m_read.erase(0, end + 1);
        return line;
    }

    pid_t m_pid = -1;
    int m_socket = -1;
    std::string m_read;
};

} // namespace

// What PointerTo, Button and Key need between calls, made on first use. On GNOME it holds the two
// object paths of the input session; on sway just the pointer device is used, as keys go through
// wtype there.
struct WaylandDesktop::Input {
    std::string RemoteDesktop; // the org.gnome.Mutter.RemoteDesktop session
    std::string Stream;        // the monitor stream its pointer coordinates refer to
    int X = 0;
    int Y = 0;
    std::unique_ptr<SwayPointer> Sway; // sway's pointer device
};

namespace {

// Has sway's pointer device do `command`, started in the session of `env` on first use; a device
// that failed is started anew at the next command.
bool SwayPointerDo(std::unique_ptr<WaylandDesktop::Input>& input, const std::vector<std::string>& env,
                   int log, const std::string& command)
{
    if (input == nullptr) {
        input = std::make_unique<WaylandDesktop::Input>();
    }
    // The device is stored after it reported ready, so a failed start leaves the slot empty and
    // the next command tries again. Keeping it between commands also keeps the pointer's position
    // and held buttons, which a drag needs.
    if (input->Sway == nullptr) {
        auto pointer = std::make_unique<SwayPointer>();
        if (!pointer->Start(env, log)) {
            std::fprintf(stderr, "sway's pointer device did not start\n");
            return false;
        }
        input->Sway = std::move(pointer);
    }
    if (!input->Sway->Do(command)) {
        std::fprintf(stderr, "sway's pointer device did not do \"%s\"\n", command.c_str());
        input->Sway.reset();
        return false;
    }
    return true;
}

} // namespace

namespace {

// Waits up to `seconds` for `ready`, giving up early when a program of the session ended; false
// with `problem` said (what was awaited, which program ended, the log's last lines).
bool Await(WaylandDesktop::Programs& programs, const std::function<bool()>& ready, int seconds,
           const std::string& what, std::string& problem)
{
    // The condition runs in this thread and may block, for example in a bus call. The limit is
    // checked between rounds, so the real wait can be longer by one such call.
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
        // Asked before looking for ended programs, so a condition that is met wins. The conditions
        // passed in may also store what they find, such as the display's name, and are called
        // repeatedly until everything is there.
        if (ready()) {
            return true;
        }
        const std::string dead = programs.Dead();
        if (!dead.empty()) {
            problem = what + ": " + dead + "\n" + programs.Tail();
            return false;
        }
        ::poll(nullptr, 0, 50);
    }
    problem = what + ": not within " + std::to_string(seconds) + " s\n" + programs.Tail();
    return false;
}

} // namespace

WaylandDesktop::WaylandDesktop(WaylandCompositor compositor, bool xwayland)
    : m_compositor(compositor), m_xwayland(xwayland)
{
    // The session relies on the private /tmp, /proc and process numbers: Stop searches /proc for
    // processes to end and removes mounts. Outside the namespaces nothing is started and the
    // problem text says why.
    if (!InWaylandNamespace()) {
        m_problem = g_namespaceProblem;
        return;
    }
    // A start that failed for the machine's reasons (a program slow to come up under load) is
    // tried once more from nothing.
    for (int attempt = 0; attempt < 2 && !m_ready; ++attempt) {
        // Start clears m_problem, so the first attempt's reason is saved here. If both attempts
        // fail, the two texts are joined; if the second works, the problem stays empty.
        std::string earlier = m_problem;
        m_ready = Start();
        if (!m_ready) {
            Stop();
            if (!earlier.empty()) {
                m_problem = earlier + "\nagain: " + m_problem;
            }
        }
    }
}

WaylandDesktop::~WaylandDesktop()
{
    Stop();
}

// Builds the session from the bottom up: private folder, log, system bus, session bus, connection,
// then the compositor with its services. It returns false at the first step that fails and leaves
// what was started to Stop, which the constructor calls.
bool WaylandDesktop::Start()
{
    m_problem.clear();
    // Nothing of an attempt that failed: its display, cookie and sockets went with it.
    m_wayland.clear();
    m_display.clear();
    m_xauth.clear();
    m_swaysock.clear();
    std::string folder = "/tmp/tolvi-wayland-XXXXXX";
    // mkdtemp replaces the X's in the string itself and creates the folder with access for its
    // owner alone. The folder's name also serves as the mark by which Stop recognises the
    // session's processes.
    if (::mkdtemp(folder.data()) == nullptr) {
        m_problem = Errno("no private folder");
        return false;
    }
    m_folder = folder;
    m_programs = std::make_unique<Programs>();
    m_programs->LogPath = m_folder + "/log";
    m_programs->Log = ::open(m_programs->LogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    std::error_code ec;
    // create_directory makes one level at a time, so "home" has to come before "home/.config".
    for (const char* sub : {"home", "home/.config", "run"}) {
        fs::create_directory(m_folder + "/" + sub, ec);
    }
    // The runtime folder holds the session's sockets. The XDG rules ask for a folder that belongs
    // to the user and that no one else can enter.
    fs::permissions(m_folder + "/run", fs::perms::owner_all, ec);
    // Both addresses must be set before Environment() is called below, since it passes them on to
    // every program of the session.
    m_system = "unix:path=" + m_folder + "/system_bus";
    m_bus = "unix:path=" + m_folder + "/run/bus";
    const std::string policy =
        R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>)" +
        m_system + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
    if (!WriteFile(m_folder + "/system.conf", policy)) {
        m_problem = "cannot write the system bus's configuration";
        return false;
    }
    // The buses: the system bus only has to be there (WirePlumber and the portal ask it for
    // services that are not there); the session bus starts the portal's parts and dconf.
    const std::vector<std::string> base = Merged(Environment());
    auto run = [&](const std::string& name, const std::vector<std::string>& argv,
                   const std::vector<std::string>& env) {
        const pid_t pid = Launch(argv, env, m_programs->Log, m_programs->Log);
        // A failed fork is noted as -2, which Dead reports at the next look. The wait for the
        // buses then ends early instead of running to its limit.
        m_programs->Started.push_back({name, pid < 0 ? -2 : pid});
    };
    run("the system bus",
        {"dbus-daemon", "--config-file=" + m_folder + "/system.conf", "--nofork", "--nopidfile"}, base);
    run("the session bus", {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + m_bus},
        base);
    // Both socket files are checked before a connection is tried. An attempt that still comes too
    // early fails, its error is freed and dropped, and Await calls again 50 ms later.
    auto connected = [&] {
        if (!fs::exists(m_folder + "/system_bus") || !fs::exists(m_folder + "/run/bus")) {
            return false;
        }
        GError* error = nullptr;
        m_programs->Bus = g_dbus_connection_new_for_address_sync(
            m_bus.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        Take(error);
        if (m_programs->Bus != nullptr) {
            // Stop closes this connection and ends the bus while the test goes on. With
            // exit-on-close set, GLib would end the test program when the connection goes.
            g_dbus_connection_set_exit_on_close(m_programs->Bus, FALSE);
        }
        return m_programs->Bus != nullptr;
    };
    if (!Await(*m_programs, connected, 60, "the buses (dbus-daemon)", m_problem)) {
        return false;
    }
    return m_compositor == WaylandCompositor::Sway ? StartSway() : StartGnome();
}

namespace {

// gnome-shell's command line: a headless 1920x1080 screen, with Xwayland unless `xwayland` is false.
std::vector<std::string> GnomeShellCommand(const std::string& waylandDisplay, bool xwayland)
{
    // The screen size stands here as text, while the parking corner and the click on the chooser's
    // row are computed from WaylandDesktop::Width and Height. Change them together.
    std::vector<std::string> argv{"gnome-shell", "--wayland",         "--headless",  "--virtual-monitor",
                                  "1920x1080",   "--wayland-display", waylandDisplay};
    if (!xwayland) {
        argv.emplace_back("--no-x11");
    }
    return argv;
}

// sway's configuration line for Xwayland: started at once, or not at all.
std::string SwayXwaylandLine(bool xwayland)
{
    return xwayland ? "xwayland force\n" : "xwayland disable\n";
}

// Xwayland's display (and cookie, where there is one) are known, or the session has none.
bool XwaylandUp(bool xwayland, const std::string& display, const std::string& cookie)
{
    // Without Xwayland there is nothing to wait for. With it, both texts must be filled; StartSway
    // looks for no cookie and passes "-" in its place.
    return !xwayland || (!display.empty() && !cookie.empty());
}

// The session's settings before its programs start: no animation (what a test waits for shows at
// once), no blanking or locking of an idle screen.
const std::vector<std::vector<std::string>> kGnomeSettings = {
    {"org.gnome.desktop.interface", "enable-animations", "false"},
    {"org.gnome.desktop.session", "idle-delay", "uint32 0"},
    {"org.gnome.desktop.screensaver", "lock-enabled", "false"},
    {"org.gnome.desktop.notifications", "show-banners", "false"},
    {"org.gnome.desktop.input-sources", "sources", "[('xkb', 'us')]"},
};

} // namespace

bool WaylandDesktop::StartGnome()
{
    Programs& programs = *m_programs;
    std::vector<std::string> env = Merged(Environment());
    // Written with gsettings into the session's own dconf, as GSETTINGS_BACKEND and
    // XDG_CONFIG_HOME point there. The shell is not running yet, so it reads these values when it
    // starts and does not have to react to a change.
    for (const std::vector<std::string>& setting : kGnomeSettings) {
        const Ran ran = RunToEnd({"gsettings", "set", setting[0], setting[1], setting[2]}, env, programs.Log);
        if (!ran.Ok) {
            m_problem =
                "presetting " + setting[0] + " " + setting[1] + ": " + ran.Failure + "\n" + programs.Tail();
            return false;
        }
    }
    // Must be taken before the shell starts. A socket that is there already belongs to something
    // else, and shellUp picks the display from the names that are not in this set.
    const std::set<std::string> before = XSockets();
    // Chosen here and given to the shell on its command line, so it need not be searched for as
    // with sway. The environment was built before this assignment, so the shell itself starts
    // without WAYLAND_DISPLAY.
    m_wayland = "tolvi-wayland-0";
    programs.Started.push_back(
        {"gnome-shell", Launch(GnomeShellCommand(m_wayland, m_xwayland), env, programs.Log, programs.Log)});
    auto shellUp = [&] {
        // Display and cookie appear at different moments, and each is kept once found while the
        // other is still awaited. A new socket "X1" gives the display ":1".
        if (m_display.empty()) {
            for (const std::string& name : XSockets()) {
                if (before.count(name) == 0 && name.size() > 1 && name[0] == 'X') {
                    m_display = ":" + name.substr(1);
                }
            }
        }
        if (m_xauth.empty()) {
            m_xauth = FirstEntry(m_folder + "/run", ".mutter-Xwaylandauth.");
        }
        // The files are checked first and the three bus names after them, since && stops at the
        // first thing not there yet. Screen needs the ScreenCast service, and PointerTo needs both
        // it and RemoteDesktop.
        return XwaylandUp(m_xwayland, m_display, m_xauth) && fs::exists(m_folder + "/run/" + m_wayland) &&
               programs.Owned("org.gnome.Shell") && programs.Owned("org.gnome.Mutter.ScreenCast") &&
               programs.Owned("org.gnome.Mutter.RemoteDesktop");
    };
    if (!Await(programs, shellUp, 120, "GNOME Shell with Xwayland", m_problem)) {
        return false;
    }
    // Xwayland listens before it answers: a client that connects now waits, which is fine.
    env = Merged(Environment());
    // The bus starts the portal's GNOME part with the activation environment: without the display
    // it ends at once and the portal offers no screen cast.
    const Ran update =
        RunToEnd({"dbus-update-activation-environment", "WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY",
                  "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME",
                  "GSETTINGS_BACKEND", "DBUS_SYSTEM_BUS_ADDRESS", "TOLVI_WAYLAND_SESSION"},
                 env, programs.Log);
    if (!update.Ok) {
        m_problem = "the bus's activation environment: " + update.Failure + "\n" + programs.Tail();
        return false;
    }
    // PipeWire has to listen before its clients start: WirePlumber and the portal connect to the
    // socket "pipewire-0" in the runtime folder, which the next wait looks for.
    programs.Started.push_back({"pipewire", Launch({"pipewire"}, env, programs.Log, programs.Log)});
    if (!Await(
            programs, [&] { return fs::exists(m_folder + "/run/pipewire-0"); }, 60, "PipeWire", m_problem)) {
        return false;
    }
    programs.Started.push_back({"wireplumber", Launch({"wireplumber"}, env, programs.Log, programs.Log)});
    programs.Started.push_back({"xdg-desktop-portal", Launch({"/usr/libexec/xdg-desktop-portal", "-r"}, env,
                                                             programs.Log, programs.Log)});
    programs.Started.push_back(
        {"gsd-media-keys", Launch({"/usr/libexec/gsd-media-keys"}, env, programs.Log, programs.Log)});
    auto portalUp = [&] {
        // Reading the version shows that the portal runs and offers the screen-cast interface; its
        // process being alive would not show that. The value itself is not used, so it is released
        // and just its presence counts.
        GVariant* version =
            programs.Property("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                              "org.freedesktop.portal.ScreenCast", "version");
        if (version != nullptr) {
            g_variant_unref(version);
        }
        return version != nullptr;
    };
    if (!Await(programs, portalUp, 120, "the portal's screen cast (xdg-desktop-portal)", m_problem) ||
        !Await(
            programs, [&] { return programs.Owned("org.gnome.SettingsDaemon.MediaKeys"); }, 120,
            "the media keys (gsd-media-keys)", m_problem)) {
        return false;
    }
    // The shell starts in the Overview, which covers the windows.
    auto overviewLeft = [&] {
        // Sets the property and then reads it back in each round. A successful reply to Set alone
        // is not taken as proof; the wait ends when the shell itself reports that the Overview is
        // gone.
        GVariant* reply = programs.Call(
            "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set",
            g_variant_new("(ssv)", "org.gnome.Shell", "OverviewActive", g_variant_new_boolean(FALSE)),
            nullptr);
        if (reply != nullptr) {
            g_variant_unref(reply);
        }
        GVariant* active =
            programs.Property("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "OverviewActive");
        const bool left = active != nullptr && g_variant_get_boolean(active) == FALSE;
        if (active != nullptr) {
            g_variant_unref(active);
        }
        return left;
    };
    if (!Await(programs, overviewLeft, 60, "leaving the Overview", m_problem)) {
        return false;
    }
    // The first input ends the shell's banner about a privileged user.
    if (!PointerTo(Width - 1, Height - 1)) {
        m_problem = "no input session (org.gnome.Mutter.RemoteDesktop)\n" + Log();
        return false;
    }
    // Mutter adds the session's virtual keyboard on its input thread after the session started and
    // drops what reaches it before: keys of the first moment were seen lost. A key that changes
    // nothing, given that moment, so that the first key of a test arrives. Nothing tells when the
    // device is there, hence a while of it.
    for (int round = 0; round < 15; ++round) {
        // Fifteen rounds with a pause of 100 ms each give the keyboard at least 1.5 seconds. Shift
        // is released in the same round, so no modifier stays held for the first key of a test.
        if (!Key(XK_Shift_L, true) || !Key(XK_Shift_L, false)) {
            m_problem = "the input session takes no keys\n" + Log();
            return false;
        }
        ::poll(nullptr, 0, 100);
    }
    return true;
}

namespace {

// xdg-desktop-portal-wlr's environment in the sway session (`session`, Environment()'s changes): it
// keeps a screen choice for a restore token only when XDPW_PERSIST_MODE allows it, and it casts the
// software-rendered headless sway only when its screencopy names a DMA-BUF format
// (tests/fakes/screencopy_dmabuf).
std::vector<std::string> PortalWlrEnvironment(std::vector<std::string> session)
{
    // Added for this one program and not to Environment(), so the preloaded library and the
    // persist mode do not reach the other programs of the session.
    session.push_back("XDPW_PERSIST_MODE=permanent");
    session.push_back(std::string("LD_PRELOAD=") + TOLVI_TEST_BIN_DIR + "/tolvi-screencopy-dmabuf.so");
    return Merged(session);
}

} // namespace

bool WaylandDesktop::StartSway()
{
    Programs& programs = *m_programs;
    std::error_code ec;
    // sway's own home and runtime folder, so that what it keeps there stays apart from the
    // session's programs; its sockets are reached from the session's runtime folder too.
    const std::string own = m_folder + "/sway";
    // The empty entry comes first and creates the folder itself, which the two below it need as
    // their parent.
    for (const char* sub : {"", "/home", "/run"}) {
        const fs::path path = own + sub;
        fs::create_directory(path, ec);
        fs::permissions(path, fs::perms::owner_all, ec);
    }
    // Without borders a window's rectangle in sway's tree is exactly its picture. Floating lets
    // the game window keep the size it asks for, which NativeGameWindow waits for; a tiled one
    // would be stretched. As focus does not follow the mouse, parking the pointer in the corner
    // takes no focus away.
    const std::string config = "# A headless screen of 1920x1080, with Xwayland from the start or none.\n"
                               "output HEADLESS-1 resolution 1920x1080 position 0 0\n" +
                               SwayXwaylandLine(m_xwayland) +
                               "default_border none\n"
                               "default_floating_border none\n"
                               "focus_follows_mouse no\n"
                               "for_window [app_id=\"tolvi-test-game\"] floating enable\n";
    // xdg-desktop-portal-wlr asks the chooser command which output to share; it waits for the
    // test's answer (AnswerScreenChoice): an output's name, or nothing when the user declines.
    const std::string choice = m_folder + "/choice";
    // The script and AnswerScreenChoice talk through files. It creates ".asked", waits up to 3000
    // times 0.1 s, about five minutes, for ".answer", prints its content and deletes both. The
    // deletion tells the test that the answer was taken. The closing "exit 0" keeps a declined
    // choice, which prints nothing, from looking like a failed command.
    const std::string chooser = "#!/bin/sh\n"
                                "cat > '" +
                                choice +
                                ".outputs'\n"
                                ": > '" +
                                choice +
                                ".asked'\n"
                                "i=0\n"
                                "while [ ! -e '" +
                                choice +
                                ".answer' ] && [ $i -lt 3000 ]; do sleep 0.1; i=$((i+1)); done\n"
                                "answer=$(cat '" +
                                choice +
                                ".answer' 2>/dev/null)\n"
                                "rm -f '" +
                                choice + ".answer' '" + choice +
                                ".asked'\n"
                                "[ -n \"$answer\" ] && echo \"$answer\"\n"
                                "exit 0\n";
    fs::create_directories(m_folder + "/home/.config/xdg-desktop-portal-wlr", ec);
    // The chooser needs its execute bits, since the portal runs it as a command: the listed
    // permissions add up to 0755. The other two files get WriteFile's default mode.
    if (!WriteFile(m_folder + "/sway.conf", config) ||
        !WriteFile(m_folder + "/chooser", chooser,
                   fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                       fs::perms::others_read | fs::perms::others_exec) ||
        !WriteFile(m_folder + "/home/.config/xdg-desktop-portal-wlr/config",
                   "[screencast]\nchooser_type=dmenu\nchooser_cmd=" + m_folder + "/chooser\n")) {
        m_problem = "cannot write sway's configuration";
        return false;
    }
    const std::set<std::string> before = XSockets();
    // Written out in full instead of taken from Environment(), because sway gets a home and
    // runtime folder of its own. It still carries the session mark, which the programs it starts
    // inherit, so Stop finds them too.
    std::vector<std::string> swayEnv =
        Merged({"HOME=" + own + "/home", "XDG_RUNTIME_DIR=" + own + "/run", "WLR_BACKENDS=headless",
                "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1", "DISPLAY=", "WAYLAND_DISPLAY=",
                "DBUS_SESSION_BUS_ADDRESS=" + m_bus, "SWAYSOCK=", "XDG_CURRENT_DESKTOP=sway",
                "XDG_SESSION_TYPE=wayland", "TOLVI_WAYLAND_SESSION=" + m_folder,
                // It runs as the test's user, as a user's sway runs as that user: the commands of its
                // bindings then reach the program on the session bus as the user's own.
                std::string("LD_PRELOAD=") + TOLVI_TEST_BIN_DIR + "/tolvi-sway-as-user.so"});
    programs.Started.push_back(
        {"sway", Launch({"sway", "-c", m_folder + "/sway.conf"}, swayEnv, programs.Log, programs.Log)});
    auto swayUp = [&] {
        if (m_display.empty()) {
            for (const std::string& name : XSockets()) {
                if (before.count(name) == 0 && name.size() > 1 && name[0] == 'X') {
                    m_display = ":" + name.substr(1);
                }
            }
        }
        if (m_swaysock.empty()) {
            m_swaysock = FirstEntry(own + "/run", "sway-ipc.");
        }
        if (m_wayland.empty()) {
            // Reached from the session's runtime folder too, where its programs look for it.
            const std::string socket = FirstEntry(own + "/run", "wayland-");
            const std::string name = fs::path(socket).filename().string();
            std::error_code linked;
            // The name is kept only after the link was made. Until then m_wayland stays empty, the
            // next round tries again, and no program is told of a display that it could not reach
            // in its runtime folder.
            if (!socket.empty()) {
                fs::create_symlink(socket, m_folder + "/run/" + name, linked);
                m_wayland = linked ? std::string() : name;
            }
        }
        // SwayMsg comes last because it starts a process and needs the socket found above. Asking
        // for the outputs shows that sway answers and that its headless screen exists.
        return XwaylandUp(m_xwayland, m_display, "-") && !m_swaysock.empty() && !m_wayland.empty() &&
               SwayMsg({"-t", "get_outputs"}).find("HEADLESS-1") != std::string::npos;
    };
    if (!Await(programs, swayUp, 120, "sway with Xwayland", m_problem)) {
        return false;
    }
    std::vector<std::string> env = Merged(Environment());
    // Programs that the session bus starts later take their environment from the bus, not from
    // this process. SWAYSOCK is passed on here, and XAUTHORITY is not, since no cookie is looked
    // for with sway.
    const Ran update =
        RunToEnd({"dbus-update-activation-environment", "WAYLAND_DISPLAY", "DISPLAY", "SWAYSOCK",
                  "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME",
                  "GSETTINGS_BACKEND", "DBUS_SYSTEM_BUS_ADDRESS", "TOLVI_WAYLAND_SESSION"},
                 env, programs.Log);
    if (!update.Ok) {
        m_problem = "the bus's activation environment: " + update.Failure + "\n" + programs.Tail();
        return false;
    }
    programs.Started.push_back({"pipewire", Launch({"pipewire"}, env, programs.Log, programs.Log)});
    if (!Await(
            programs, [&] { return fs::exists(m_folder + "/run/pipewire-0"); }, 60, "PipeWire", m_problem)) {
        return false;
    }
    programs.Started.push_back({"wireplumber", Launch({"wireplumber"}, env, programs.Log, programs.Log)});
    // Started here rather than by the bus, so that what it does is in the log.
    programs.Started.push_back(
        {"xdg-desktop-portal-wlr", Launch({"/usr/libexec/xdg-desktop-portal-wlr", "-l", "DEBUG", "-r"},
                                          PortalWlrEnvironment(Environment()), programs.Log, programs.Log)});
    programs.Started.push_back({"xdg-desktop-portal", Launch({"/usr/libexec/xdg-desktop-portal", "-r"}, env,
                                                             programs.Log, programs.Log)});
    auto portalUp = [&] {
        GVariant* version =
            programs.Property("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                              "org.freedesktop.portal.ScreenCast", "version");
        if (version != nullptr) {
            g_variant_unref(version);
        }
        return version != nullptr;
    };
    // Unlike StartGnome, no input is sent here. sway's pointer device is started by the first
    // pointer command of a test.
    return Await(programs, portalUp, 120, "the portal's screen cast (xdg-desktop-portal-wlr)", m_problem);
}

void WaylandDesktop::Stop()
{
    m_ready = false;
    // Goes first because it may own sway's pointer device, a client of the compositor. Ended now,
    // it does not lose its compositor while running.
    m_input.reset();
    if (m_programs != nullptr) {
        // The input session ends with the connection that made it.
        if (m_programs->Bus != nullptr) {
            // Closed before the buses are ended. Setting the pointer to null keeps the destructor
            // of Programs from releasing the connection a second time and makes a repeated Stop
            // harmless.
            g_dbus_connection_close_sync(m_programs->Bus, nullptr, nullptr);
            g_object_unref(m_programs->Bus);
            m_programs->Bus = nullptr;
        }
        // The last started first: the portal and PipeWire before the compositor, the buses last.
        for (auto it = m_programs->Started.rbegin(); it != m_programs->Started.rend(); ++it) {
            if (it->Pid > 0) {
                End(it->Pid);
                it->Pid = -1;
            }
        }
    }
    if (!m_folder.empty()) {
        // What the buses started on their own (the portal's parts, dconf), found by the mark every
        // program of the session carries in its environment.
        const std::string mark = "TOLVI_WAYLAND_SESSION=" + m_folder;
        const auto until = Clock::now() + std::chrono::seconds(20);
        // Each round signals the marked processes again and waits 100 ms: SIGTERM in the first 50
        // rounds, about five seconds, then SIGKILL. It ends as soon as a round finds none, and
        // after 20 seconds in any case. Repeating matters, because an ending program can start
        // another one.
        for (int round = 0; Clock::now() < until; ++round) {
            bool found = false;
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator("/proc", ec)) {
                const std::string name = entry.path().filename().string();
                // In /proc the entries with purely numeric names are processes; this also makes
                // sure that stoi gets a number. The test process leaves itself out.
                if (name.find_first_not_of("0123456789") != std::string::npos ||
                    std::stoi(name) == ::getpid()) {
                    continue;
                }
                const std::string environ = ReadFile(entry.path().string() + "/environ");
                size_t at = 0;
                bool marked = false;
                // The entries of environ are separated by zero bytes. Each is compared with the
                // mark as a whole, so a session folder whose name merely begins with this one's
                // does not match.
                while (!marked && at < environ.size()) {
                    const size_t end = environ.find('\0', at);
                    marked = environ.compare(at, end == std::string::npos ? std::string::npos : end - at,
                                             mark) == 0;
                    at = end == std::string::npos ? environ.size() : end + 1;
                }
                // An ended process that its parent has not collected yet shows the state Z after
                // its name in stat. No signal has an effect on it, so it counts as gone.
                if (marked && ReadFile(entry.path().string() + "/stat").find(") Z") == std::string::npos) {
                    found = true;
                    ::kill(std::stoi(name), round < 50 ? SIGTERM : SIGKILL);
                }
            }
            if (!found) {
                break;
            }
            ::poll(nullptr, 0, 100);
        }
        if (m_programs != nullptr) {
            m_programs->Ended = ReadFile(m_programs->LogPath);
        }
        // The document portal's file system, mounted in the runtime folder.
        std::ifstream mounts("/proc/self/mounts");
        std::vector<std::string> inside;
        // The second field of each line is the mount point. Comparing with the folder and a slash
        // picks the points inside this session's folder and no others.
        for (std::string line; std::getline(mounts, line);) {
            std::istringstream fields(line);
            std::string device;
            std::string point;
            fields >> device >> point;
            if (point.rfind(m_folder + "/", 0) == 0) {
                inside.push_back(point);
            }
        }
        // A mount inside another one is listed after it, so going backwards releases the inner one
        // first. This has to precede remove_all, which would otherwise descend into the mounted
        // file system.
        for (auto it = inside.rbegin(); it != inside.rend(); ++it) {
            ::umount2(it->c_str(), MNT_DETACH);
        }
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    if (m_programs != nullptr) {
        m_programs->Started.clear();
    }
}

std::vector<std::string> WaylandDesktop::Environment() const
{
    // Values that are not known yet come out as "NAME=", which Merged and Use both treat as a
    // removal. The start-up code therefore builds its environment again once the displays are
    // found, and an early copy must not be kept for later programs.
    const bool sway = m_compositor == WaylandCompositor::Sway;
    return {"WAYLAND_DISPLAY=" + m_wayland,
            "DISPLAY=" + m_display,
            "XAUTHORITY=" + m_xauth,
            "XDG_RUNTIME_DIR=" + m_folder + "/run",
            "DBUS_SESSION_BUS_ADDRESS=" + m_bus,
            "DBUS_SYSTEM_BUS_ADDRESS=" + m_system,
            "XDG_SESSION_TYPE=wayland",
            std::string("XDG_CURRENT_DESKTOP=") + (sway ? "sway" : "GNOME"),
            "SWAYSOCK=" + m_swaysock,
            "XDG_CONFIG_HOME=" + m_folder + "/home/.config",
            "GSETTINGS_BACKEND=dconf",
            "TOLVI_WAYLAND_SESSION=" + m_folder,
            "QT_QPA_PLATFORM=",
            "SESSION_MANAGER="};
}

void WaylandDesktop::Use() const
{
    for (const std::string& entry : Environment()) {
        // Splits at the first equals sign, because values can contain more of them:
        // "DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/x" gives the value "unix:path=/tmp/x".
        const size_t equals = entry.find('=');
        const std::string name = entry.substr(0, equals);
        const std::string value = entry.substr(equals + 1);
        // The program under test is not a program of the session: its end is its own.
        if (name == "TOLVI_WAYLAND_SESSION" || value.empty()) {
            ::unsetenv(name.c_str());
        } else {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
}

std::string WaylandDesktop::Log() const
{
    if (m_programs == nullptr) {
        return {};
    }
    const std::string text = m_folder.empty() ? m_programs->Ended : ReadFile(m_programs->LogPath);
    return LastLines(text, 200);
}

std::string WaylandDesktop::SwayMsg(const std::vector<std::string>& args) const
{
    // Callers get the same empty text for a wrong compositor, a socket not found yet and a failed
    // command. swayUp searches it without success, and NativeGameWindow finds no valid JSON in it.
    if (m_compositor != WaylandCompositor::Sway || m_swaysock.empty() || m_programs == nullptr) {
        return {};
    }
    std::vector<std::string> argv{"swaymsg", "-s", m_swaysock};
    argv.insert(argv.end(), args.begin(), args.end());
    const Ran ran = RunToEnd(argv, Merged(Environment()), m_programs->Log, 30);
    return ran.Ok ? ran.Output : std::string();
}

// ---- Input

namespace {

// The evdev code of a pointer button (1 left, 2 middle, 3 right).
int EvdevButton(int button)
{
    // Numbered as in X, where the middle button comes before the right one; in evdev the order is
    // the other way round. Numbers other than 2 and 3 are taken as the left button.
    switch (button) {
    case 2:
        return 0x112; // BTN_MIDDLE
    case 3:
        return 0x111; // BTN_RIGHT
    default:
        return 0x110; // BTN_LEFT
    }
}

// wtype's name of a modifier keysym; empty for other keys.
std::string WtypeModifier(unsigned long keysym)
{
    // wtype holds modifiers with options of their own and by these names, without telling left
    // from right, so both sides of a keyboard give the same name. An empty result tells Key and
    // Chord to use the key options.
    switch (keysym) {
    case XK_Shift_L:
    case XK_Shift_R:
        return "shift";
    case XK_Control_L:
    case XK_Control_R:
        return "ctrl";
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
        return "alt";
    case XK_Super_L:
    case XK_Super_R:
        return "logo";
    case XK_ISO_Level3_Shift:
        return "altgr";
    default:
        return {};
    }
}

std::string KeysymName(unsigned long keysym)
{
    // The name comes from Xlib's table, so no X display is needed. The text belongs to Xlib and is
    // copied here; a keysym without a name gives an empty string.
    const char* name = XKeysymToString(static_cast<KeySym>(keysym));
    return name != nullptr ? name : std::string();
}

} // namespace

bool WaylandDesktop::PointerTo(int x, int y)
{
    if (m_programs == nullptr || m_folder.empty()) {
        return false;
    }
    if (m_compositor == WaylandCompositor::Sway) {
        return SwayPointerDo(m_input, Merged(Environment()), m_programs->Log,
                             "move " + std::to_string(x) + " " + std::to_string(y));
    }
    Programs& programs = *m_programs;
    // The session is made in steps that build on each other: a RemoteDesktop session, its id, a
    // ScreenCast session bound to that id, a monitor stream in it, and then the start. It is
    // stored in m_input after the last step, so a failure on the way leaves nothing half made and
    // the next call begins anew.
    if (m_input == nullptr) {
        // A remote-desktop session with a stream of the monitor, whose coordinates the pointer's are.
        auto input = std::make_unique<Input>();
        std::string error;
        GVariant* reply =
            programs.Call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                          "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, "(o)", &error);
        if (reply == nullptr) {
            std::fprintf(stderr, "no remote-desktop session: %s\n", error.c_str());
            return false;
        }
        // The "&o" format lends a pointer into the reply without copying. The path must therefore
        // be copied into a string before the reply is released, as is done after each of the calls
        // below.
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        input->RemoteDesktop = path;
        g_variant_unref(reply);
        GVariant* id = programs.Property("org.gnome.Mutter.RemoteDesktop", input->RemoteDesktop,
                                         "org.gnome.Mutter.RemoteDesktop.Session", "SessionId");
        if (id == nullptr) {
            return false;
        }
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "remote-desktop-session-id", id);
        reply = programs.Call("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast",
                              "org.gnome.Mutter.ScreenCast", "CreateSession",
                              g_variant_new("(a{sv})", &properties), "(o)", &error);
        // The options hold a reference of their own to the id, so the one returned by Property is
        // given back here, whether the call worked or not.
        g_variant_unref(id);
        if (reply == nullptr) {
            std::fprintf(stderr, "no screen cast for the input: %s\n", error.c_str());
            return false;
        }
        g_variant_get(reply, "(&o)", &path);
        const std::string cast = path;
        g_variant_unref(reply);
        GVariantBuilder none;
        g_variant_builder_init(&none, G_VARIANT_TYPE("a{sv}"));
        reply = programs.Call("org.gnome.Mutter.ScreenCast", cast, "org.gnome.Mutter.ScreenCast.Session",
                              "RecordMonitor", g_variant_new("(sa{sv})", "", &none), "(o)", &error);
        if (reply == nullptr) {
            std::fprintf(stderr, "no monitor stream for the input: %s\n", error.c_str());
            return false;
        }
        g_variant_get(reply, "(&o)", &path);
        input->Stream = path;
        g_variant_unref(reply);
        // Only the remote-desktop session is started explicitly. The screen cast was bound to it
        // by the id and is not given a Start call of its own.
        reply = programs.Call("org.gnome.Mutter.RemoteDesktop", input->RemoteDesktop,
                              "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr, nullptr, &error);
        if (reply == nullptr) {
            std::fprintf(stderr, "the input session did not start: %s\n", error.c_str());
            return false;
        }
        g_variant_unref(reply);
        m_input = std::move(input);
    }
    // The coordinates are relative to the monitor stream, which is why the stream's path goes
    // along with them. The interface takes doubles, hence the casts.
    GVariant* reply = programs.Call(
        "org.gnome.Mutter.RemoteDesktop", m_input->RemoteDesktop, "org.gnome.Mutter.RemoteDesktop.Session",
        "NotifyPointerMotionAbsolute",
        g_variant_new("(sdd)", m_input->Stream.c_str(), static_cast<double>(x), static_cast<double>(y)),
        nullptr);
    if (reply == nullptr) {
        return false;
    }
    g_variant_unref(reply);
    m_input->X = x;
    m_input->Y = y;
    return true;
}

bool WaylandDesktop::Button(bool press, int button)
{
    if (m_programs == nullptr || m_folder.empty()) {
        return false;
    }
    if (m_compositor == WaylandCompositor::Sway) {
        return SwayPointerDo(m_input, Merged(Environment()), m_programs->Log,
                             std::string(press ? "press " : "release ") +
                                 std::to_string(EvdevButton(button)));
    }
    // The input session is made by PointerTo, so a press without an earlier move first puts the
    // pointer in the middle of the screen. With a session in place, the button acts where the
    // pointer stands.
    if (m_input == nullptr && !PointerTo(Width / 2, Height / 2)) {
        return false;
    }
    GVariant* reply = m_programs->Call(
        "org.gnome.Mutter.RemoteDesktop", m_input->RemoteDesktop, "org.gnome.Mutter.RemoteDesktop.Session",
        "NotifyPointerButton", g_variant_new("(ib)", EvdevButton(button), press ? TRUE : FALSE), nullptr);
    if (reply == nullptr) {
        return false;
    }
    g_variant_unref(reply);
    return true;
}

namespace {

// sway shows its pointer, and a window under it is told it is there: it is put in the bottom-right
// corner after a click or a drag, where it stands over nothing a test reads.
bool ParkSwayPointer(WaylandDesktop& desktop)
{
    // GNOME's pointer stays where it is and the answer is true, so callers can use the result
    // without asking which compositor runs.
    return desktop.Compositor() != WaylandCompositor::Sway ||
           desktop.PointerTo(WaylandDesktop::Width - 1, WaylandDesktop::Height - 1);
}

} // namespace

bool WaylandDesktop::Click(int x, int y)
{
    // Stops at the first step that fails, so no button is pressed at a place the pointer did not
    // reach.
    const bool clicked = PointerTo(x, y) && Button(true) && Button(false);
    // Parking stands on the left of && so that it happens even after a failed click. The result is
    // true when both worked.
    return ParkSwayPointer(*this) && clicked;
}

bool WaylandDesktop::Drag(int x1, int y1, int x2, int y2)
{
    if (!PointerTo(x1, y1) || !Button(true)) {
        return false;
    }
    constexpr int kSteps = 12;
    bool moved = true;
    for (int step = 1; step <= kSteps && moved; ++step) {
        // Multiplying before dividing keeps the rounding small and makes the last step exact. From
        // 100 to 200 the first step is 100 + 100 * 1 / 12 = 108 and the twelfth is 100 + 100 * 12
        // / 12 = 200. The steps in between give the program real motion while the button is held.
        moved = PointerTo(x1 + (x2 - x1) * step / kSteps, y1 + (y2 - y1) * step / kSteps);
    }
    // Released even when a move failed, so that no button stays held for the next action. The
    // failed move still makes the result false.
    const bool released = Button(false);
    return ParkSwayPointer(*this) && released && moved;
}

bool WaylandDesktop::Key(unsigned long keysym, bool press)
{
    if (m_programs == nullptr || m_folder.empty()) {
        return false;
    }
    if (m_compositor == WaylandCompositor::Sway) {
        // The modifier names are tried first, because wtype takes modifiers with -M and -m and
        // other keys with -P and -p. The capital letter presses and the small one releases. A
        // keysym that has neither kind of name is refused before anything is started.
        const std::string modifier = WtypeModifier(keysym);
        const std::string name = KeysymName(keysym);
        std::vector<std::string> argv{"wtype"};
        if (!modifier.empty()) {
            argv.insert(argv.end(), {press ? "-M" : "-m", modifier});
        } else if (!name.empty()) {
            argv.insert(argv.end(), {press ? "-P" : "-p", name});
        } else {
            return false;
        }
        return RunToEnd(argv, Merged(Environment()), m_programs->Log, 30).Ok;
    }
    // As with Button, the first use creates the input session, here by moving the pointer to the
    // bottom-right corner.
    if (m_input == nullptr && !PointerTo(Width - 1, Height - 1)) {
        return false;
    }
    GVariant* reply =
        m_programs->Call("org.gnome.Mutter.RemoteDesktop", m_input->RemoteDesktop,
                         "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeysym",
                         g_variant_new("(ub)", static_cast<guint32>(keysym), press ? TRUE : FALSE), nullptr);
    if (reply == nullptr) {
        return false;
    }
    g_variant_unref(reply);
    return true;
}

bool WaylandDesktop::Chord(const std::vector<unsigned long>& keysyms)
{
    if (m_compositor == WaylandCompositor::Sway) {
        if (m_programs == nullptr || m_folder.empty()) {
            return false;
        }
        // One virtual keyboard for the whole chord, so the keys are held together.
        std::vector<std::string> argv{"wtype"};
        // Filled from the front, so the releases come out in reverse. Control, Shift and a give:
        // wtype -M ctrl -M shift -P a -p a -m shift -m ctrl.
        std::vector<std::string> releases;
        for (unsigned long keysym : keysyms) {
            const std::string modifier = WtypeModifier(keysym);
            const std::string name = modifier.empty() ? KeysymName(keysym) : modifier;
            // A keysym without a name ends the whole chord before wtype runs, so no part of it is
            // pressed.
            if (name.empty()) {
                return false;
            }
            argv.insert(argv.end(), {modifier.empty() ? "-P" : "-M", name});
            releases.insert(releases.begin(), {modifier.empty() ? "-p" : "-m", name});
        }
        argv.insert(argv.end(), releases.begin(), releases.end());
        return RunToEnd(argv, Merged(Environment()), m_programs->Log, 30).Ok;
    }
    bool ok = true;
    for (unsigned long keysym : keysyms) {
        // The call stands before "&& ok", so the remaining keys are still sent after one has
        // failed. In the loop below this means that a release is attempted for each key that was
        // pressed.
        ok = Key(keysym, true) && ok;
    }
    for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it) {
        ok = Key(*it, false) && ok;
    }
    return ok;
}

// ---- Pictures of the screen

namespace {

// Filled by OnStreamAdded while Screen waits. Whether the signal came is kept apart from the
// number, so no node number has to stand for "nothing yet".
struct StreamWatch {
    guint Node = 0;
    bool Added = false;
};

void OnStreamAdded(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                   GVariant* parameters, gpointer data)
{
    // Runs inside g_main_context_iteration, which Screen calls itself, so it is in the same thread
    // and needs no lock.
    auto* watch = static_cast<StreamWatch*>(data);
    g_variant_get(parameters, "(u)", &watch->Node);
    watch->Added = true;
}

} // namespace

QImage WaylandDesktop::Screen()
{
    if (m_programs == nullptr || m_folder.empty()) {
        return {};
    }
    Programs& programs = *m_programs;
    const std::string file = m_folder + "/screen.png";
    std::error_code ec;
    // A picture left from an earlier call must not be taken for the new one if the program that
    // writes it fails.
    fs::remove(file, ec);
    const std::vector<std::string> env = Merged(Environment());
    if (m_compositor == WaylandCompositor::Sway) {
        const Ran ran = RunToEnd({"grim", "-t", "png", file}, env, programs.Log, 60);
        if (!ran.Ok) {
            std::fprintf(stderr, "no picture of the screen: %s\n", ran.Failure.c_str());
            return {};
        }
    } else {
        // A stream of its own each time: a reader attached again to a kept stream was seen to get
        // an old picture.
        std::string error;
        GVariantBuilder none;
        g_variant_builder_init(&none, G_VARIANT_TYPE("a{sv}"));
        GVariant* reply = programs.Call("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast",
                                        "org.gnome.Mutter.ScreenCast", "CreateSession",
                                        g_variant_new("(a{sv})", &none), "(o)", &error);
        if (reply == nullptr) {
            std::fprintf(stderr, "no screen cast session: %s\n", error.c_str());
            return {};
        }
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        const std::string session = path;
        g_variant_unref(reply);
        GVariantBuilder hidden;
        g_variant_builder_init(&hidden, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hidden, "{sv}", "cursor-mode", g_variant_new_uint32(0));
        reply = programs.Call("org.gnome.Mutter.ScreenCast", session, "org.gnome.Mutter.ScreenCast.Session",
                              "RecordMonitor", g_variant_new("(sa{sv})", "", &hidden), "(o)", &error);
        std::string stream;
        if (reply != nullptr) {
            g_variant_get(reply, "(&o)", &path);
            stream = path;
            g_variant_unref(reply);
        }
        // GDBus delivers a signal to the context that was the thread's default when it was
        // subscribed to. A private one, pushed just around the subscription, lets the loop below
        // run this one handler without running the test's or Qt's own events.
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        StreamWatch watch;
        // Subscribed before Start is called, because the stream may be announced before the reply
        // to Start has been read, and a later subscription would miss it.
        const guint subscription =
            stream.empty() ? 0
                           : g_dbus_connection_signal_subscribe(
                                 programs.Bus, "org.gnome.Mutter.ScreenCast",
                                 "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", stream.c_str(),
                                 nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnStreamAdded, &watch, nullptr);
        g_main_context_pop_thread_default(context);
        if (!stream.empty()) {
            reply = programs.Call("org.gnome.Mutter.ScreenCast", session,
                                  "org.gnome.Mutter.ScreenCast.Session", "Start", nullptr, nullptr, &error);
            if (reply != nullptr) {
                g_variant_unref(reply);
                const auto until = Clock::now() + std::chrono::seconds(30);
                // Handles what is waiting without blocking and sleeps 5 ms when there was nothing,
                // so the 30 second limit is kept.
                while (!watch.Added && Clock::now() < until) {
                    if (!g_main_context_iteration(context, FALSE)) {
                        ::poll(nullptr, 0, 5);
                    }
                }
            }
        }
        // The handler writes into watch, which lives on this stack. The subscription has to end,
        // and what is still queued has to run, before the function returns.
        if (subscription != 0) {
            g_dbus_connection_signal_unsubscribe(programs.Bus, subscription);
        }
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_unref(context);
        Ran ran;
        if (watch.Added) {
            // One buffer is enough for a picture: pipewiresrc then ends the stream, the file is
            // completed and gst-launch exits by itself.
            ran = RunToEnd({"gst-launch-1.0", "-q", "pipewiresrc", "path=" + std::to_string(watch.Node),
                            "num-buffers=1", "!", "videoconvert", "!", "pngenc", "!", "filesink",
                            "location=" + file},
                           env, programs.Log, 60);
        }
        // Sent after a failure too, so that each call leaves no running cast behind in the shell.
        // Its own result does not matter.
        reply = programs.Call("org.gnome.Mutter.ScreenCast", session, "org.gnome.Mutter.ScreenCast.Session",
                              "Stop", nullptr, nullptr);
        if (reply != nullptr) {
            g_variant_unref(reply);
        }
        if (!watch.Added || !ran.Ok) {
            std::fprintf(stderr, "no picture of the screen: %s\n",
                         !watch.Added ? ("no stream: " + error).c_str() : ran.Failure.c_str());
            return {};
        }
    }
    // Loaded into memory before the file is removed. A file that cannot be read gives a null
    // picture, the same answer as the failures above.
    QImage picture(QString::fromStdString(file));
    fs::remove(file, ec);
    return picture.isNull() ? QImage() : picture.convertToFormat(QImage::Format_RGB32);
}

WindowPlace FindGamePicture(const QImage& screen, int width, int height)
{
    if (screen.isNull() || width <= 0 || height <= 0) {
        return {};
    }
    const QImage image = screen.convertToFormat(QImage::Format_RGB32);
    // A pixel is 0xAARRGGBB. The mask drops the alpha part, so colours can be compared with those
    // of GameWindow::WherePixel.
    auto at = [&](int x, int y) { return static_cast<unsigned long>(image.pixel(x, y) & 0xFFFFFF); };
    // A spot of the picture tells where its corner stands; the spot's neighbours and the picture's
    // corners and middle confirm it.
    for (int y = 0; y < image.height(); y += 5) {
        for (int x = 0; x < image.width(); x += 5) {
            // A sample at (100, 50) whose colour says (40, 10) puts the picture's corner at (60,
            // 40).
            const auto [wx, wy] = GameWindow::WhereFrom(at(x, y));
            const int left = x - wx;
            const int top = y - wy;
            // Colours elsewhere on the screen decode to arbitrary places. Guesses that would not
            // fit on the screen are dropped here, which also keeps the probes below from reading
            // outside the image.
            if (wx >= width || wy >= height || left < 0 || top < 0 || left + width > image.width() ||
                top + height > image.height()) {
                continue;
            }
            // The two neighbours are limited to the last column and row, so a sample on the
            // picture's edge is checked against itself and not against a pixel outside. Covering a
            // corner or the middle makes the search fail, so the window must be in full view.
            const std::pair<int, int> probes[] = {{0, 0},
                                                  {width - 1, 0},
                                                  {0, height - 1},
                                                  {width - 1, height - 1},
                                                  {width / 2, height / 2},
                                                  {std::min(wx + 1, width - 1), wy},
                                                  {wx, std::min(wy + 1, height - 1)}};
            if (std::all_of(std::begin(probes), std::end(probes), [&](const std::pair<int, int>& p) {
                    return at(left + p.first, top + p.second) == GameWindow::WherePixel(p.first, p.second);
                })) {
                return {left, top, width, height};
            }
        }
    }
    return {};
}

// ---- The screen choice

bool WaylandDesktop::AnswerScreenChoice(bool share)
{
    if (m_programs == nullptr || m_folder.empty()) {
        return false;
    }
    if (m_compositor == WaylandCompositor::Sway) {
        const std::string choice = m_folder + "/choice";
        // One limit for both waits: the time spent until the chooser asks is gone from the time it
        // has to take the answer.
        const auto until = Clock::now() + std::chrono::seconds(120);
        while (!fs::exists(choice + ".asked") && Clock::now() < until) {
            ::poll(nullptr, 0, 50);
        }
        // Looked at again because the loop also ends when the time is up. Without a question
        // nothing is written, as an answer lying around would be taken by the next chooser.
        if (!fs::exists(choice + ".asked")) {
            return false;
        }
        // Written whole before the chooser can see it.
        if (!WriteFile(choice + ".part", share ? "HEADLESS-1\n" : "")) {
            return false;
        }
        std::error_code ec;
        // A rename within one folder happens in a single step. The chooser waits for the name
        // ".answer", so it sees no file or the complete one.
        fs::rename(choice + ".part", choice + ".answer", ec);
        // The chooser deletes the file after reading it, so its disappearance shows that the
        // answer was taken and not just written.
        while (fs::exists(choice + ".answer") && Clock::now() < until) {
            ::poll(nullptr, 0, 50);
        }
        return !ec && !fs::exists(choice + ".answer");
    }
    // GNOME's chooser: found on the screen by its look, answered through the pointer.
    return AnswerGnomeChooser(share);
}

// ---- The desktop of a test program

namespace {

std::unique_ptr<WaylandDesktop>& TestDesktopSlot()
{
    // Made on first use and destroyed at the normal end of the program, which stops the session
    // through the WaylandDesktop destructor.
    static std::unique_ptr<WaylandDesktop> desktop;
    return desktop;
}

} // namespace

WaylandDesktop* TestWaylandDesktop()
{
    // Runs once per program. A failure is remembered like a success, so later callers get null at
    // once and do not wait through another start.
    static const bool started = [] {
        auto made = std::make_unique<WaylandDesktop>(TestWaylandCompositor());
        if (!made->Ready()) {
            std::fprintf(stderr, "no Wayland test desktop with %s: %s\n",
                         WaylandCompositorName(TestWaylandCompositor()), made->Problem().c_str());
            return false;
        }
        // Changes the environment of the whole test program. It has to come before the program
        // makes its QGuiApplication or connects to a bus, since those read the variables when they
        // start.
        made->Use();
        TestDesktopSlot() = std::move(made);
        return true;
    }();
    return started ? TestDesktopSlot().get() : nullptr;
}

const WaylandDesktop* UseTestWaylandDesktop()
{
    return TestWaylandDesktop();
}

// ---- A native game window

NativeGameWindow::NativeGameWindow(WaylandDesktop& desktop, int width, int height,
                                   const std::vector<std::string>& options)
{
    int out[2];
    // When the desktop is not ready or there is no pipe, the object stays without output and
    // place. The query methods cope with that and answer false or an empty list.
    if (!desktop.Ready() || ::pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    std::vector<std::string> argv{std::string(TOLVI_TEST_BIN_DIR) + "/tolvi-test-window",
                                  "--game",
                                  "0",
                                  "0",
                                  std::to_string(width),
                                  std::to_string(height)};
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<std::string> env = desktop.Environment();
    // Appended after the session's own changes, in which "QT_QPA_PLATFORM=" is just a removal, so
    // the value given here takes effect. With no decoration and no scaling factors, one pixel of
    // the game's picture is one pixel of the screen, which the size checks below need.
    env.insert(env.end(),
               {"QT_QPA_PLATFORM=wayland", "QT_WAYLAND_DISABLE_WINDOWDECORATION=1", "QT_SCALE_FACTOR=",
                "QT_SCREEN_SCALE_FACTORS=", "QT_AUTO_SCREEN_SCALE_FACTOR=", "TOLVI_WAYLAND_SESSION="});
    // Opened for this start alone and closed after it, since the child has its own copy. If it
    // cannot be opened, Launch sends the errors to /dev/null.
    const int log = ::open((desktop.Folder() + "/log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    m_pid = Launch(argv, Merged(env), out[1], log);
    if (log >= 0) {
        ::close(log);
    }
    ::close(out[1]);
    // The write end has been closed here, so the reader sees the end of the output when the
    // window's program ends.
    m_output = GameOutput::Read(out[0]);
    if (!WaitForLine("window shown", 0, 90)) {
        return;
    }
    // A full-screen window ignores the size asked for, so the screen's size is what the search has
    // to wait for.
    const bool fullscreen = std::find(options.begin(), options.end(), "--fullscreen") != options.end();
    const int w = fullscreen ? WaylandDesktop::Width : width;
    const int h = fullscreen ? WaylandDesktop::Height : height;
    const auto until = Clock::now() + std::chrono::seconds(90);
    bool askedAgain = false;
    // A width of zero means that the place is not known yet. If it stays unknown for 90 seconds,
    // the constructor ends with it at zero.
    while (m_place.W == 0 && Clock::now() < until) {
        if (desktop.Compositor() == WaylandCompositor::Sway) {
            // The window's own rectangle, once sway has placed it at its size.
            const nlohmann::json tree =
                nlohmann::json::parse(desktop.SwayMsg({"-t", "get_tree"}), nullptr, false);
            // Walks the tree recursively and needs std::function to be able to call itself.
            // Windows are matched by the PID of the program started above. A window that is not
            // yet visible or not yet at its final size is passed over, and the next round asks
            // again.
            std::function<void(const nlohmann::json&)> visit = [&](const nlohmann::json& node) {
                if (node.value("pid", -1) == m_pid && node.contains("rect")) {
                    const nlohmann::json& rect = node["rect"];
                    const WindowPlace place{rect.value("x", 0), rect.value("y", 0), rect.value("width", 0),
                                            rect.value("height", 0)};
                    if (place.W == w && place.H == h && node.value("visible", false)) {
                        m_place = place;
                    }
                }
                // sway lists tiled and floating windows under separate keys, and the game window
                // can be in either.
                for (const char* children : {"nodes", "floating_nodes"}) {
                    if (node.contains(children)) {
                        for (const nlohmann::json& child : node[children]) {
                            visit(child);
                        }
                    }
                }
            };
            // The parser is told not to throw. An empty or broken answer from SwayMsg gives a
            // discarded value, and the loop tries again.
            if (!tree.is_discarded()) {
                visit(tree);
            }
            // sway was seen to leave a window that asked for the full screen as it was when an
            // earlier window had only just gone: asked again as its user would.
            if (m_place.W == 0 && fullscreen && !askedAgain &&
                Clock::now() > until - std::chrono::seconds(80)) {
                // Reached once, and not before about 10 of the 90 seconds have passed (90 - 80),
                // so a window that is merely slow is left alone.
                askedAgain = true;
                desktop.SwayMsg({"[pid=" + std::to_string(m_pid) + "]", "fullscreen", "enable"});
            }
        } else {
            // On GNOME the place is found in a picture of the screen, by the colours the game
            // window paints, so the window must not be covered.
            m_place = FindGamePicture(desktop.Screen(), w, h);
        }
        if (m_place.W == 0) {
            ::poll(nullptr, 0, 100);
        }
    }
}

NativeGameWindow::~NativeGameWindow()
{
    // The program is ended first, because its output ends when it does. The wait for the reader
    // would otherwise last its full time.
    End(m_pid);
    if (m_output) {
        m_output->WaitForEnd(10);
    }
}

bool NativeGameWindow::Focused() const
{
    return m_output && m_output->Focused();
}

std::vector<std::string> NativeGameWindow::Lines() const
{
    return m_output ? m_output->Lines() : std::vector<std::string>();
}

bool NativeGameWindow::WaitForLine(const std::string& line, size_t from, int seconds) const
{
    return m_output && m_output->WaitForLine(line, from, seconds);
}

} // namespace tolvi::test

namespace tolvi::test {

namespace {

// Where GNOME's "Screen Share" chooser stands in a picture of the screen, found by its look in a
// column a little right of the screen's middle, clear of its title: its header bar (light grey),
// below it the dialog's body holding the monitor's row (white).
struct Chooser {
    // Left and Right are the columns where the header bar begins and ends. HeaderMiddle and
    // RowMiddle are the rows to click in for the buttons and for the monitor.
    int Left = 0;
    int Right = 0;
    int HeaderMiddle = 0;
    int RowMiddle = 0;
};

bool Grey(QRgb pixel, int low, int high)
{
    // Equal parts of red, green and blue make a grey, and both limits belong to the range.
    // Comparing the channels keeps tinted colours of similar brightness out.
    return qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel) && qRed(pixel) >= low &&
           qRed(pixel) <= high;
}

std::optional<Chooser> FindChooser(const QImage& screen)
{
    if (screen.isNull()) {
        return std::nullopt;
    }
    const int x = screen.width() / 2 + 120;
    // Counts how many pixels downwards from a row have a grey in the given range. A row beyond the
    // bottom, or a first pixel that does not fit, gives zero.
    auto run = [&](int from, int low, int high) {
        int y = from;
        while (y < screen.height() && Grey(screen.pixel(x, y), low, high)) {
            ++y;
        }
        return y - from;
    };
    for (int y = 0; y < screen.height(); ++y) {
        // A header bar has to be at least 30 rows high, so thin light lines elsewhere on the
        // screen are not taken for one.
        const int header = run(y, 0xE8, 0xEE);
        if (header < 30) {
            continue;
        }
        // Between header and body there may be a dividing line of another colour. Up to four rows
        // are skipped to find where the body starts.
        int body = y + header;
        while (body < y + header + 4 && body < screen.height() && !Grey(screen.pixel(x, body), 0xF9, 0xFA)) {
            ++body;
        }
        // Without at least 20 rows of body colour beneath it, the light band is something else.
        // The search jumps over the band, since starting again inside it would just find the same
        // band shorter.
        if (run(body, 0xF9, 0xFA) < 20) {
            y += header;
            continue;
        }
        for (int row = body; row < std::min(screen.height(), body + 400); ++row) {
            const int white = run(row, 0xFF, 0xFF);
            // The monitor's row is the first stretch of at least 30 pure white rows within 400
            // rows of the body's start. With a header from row 300 that is 46 high, HeaderMiddle
            // is 300 + 46 / 2 = 323; RowMiddle is computed the same way from the white stretch.
            if (white >= 30) {
                Chooser found;
                found.HeaderMiddle = y + header / 2;
                found.RowMiddle = row + white / 2;
                found.Left = x;
                // The width is measured one row below the header's top edge, walking outwards from
                // the search column until the grey ends. It has to be a row where nothing in the
                // header interrupts the grey.
                while (found.Left > 0 && Grey(screen.pixel(found.Left - 1, y + 1), 0xE8, 0xEE)) {
                    --found.Left;
                }
                found.Right = x;
                while (found.Right + 1 < screen.width() &&
                       Grey(screen.pixel(found.Right + 1, y + 1), 0xE8, 0xEE)) {
                    ++found.Right;
                }
                return found;
            }
        }
        y += header;
    }
    return std::nullopt;
}

} // namespace

bool WaylandDesktop::AnswerGnomeChooser(bool share)
{
    const auto until = Clock::now() + std::chrono::seconds(120);
    std::optional<Chooser> chooser;
    // Takes a new picture in each round. A picture that failed is null, FindChooser answers with
    // nothing, and the loop goes on until the limit.
    while (!(chooser = FindChooser(Screen())) && Clock::now() < until) {
        ::poll(nullptr, 0, 200);
    }
    if (!chooser) {
        return false;
    }
    // Its buttons stand at the ends of the header bar: Cancel on the left, Share on the right.
    const int cancel = chooser->Left + 50;
    // The distances are measured from the header's ends, so they hold wherever the dialog stands:
    // a header from 700 to 1219 gives Cancel at 750 and Share at 1171.
    const int accept = chooser->Right - 48;
    if (!share) {
        // Noted before the click, so the time it takes to send the click counts as part of what
        // follows it.
        m_choiceClickedAt = Clock::now();
        if (!Click(cancel, chooser->HeaderMiddle)) {
            return false;
        }
    } else {
        // Share is grey until the monitor is picked; "Remember this selection" stays ticked.
        if (!Click(Width / 2, chooser->RowMiddle)) {
            return false;
        }
        // Looks for the blue of an enabled Share button: little red and much blue. It samples 21
        // points across the button, 8 rows above its middle, and one match is enough, so letters
        // in the way do no harm.
        auto active = [&](const QImage& screen) {
            for (int dx = -30; dx <= 30; dx += 3) {
                const QRgb pixel = screen.pixel(accept + dx, chooser->HeaderMiddle - 8);
                if (qRed(pixel) < 0x70 && qBlue(pixel) > 0xC0) {
                    return true;
                }
            }
            return false;
        };
        // Keeps the last picture beyond the loop, so the check below judges the same one that
        // ended it. There is no pause after a good picture, as taking one already takes a while.
        QImage screen;
        while (!active(screen = Screen()) && Clock::now() < until) {
            if (screen.isNull()) {
                ::poll(nullptr, 0, 200);
            }
        }
        m_choiceClickedAt = Clock::now();
        // If the button did not turn blue in time, nothing is clicked and the dialog stays open.
        if (!active(screen) || !Click(accept, chooser->HeaderMiddle)) {
            return false;
        }
    }
    // The answer counts as given when the dialog has left the screen, and not when the click was
    // sent. The closing test then tells this apart from having run out of time.
    while (FindChooser(Screen()) && Clock::now() < until) {
        ::poll(nullptr, 0, 200);
    }
    return Clock::now() < until;
}

} // namespace tolvi::test
