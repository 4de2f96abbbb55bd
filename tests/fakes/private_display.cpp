#include "fakes/private_display.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Xlib's macros (None, Bool, ...) clash with everything else: included last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tolvi::test {

using Clock = std::chrono::steady_clock;

namespace {

pid_t g_xvfb = -1; // the private X server, once started
pid_t g_wm = -1;   // its window manager, once started

// The 32-bit items of a window's property (windows, atoms); empty when it is missing.
std::vector<unsigned long> Property(Display* x, Window window, const char* name, Atom type)
{
    std::vector<unsigned long> out;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, window, XInternAtom(x, name, False), 0, 4096, False, type, &actual, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        out.assign(items, items + count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return out;
}

// Whether a window manager has named itself on the root window, which it does once it manages.
bool Managed(Display* x)
{
    return Property(x, DefaultRootWindow(x), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).size() == 1;
}

// Whether the window manager has handled every request that reached the server before the call:
// it answers a request of this call's own, which it handles after them. A manager that supports
// it is asked for the frame extents of a window that is never shown; one that does not (kwin) maps
// a dock window of one pixel off the screen, which takes neither the focus nor a place.
bool CaughtUp(Display* x)
{
    const Window root = DefaultRootWindow(x);
    const Atom request = XInternAtom(x, "_NET_REQUEST_FRAME_EXTENTS", False);
    const std::vector<unsigned long> supported = Property(x, root, "_NET_SUPPORTED", XA_ATOM);
    const bool asks = std::find(supported.begin(), supported.end(), request) != supported.end();
    XSetWindowAttributes attributes{};
    attributes.event_mask = StructureNotifyMask;
    const Window probe = XCreateWindow(x, root, -100, -100, 1, 1, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWEventMask, &attributes);
    // Asked again now and then: a manager that is still starting may drop what it was sent
    // (openbox discards its queue once while it starts).
    const auto ask = [&] {
        if (asks) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = probe;
            e.xclient.message_type = request;
            e.xclient.format = 32;
            XSendEvent(x, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        } else {
            XMapWindow(x, probe);
        }
        XSync(x, False);
    };
    if (!asks) {
        const Atom dock = XInternAtom(x, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XChangeProperty(x, probe, XInternAtom(x, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&dock), 1);
        XWMHints input{};
        input.flags = InputHint;
        input.input = False;
        XSetWMHints(x, probe, &input);
    }
    ask();
    bool answered = false;
    const auto until = Clock::now() + std::chrono::seconds(60);
    auto again = Clock::now() + std::chrono::seconds(1);
    while (!answered && Clock::now() < until) {
        if (asks) {
            answered = !Property(x, probe, "_NET_FRAME_EXTENTS", XA_CARDINAL).empty();
        } else {
            XEvent e;
            while (!answered && XCheckTypedWindowEvent(x, probe, MapNotify, &e)) {
                answered = true;
            }
        }
        if (!answered) {
            if (Clock::now() >= again) {
                ask();
                again = Clock::now() + std::chrono::seconds(1);
            }
            ::poll(nullptr, 0, 5);
        }
    }
    XDestroyWindow(x, probe);
    XSync(x, False);
    return answered;
}

void Reap(pid_t& pid)
{
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
    }
}

// `fd` itself, or a copy of it above 0, 1 and 2 when it is one of them (a test program started with
// them closed gets its first files there), which a child's standard streams would replace.
int AboveStdio(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = ::fcntl(fd, ::fcntl(fd, F_GETFD) & FD_CLOEXEC ? F_DUPFD_CLOEXEC : F_DUPFD, 3);
    ::close(fd);
    return moved;
}

struct Server {
    pid_t Pid = -1;
    std::string Display; // ":N", empty when it did not come up
};

// Starts an X server that writes its display number to a pipe once it takes connections, with
// DISPLAY set to `host` (a nested server draws into it) or left as it is when `host` is empty, its
// output into the file `log` (none when empty).
Server StartServer(std::vector<std::string> args, const std::string& host, const std::string& log = {})
{
    int ready[2];
    if (::pipe(ready) != 0) {
        return {};
    }
    ready[0] = AboveStdio(ready[0]);
    ready[1] = AboveStdio(ready[1]);
    args.insert(args.begin() + 1, {"-displayfd", std::to_string(ready[1])});
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        // A test program that dies takes its server with it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int null = ::open("/dev/null", O_RDWR);
        const int out = log.empty() ? null : ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(null, STDIN_FILENO);
        ::dup2(out >= 0 ? out : null, STDOUT_FILENO);
        ::dup2(out >= 0 ? out : null, STDERR_FILENO);
        if (!host.empty()) {
            ::setenv("DISPLAY", host.c_str(), 1);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(ready[1]);
    if (pid < 0) {
        ::close(ready[0]);
        return {};
    }
    std::string number;
    pollfd p{ready[0], POLLIN, 0};
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < until && number.find('\n') == std::string::npos) {
        if (::poll(&p, 1, 200) > 0) {
            char c;
            if (::read(ready[0], &c, 1) != 1) {
                break;
            }
            number += c;
        }
    }
    ::close(ready[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) {
        number.pop_back();
    }
    return {pid, number.empty() ? std::string() : ":" + number};
}

// Starts openbox on `display` into `pid` and waits until it manages the screen.
bool StartWindowManager(const std::string& display, pid_t& pid)
{
    pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::setenv("DISPLAY", display.c_str(), 1);
        ::execlp("openbox", "openbox", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) {
        return false;
    }
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) {
        return false;
    }
    bool named = false;
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (!(named = Managed(x)) && Clock::now() < until) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        ::poll(nullptr, 0, 50);
    }
    // Named, it may still be starting and drop what reaches it meanwhile.
    named = named && CaughtUp(x);
    XCloseDisplay(x);
    return named;
}

} // namespace

const std::string& PrivateDisplay(const char* screen)
{
    static const std::string display = [screen] {
        const Server server =
            StartServer({"Xvfb", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, "");
        g_xvfb = server.Pid;
        return server.Display;
    }();
    return display;
}

bool PrivateWindowManager()
{
    static const bool managing = [] {
        const std::string& display = PrivateDisplay();
        return !display.empty() && StartWindowManager(display, g_wm);
    }();
    return managing;
}

bool UsePrivateDesktop(const char* screen)
{
    const std::string& display = PrivateDisplay(screen);
    if (display.empty() || !PrivateWindowManager()) {
        std::fprintf(stderr, "no private X server (Xvfb) with a window manager (openbox)\n");
        return false;
    }
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    return true;
}

bool SetPrivateResources(const std::string& resources)
{
    const std::string& display = PrivateDisplay();
    Display* x = display.empty() ? nullptr : XOpenDisplay(display.c_str());
    if (x == nullptr) {
        return false;
    }
    XChangeProperty(x, DefaultRootWindow(x), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.data()),
                    static_cast<int>(resources.size()));
    XCloseDisplay(x);
    return true;
}

std::vector<unsigned long> ManagedStacking()
{
    Display* x = XOpenDisplay(nullptr);
    if (x == nullptr) {
        return {};
    }
    std::vector<unsigned long> out =
        Property(x, DefaultRootWindow(x), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    XCloseDisplay(x);
    return out;
}

bool WindowManagerCaughtUp()
{
    Display* x = XOpenDisplay(nullptr);
    if (x == nullptr) {
        return false;
    }
    const bool answered = CaughtUp(x);
    XCloseDisplay(x);
    return answered;
}

void StopPrivateDisplay()
{
    Reap(g_wm);
    Reap(g_xvfb);
}

WindowPlace ServerPlace(const std::string& display, unsigned long window)
{
    Display* x = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (x == nullptr) {
        return {};
    }
    ::Window root = 0;
    ::Window child = 0;
    int left = 0;
    int top = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    WindowPlace place;
    if (XGetGeometry(x, window, &root, &left, &top, &width, &height, &border, &depth) != 0 &&
        XTranslateCoordinates(x, window, root, 0, 0, &left, &top, &child) != 0) {
        place = {left, top, static_cast<int>(width), static_cast<int>(height)};
    }
    XCloseDisplay(x);
    return place;
}

// ---- Desktops with the window managers users run

namespace {

// Ends a process group (a bus and what it started): asked first, then made to.
void ReapGroup(pid_t& leader)
{
    if (leader <= 0) {
        return;
    }
    ::kill(-leader, SIGTERM);
    const auto until = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (::waitpid(leader, &status, WNOHANG) == 0 && Clock::now() < until) {
        ::poll(nullptr, 0, 20);
    }
    // Whatever of the group is still there (a service the bus started that ignores SIGTERM).
    ::kill(-leader, SIGKILL);
    while (::waitpid(leader, &status, 0) < 0 && errno == EINTR) {
    }
    leader = -1;
}

// Ends one process, asked first, made to after a while (a window manager that saves its state).
void ReapPatiently(pid_t& pid)
{
    if (pid <= 0) {
        return;
    }
    ::kill(pid, SIGTERM);
    const auto until = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < until) {
        ::poll(nullptr, 0, 20);
    }
    if (done == 0) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid = -1;
}

// Starts `argv` with `environment` added to this process's (NAME=value entries; an entry "NAME="
// with nothing after it removes NAME), its output to /dev/null or to `out` and its errors into
// the file `log`, in a process group of its own when `ownGroup`. Execs only after the fork:
// nothing here allocates in the child.
pid_t Spawn(std::vector<std::string> argv, const std::vector<std::string>& environment, bool ownGroup,
            const std::string& log, int out = -1)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        const bool replaced =
            std::any_of(environment.begin(), environment.end(), [&](const std::string& mine) {
                return mine.compare(0, name.size() + 1, name + "=") == 0;
            });
        if (!replaced) {
            env.push_back(entry);
        }
    }
    for (const std::string& mine : environment) {
        if (mine.back() != '=') {
            env.push_back(mine);
        }
    }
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
    const int errors =
        log.empty() ? -1 : ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (ownGroup) {
            ::setpgid(0, 0);
        }
        // A test program that dies takes the desktop with it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Moved clear of 0, 1 and 2 first: a test program started with them closed gets its own
        // pipes there.
        const int input = ::fcntl(null, F_DUPFD_CLOEXEC, 3);
        const int output = out >= 0 ? ::fcntl(out, F_DUPFD_CLOEXEC, 3) : input;
        ::dup2(input, STDIN_FILENO);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(errors >= 0 ? errors : input, STDERR_FILENO);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(null);
    if (errors >= 0) {
        ::close(errors);
    }
    return pid;
}

// How `pid` stands, for a message: how it ended (then it is reaped and `pid` is -1), or that it
// runs. A program that has just closed its pipe is given a moment to end.
std::string HowItStands(pid_t& pid)
{
    if (pid <= 0) {
        return "did not run";
    }
    int status = 0;
    pid_t done = 0;
    const auto until = Clock::now() + std::chrono::seconds(2);
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < until) {
        ::poll(nullptr, 0, 20);
    }
    if (done != pid) {
        return "still runs";
    }
    pid = -1;
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status) == 127 ? "could not be run (exit status 127)"
                                          : "exited with status " + std::to_string(WEXITSTATUS(status));
    }
    return std::string("was killed by signal ") + ::strsignal(WTERMSIG(status));
}

// The last lines of the file `log` (at most `keep`, of a few hundred letters), or that it is empty.
std::string LastOutput(const std::string& log, size_t keep = 6)
{
    std::ifstream in(log, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line.size() > 300 ? line.substr(0, 300) + "..." : line);
        }
        if (lines.size() > keep) {
            lines.erase(lines.begin());
        }
    }
    if (lines.empty()) {
        return "nothing";
    }
    std::string out;
    for (const std::string& line : lines) {
        out += "\n    | " + line;
    }
    return out;
}

// Why a program of a desktop failed: what it is, that `what` did not happen, how the process
// stands and what it said last.
std::string Why(const std::string& name, const std::string& what, pid_t& pid, const std::string& log)
{
    const std::string stands = HowItStands(pid);
    return name + " " + what + ": it " + stands + "; its last output: " + LastOutput(log);
}

// Whether `pid` has ended; it is left to be reaped, so that how it ended can still be told.
bool Ended(pid_t pid)
{
    siginfo_t info{};
    return pid <= 0 || (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                        info.si_pid == pid);
}

// The program that stands in for a panel, built beside the tests.
std::string PanelProgram()
{
    return std::string(TOLVI_TEST_BIN_DIR) + "/tolvi-test-window";
}

} // namespace

const char* WindowManagerName(WindowManager wm)
{
    switch (wm) {
    case WindowManager::Openbox:
        return "openbox";
    case WindowManager::Mutter:
        return "mutter";
    case WindowManager::Kwin:
        return "kwin";
    case WindowManager::Xfwm4:
        return "xfwm4";
    case WindowManager::Unmanaged:
        break;
    }
    return "none";
}

WindowManager TestWindowManager()
{
    const char* name = std::getenv("TOLVI_TEST_WM");
    for (WindowManager wm :
         {WindowManager::Openbox, WindowManager::Mutter, WindowManager::Kwin, WindowManager::Xfwm4}) {
        if (name != nullptr && std::string(name) == WindowManagerName(wm)) {
            return wm;
        }
    }
    return WindowManager::Openbox;
}

bool Composites(WindowManager wm)
{
    return wm == WindowManager::Mutter || wm == WindowManager::Kwin || wm == WindowManager::Xfwm4;
}

PrivateDesktop::PrivateDesktop(DesktopOptions options) : m_options(std::move(options))
{
    // A loaded machine can keep a server, a bus or a manager from coming up in time, or end one
    // as it starts: the desktop is started anew, twice at most, before the test is told.
    constexpr int kStarts = 3;
    std::string told;
    std::vector<pid_t> held;
    for (int start = 1; start <= kStarts; ++start) {
        const bool ready = Start();
        for (pid_t& pid : held) {
            Reap(pid);
        }
        held.clear();
        if (ready) {
            if (start > 1) {
                std::fprintf(stderr, "test desktop with %s: started at try %d\n",
                             WindowManagerName(m_options.Wm), start);
            }
            m_problem.clear();
            return;
        }
        told += (told.empty() ? "" : "\n") + std::string("try ") + std::to_string(start) + ": " + m_problem;
        std::fprintf(stderr, "test desktop with %s: try %d did not start: %s\n",
                     WindowManagerName(m_options.Wm), start, m_problem.c_str());
        // Its servers stay until the next try has its own, so that it gets another display number.
        held = {std::exchange(m_server, -1), std::exchange(m_host, -1)};
        // Nothing half-started stays behind.
        Stop();
        m_display.clear();
        m_busAddress.clear();
        if (!m_retry) {
            break;
        }
    }
    for (pid_t& pid : held) {
        Reap(pid);
    }
    m_problem = told;
}

PrivateDesktop::~PrivateDesktop()
{
    Stop();
}

void PrivateDesktop::Stop()
{
    Reap(m_panel);
    ReapPatiently(m_wm);
    ReapGroup(m_busGroup);
    Reap(m_server);
    Reap(m_host);
    // TOLVI_DESKTOP_LOG names a file that collects what the desktop's programs said.
    if (const char* collected = std::getenv("TOLVI_DESKTOP_LOG"); collected != nullptr && !m_folder.empty()) {
        std::ofstream out(collected, std::ios::app);
        for (const char* name : {"server", "host", "bus", "wm", "panel"}) {
            std::ifstream in(Log(name));
            if (in) {
                out << "== " << name << " of " << m_display << "\n" << in.rdbuf() << "\n";
            }
        }
    }
    if (!m_folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
        m_folder.clear();
    }
}

bool PrivateDesktop::Start()
{
    const std::vector<Head>& heads = m_options.Heads;
    // What fails from here on may be the machine's doing, unless said otherwise.
    m_retry = true;
    if (heads.empty()) {
        m_problem = "a desktop needs a screen";
        m_retry = false;
        return false;
    }
    std::string folder = (std::filesystem::temp_directory_path() / "tolvi-desktop-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        m_problem = "no private folder";
        m_retry = false;
        return false;
    }
    m_folder = folder;
    std::error_code ec;
    for (const char* sub : {"home", "run"}) {
        std::filesystem::create_directory(m_folder + "/" + sub, ec);
        std::filesystem::permissions(m_folder + "/" + sub, std::filesystem::perms::owner_all, ec);
    }
    const Head& first = heads.front();
    std::string display;
    if (heads.size() == 1 && first.X == 0 && first.Y == 0) {
        const Server server = StartServer({"Xvfb", "+extension", "GLX", "-screen", "0",
                                           std::to_string(first.W) + "x" + std::to_string(first.H) + "x24",
                                           "-nolisten", "tcp", "-noreset"},
                                          "", Log("server"));
        m_server = server.Pid;
        display = server.Display;
        if (display.empty()) {
            m_problem = Why("the X server (Xvfb)", "did not take connections", m_server, Log("server"));
            return false;
        }
    } else {
        // The host only has to hold Xephyr's windows, one a head, side by side.
        int width = 0;
        int height = 0;
        // Without RandR: Xephyr's RandR names one output for the whole desktop, and Qt would take it
        // over Xinerama's heads.
        std::vector<std::string> args{"Xephyr",   "+xinerama",     "-nolisten",  "tcp",
                                      "-noreset", "-no-host-grab", "-extension", "RANDR"};
        for (const Head& head : heads) {
            width += head.W;
            height = std::max(height, head.H);
            args.insert(args.end(), {"-origin", std::to_string(head.X) + "," + std::to_string(head.Y),
                                     "-screen", std::to_string(head.W) + "x" + std::to_string(head.H)});
        }
        const std::string hostScreen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        const Server host = StartServer({"Xvfb", "-screen", "0", hostScreen, "-nolisten", "tcp", "-noreset"},
                                        "", Log("host"));
        m_host = host.Pid;
        if (host.Display.empty()) {
            m_problem = Why("the host X server (Xvfb)", "did not take connections", m_host, Log("host"));
            return false;
        }
        const Server nested = StartServer(args, host.Display, Log("server"));
        m_server = nested.Pid;
        display = nested.Display;
        if (display.empty()) {
            m_problem = Why("the X server (Xephyr)", "did not take connections", m_server, Log("server"));
            return false;
        }
    }
    m_display = display;
    if (!m_options.Resources.empty()) {
        ::Display* x = XOpenDisplay(m_display.c_str());
        if (x == nullptr) {
            m_problem = Why("the X server", "does not answer", m_server, Log("server"));
            return false;
        }
        XChangeProperty(x, DefaultRootWindow(x), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(m_options.Resources.data()),
                        static_cast<int>(m_options.Resources.size()));
        XCloseDisplay(x);
    }
    return StartBus() && StartWindowManager() && StartPanel();
}

std::vector<std::string> PrivateDesktop::Environment() const
{
    return {"DISPLAY=" + m_display,
            "DBUS_SESSION_BUS_ADDRESS=" + m_busAddress,
            "XDG_RUNTIME_DIR=" + m_folder + "/run",
            "QT_QPA_PLATFORM=xcb",
            "WAYLAND_DISPLAY=",
            "SESSION_MANAGER="};
}

void PrivateDesktop::Use() const
{
    for (const std::string& entry : Environment()) {
        const size_t equals = entry.find('=');
        const std::string name = entry.substr(0, equals);
        const std::string value = entry.substr(equals + 1);
        if (value.empty()) {
            ::unsetenv(name.c_str());
        } else {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
}

bool PrivateDesktop::StartBus()
{
    int address[2];
    if (::pipe2(address, O_CLOEXEC) != 0) {
        m_problem = "no pipe";
        return false;
    }
    address[0] = AboveStdio(address[0]);
    address[1] = AboveStdio(address[1]);
    // The bus and every service it starts (the accessibility bus, a settings daemon) form one
    // process group, ended with the desktop. The write end stays open across the exec.
    const int write = ::fcntl(address[1], F_DUPFD, 3);
    const std::vector<std::string> env{"DISPLAY=" + m_display, "HOME=" + m_folder + "/home",
                                       "XDG_RUNTIME_DIR=" + m_folder + "/run", "DBUS_SESSION_BUS_ADDRESS="};
    m_busGroup = Spawn(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=" + std::to_string(write)},
        env, true, Log("bus"));
    ::close(write);
    ::close(address[1]);
    std::string line;
    pollfd p{address[0], POLLIN, 0};
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < until && line.find('\n') == std::string::npos) {
        if (::poll(&p, 1, 200) > 0) {
            char c;
            if (::read(address[0], &c, 1) != 1) {
                break;
            }
            line += c;
        }
    }
    ::close(address[0]);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    if (line.empty()) {
        // The group's leader is the bus itself.
        pid_t bus = m_busGroup;
        m_problem = Why("the session bus (dbus-daemon)", "did not start", bus, Log("bus"));
        if (bus < 0) {
            m_busGroup = -1;
        }
        return false;
    }
    m_busAddress = line;
    return true;
}

bool PrivateDesktop::StartWindowManager()
{
    const WindowManager wm = m_options.Wm;
    if (wm == WindowManager::Unmanaged) {
        return true;
    }
    std::vector<std::string> argv;
    switch (wm) {
    case WindowManager::Openbox:
        argv = {"openbox"};
        break;
    case WindowManager::Mutter:
        argv = {"mutter", "--x11", "--replace"};
        break;
    case WindowManager::Kwin:
        argv = {"kwin_x11", "--replace"};
        break;
    case WindowManager::Xfwm4:
        argv = {"xfwm4", "--compositor=on", "--replace"};
        break;
    case WindowManager::Unmanaged:
        break;
    }
    std::vector<std::string> env = Environment();
    const std::string home = m_folder + "/home";
    env.insert(env.end(), {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                           "XDG_CACHE_HOME=" + home + "/.cache", "XDG_DATA_HOME=" + home + "/.local/share",
                           // The toolkit settings of the test run are not the manager's.
                           "QT_SCALE_FACTOR=", "QT_SCREEN_SCALE_FACTORS=", "QT_AUTO_SCREEN_SCALE_FACTOR="});
    m_wm = Spawn(argv, env, false, Log("wm"));
    const std::string name = std::string("the window manager ") + WindowManagerName(wm);
    if (m_wm < 0) {
        m_problem = name + " did not start";
        return false;
    }
    ::Display* x = XOpenDisplay(m_display.c_str());
    if (x == nullptr) {
        m_problem = Why("the X server", "does not answer", m_server, Log("server"));
        return false;
    }
    const Atom cm = XInternAtom(x, ("_NET_WM_CM_S" + std::to_string(DefaultScreen(x))).c_str(), False);
    bool ready = false;
    const auto until = Clock::now() + std::chrono::seconds(90);
    while (!(ready = Managed(x) && (!Composites(wm) || XGetSelectionOwner(x, cm) != 0)) &&
           Clock::now() < until) {
        if (Ended(m_wm)) {
            break;
        }
        ::poll(nullptr, 0, 50);
    }
    // A manager that has named itself may still be starting: a window mapped meanwhile can go
    // unmanaged (openbox). It is ready once it answers.
    const bool answers = ready && CaughtUp(x);
    XCloseDisplay(x);
    if (!answers) {
        m_problem = Why(name, ready ? "does not answer" : "did not take the screen", m_wm, Log("wm"));
    }
    return answers;
}

bool PrivateDesktop::StartPanel()
{
    const int height = m_options.Panel;
    if (height <= 0) {
        return true;
    }
    const Head& primary = m_options.Heads.front();
    int said[2];
    if (::pipe2(said, O_CLOEXEC) != 0) {
        m_problem = "no pipe";
        return false;
    }
    said[0] = AboveStdio(said[0]);
    said[1] = AboveStdio(said[1]);
    m_panel = Spawn({PanelProgram(), "--panel", std::to_string(primary.X), std::to_string(primary.Y),
                     std::to_string(primary.W), std::to_string(height)},
                    Environment(), false, Log("panel"), said[1]);
    ::close(said[1]);
    // It says so once its window is on the screen.
    std::string line;
    pollfd p{said[0], POLLIN, 0};
    auto until = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < until && line.find('\n') == std::string::npos) {
        if (::poll(&p, 1, 200) > 0) {
            char c;
            if (::read(said[0], &c, 1) != 1) {
                break;
            }
            line += c;
        }
    }
    ::close(said[0]);
    if (line.find('\n') == std::string::npos) {
        m_problem = Why("the panel stand-in", "did not show", m_panel, Log("panel"));
        return false;
    }
    if (m_options.Wm == WindowManager::Unmanaged) {
        return true;
    }
    // A window manager keeps other windows out of it once the work area leaves it out.
    ::Display* x = XOpenDisplay(m_display.c_str());
    if (x == nullptr) {
        m_problem = Why("the X server", "does not answer", m_server, Log("server"));
        return false;
    }
    bool ready = false;
    until = Clock::now() + std::chrono::seconds(60);
    while (!ready && Clock::now() < until && !Ended(m_panel)) {
        const std::vector<unsigned long> area =
            Property(x, DefaultRootWindow(x), "_NET_WORKAREA", XA_CARDINAL);
        ready = area.size() >= 4 && static_cast<int>(area[1]) >= primary.Y + height;
        if (!ready) {
            ::poll(nullptr, 0, 50);
        }
    }
    XCloseDisplay(x);
    if (!ready) {
        m_problem = Why(std::string("the window manager ") + WindowManagerName(m_options.Wm),
                        "did not keep the panel's strut", m_wm, Log("wm"));
    }
    return ready;
}

const PrivateDesktop* UseTestDesktop(int panel, const char* screen, const std::string& resources)
{
    static const std::unique_ptr<PrivateDesktop> desktop = [panel, screen, &resources] {
        int w = 1920;
        int h = 1080;
        std::sscanf(screen, "%dx%d", &w, &h);
        auto made = std::make_unique<PrivateDesktop>(DesktopOptions{
            .Heads = {{0, 0, w, h}}, .Wm = TestWindowManager(), .Panel = panel, .Resources = resources});
        if (!made->Ready()) {
            std::fprintf(stderr, "no test desktop with %s: %s\n", WindowManagerName(TestWindowManager()),
                         made->Problem().c_str());
            return std::unique_ptr<PrivateDesktop>();
        }
        made->Use();
        return made;
    }();
    return desktop.get();
}

GameWindow::GameWindow(const WindowPlace& place, const std::vector<std::string>& options)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    out[0] = AboveStdio(out[0]);
    out[1] = AboveStdio(out[1]);
    std::vector<std::string> argv{PanelProgram(),          "--game",
                                  std::to_string(place.X), std::to_string(place.Y),
                                  std::to_string(place.W), std::to_string(place.H)};
    argv.insert(argv.end(), options.begin(), options.end());
    m_pid = Spawn(argv, {}, false, {}, out[1]);
    ::close(out[1]);
    m_output = GameOutput::Read(out[0]);
    if (const std::string first = m_output->WaitForFirstLine(60); first.rfind("window ", 0) == 0) {
        m_window = std::strtoul(first.c_str() + 7, nullptr, 16);
    }
}

GameWindow::~GameWindow()
{
    Reap(m_pid);
    if (m_output) {
        m_output->WaitForEnd(10);
    }
}

bool GameWindow::Focused() const
{
    return m_output && m_output->Focused();
}

std::vector<std::string> GameWindow::Lines() const
{
    return m_output ? m_output->Lines() : std::vector<std::string>();
}

bool GameWindow::WaitForLine(const std::string& line, size_t from, int seconds) const
{
    return m_output && m_output->WaitForLine(line, from, seconds);
}

unsigned long GameWindow::WherePixel(int x, int y)
{
    const auto ux = static_cast<unsigned long>(x);
    const auto uy = static_cast<unsigned long>(y);
    return ((ux % 256) << 16) | ((uy % 256) << 8) | (16 * (ux / 256 % 16) + uy / 256 % 16);
}

std::pair<int, int> GameWindow::WhereFrom(unsigned long rgb)
{
    const auto r = static_cast<int>((rgb >> 16) & 0xFF);
    const auto g = static_cast<int>((rgb >> 8) & 0xFF);
    const auto b = static_cast<int>(rgb & 0xFF);
    return {256 * (b / 16) + r, 256 * (b % 16) + g};
}

PrivateScreens::PrivateScreens(const std::vector<Head>& heads, bool windowManager)
    : m_desktop(DesktopOptions{.Heads = heads,
                               .Wm = windowManager ? WindowManager::Openbox : WindowManager::Unmanaged})
{
}

} // namespace tolvi::test
