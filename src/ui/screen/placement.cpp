#include "ui/screen/placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace tolvi {

namespace {

// Moves a top-level window so that its frame's top-left corner lands on `to`.
void MoveFrameTo(QWidget* window, QPoint to)
{
    const QPoint now = window->frameGeometry().topLeft();
    if (to != now) {
        window->move(window->pos() + (to - now));
    }
}

// Shrinks a window whose frame is larger than `area` and moves it inside.
void FitFrameInto(QWidget* window, const QRect& area)
{
    const QRect frame = window->frameGeometry();
    if (area.isEmpty() || (frame.width() <= area.width() && frame.height() <= area.height())) {
        return;
    }
    const QSize margins = frame.size() - window->size();
    window->resize(CapToArea(frame.size(), area) - margins);
    MoveFrameTo(window, ClampIntoArea(QRect(frame.topLeft(), window->size() + margins), area));
}

class AreaKeeper : public QObject {
public:
    explicit AreaKeeper(QWidget* window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (watched == m_window && !m_busy &&
            (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize) &&
            m_window->minimumSize() != m_window->maximumSize()) {
            // The frame the window manager adds is known only once the window is mapped, so the
            // moves and resizes that follow a show check again.
            m_busy = true;
            FitFrameInto(m_window, AvailableAreaAt(m_window->frameGeometry().center()));
            m_busy = false;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_window;
    bool m_busy = false;
};

} // namespace

QSize CapToArea(QSize size, const QRect& area)
{
    return size.boundedTo(area.size());
}

void KeepWithinAvailableArea(QWidget* window)
{
    if (window != nullptr) {
        window->installEventFilter(new AreaKeeper(window));
    }
}

QPoint ClampIntoArea(const QRect& rect, const QRect& area)
{
    const int x = std::max(area.left(), std::min(rect.x(), area.right() + 1 - rect.width()));
    const int y = std::max(area.top(), std::min(rect.y(), area.bottom() + 1 - rect.height()));
    return {x, y};
}

QRect AvailableAreaAt(QPoint point)
{
    QScreen* screen = QGuiApplication::screenAt(point);
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

void CentreOnScreenOf(QWidget* window, const QWidget* opener)
{
    if (window == nullptr) {
        return;
    }
    const QRect area = AvailableAreaAt(opener != nullptr ? opener->frameGeometry().center() : QPoint(-1, -1));
    if (area.isEmpty()) {
        return;
    }
    QRect frame = window->frameGeometry();
    frame.moveCenter(area.center());
    MoveFrameTo(window, ClampIntoArea(frame, area));
}

void BringBackOnScreen(QWidget* window)
{
    if (window == nullptr) {
        return;
    }
    const QRect frame = window->frameGeometry();
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().intersects(frame)) {
            return;
        }
    }
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary != nullptr && !primary->availableGeometry().isEmpty()) {
        MoveFrameTo(window, ClampIntoArea(frame, primary->availableGeometry()));
    }
}

} // namespace tolvi
