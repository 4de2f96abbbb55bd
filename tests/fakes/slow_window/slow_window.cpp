// A window that repaints slowly, as a busy game does: it shows one colour and redraws an exposed
// part only 200 to 500 ms (its arguments) after the window system asked, and keeps no background
// of its own, so until then the server leaves whatever was shown there before.
//
//   tolvi-slow-window X Y WIDTH HEIGHT MIN_MS MAX_MS RRGGBB
//
// It asks a window manager for its place and for no decoration, as a borderless game does, and
// it ends on SIGTERM or when its display goes.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sys/select.h>
#include <thread>
#include <unistd.h>

// Xlib's macros clash with the standard headers: included last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void Stop(int)
{
    g_stop = 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s X Y WIDTH HEIGHT MIN_MS MAX_MS RRGGBB\n", argv[0]);
        return 2;
    }
    const int x = std::atoi(argv[1]);
    const int y = std::atoi(argv[2]);
    const auto width = static_cast<unsigned>(std::atoi(argv[3]));
    const auto height = static_cast<unsigned>(std::atoi(argv[4]));
    const int minMs = std::atoi(argv[5]);
    const int maxMs = std::max(minMs, std::atoi(argv[6]));
    const unsigned long rgb = std::strtoul(argv[7], nullptr, 16);

    std::signal(SIGTERM, Stop);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None;
    attributes.event_mask = ExposureMask;
    const Window window =
        XCreateWindow(display, RootWindow(display, screen), x, y, width, height, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWBackPixmap | CWEventMask, &attributes);
    XSizeHints place{};
    place.flags = USPosition | USSize;
    place.x = x;
    place.y = y;
    place.width = static_cast<int>(width);
    place.height = static_cast<int>(height);
    XSetWMNormalHints(display, window, &place);
    // The Motif hints: flags (decorations given), functions, decorations (none).
    const long motif[5] = {2, 0, 0, 0, 0};
    const Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    XChangeProperty(display, window, hints, hints, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motif), 5);
    XColor colour{};
    colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
    colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
    colour.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
    XAllocColor(display, DefaultColormap(display, screen), &colour);
    const GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, colour.pixel);
    XMapRaised(display, window);
    XFlush(display);

    std::mt19937 random(static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<int> delay(minMs, maxMs);
    const int fd = ConnectionNumber(display);
    while (g_stop == 0) {
        if (XPending(display) == 0) {
            // Woken by the server or, at the latest, to look at the stop flag.
            fd_set read;
            FD_ZERO(&read);
            FD_SET(fd, &read);
            timeval wait{0, 100000};
            ::select(fd + 1, &read, nullptr, nullptr, &wait);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != Expose) {
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
        // Everything exposed meanwhile is painted in one go.
        while (XCheckTypedWindowEvent(display, window, Expose, &event)) {
        }
        XFillRectangle(display, window, gc, 0, 0, width, height);
        XFlush(display);
    }
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}
