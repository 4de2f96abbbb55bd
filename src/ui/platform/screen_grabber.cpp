#include "ui/platform/screen_grabber.h"
#include "ui/platform/desktop_session.h"
#include "ui/platform/wayland_screen_grabber.h"
#include "ui/platform/x_error_trap.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

// Xlib's macros (None, Bool, ...) clash with Qt's headers: included last.
#include "ui/platform/x11_top_level.h"
#include <X11/Xatom.h>

namespace tolvi {

namespace {

constexpr const char* kNoScreen = "没有可用的屏幕";
constexpr const char* kXwaylandRootText =
    "截图失败: 这是 Wayland 桌面, Xwayland 里没有屏幕的画面, 不能从 X11 截图. 请重新启动翻译器";

std::optional<QRect> ToolkitPlace(const QWidget* window)
{
    if (window == nullptr || !window->isVisible()) {
        return std::nullopt;
    }
    return window->geometry();
}

std::mutex g_grabberMutex;
std::shared_ptr<ScreenGrabber> g_grabber;

// A watch whose screen clears after a given number of looks.
class FakeUncoverWatch : public UncoverWatch {
public:
    FakeUncoverWatch(int looks, std::shared_ptr<std::atomic<int>> counted)
        : m_left(looks), m_counted(std::move(counted))
    {
    }
    bool Cleared(const QRegion&) override
    {
        ++*m_counted;
        return m_left-- <= 0;
    }

private:
    int m_left;
    std::shared_ptr<std::atomic<int>> m_counted;
};

} // namespace

Result<QImage> X11ScreenGrabber::Grab(const QRect& rect)
{
    if (CurrentDesktopSession().Wayland) {
        return Error(kXwaylandRootText);
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return Error(kNoScreen);
    }
    // Window 0 is the whole desktop; the rectangle is in its coordinates, which the primary
    // screen's geometry offsets on a multi-screen desktop.
    const QPoint origin = screen->geometry().topLeft();
    const QPixmap pixmap =
        screen->grabWindow(0, rect.x() - origin.x(), rect.y() - origin.y(), rect.width(), rect.height());
    if (pixmap.isNull()) {
        return Error("截图失败: X 服务器没有返回屏幕图像 (DISPLAY=" +
                     std::string(std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "") +
                     "). 请确认翻译器运行在 X11 桌面上");
    }
    // Qt's scaling is off (start-up), so these are the screen's own pixels, the range's size: the
    // OCR reads them unscaled.
    return pixmap.toImage().convertToFormat(QImage::Format_RGB32);
}

X11ScreenGrabber::~X11ScreenGrabber()
{
    Close();
}

void X11ScreenGrabber::Close()
{
    if (m_display != nullptr) {
        XCloseDisplay(m_display);
        m_display = nullptr;
    }
}

_XDisplay* X11ScreenGrabber::Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return nullptr;
    }
    if (!m_opened) {
        m_opened = true;
        m_display = XOpenDisplay(nullptr);
        // The connection is the application's, as Qt's own is: it closes with the application
        // object, while the server is still there. Closed later, after the server has gone (a
        // test's private one), Xlib would end the process for the broken connection.
        if (m_display != nullptr && QCoreApplication::instance() != nullptr) {
            m_sessionEnd = std::make_unique<QObject>();
            QObject::connect(
                QCoreApplication::instance(), &QObject::destroyed, m_sessionEnd.get(), [this] { Close(); },
                Qt::DirectConnection);
        }
    }
    return m_display;
}

::Window TopLevelOf(Display* display, ::Window window)
{
    for (;;) {
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) {
            return 0;
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (parent == 0 || parent == root) {
            return window;
        }
        window = parent;
    }
}

bool ManagerSupports(Display* display, Atom hint)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTED", False),
                           0, 4096, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        const auto* atoms = reinterpret_cast<const unsigned long*>(data);
        found = std::find(atoms, atoms + count, hint) != atoms + count;
    }
    if (data != nullptr) {
        XFree(data);
    }
    return found;
}

void RequestFrameExtents(Display* display, ::Window window)
{
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window;
    request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &request);
    XFlush(display);
}

QRegion X11ScreenGrabber::ShownOwnWindows(const QRect& area, const std::vector<OwnWindow>& windows)
{
    Display* display = Connection();
    if (display == nullptr || windows.empty()) {
        return {};
    }
    // Windows come and go while this asks: a window that is gone has nothing on the screen.
    XErrorTrap trap(display);
    std::map<::Window, std::optional<QRect>> ours;
    for (const OwnWindow& own : windows) {
        if (own.Window != nullptr && own.Window->internalWinId() != 0) {
            if (const ::Window top =
                    TopLevelOf(display, static_cast<::Window>(own.Window->internalWinId()))) {
                ours[top] = own.Drawn;
            }
        }
    }
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (ours.empty() ||
        XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return {};
    }
    // The root's children come bottom to top: walked from the top, each window of ours shows
    // where nothing of another program's above it does. Input-only windows draw nothing, and the
    // compositing manager's overlay is not among the children.
    QRegion covered;
    QRegion shown;
    for (unsigned int i = count; i-- > 0;) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(display, children[i], &a) == 0 || a.map_state != IsViewable ||
            a.c_class == InputOnly) {
            continue;
        }
        const QRect frame(a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width);
        if (const auto own = ours.find(children[i]); own != ours.end()) {
            shown += QRegion(own->second.value_or(frame) & area) - covered;
        } else {
            covered += frame;
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    XSync(display, False);
    return shown;
}

std::optional<QRect> X11ScreenGrabber::ShownPlace(QWidget* window)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return ToolkitPlace(window);
    }
    Display* display = Connection();
    if (window == nullptr || window->internalWinId() == 0 || display == nullptr) {
        return std::nullopt;
    }
    // Viewable means the window and every ancestor are mapped: a manager maps its new frame only
    // once it has put it in place, so a window it is still framing is not viewable yet.
    XErrorTrap trap(display);
    const auto id = static_cast<::Window>(window->internalWinId());
    XWindowAttributes attributes{};
    ::Window child = 0;
    int x = 0;
    int y = 0;
    if (XGetWindowAttributes(display, id, &attributes) == 0 || attributes.map_state != IsViewable ||
        XTranslateCoordinates(display, id, attributes.root, 0, 0, &x, &y, &child) == 0 || trap.Failed()) {
        return std::nullopt;
    }
    return QRect(x, y, attributes.width, attributes.height);
}

FakeScreenGrabber::FakeScreenGrabber(QImage desktop) : m_desktop(std::move(desktop)) {}

void FakeScreenGrabber::SetDesktop(QImage desktop)
{
    std::lock_guard lock(m_mutex);
    m_desktop = std::move(desktop);
}

QRegion FakeScreenGrabber::ShownOwnWindows(const QRect& area, const std::vector<OwnWindow>& windows)
{
    QRegion shown;
    for (const OwnWindow& own : windows) {
        if (own.Window != nullptr && own.Window->isVisible()) {
            shown += own.Drawn.value_or(own.Window->frameGeometry()) & area;
        }
    }
    return shown;
}

std::optional<QRect> FakeScreenGrabber::ShownPlace(QWidget* window)
{
    return ToolkitPlace(window);
}

Result<QImage> FakeScreenGrabber::Grab(const QRect& rect)
{
    ++m_grabs;
    QImage out(rect.size(), QImage::Format_RGB32);
    out.fill(Qt::black);
    std::lock_guard lock(m_mutex);
    if (m_desktop.isNull()) {
        return Error(kNoScreen);
    }
    QPainter painter(&out);
    painter.drawImage(QPoint(0, 0), m_desktop, rect);
    return out;
}

std::unique_ptr<UncoverWatch> FakeScreenGrabber::WatchUncover(QWidget*)
{
    return std::make_unique<FakeUncoverWatch>(m_uncoverLooks.load(), m_looks);
}

GrabberKind GrabberKindFor(const DesktopSession& session)
{
    return session.Wayland ? GrabberKind::WaylandScreenCast : GrabberKind::X11;
}

std::shared_ptr<ScreenGrabber> CurrentScreenGrabber()
{
    std::lock_guard lock(g_grabberMutex);
    if (!g_grabber) {
        if (GrabberKindFor(CurrentDesktopSession()) == GrabberKind::WaylandScreenCast) {
            g_grabber = std::make_shared<WaylandScreenGrabber>();
        } else {
            g_grabber = std::make_shared<X11ScreenGrabber>();
        }
    }
    return g_grabber;
}

void SetScreenGrabber(std::shared_ptr<ScreenGrabber> grabber)
{
    std::lock_guard lock(g_grabberMutex);
    g_grabber = std::move(grabber);
}

} // namespace tolvi
