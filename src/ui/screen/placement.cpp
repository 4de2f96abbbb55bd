/*
 * Works out where windows may stand with plain rectangle arithmetic, and applies the results to
 * top-level widgets. The calculating functions take screens or areas as arguments and touch no
 * window, while the acting ones read a window's frame and the current screens, ask a calculating
 * function for a point and then move. Calculated corners are frame corners, so MoveFrameTo turns
 * them into a shift of the widget's position. KeepWithinAvailableArea is the lasting one: it
 * leaves an event filter on the window that repeats the check on later shows, moves and resizes.
 */
#include "ui/screen/placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace tolvi {

namespace {

// Moves a top-level window so that its frame's top-left corner lands on `to`.
void MoveFrameTo(QWidget* window, QPoint to)
{
    // The shift is measured between frame corners and added to pos(): a frame at x 100 that should
    // stand at 130 moves the window by 30. A window already in place gets no move request.
    const QPoint now = window->frameGeometry().topLeft();
    if (to != now) {
        window->move(window->pos() + (to - now));
    }
}

// Shrinks a window whose frame is larger than `area` and moves it inside.
void FitFrameInto(QWidget* window, const QRect& area)
{
    const QRect frame = window->frameGeometry();
    // An empty area means that no screen was found; capping to it would shrink the window to
    // nothing.
    if (area.isEmpty() || (frame.width() <= area.width() && frame.height() <= area.height())) {
        return;
    }
    // resize() takes the size without the frame, so the frame's share is taken off. A 1000 x 800
    // window in a 1010 x 830 frame has margins of 10 x 30; in an area 800 high it becomes 770
    // high.
    const QSize margins = frame.size() - window->size();
    window->resize(CapToArea(frame.size(), area) - margins);
    // The size is read again because a minimum size can keep the window larger than requested. The
    // clamp then holds its top-left corner at the area's.
    MoveFrameTo(window, ClampIntoArea(QRect(frame.topLeft(), window->size() + margins), area));
}

// Event filter that refits one window. It is a child of that window, so it needs no other owner
// and the plain pointer to the window does not outlive it.
class AreaKeeper : public QObject {
public:
    explicit AreaKeeper(QWidget* window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        // The refit itself moves and resizes the window, which sends the same events back here;
        // m_busy stops that recursion. Equal minimum and maximum sizes mark a fixed-size window.
        if (watched == m_window && !m_busy &&
            (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize) &&
            m_window->minimumSize() != m_window->maximumSize()) {
            // The frame the window manager adds is known only once the window is mapped, so the
            // moves and resizes that follow a show check again.
            m_busy = true;
            FitFrameInto(m_window, AvailableAreaAt(m_window->frameGeometry().center()));
            m_busy = false;
        }
        // The event is passed on, so the window still handles it as usual.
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

// Each call adds another filter, so one call per window is enough.
void KeepWithinAvailableArea(QWidget* window)
{
    if (window != nullptr) {
        window->installEventFilter(new AreaKeeper(window));
    }
}

QPoint ClampIntoArea(const QRect& rect, const QRect& area)
{
    // QRect::right() is the last pixel inside, hence the + 1. In an area from 0 to 1919, a rect
    // 400 wide at x 1700 moves to 1920 - 400 = 1520. The outer max makes the left edge win when
    // the rect is wider than the area.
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
    // Four candidates per taken frame, each keeping one coordinate of the wanted place. A frame
    // from y 0 to 49 with a gap of 10 offers y 60 below it.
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
        // A candidate must lie wholly inside the area and clear of every taken frame, not just the
        // one it came from. The strict comparison keeps the earlier of two equally near places.
        if (area.contains(frame) && clear(frame) && (!best || distance(p) < distance(*best))) {
            best = p;
        }
    }
    if (best) {
        return *best;
    }
    // No room beside them: like cards laid out in a fan, each corner left showing.
    QRect frame = wanted;
    // Each step moves past one frame, and the count of frames bounds the loop even if the steps
    // would lead back to one already passed.
    for (size_t moves = 0; moves < taken.size(); ++moves) {
        // The zone reaches gap - 1 pixels further left and up than the frame, so it also finds
        // corners that would show less than a full gap. A frame moved by exactly the gap leaves
        // the corner it came from just outside the zone.
        const QRect zone(frame.topLeft() - QPoint(gap - 1, gap - 1), frame.size() + QSize(gap - 1, gap - 1));
        const auto below = std::find_if(taken.rbegin(), taken.rend(),
                                        [&](const QRect& t) { return zone.contains(t.topLeft()); });
        if (below == taken.rend()) {
            break;
        }
        frame.moveTopLeft(below->topLeft() + QPoint(gap, gap));
    }
    // Clamping comes last, so staying inside the area takes priority over the gap.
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

bool FrameKnown(const QWidget* window)
{
    // A frameless window also counts as not known here, since its frame equals its geometry.
    // SeenFrame returns the same rectangle for it either way.
    const QRect frame = window->frameGeometry();
    return frame != window->geometry() && frame.contains(window->geometry());
}

QRect SeenFrame(const QWidget* window)
{
    return FrameKnown(window) ? window->frameGeometry() : window->geometry();
}

std::vector<QRect> ScreenGeometries()
{
    std::vector<QRect> rects;
    for (const QScreen* screen : QGuiApplication::screens()) {
        rects.push_back(screen->geometry());
    }
    return rects;
}

bool MostlyOffScreens(const QRect& rect, const std::vector<QRect>& screens)
{
    if (rect.isEmpty()) {
        return false;
    }
    // A region merges overlapping parts, so mirrored screens do not count the same pixels twice.
    QRegion shown;
    for (const QRect& screen : screens) {
        shown += screen.intersected(rect);
    }
    int64_t area = 0;
    for (const QRect& part : shown) {
        area += int64_t(part.width()) * part.height();
    }
    // Doubling avoids a rounded half: for a 400 x 300 rect, 60000 visible pixels give 120000,
    // which is not less than the whole, so exactly half shown is not mostly off.
    return 2 * area < int64_t(rect.width()) * rect.height();
}

QRect NearestScreen(const QRect& rect, const std::vector<QRect>& screens)
{
    const auto overlap = [&rect](const QRect& screen) {
        const QRect common = screen.intersected(rect);
        return common.isEmpty() ? int64_t(0) : int64_t(common.width()) * common.height();
    };
    // The gaps between the two rectangles on each axis (0 where they overlap on it).
    const auto distance = [&rect](const QRect& screen) {
        // Edges are inclusive, so a rect ending at 99 is 101 away from a screen starting at 200,
        // and 1 away from a screen directly beside it.
        const int64_t dx = std::max({screen.left() - rect.right(), rect.left() - screen.right(), 0});
        const int64_t dy = std::max({screen.top() - rect.bottom(), rect.top() - screen.bottom(), 0});
        return dx * dx + dy * dy;
    };
    QRect best;
    // Starting below zero makes the first screen win even without overlap.
    int64_t bestOverlap = -1;
    int64_t bestDistance = 0;
    for (const QRect& screen : screens) {
        const int64_t o = overlap(screen);
        const int64_t d = distance(screen);
        // Distance decides only while neither screen overlaps the rect. Both comparisons are
        // strict, which keeps the first of equals.
        if (o > bestOverlap || (o == 0 && bestOverlap == 0 && d < bestDistance)) {
            best = screen;
            bestOverlap = o;
            bestDistance = d;
        }
    }
    return best;
}

void CentreOnScreenOf(QWidget* window, const QWidget* opener)
{
    if (window == nullptr) {
        return;
    }
    const QScreen* primary = QGuiApplication::primaryScreen();
    // Without an opener the primary screen, also where another screen holds the point -1,-1.
    const QRect area = opener != nullptr ? AvailableAreaAt(opener->frameGeometry().center())
                       : primary != nullptr ? primary->availableGeometry()
                                            : QRect();
    if (area.isEmpty()) {
        return;
    }
    QRect frame = window->frameGeometry();
    frame.moveCenter(area.center());
    // The clamp matters for a window larger than the area: centring alone would push its top edge,
    // and the title bar with it, above the area.
    MoveFrameTo(window, ClampIntoArea(frame, area));
}

void MoveThroughWindowSystem(QWidget* window, QPoint at)
{
    if (window->pos() != at) {
        window->move(at);
    } else if (QWindow* native = window->windowHandle()) {
        // Without a native window there is nothing to ask, and the call ends without effect.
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

std::optional<QPoint> BroughtBackPoint(const QRect& frame, const std::vector<QRect>& areas)
{
    for (const QRect& area : areas) {
        // One shared pixel is enough to leave the window where it is.
        if (area.intersects(frame)) {
            return std::nullopt;
        }
    }
    // No area overlaps the frame at this point, so the choice rests on distance alone.
    const QRect nearest = NearestScreen(frame, areas);
    if (nearest.isEmpty()) {
        return std::nullopt;
    }
    return ClampIntoArea(frame, nearest);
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
