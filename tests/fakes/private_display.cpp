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
#include <string>
#include <vector>

// Xlib's macros (None, Bool, ...) clash with everything else: included last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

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

struct Server {
    pid_t Pid = -1;
    std::string Display; // ":N", empty when it did not come up
};

// Starts an X server that writes its display number to a pipe once it takes connections, with
// DISPLAY set to `host` (a nested server draws into it) or left as it is when `host` is empty.
Server StartServer(std::vector<std::string> args, const std::string& host)
{
    int ready[2];
    if (::pipe(ready) != 0) {
        return {};
    }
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
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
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
    // A window that is never shown: the manager sets its frame extents on request, in order with
    // everything else it is asked.
    const Window probe = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = probe;
    e.xclient.message_type = XInternAtom(x, "_NET_REQUEST_FRAME_EXTENTS", False);
    e.xclient.format = 32;
    XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(x, False);
    bool answered = false;
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (!(answered = !Property(x, probe, "_NET_FRAME_EXTENTS", XA_CARDINAL).empty()) &&
           Clock::now() < until) {
        ::poll(nullptr, 0, 5);
    }
    XDestroyWindow(x, probe);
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

PrivateScreens::PrivateScreens(const std::vector<Head>& heads, bool windowManager)
{
    if (heads.empty()) {
        return;
    }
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
        args.insert(args.end(), {"-origin", std::to_string(head.X) + "," + std::to_string(head.Y), "-screen",
                                 std::to_string(head.W) + "x" + std::to_string(head.H)});
    }
    const std::string hostScreen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const Server host = StartServer({"Xvfb", "-screen", "0", hostScreen, "-nolisten", "tcp", "-noreset"}, "");
    m_host = host.Pid;
    if (host.Display.empty()) {
        return;
    }
    const Server nested = StartServer(args, host.Display);
    m_server = nested.Pid;
    if (nested.Display.empty() || (windowManager && !StartWindowManager(nested.Display, m_wm))) {
        return;
    }
    m_display = nested.Display;
}

PrivateScreens::~PrivateScreens()
{
    Reap(m_wm);
    Reap(m_server);
    Reap(m_host);
}

} // namespace tolvi::test
