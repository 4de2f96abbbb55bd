#pragma once

// Where windows go on the screens: kept inside a screen's available area (the screen minus its
// panels), centred on the screen of the window that opened them, brought back when nothing of
// them is on a screen any more, or put where they cover none of the windows that must stay in
// sight.
//
//   CentreOnScreenOf(settings, QApplication::activeWindow());   // before showing it
//   bubble->move(ClampIntoArea(QRect(target, bubble->size()), AvailableAreaAt(target)));
//   KeepWithinAvailableArea(history);   // once, after building it
//   box->move(PlaceClearOf(frame, openBoxFrames, AvailableAreaAt(frame.center()), gap));

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

class QWidget;

namespace tolvi {

// The top-left corner that keeps `rect` inside `area`, moved in no further than it needs; a rect
// larger than the area keeps its top-left edge on the area's.
QPoint ClampIntoArea(const QRect& rect, const QRect& area);
// `size` made no larger than `area`, each side on its own.
QSize CapToArea(QSize size, const QRect& area);
// The available area of the screen that holds `point`, else of the primary screen; empty
// without screens.
QRect AvailableAreaAt(QPoint point);
// Moves a top-level window to the middle of the available area of the screen that holds
// `opener`'s centre (the primary screen without an opener).
void CentreOnScreenOf(QWidget* window, const QWidget* opener);
// Whether the window manager's frame around the top-level `window` is known. Right after a window
// is shown its frame reads as the window itself, and while the manager puts the window into its
// frame Qt can read a frame smaller than the window (1 x 1, for a few milliseconds on a busy
// machine).
bool FrameKnown(const QWidget* window);
// What of the screen `window` takes: its frame, or the window itself while the frame is not known.
QRect SeenFrame(const QWidget* window);
// The geometries of the screens that exist now, the primary screen first.
std::vector<QRect> ScreenGeometries();
// Whether less than half of `rect` is shown by `screens` (a pixel two screens show counts once);
// false for an empty rect.
bool MostlyOffScreens(const QRect& rect, const std::vector<QRect>& screens);
// The screen (or area) that shows most of `rect`, else the one nearest to it; the first of equals.
// Empty without screens.
QRect NearestScreen(const QRect& rect, const std::vector<QRect>& screens);
// The available areas of the screens that exist now, in the order Qt lists the screens.
std::vector<QRect> AvailableAreas();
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
// The top-left corner for a frame first put at `wanted` that covers none of `taken` inside `area`:
// `wanted`'s own when it covers none; else the free place nearest to it `gap` pixels below, above,
// right or left of one of them. Where there is none, it stands `gap` below and right of the last
// one whose top-left corner it would cover, so that at least their title bars stay in sight (a
// gap of a title bar's height or more), kept inside the area.
QPoint PlaceClearOf(const QRect& wanted, const std::vector<QRect>& taken, const QRect& area, int gap);
// Moves a top-level window that lies wholly off every screen's available area into the nearest
// screen's (a monitor was unplugged); a window with a part on a screen stays where the user put it.
void BringBackOnScreen(QWidget* window);

// Keeps a resizable top-level window never larger than the available area of the screen that holds
// its centre, frame included: a show, move or resize that leaves its frame larger than that area
// shrinks the window to fit and moves it inside. A window that fits stays where it is put; a
// fixed-size window is left alone.
void KeepWithinAvailableArea(QWidget* window);

} // namespace tolvi
