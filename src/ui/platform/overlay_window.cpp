#include "ui/platform/overlay_window.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtPlatformHeaders/QXcbWindowFunctions>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tolvi {

namespace {

// One connection of its own for the hints Qt has no call for, opened at the first need.
Display* HintDisplay()
{
    static Display* display =
        QGuiApplication::platformName() == QLatin1String("xcb") ? XOpenDisplay(nullptr) : nullptr;
    return display;
}

// Whether the window manager running is kwin, by the name on its _NET_SUPPORTING_WM_CHECK window.
bool UnderKwin()
{
    Display* d = HintDisplay();
    if (d == nullptr) {
        return false;
    }
    const auto windowProperty = [d](::Window w, const char* name, Atom type) {
        std::vector<unsigned char> value;
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 64, False, type, &actual, &format,
                               &count, &after, &data) == Success &&
            data != nullptr) {
            // Xlib hands 32-bit items over as longs.
            value.assign(
                data, data + count * (format == 32 ? sizeof(long) : static_cast<unsigned long>(format / 8)));
            XFree(data);
        }
        return value;
    };
    const std::vector<unsigned char> check =
        windowProperty(DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (check.size() < sizeof(::Window)) {
        return false;
    }
    ::Window manager = 0;
    std::memcpy(&manager, check.data(), sizeof(manager));
    const std::vector<unsigned char> name =
        windowProperty(manager, "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False));
    return std::string(name.begin(), name.end()).rfind("KWin", 0) == 0;
}

// Adds the states to the _NET_WM_STATE of a window that is not mapped yet, as a client sets them
// before mapping; Qt adds its own to what it finds there.
void AddStates(unsigned long window, std::initializer_list<const char*> names)
{
    Display* d = HintDisplay();
    if (d == nullptr || window == 0) {
        return;
    }
    const Atom property = XInternAtom(d, "_NET_WM_STATE", False);
    std::vector<Atom> atoms;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window, property, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        if (format == 32) {
            const auto* items = reinterpret_cast<const Atom*>(data);
            atoms.assign(items, items + count);
        }
        XFree(data);
    }
    for (const char* name : names) {
        const Atom atom = XInternAtom(d, name, False);
        if (std::find(atoms.begin(), atoms.end(), atom) == atoms.end()) {
            atoms.push_back(atom);
        }
    }
    XChangeProperty(d, window, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    // Before Qt reads the property back for its own states and maps the window.
    XSync(d, False);
}

// Makes the window one the window manager never gives the focus (ICCCM's "no input": no input
// hint and no WM_TAKE_FOCUS). Qt offers every window WM_TAKE_FOCUS, and kwin then takes a window
// that takes no input for the active one when it shows and hands the focus to another window of
// the program when it is hidden again: the range frame after a cover-mode grab took the game's
// keyboard so.
void NoInputModel(unsigned long window)
{
    Display* d = HintDisplay();
    if (d == nullptr || window == 0) {
        return;
    }
    const Atom takeFocus = XInternAtom(d, "WM_TAKE_FOCUS", False);
    Atom* protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(d, window, &protocols, &count) == 0) {
        return;
    }
    std::vector<Atom> kept;
    for (int i = 0; i < count; ++i) {
        if (protocols[i] != takeFocus) {
            kept.push_back(protocols[i]);
        }
    }
    XFree(protocols);
    if (static_cast<int>(kept.size()) != count) {
        XSetWMProtocols(d, window, kept.data(), static_cast<int>(kept.size()));
        XSync(d, False);
    }
}

// A window manager drops _NET_WM_STATE when a window is hidden: the hints go on at each showing,
// which reaches the widget before its native window is mapped.
class OverlayHints : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = qobject_cast<QWidget*>(watched);
        if (event->type() != QEvent::Show || event->spontaneous() || window == nullptr ||
            window->windowHandle() == nullptr) {
            return false;
        }
        // Named first, the type is the one the managers take; Qt keeps it for the window and
        // lists its own after it. kwin minimises a utility window whenever another program is
        // active, so it gets a normal one; mutter animates a normal window off the screen when it
        // is hidden (a grab under it would hold its boxes), so every other manager keeps utility.
        static const bool kwin = UnderKwin();
        QXcbWindowFunctions::setWmWindowType(window->windowHandle(), kwin ? QXcbWindowFunctions::Normal
                                                                          : QXcbWindowFunctions::Utility);
        AddStates(window->internalWinId(), {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
        NoInputModel(window->internalWinId());
        // Minimised by a window manager together with another window (the game it was kept above
        // minimised itself) and hidden meanwhile, the window keeps Qt's minimised state, and Qt
        // maps it minimised: nobody minimises such a window on purpose, so it comes back.
        if (window->isMinimized()) {
            QTimer::singleShot(0, window, [window] {
                if (window->isVisible() && window->isMinimized()) {
                    window->showNormal();
                }
            });
        }
        return false;
    }
};

} // namespace

void MakeOverlayWindow(QWidget* window)
{
    const Qt::WindowFlags flags = window->windowFlags() | Qt::WindowDoesNotAcceptFocus;
    window->overrideWindowFlags(flags);
    if (QWindow* native = window->windowHandle()) {
        native->setFlags(flags);
    }
    window->installEventFilter(new OverlayHints(window));
}

} // namespace tolvi
