#include "ui/platform/window_stacking.h"
#include "ui/platform/x_error_trap.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace tolvi {

bool IsTopMostFullScreen(const ForegroundWindow& w)
{
    if (!w.exists || w.desktop) {
        return false;
    }
    if (w.window.width() < w.monitor.width() - 1 || w.window.height() < w.monitor.height() - 1) {
        return false;
    }
    return w.fullscreen && w.above;
}

namespace {

QRect NearestMonitor(const QRect& window)
{
    const QPoint centre = window.center();
    QRect best;
    long long bestDistance = LLONG_MAX;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->geometry();
        if (area.contains(centre)) {
            return area;
        }
        const long long dx = std::max({area.left() - centre.x(), 0, centre.x() - area.right()});
        const long long dy = std::max({area.top() - centre.y(), 0, centre.y() - area.bottom()});
        if (dx * dx + dy * dy < bestDistance) {
            bestDistance = dx * dx + dy * dy;
            best = area;
        }
    }
    return best;
}

class X11WindowStacking final : public WindowStacking {
public:
    X11WindowStacking() : m_display(XOpenDisplay(nullptr))
    {
        if (m_display == nullptr) {
            return;
        }
        m_active = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        m_state = XInternAtom(m_display, "_NET_WM_STATE", False);
        m_fullscreen = XInternAtom(m_display, "_NET_WM_STATE_FULLSCREEN", False);
        m_above = XInternAtom(m_display, "_NET_WM_STATE_ABOVE", False);
        m_type = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE", False);
        m_typeDesktop = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    }

    ~X11WindowStacking() override
    {
        if (m_display != nullptr) {
            XCloseDisplay(m_display);
        }
    }

    ForegroundWindow Foreground() override
    {
        ForegroundWindow out;
        if (m_display == nullptr) {
            return out;
        }
        // The active window may go away between two requests: its errors are caught, not fatal.
        XErrorTrap trap(m_display);
        const Window root = DefaultRootWindow(m_display);
        const std::vector<unsigned long> active = Property(root, m_active, XA_WINDOW);
        if (active.empty() || active[0] == 0) {
            return out;
        }
        const Window window = active[0];
        XWindowAttributes attributes{};
        Window child = 0;
        int x = 0;
        int y = 0;
        if (XGetWindowAttributes(m_display, window, &attributes) == 0 ||
            XTranslateCoordinates(m_display, window, root, 0, 0, &x, &y, &child) == 0) {
            return out;
        }
        XSync(m_display, False);
        if (trap.Failed()) {
            return out;
        }
        out.exists = true;
        out.window = QRect(x, y, attributes.width, attributes.height);
        out.monitor = NearestMonitor(out.window);
        for (unsigned long type : Property(window, m_type, XA_ATOM)) {
            out.desktop = out.desktop || type == m_typeDesktop;
        }
        for (unsigned long state : Property(window, m_state, XA_ATOM)) {
            out.fullscreen = out.fullscreen || state == m_fullscreen;
            out.above = out.above || state == m_above;
        }
        return out;
    }

    void SetHolding(QWidget* window, bool on) override
    {
        Qt::WindowFlags flags = window->windowFlags();
        if (on) {
            // The X11 counterpart of a top-most window that cannot be activated.
            flags |= Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;
        } else {
            flags &= ~Qt::WindowFlags(Qt::WindowDoesNotAcceptFocus);
        }
        if (flags == window->windowFlags()) {
            return;
        }
        // A flag change re-creates the native window hidden: show it again where it was.
        const bool shown = window->isVisible();
        window->setWindowFlags(flags);
        if (shown) {
            window->show();
        }
    }

    void Raise(QWidget* window) override { window->raise(); }

private:
    // The 32-bit items of a property (windows, atoms); empty when it is missing.
    std::vector<unsigned long> Property(Window window, Atom property, Atom type)
    {
        std::vector<unsigned long> out;
        Atom actualType = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, window, property, 0, 64, False, type, &actualType, &format, &count,
                               &after, &data) == Success &&
            data != nullptr) {
            if (format == 32) {
                const auto* items = reinterpret_cast<const unsigned long*>(data);
                out.assign(items, items + count);
            }
            XFree(data);
        }
        return out;
    }

    Display* m_display;
    Atom m_active = 0;
    Atom m_state = 0;
    Atom m_fullscreen = 0;
    Atom m_above = 0;
    Atom m_type = 0;
    Atom m_typeDesktop = 0;
};

} // namespace

std::unique_ptr<WindowStacking> MakeX11WindowStacking()
{
    return std::make_unique<X11WindowStacking>();
}

} // namespace tolvi
