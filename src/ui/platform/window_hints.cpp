/*
 * Corrects what an X11 window manager is told about a top-level window. The two functions that
 * talk to the server share no state: each opens its own short-lived connection, works under an
 * error trap and syncs before closing. One edits a property of the window ahead of its map, the
 * other sends a request about a window already shown; AtOwnPlace only computes flags.
 */
#include "ui/platform/window_hints.h"
#include "ui/platform/desktop_session.h"
#include "ui/platform/x_error_trap.h"

#include <QGuiApplication>
#include <QWidget>

// Xlib's macros (None, Bool, ...) clash with Qt's headers: included last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tolvi {

void ClearIconicStart(QWidget* window)
{
    // internalWinId reads the id without creating a native window, as winId would.
    if (window == nullptr || window->internalWinId() == 0 ||
        QGuiApplication::platformName() != QLatin1String("xcb")) {
        return;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return;
    }
    {
        // The window may be destroyed meanwhile: nothing to map then.
        XErrorTrap trap(display);
        const auto id = static_cast<::Window>(window->internalWinId());
        if (XWMHints* hints = XGetWMHints(display, id)) {
            // XSetWMHints replaces the whole property, so the hints just read are written back
            // with only the initial state changed.
            if ((hints->flags & StateHint) != 0 && hints->initial_state == IconicState) {
                hints->initial_state = NormalState;
                XSetWMHints(display, id, hints);
            }
            XFree(hints);
        }
        // Done before Qt's own connection asks for the map.
        XSync(display, False);
    }
    XCloseDisplay(display);
}

void RaiseAsTold(QWidget* window)
{
    if (window == nullptr || window->internalWinId() == 0 ||
        QGuiApplication::platformName() != QLatin1String("xcb")) {
        return;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return;
    }
    {
        XErrorTrap trap(display);
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = static_cast<::Window>(window->internalWinId());
        request.xclient.message_type = XInternAtom(display, "_NET_RESTACK_WINDOW", False);
        request.xclient.format = 32;
        request.xclient.data.l[0] = 2; // from a pager: no focus-stealing rules apply
        request.xclient.data.l[1] = 0; // no sibling: on top
        request.xclient.data.l[2] = Above;
        // Sent to the root with these masks, the message reaches the window manager, which selects
        // substructure redirection there.
        XSendEvent(display, DefaultRootWindow(display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &request);
        XSync(display, False);
    }
    XCloseDisplay(display);
}

Qt::WindowFlags AtOwnPlace(Qt::WindowFlags flags)
{
    const DesktopSession& session = CurrentDesktopSession();
    // The bypass flag is added to the caller's flags, which all stay set.
    if (session.Wayland && session.Family == DesktopFamily::Wlroots) {
        flags |= Qt::X11BypassWindowManagerHint;
    }
    return flags;
}

} // namespace tolvi
