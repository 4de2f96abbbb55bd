// The other programs on a test desktop, each a window of a client of its own:
//
//   tolvi-test-window --panel X Y WIDTH HEIGHT
//       a top panel, as a desktop's top bar: a dock window whose strut keeps other windows below it
//   tolvi-test-window --game X Y WIDTH HEIGHT [--fullscreen] [--slow MIN_MS MAX_MS] [--borderless]
//                     [--server-drawn] [--backing-store]
//       a game: a window that shows WherePixel (below) of its own coordinates, takes the keyboard
//       focus when the window manager gives it, and, with --fullscreen, asks to be full-screen as
//       games do. With --slow it repaints an exposed part only MIN to MAX ms after the server asked
//       and keeps no background, so until then the server leaves what was shown there before. With
//       --server-drawn its picture is the window's background, as an image viewer, a reader or a
//       paused video has it: the X server puts an exposed part back itself, and the program never
//       draws again. With --backing-store it asks the server to keep what the window shows
//       (backing store "Always"): the server puts a part that another window uncovers back from
//       there and sends no exposure for it, so the program draws nothing new then either.
//
// Started with QT_QPA_PLATFORM=wayland, the game is a native Wayland window instead (native_game.h),
// which the compositor places: it prints "window shown" once it is on the screen. There
// `--line TEXT` writes TEXT across a white band near its top, as a game shows its lines.
//
// Once its window is on the screen it prints "window <id>" and, for a game, a line for every change
// of the keyboard focus ("focus in", "focus out") and every key pressed in it ("key <keysym name>").
// It ends on SIGTERM or when its display goes.
//
// The game's picture: the pixel at window coordinates (x, y) has red x % 256, green y % 256 and
// blue 16 * (x / 256 % 16) + y / 256 % 16, so a grab of it tells, pixel by pixel, which place of
// the window it holds.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/select.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "native_game.h"

// Xlib's macros clash with the standard headers: included last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void Stop(int)
{
    g_stop = 1;
}

void Say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void SayWindow(Window window)
{
    char id[32];
    std::snprintf(id, sizeof id, "window 0x%lx", window);
    Say(id);
}

unsigned long WherePixel(int x, int y)
{
    const unsigned long r = static_cast<unsigned long>(x) % 256;
    const unsigned long g = static_cast<unsigned long>(y) % 256;
    const unsigned long b =
        16 * (static_cast<unsigned long>(x) / 256 % 16) + static_cast<unsigned long>(y) / 256 % 16;
    return (r << 16) | (g << 8) | b;
}

void SetAtoms(Display* d, Window w, const char* property, const std::vector<const char*>& values)
{
    std::vector<Atom> atoms;
    for (const char* v : values) {
        atoms.push_back(XInternAtom(d, v, False));
    }
    XChangeProperty(d, w, XInternAtom(d, property, False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6 || (std::strcmp(argv[1], "--panel") != 0 && std::strcmp(argv[1], "--game") != 0)) {
        std::fprintf(stderr, "usage: %s --panel|--game X Y WIDTH HEIGHT [options]\n", argv[0]);
        return 2;
    }
    const bool panel = std::strcmp(argv[1], "--panel") == 0;
    const int x = std::atoi(argv[2]);
    const int y = std::atoi(argv[3]);
    const int width = std::max(1, std::atoi(argv[4]));
    const int height = std::max(1, std::atoi(argv[5]));
    bool fullscreen = false;
    bool borderless = false;
    bool serverDrawn = false;
    bool backingStore = false;
    int minMs = 0;
    int maxMs = 0;
    const char* line = "";
    for (int i = 6; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fullscreen") == 0) {
            fullscreen = true;
        } else if (std::strcmp(argv[i], "--borderless") == 0) {
            borderless = true;
        } else if (std::strcmp(argv[i], "--server-drawn") == 0) {
            serverDrawn = true;
        } else if (std::strcmp(argv[i], "--line") == 0 && i + 1 < argc) {
            line = argv[++i];
        } else if (std::strcmp(argv[i], "--backing-store") == 0) {
            backingStore = true;
        } else if (std::strcmp(argv[i], "--slow") == 0 && i + 2 < argc) {
            minMs = std::atoi(argv[++i]);
            maxMs = std::max(minMs, std::atoi(argv[++i]));
        }
    }

    if (const char* platform = std::getenv("QT_QPA_PLATFORM");
        !panel && platform != nullptr && std::strncmp(platform, "wayland", 7) == 0) {
        return RunNativeGame(argc, argv, width, height, fullscreen, WherePixel, line);
    }
    std::signal(SIGTERM, Stop);
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const int screen = DefaultScreen(d);
    XSetWindowAttributes attributes{};
    attributes.event_mask = ExposureMask | StructureNotifyMask | FocusChangeMask | KeyPressMask;
    unsigned long mask = CWEventMask;
    if (panel) {
        attributes.background_pixel = 0x303040;
        mask |= CWBackPixel;
    } else {
        // No background: what the server shows before a repaint is what was there before.
        attributes.background_pixmap = None;
        mask |= CWBackPixmap;
        if (backingStore) {
            attributes.backing_store = Always;
            mask |= CWBackingStore;
        }
    }
    const Window window = XCreateWindow(d, RootWindow(d, screen), x, y, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                        CopyFromParent, mask, &attributes);
    XStoreName(d, window, panel ? "tolvi-test-panel" : "tolvi-test-game");
    XSizeHints place{};
    place.flags = USPosition | USSize | PPosition | PSize;
    place.x = x;
    place.y = y;
    place.width = width;
    place.height = height;
    XSetWMNormalHints(d, window, &place);
    XWMHints input{};
    input.flags = InputHint;
    input.input = panel ? False : True;
    XSetWMHints(d, window, &input);
    if (panel) {
        SetAtoms(d, window, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
        // left, right, top, bottom, then the start and end of each: the top one along the panel.
        const long strut[12] = {0, 0, y + height, 0, 0, 0, 0, 0, x, x + width - 1, 0, 0};
        XChangeProperty(d, window, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
        XChangeProperty(d, window, XInternAtom(d, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(strut), 4);
    } else {
        if (fullscreen) {
            // As games do: full-screen from their first mapping on.
            SetAtoms(d, window, "_NET_WM_STATE", {"_NET_WM_STATE_FULLSCREEN"});
        }
        if (borderless || fullscreen) {
            // The Motif hints: flags (decorations given), functions, decorations (none).
            const long motif[5] = {2, 0, 0, 0, 0};
            const Atom hints = XInternAtom(d, "_MOTIF_WM_HINTS", False);
            XChangeProperty(d, window, hints, hints, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(motif), 5);
        }
        const Atom protocols[] = {XInternAtom(d, "WM_DELETE_WINDOW", False)};
        XSetWMProtocols(d, window, const_cast<Atom*>(protocols), 1);
    }

    // The whole picture, made once: a repaint puts the exposed parts of it.
    XImage* picture = nullptr;
    const GC gc = XCreateGC(d, window, 0, nullptr);
    if (!panel) {
        const int depth = DefaultDepth(d, screen);
        auto* data =
            static_cast<char*>(std::malloc(static_cast<size_t>(width) * static_cast<size_t>(height) * 4));
        picture = XCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(depth), ZPixmap, 0, data,
                               static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
        for (int py = 0; py < height; ++py) {
            for (int px = 0; px < width; ++px) {
                XPutPixel(picture, px, py, WherePixel(px, py));
            }
        }
    }
    if (serverDrawn && picture != nullptr) {
        const Pixmap background =
            XCreatePixmap(d, window, static_cast<unsigned>(width), static_cast<unsigned>(height),
                          static_cast<unsigned>(DefaultDepth(d, screen)));
        XPutImage(d, background, gc, picture, 0, 0, 0, 0, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
        XSetWindowBackgroundPixmap(d, window, background);
        // The window holds it from now on.
        XFreePixmap(d, background);
        XDestroyImage(picture);
        picture = nullptr;
    }
    XMapRaised(d, window);
    XFlush(d);

    std::mt19937 random(static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<int> delay(minMs, maxMs);
    bool said = false;
    const int fd = ConnectionNumber(d);
    while (g_stop == 0) {
        if (XPending(d) == 0) {
            fd_set read;
            FD_ZERO(&read);
            FD_SET(fd, &read);
            timeval wait{0, 100000};
            ::select(fd + 1, &read, nullptr, nullptr, &wait);
            // A display that went away ends the program through Xlib's I/O error handler.
            XNoOp(d);
            XFlush(d);
            continue;
        }
        XEvent event;
        XNextEvent(d, &event);
        switch (event.type) {
        case Expose:
            if (picture != nullptr) {
                if (maxMs > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
                }
                // Everything exposed meanwhile is painted in one go.
                while (XCheckTypedWindowEvent(d, window, Expose, &event)) {
                }
                XPutImage(d, window, gc, picture, 0, 0, 0, 0, static_cast<unsigned>(width),
                          static_cast<unsigned>(height));
            }
            if (!said) {
                said = true;
                SayWindow(window);
            }
            XFlush(d);
            break;
        case MapNotify:
            // A panel has nothing to paint: it is there once it is mapped.
            if (panel && !said) {
                said = true;
                SayWindow(window);
            }
            break;
        case FocusIn:
            if (event.xfocus.mode == NotifyNormal || event.xfocus.mode == NotifyWhileGrabbed) {
                Say("focus in");
            }
            break;
        case FocusOut:
            if (event.xfocus.mode == NotifyNormal || event.xfocus.mode == NotifyWhileGrabbed) {
                Say("focus out");
            }
            break;
        case KeyPress: {
            const KeySym sym = XLookupKeysym(&event.xkey, 0);
            const char* name = XKeysymToString(sym);
            Say(std::string("key ") + (name != nullptr ? name : "?"));
            break;
        }
        case ClientMessage:
            g_stop = 1;
            break;
        default:
            break;
        }
    }
    if (picture != nullptr) {
        XDestroyImage(picture);
    }
    XFreeGC(d, gc);
    XDestroyWindow(d, window);
    XCloseDisplay(d);
    return 0;
}
