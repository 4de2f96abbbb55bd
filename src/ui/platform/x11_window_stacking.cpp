#include "ui/platform/window_stacking.h"
#include "ui/platform/x_error_trap.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <vector>

namespace tolvi {

bool IsTopMostFullScreen(const ForegroundWindow& w)
{
    if (!w.exists || w.desktop || w.own) {
        return false;
    }
    return w.window.width() >= w.monitor.width() - 1 && w.window.height() >= w.monitor.height() - 1;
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

// Whether `id` is the native window of one of this program's windows.
bool OwnWindow(unsigned long id)
{
    const QList<QWindow*> windows = QGuiApplication::allWindows();
    return std::any_of(windows.begin(), windows.end(),
                       [id](QWindow* w) { return w->handle() != nullptr && w->winId() == id; });
}

// Changes a window's flags on its native window as it is: QWidget::setWindowFlags would make the
// native window anew, hidden, and showing it again would map it as a new window, which a window
// manager may give the focus.
void SetFlagsInPlace(QWidget* window, Qt::WindowFlags flags)
{
    if (flags == window->windowFlags()) {
        return;
    }
    window->overrideWindowFlags(flags);
    if (QWindow* native = window->windowHandle()) {
        native->setFlags(flags);
    }
}

// Sees every window of the program that shows: `showing` as it is about to be mapped, `shown`
// once the toolkit has mapped it and written its hints.
class ShowWatch : public QObject {
public:
    ShowWatch(std::function<void(QWidget*)> showing, std::function<void(QWidget*)> shown)
        : m_showing(std::move(showing)), m_shown(std::move(shown))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show) {
            return false;
        }
        auto* window = qobject_cast<QWidget*>(watched);
        if (window == nullptr || !window->isWindow() || window->windowType() == Qt::Popup ||
            window->windowType() == Qt::ToolTip) {
            return false;
        }
        // The event comes before the toolkit maps the window.
        m_showing(window);
        QTimer::singleShot(0, window, [this, kept = QPointer<QWidget>(window)] {
            if (kept != nullptr && kept->isVisible()) {
                m_shown(kept);
            }
        });
        return false;
    }

private:
    std::function<void(QWidget*)> m_showing;
    std::function<void(QWidget*)> m_shown;
};

class X11WindowStacking final : public WindowStacking {
public:
    X11WindowStacking() : m_display(XOpenDisplay(nullptr))
    {
        if (m_display == nullptr) {
            return;
        }
        m_active = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        m_type = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE", False);
        m_typeDesktop = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
        m_wmState = XInternAtom(m_display, "WM_STATE", False);
    }

    ~X11WindowStacking() override
    {
        m_watch.reset();
        m_comeBack.reset();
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
        out.id = window;
        out.own = OwnWindow(window);
        out.window = QRect(x, y, attributes.width, attributes.height);
        out.monitor = NearestMonitor(out.window);
        for (unsigned long type : Property(window, m_type, XA_ATOM)) {
            out.desktop = out.desktop || type == m_typeDesktop;
        }
        return out;
    }

    void SetHolding(QWidget* window, bool on) override
    {
        if (on) {
            Hold(window);
        } else {
            Free(window);
        }
    }

    void Raise(QWidget* window, unsigned long over) override
    {
        if (over != 0 && m_display != nullptr) {
            Follow(over, true);
            // A window raised over the game takes no focus either: xfwm4 hands the focus to a
            // window of the program that was raised when another of its windows is hidden, as the
            // range frame is for every cover-mode grab.
            Hold(window);
            Tie(window);
        }
        window->raise();
    }

    void KeepAbove(QWidget* window, unsigned long over) override
    {
        if (over != 0 && m_display != nullptr) {
            Follow(over, false);
            Tie(window);
        }
    }

    void LetGo() override
    {
        m_watch.reset();
        m_over = 0;
        if (m_display != nullptr) {
            XErrorTrap trap(m_display);
            for (const Tied& t : m_tied) {
                if (t.window.isNull() || t.window->internalWinId() != t.native) {
                    continue;
                }
                Window current = 0;
                XGetTransientForHint(m_display, t.native, &current);
                if (current == t.over) {
                    if (t.before != 0) {
                        XSetTransientForHint(m_display, t.native, t.before);
                    } else {
                        XDeleteProperty(m_display, t.native, XA_WM_TRANSIENT_FOR);
                    }
                }
                // A window manager minimises the transients of a window with it (a game that
                // minimises itself when it loses the focus): mapped again, they come back, while
                // they still take no focus.
                if (t.window->isVisible() && !t.iconicBefore && Iconic(t.native)) {
                    XMapWindow(m_display, t.native);
                    m_comingBack.push_back({t.window, t.native});
                }
            }
            XSync(m_display, False);
        }
        m_tied.clear();
        if (!m_comingBack.empty()) {
            m_comeBackTries = 0;
            if (m_comeBack == nullptr) {
                m_comeBack = std::make_unique<QTimer>();
                m_comeBack->setInterval(250);
                QObject::connect(m_comeBack.get(), &QTimer::timeout, [this] { MapAgainWhileMinimised(); });
            }
            m_comeBack->start();
        }
        const std::vector<Held> held = m_held;
        for (const Held& h : held) {
            if (h.window != nullptr) {
                Free(h.window);
            }
        }
        m_held.clear();
    }

private:
    // Keeps the program's windows above `over` from now on: those shown later are tied to it as
    // they show, and held too when `hold`.
    void Follow(unsigned long over, bool hold)
    {
        m_over = over;
        m_holdShown = hold;
        m_comingBack.clear();
        if (m_comeBack != nullptr) {
            m_comeBack->stop();
        }
        if (m_watch == nullptr) {
            m_watch = std::make_unique<ShowWatch>(
                [this](QWidget* showing) {
                    if (m_over != 0 && m_holdShown) {
                        Hold(showing);
                    }
                },
                [this](QWidget* shown) {
                    if (m_over != 0) {
                        // The toolkit's own hints reach the server before ours.
                        QGuiApplication::sync();
                        Tie(shown);
                    }
                });
        }
    }

    // kwin may not have unmapped a window it minimised with the game yet when the program lets
    // go, and mapping a window still mapped does nothing: one still minimised is mapped again a
    // few times, for two seconds at most.
    void MapAgainWhileMinimised()
    {
        XErrorTrap trap(m_display);
        std::erase_if(m_comingBack, [this](const ComingBack& c) {
            if (c.window.isNull() || c.window->internalWinId() != c.native || !c.window->isVisible() ||
                !Iconic(c.native)) {
                return true;
            }
            XMapWindow(m_display, c.native);
            return false;
        });
        XSync(m_display, False);
        if (m_comingBack.empty() || ++m_comeBackTries >= 8) {
            m_comingBack.clear();
            m_comeBack->stop();
        }
    }

    struct ComingBack {
        QPointer<QWidget> window;
        unsigned long native = 0;
    };
    struct Held {
        QPointer<QWidget> window;
        bool noFocusBefore = false;
    };
    struct Tied {
        QPointer<QWidget> window;
        unsigned long native = 0;
        unsigned long before = 0; // the transient-for hint the toolkit gave it
        unsigned long over = 0;   // the window it is kept above
        bool iconicBefore = false;
    };

    // Keeps a window above others and unable to take the focus; what it was before comes back
    // with Free (the range frame never takes the focus).
    void Hold(QWidget* window)
    {
        std::erase_if(m_held, [](const Held& h) { return h.window.isNull(); });
        Qt::WindowFlags flags = window->windowFlags();
        if (std::none_of(m_held.begin(), m_held.end(),
                         [window](const Held& h) { return h.window == window; })) {
            m_held.push_back({window, flags.testFlag(Qt::WindowDoesNotAcceptFocus)});
        }
        // The X11 counterpart of a top-most window that cannot be activated.
        SetFlagsInPlace(window, flags | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    }

    void Free(QWidget* window)
    {
        const auto held = std::find_if(m_held.begin(), m_held.end(),
                                       [window](const Held& h) { return h.window == window; });
        if (held == m_held.end()) {
            return;
        }
        Qt::WindowFlags flags = window->windowFlags();
        flags.setFlag(Qt::WindowDoesNotAcceptFocus, held->noFocusBefore);
        m_held.erase(held);
        SetFlagsInPlace(window, flags);
    }

    // Makes a shown window a transient of the window it is kept above, which the window manager
    // stacks it above. The toolkit writes its own hint at every showing, so this is seen to again
    // after each.
    void Tie(QWidget* window)
    {
        const unsigned long native = window->internalWinId();
        if (native == 0 || !window->isVisible()) {
            return;
        }
        XErrorTrap trap(m_display);
        Window current = 0;
        XGetTransientForHint(m_display, native, &current);
        std::erase_if(m_tied, [](const Tied& t) { return t.window.isNull(); });
        auto t = std::find_if(m_tied.begin(), m_tied.end(),
                              [window](const Tied& x) { return x.window == window; });
        if (t == m_tied.end()) {
            m_tied.push_back({window, native, current == m_over ? 0 : current, 0, Iconic(native)});
            t = std::prev(m_tied.end());
        } else if (t->native != native || current != t->over) {
            // Made anew, or shown again: the hint is the toolkit's.
            t->native = native;
            t->before = current;
        }
        if (current != m_over) {
            XSetTransientForHint(m_display, native, m_over);
        }
        t->over = m_over;
        XSync(m_display, False);
    }

    bool Iconic(unsigned long window)
    {
        const std::vector<unsigned long> state = Property(window, m_wmState, m_wmState);
        return !state.empty() && state[0] == IconicState;
    }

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
    Atom m_type = 0;
    Atom m_typeDesktop = 0;
    Atom m_wmState = 0;
    unsigned long m_over = 0;
    bool m_holdShown = false; // the windows that show are held too
    std::vector<Held> m_held;
    std::vector<Tied> m_tied;
    std::unique_ptr<ShowWatch> m_watch;
    std::vector<ComingBack> m_comingBack;
    std::unique_ptr<QTimer> m_comeBack;
    int m_comeBackTries = 0;
};

} // namespace

std::unique_ptr<WindowStacking> MakeX11WindowStacking()
{
    return std::make_unique<X11WindowStacking>();
}

} // namespace tolvi
