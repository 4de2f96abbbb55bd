#include "fakes/private_display.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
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

} // namespace

const std::string& PrivateDisplay(const char* screen)
{
    static const std::string display = [screen] {
        int ready[2];
        if (::pipe(ready) != 0) {
            return std::string();
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            // A test program that dies takes its server with it.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            const std::string fd = std::to_string(ready[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                     "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        g_xvfb = pid;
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
        return number.empty() ? std::string() : ":" + number;
    }();
    return display;
}

bool PrivateWindowManager()
{
    static const bool managing = [] {
        const std::string& display = PrivateDisplay();
        if (display.empty()) {
            return false;
        }
        const pid_t pid = ::fork();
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
        g_wm = pid;
        Display* x = XOpenDisplay(display.c_str());
        if (x == nullptr) {
            return false;
        }
        bool named = false;
        const auto until = Clock::now() + std::chrono::seconds(60);
        while (!(named = Managed(x)) && Clock::now() < until) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                g_wm = -1;
                break;
            }
            ::poll(nullptr, 0, 50);
        }
        XCloseDisplay(x);
        return named;
    }();
    return managing;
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

} // namespace tolvi::test
