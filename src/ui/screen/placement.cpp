#include "ui/screen/placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdint>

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

void MoveThroughWindowSystem(QWidget* window, QPoint at)
{
    if (window->pos() != at) {
        window->move(at);
    } else if (QWindow* native = window->windowHandle()) {
        native->setFramePosition(at);
    }
}

std::vector<QRect> AvailableAreas()
{
    std::vector<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens()) {
        areas.push_back(screen->availableGeometry());
    }
    return areas;
}

int NearestArea(const QRect& rect, const std::vector<QRect>& areas)
{
    int nearest = -1;
    int64_t nearestDistance = 0;
    for (size_t i = 0; i < areas.size(); ++i) {
        const QRect& area = areas[i];
        const int64_t dx = std::max({0, area.left() - rect.right(), rect.left() - area.right()});
        const int64_t dy = std::max({0, area.top() - rect.bottom(), rect.top() - area.bottom()});
        const int64_t distance = dx * dx + dy * dy;
        if (nearest < 0 || distance < nearestDistance) {
            nearest = static_cast<int>(i);
            nearestDistance = distance;
        }
    }
    return nearest;
}

std::optional<QPoint> BroughtBackPoint(const QRect& frame, const std::vector<QRect>& areas)
{
    for (const QRect& area : areas) {
        if (area.intersects(frame)) {
            return std::nullopt;
        }
    }
    const int nearest = NearestArea(frame, areas);
    if (nearest < 0 || areas[nearest].isEmpty()) {
        return std::nullopt;
    }
    return ClampIntoArea(frame, areas[nearest]);
}

void BringBackOnScreen(QWidget* window)
{
    if (window == nullptr) {
        return;
    }
    if (const std::optional<QPoint> to = BroughtBackPoint(window->frameGeometry(), AvailableAreas())) {
        MoveFrameTo(window, *to);
    }
}

} // namespace tolvi
