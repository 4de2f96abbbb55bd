#pragma once

// Where windows go on the screens: kept inside a screen's available area (the screen minus its
// panels), centred on the screen of the window that opened them, brought back when nothing of
// them is on a screen any more, or put where they cover none of the windows that must stay in
// sight.
//
//   CentreOnScreenOf(settings, QApplication::activeWindow());   // before showing it
//   bubble->move(ClampIntoArea(QRect(target, bubble->size()), AvailableAreaAt(target)));
//   box->move(PlaceClearOf(frame, openBoxFrames, AvailableAreaAt(frame.center()), gap));

#include <QPoint>
#include <QRect>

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
// The top-left corner for a frame first put at `wanted` that covers none of `taken` inside `area`:
// `wanted`'s own when it covers none; else the free place nearest to it `gap` pixels below, above,
// right or left of one of them. Where there is none, it stands `gap` below and right of the last
// one whose top-left corner it would cover, so that at least their title bars stay in sight (a
// gap of a title bar's height or more), kept inside the area.
QPoint PlaceClearOf(const QRect& wanted, const std::vector<QRect>& taken, const QRect& area, int gap);
// Moves a top-level window that lies wholly off every screen's available area into the primary
// screen's; a window with a part on a screen stays where the user put it.
void BringBackOnScreen(QWidget* window);

} // namespace tolvi
