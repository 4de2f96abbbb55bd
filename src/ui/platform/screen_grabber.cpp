#include "ui/platform/screen_grabber.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

namespace tolvi {

namespace {

constexpr const char* kNoScreen = "没有可用的屏幕";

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

std::unique_ptr<UncoverWatch> FakeScreenGrabber::WatchUncover(QWidget*)
{
    return std::make_unique<FakeUncoverWatch>(m_uncoverLooks.load(), m_looks);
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
