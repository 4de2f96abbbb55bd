// The X11 watch of a hidden window (screen_grabber.h). It reads the server's own account of the
// screen on a connection of its own: the Damage extension on the root window reports every
// drawing that reaches the screen, where it happened (a compositor's frame as much as a window's
// repaint: redirected windows draw into pixmaps of their own, which the root does not see), and
// the order of the events on one connection tells what happened after what.
//
// Without a compositing manager the area counts as cleared once every pixel of it has been drawn
// since the window's top-level left the server, and nothing more is drawn there between two looks
// (a window below that repaints in pieces is not caught half-way). A pixel in a hole of the
// window counts from when the hole was cut: the window cannot draw there, so what is drawn there
// is the picture below. Over the hole nothing needs to be drawn again once the window goes, which
// a window whose picture the server puts back, or one that repaints later than a grab waits,
// would not do in time.
//
// With one, what the screen shows is the compositor's last frame, and its frames after it handled
// the unmap no longer hold the window. So once the window has left the server the watch asks the
// manager for an answer that it gives after what came before (a barrier: the window manager sets
// _NET_FRAME_EXTENTS of a window of the watch when it supports _NET_REQUEST_FRAME_EXTENTS, as
// mutter and xfwm4 do). kwin does not: it answers by taking up a window that the watch maps, a
// one-pixel one, fully transparent, which changes no pixel on the screen; the server counts kwin's
// interest in its events among the window's attributes. (A conversion of the _NET_WM_CM_Sn
// selection would be answered too, but kwin logs every such request as a warning.) mutter, kwin
// and xfwm4 composite in the window manager itself, so by its answer the compositor knows the
// window is gone, and any drawing reported after the answer is a frame made without it. A frame
// may have been drawn between the unmap and the answer, and a still screen gives no reason for
// another: the watch then maps the one-pixel window (again), which the compositor draws in its
// next frame.
//
// A compositor that animates the hiding would draw the window fading or shrinking in the frames
// after the answer: the watch marks the window as one to close without animation for kwin
// (_KDE_NET_WM_SKIP_CLOSE_ANIMATION); mutter and xfwm4 animate no utility window.

#include "ui/platform/screen_grabber.h"
#include "ui/platform/x_error_trap.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// Xlib's macros (None, Bool, ...) clash with Qt's headers: included last.
#include "ui/platform/x11_top_level.h"
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/shape.h>

namespace tolvi {

namespace {

class X11UncoverWatch final : public UncoverWatch {
public:
    X11UncoverWatch(::Window window, std::vector<QRect> screens);
    ~X11UncoverWatch() override;
    X11UncoverWatch(const X11UncoverWatch&) = delete;
    X11UncoverWatch& operator=(const X11UncoverWatch&) = delete;

    bool Cleared(const QRegion& area) override;
    void SetHole(const QRegion& hole) override;

private:
    void Take(const XEvent& event, const QRegion& area);
    void TakeEvents(const QRegion& area);
    void AskForBarrier(const QRegion& area);
    bool TakenUp();
    void Nudge(const QRegion& area);

    Display* m_display = nullptr;
    std::unique_ptr<XErrorTrap> m_trap;
    std::vector<QRect> m_screens;
    int m_damageEvents = 0;
    Damage m_damage = 0;
    ::Window m_top = 0;
    ::Window m_probe = 0; // receives the barrier's answer
    ::Window m_nudge = 0;
    Colormap m_colormap = 0;
    bool m_composited = false;
    bool m_frameExtents = false; // the window manager answers _NET_REQUEST_FRAME_EXTENTS
    Atom m_extentsAtom = 0;
    Atom m_cmSelection = 0;
    bool m_gone = false;        // the window's top-level has left the server's screen
    bool m_asked = false;       // for the barrier
    bool m_nudgeMapped = false; // the one-pixel window is on the screen
    bool m_caughtUp = false;    // the compositor has handled the hiding
    bool m_drawnSince = false;  // and drawn a frame since
    QRegion m_hole;             // cut out of the window while it is shown
    QRegion m_drawn;            // without a compositor: drawn anew since the top-level went or
                                // since the hole was cut there
    QRegion m_drawnSinceLook;   // and since the last look
    bool m_coveredAtLastLook = false;
};

X11UncoverWatch::X11UncoverWatch(::Window window, std::vector<QRect> screens) : m_screens(std::move(screens))
{
    m_display = XOpenDisplay(nullptr);
    if (m_display == nullptr) {
        return;
    }
    // The window may be destroyed and a window manager's frame goes away while the watch asks:
    // such errors mean "gone", they are not fatal. The trap lives as long as the connection.
    m_trap = std::make_unique<XErrorTrap>(m_display);
    const ::Window root = DefaultRootWindow(m_display);
    const std::string cm = "_NET_WM_CM_S" + std::to_string(DefaultScreen(m_display));
    m_cmSelection = XInternAtom(m_display, cm.c_str(), False);
    m_composited = XGetSelectionOwner(m_display, m_cmSelection) != 0;
    m_top = TopLevelOf(m_display, window);
    XWindowAttributes attributes{};
    if (m_top != 0 && XGetWindowAttributes(m_display, m_top, &attributes) != 0 &&
        attributes.map_state == IsViewable) {
        XSelectInput(m_display, m_top, StructureNotifyMask);
    } else {
        m_gone = true;
    }
    if (m_composited) {
        const long skip = 1;
        XChangeProperty(m_display, window, XInternAtom(m_display, "_KDE_NET_WM_SKIP_CLOSE_ANIMATION", False),
                        XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&skip), 1);
        m_extentsAtom = XInternAtom(m_display, "_NET_FRAME_EXTENTS", False);
        m_frameExtents =
            ManagerSupports(m_display, XInternAtom(m_display, "_NET_REQUEST_FRAME_EXTENTS", False));
        // Never shown: it only carries the answer.
        XSetWindowAttributes probe{};
        probe.event_mask = PropertyChangeMask;
        m_probe = XCreateWindow(m_display, root, -100, -100, 1, 1, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWEventMask, &probe);
        // Fully transparent (a visual with alpha), above the windows manager's stacking, and not
        // there for the pointer (an empty input shape).
        XVisualInfo visual{};
        if (XMatchVisualInfo(m_display, DefaultScreen(m_display), 32, TrueColor, &visual) != 0) {
            m_colormap = XCreateColormap(m_display, root, visual.visual, AllocNone);
            XSetWindowAttributes clear{};
            clear.override_redirect = True;
            clear.colormap = m_colormap;
            clear.background_pixel = 0;
            clear.border_pixel = 0;
            m_nudge = XCreateWindow(m_display, root, 0, 0, 1, 1, 0, 32, InputOutput, visual.visual,
                                    CWOverrideRedirect | CWColormap | CWBackPixel | CWBorderPixel, &clear);
            XShapeCombineRectangles(m_display, m_nudge, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        }
    }
    int errors = 0;
    if (XDamageQueryExtension(m_display, &m_damageEvents, &errors) != 0) {
        m_damage = XDamageCreate(m_display, root, XDamageReportRawRectangles);
    }
    // Everything above reaches the server before the caller hides the window.
    XSync(m_display, False);
    if (m_trap->Failed()) {
        // The window went while the watch was set up.
        m_gone = true;
        m_trap->Reset();
    }
}

X11UncoverWatch::~X11UncoverWatch()
{
    if (m_display == nullptr) {
        return;
    }
    if (m_damage != 0) {
        XDamageDestroy(m_display, m_damage);
    }
    for (const ::Window w : {m_nudge, m_probe}) {
        if (w != 0) {
            XDestroyWindow(m_display, w);
        }
    }
    if (m_colormap != 0) {
        XFreeColormap(m_display, m_colormap);
    }
    XSync(m_display, False);
    m_trap.reset();
    XCloseDisplay(m_display);
}

void X11UncoverWatch::AskForBarrier(const QRegion& area)
{
    m_asked = true;
    if (!m_frameExtents && m_nudge != 0) {
        Nudge(area);
        return;
    }
    if (m_frameExtents) {
        RequestFrameExtents(m_display, m_probe);
    } else {
        // The selection's owner answers every request (ICCCM), if only with a refusal.
        XConvertSelection(m_display, m_cmSelection, XInternAtom(m_display, "TIMESTAMP", False),
                          XInternAtom(m_display, "TOLVI_UNCOVER", False), m_probe, CurrentTime);
        XFlush(m_display);
    }
}

void X11UncoverWatch::Nudge(const QRegion& area)
{
    if (m_nudge == 0) {
        return;
    }
    // A corner of a screen, outside the area where one is; the window shows nothing either way.
    QPoint at = area.boundingRect().topLeft();
    bool outside = false;
    for (const QRect& screen : m_screens) {
        for (const QPoint corner :
             {screen.topLeft(), screen.topRight(), screen.bottomLeft(), screen.bottomRight()}) {
            if (!outside && !area.contains(corner)) {
                at = corner;
                outside = true;
            }
        }
    }
    if (m_nudgeMapped) {
        XUnmapWindow(m_display, m_nudge);
    }
    XMoveWindow(m_display, m_nudge, at.x(), at.y());
    XMapRaised(m_display, m_nudge);
    XFlush(m_display);
    m_nudgeMapped = true;
}

// Whether the compositor has taken up the mapped one-pixel window: it wants events of it (the
// watch itself asks for none).
bool X11UncoverWatch::TakenUp()
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(m_display, m_nudge, &attributes) != 0 && attributes.all_event_masks != 0;
}

void X11UncoverWatch::Take(const XEvent& event, const QRegion& area)
{
    if (m_damage != 0 && event.type == m_damageEvents + XDamageNotify) {
        const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
        if (damage.damage != m_damage) {
            return;
        }
        const QRect drawn(damage.area.x, damage.area.y, damage.area.width, damage.area.height);
        if (m_composited) {
            m_drawnSince = m_drawnSince || m_caughtUp;
        } else if (m_gone) {
            m_drawn += drawn;
            m_drawnSinceLook += drawn;
        } else if (m_hole.intersects(drawn)) {
            m_drawn += m_hole.intersected(drawn);
            m_drawnSinceLook += m_hole.intersected(drawn);
        }
        return;
    }
    switch (event.type) {
    case UnmapNotify:
    case DestroyNotify:
        if (event.xany.window == m_top) {
            m_gone = true;
        }
        break;
    case ConfigureNotify:
        // Moved off every screen (into negative root coordinates) before it is hidden.
        if (event.xconfigure.window == m_top && (event.xconfigure.x + event.xconfigure.width <= 0 ||
                                                 event.xconfigure.y + event.xconfigure.height <= 0)) {
            m_gone = true;
        }
        break;
    case PropertyNotify:
        if (event.xproperty.window == m_probe && event.xproperty.atom == m_extentsAtom && !m_caughtUp) {
            m_caughtUp = true;
            Nudge(area);
        }
        break;
    case SelectionNotify:
        if (event.xselection.requestor == m_probe && !m_caughtUp) {
            m_caughtUp = true;
            Nudge(area);
        }
        break;
    default:
        break;
    }
}

void X11UncoverWatch::TakeEvents(const QRegion& area)
{
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        Take(event, area);
    }
}

void X11UncoverWatch::SetHole(const QRegion& hole)
{
    // A compositor's frame may still show the window over a new hole: only its next frame after
    // the window has gone counts there.
    if (m_display == nullptr || m_composited || m_gone) {
        return;
    }
    // The toolkit sends the new shape after this: what the server reported until now was drawn
    // under the old hole. Until the shape reaches the server, the window still covers the new
    // part, so nothing is drawn there on the screen meanwhile.
    XSync(m_display, False);
    TakeEvents(QRegion());
    // A part the window covered again may have been drawn by it since.
    m_drawn &= m_hole.intersected(hole);
    m_hole = hole;
}

bool X11UncoverWatch::Cleared(const QRegion& area)
{
    if (m_display == nullptr) {
        return true;
    }
    TakeEvents(area);
    if (!m_gone) {
        return false;
    }
    if (area.isEmpty() || m_damage == 0) {
        // Nothing of the window over the area; or a server without the extension (every
        // compositing one has it), where nothing tells more than that the window is gone.
        return true;
    }
    if (m_composited) {
        if (!m_asked) {
            AskForBarrier(area);
        } else if (!m_frameExtents && m_nudgeMapped && !m_caughtUp && TakenUp()) {
            // What the server reported before its answer may be a frame drawn before the
            // compositor handled the hiding.
            TakeEvents(area);
            m_caughtUp = true;
            Nudge(area);
        }
        return m_drawnSince;
    }
    if (!area.subtracted(m_drawn).isEmpty()) {
        m_coveredAtLastLook = false;
        m_drawnSinceLook = QRegion();
        return false;
    }
    const bool settled = m_coveredAtLastLook && !m_drawnSinceLook.intersects(area);
    m_coveredAtLastLook = true;
    m_drawnSinceLook = QRegion();
    return settled;
}

// A watch where the window system cannot be asked: the window is gone as soon as it is hidden.
class NoUncoverWatch final : public UncoverWatch {
public:
    bool Cleared(const QRegion&) override { return true; }
};

} // namespace

std::unique_ptr<UncoverWatch> X11ScreenGrabber::WatchUncover(QWidget* window)
{
    if (window == nullptr || window->internalWinId() == 0 ||
        QGuiApplication::platformName() != QLatin1String("xcb")) {
        return std::make_unique<NoUncoverWatch>();
    }
    std::vector<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        screens.push_back(screen->geometry());
    }
    return std::make_unique<X11UncoverWatch>(static_cast<::Window>(window->internalWinId()),
                                             std::move(screens));
}

} // namespace tolvi
