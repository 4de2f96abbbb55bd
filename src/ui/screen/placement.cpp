#include "ui/screen/placement.h"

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

} // namespace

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
