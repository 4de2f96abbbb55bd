#include "ui/screen/placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <optional>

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

QPoint PlaceClearOf(const QRect& wanted, const std::vector<QRect>& taken, const QRect& area, int gap)
{
    const auto clear = [&](const QRect& frame) {
        return std::none_of(taken.begin(), taken.end(), [&](const QRect& t) { return t.intersects(frame); });
    };
    if (clear(wanted)) {
        return wanted.topLeft();
    }
    std::vector<QPoint> places;
    for (const QRect& t : taken) {
        places.push_back({wanted.x(), t.bottom() + 1 + gap});
        places.push_back({wanted.x(), t.top() - gap - wanted.height()});
        places.push_back({t.right() + 1 + gap, wanted.y()});
        places.push_back({t.left() - gap - wanted.width(), wanted.y()});
    }
    std::optional<QPoint> best;
    const auto distance = [&](QPoint p) { return (p - wanted.topLeft()).manhattanLength(); };
    for (const QPoint& p : places) {
        const QRect frame(p, wanted.size());
        if (area.contains(frame) && clear(frame) && (!best || distance(p) < distance(*best))) {
            best = p;
        }
    }
    if (best) {
        return *best;
    }
    // No room beside them: like cards laid out in a fan, each corner left showing.
    QRect frame = wanted;
    for (size_t moves = 0; moves < taken.size(); ++moves) {
        const QRect zone(frame.topLeft() - QPoint(gap - 1, gap - 1), frame.size() + QSize(gap - 1, gap - 1));
        const auto below = std::find_if(taken.rbegin(), taken.rend(),
                                        [&](const QRect& t) { return zone.contains(t.topLeft()); });
        if (below == taken.rend()) {
            break;
        }
        frame.moveTopLeft(below->topLeft() + QPoint(gap, gap));
    }
    return area.isEmpty() ? frame.topLeft() : ClampIntoArea(frame, area);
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
