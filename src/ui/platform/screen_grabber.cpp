#include "ui/platform/screen_grabber.h"
#include "ui/platform/x_error_trap.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

// Xlib's macros (None, Bool, ...) clash with Qt's headers: included last.
#include <X11/Xlib.h>

namespace tolvi {

namespace {

constexpr const char* kNoScreen = "没有可用的屏幕";

std::mutex g_grabberMutex;
std::shared_ptr<ScreenGrabber> g_grabber;

} // namespace

Result<QImage> X11ScreenGrabber::Grab(const QRect& rect)
{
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
        return Error("截屏失败: 窗口系统没有返回图像");
    }
    // Qt's scaling is off (start-up), so these are the screen's own pixels, the range's size: the
    // OCR reads them unscaled.
    return pixmap.toImage().convertToFormat(QImage::Format_RGB32);
}

X11ScreenGrabber::~X11ScreenGrabber()
{
    if (m_display != nullptr) {
        XCloseDisplay(m_display);
    }
}

bool X11ScreenGrabber::StillShows(QWidget* window)
{
    if (window == nullptr || window->internalWinId() == 0 ||
        QGuiApplication::platformName() != QLatin1String("xcb")) {
        return false;
    }
    if (!m_opened) {
        m_opened = true;
        m_display = XOpenDisplay(nullptr);
    }
    if (m_display == nullptr) {
        return false;
    }
    // The window may be destroyed, and a window manager's frame around it goes away while this
    // asks: such errors mean "not shown", they are not fatal.
    XErrorTrap trap(m_display);
    // What covers the screen is the window's ancestor just below the root: the frame a window
    // manager put around it, or the window itself. While that is viewable, the area shows it (or
    // the frame's own pixels) even after the window inside is unmapped.
    ::Window top = static_cast<::Window>(window->internalWinId());
    for (;;) {
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(m_display, top, &root, &parent, &children, &count) == 0) {
            return false;
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (parent == 0 || parent == root) {
            break;
        }
        top = parent;
    }
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(m_display, top, &attributes) == 0 || trap.Failed()) {
        return false;
    }
    return attributes.map_state == IsViewable;
}

FakeScreenGrabber::FakeScreenGrabber(QImage desktop) : m_desktop(std::move(desktop)) {}

void FakeScreenGrabber::SetDesktop(QImage desktop)
{
    std::lock_guard lock(m_mutex);
    m_desktop = std::move(desktop);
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

std::shared_ptr<ScreenGrabber> CurrentScreenGrabber()
{
    std::lock_guard lock(g_grabberMutex);
    if (!g_grabber) {
        g_grabber = std::make_shared<X11ScreenGrabber>();
    }
    return g_grabber;
}

void SetScreenGrabber(std::shared_ptr<ScreenGrabber> grabber)
{
    std::lock_guard lock(g_grabberMutex);
    g_grabber = std::move(grabber);
}

} // namespace tolvi
