#pragma once

// Where windows go on the screens: kept inside a screen's available area (the screen minus its
// panels), centred on the screen of the window that opened them, or brought back when nothing of
// them is on a screen any more.
//
//   CentreOnScreenOf(settings, QApplication::activeWindow());   // before showing it
//   bubble->move(ClampIntoArea(QRect(target, bubble->size()), AvailableAreaAt(target)));

#include <QPoint>
#include <QRect>

#include <optional>
#include <vector>

class QWidget;

namespace tolvi {

// The top-left corner that keeps `rect` inside `area`, moved in no further than it needs; a rect
// larger than the area keeps its top-left edge on the area's.
QPoint ClampIntoArea(const QRect& rect, const QRect& area);
// The available area of the screen that holds `point`, else of the primary screen; empty
// without screens.
QRect AvailableAreaAt(QPoint point);
// Moves a top-level window to the middle of the available area of the screen that holds
// `opener`'s centre (the primary screen without an opener).
void CentreOnScreenOf(QWidget* window, const QWidget* opener);
// The available areas of the screens that exist now, in the order Qt lists the screens.
std::vector<QRect> AvailableAreas();
// The index of the area nearest to `rect` (distance 0 where they meet), the first of equals; -1
// without areas.
int NearestArea(const QRect& rect, const std::vector<QRect>& areas);
// Where a window's frame that lies wholly off every area goes: into the nearest area, moved in no
// further than it needs. Nothing while a part of it is on an area (or without areas).
std::optional<QPoint> BroughtBackPoint(const QRect& frame, const std::vector<QRect>& areas);
// Moves a top-level window to `at` through the window system even where Qt takes it to stand
// there already. Qt takes every configure notification for where a window stands, also a window
// manager's late answer to an older move: Qt may take the window for standing at `at` while the
// window manager still has a move elsewhere to carry out (a preview that ends and starts again at
// once), and QWidget::move would ask nothing. A frame position is asked for each time, and the
// window manager answers it after every older answer.
void MoveThroughWindowSystem(QWidget* window, QPoint at);
// Moves a top-level window that lies wholly off every screen's available area into the nearest
// screen's (a monitor was unplugged); a window with a part on a screen stays where the user put it.
void BringBackOnScreen(QWidget* window);

} // namespace tolvi
