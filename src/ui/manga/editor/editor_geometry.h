#pragma once

// The arithmetic of the page editor, kept apart from the widgets: zoom steps, drag-scroll speed,
// conversions between shown-picture pixels and page pixels, the overlays' edge zones and
// release thresholds, and the new line geometry of a moved or resized text block.
//
// Every conversion rounds half away from zero with RoundHalfAway (ui/screen/screen.h), never with
// qRound, QPointF::toPoint or QRectF::toRect: those round negative halves toward +inf, and blocks
// dragged partly off the page have negative coordinates. "Cut to a whole number" is a truncation.
//
//   const QRect shown = ImageRectToView(block, view.RateW, view.RateH);
//   const QPoint topLeft = ViewPointToImage(overlay->pos(), view.RateW, view.RateH);

#include "core/model/manga_records.h"
#include "core/result.h"

#include <QPoint>
#include <QRect>
#include <QSize>

#include <utility>

namespace tolvi::manga {

// Half of a whole number of pixels, as a real division rounded half away from zero (5 → 3).
int HalfOf(int value);

// Page pixel → shown pixel and back.
int ImageToView(double value, double rate);
int ViewToImage(double value, double rate);
QRect ImageRectToView(const QRect& image, double rateW, double rateH);
QPoint ViewPointToImage(const QPoint& view, double rateW, double rateH);
QRect ViewRectToImage(const QRect& view, double rateW, double rateH);

// The rates after one zoom step: in adds 0.1 to both (both 2 when either would pass 2), out takes
// 0.1 off both (both 0.1 when either would fall below 0.1).
std::pair<double, double> ZoomStep(double rateW, double rateH, bool zoomIn);
// The rate a zoom menu entry such as "75%" names, or a value ≤ 0 for a text without "%".
double MenuZoomRate(const QString& text);
// The zoom text: the rate times 100, rounded, as "%.0f%%".
QString ZoomText(double rate);

// One drag-scroll step for a pointer `distance` pixels from where the drag began: a fifteenth of
// it, toward zero, limited to -15 ... 15.
int DragScrollStep(int distance);

// The rectangle between the two points of a gesture, in shown pixels.
QRect GestureRange(const QPoint& start, const QPoint& end);
// A dragged region in page pixels, cut to the part inside the image (empty when none is).
QRect RegionToImage(const QRect& view, double rateW, double rateH, const QSize& image);
// The brush and erase working size: the image size times the rates, each cut to a whole number.
QSize WorkingSize(const QSize& image, double rateW, double rateH);

// What a press at `pos` in an overlay of `size` does: move it, or resize its width or height.
enum class OverlayGrip { Move, ResizeWidth, ResizeHeight };
OverlayGrip GripAt(const QPoint& pos, const QSize& size);

// The overlay's geometry while a side is dragged. `initial` is its geometry at the press and
// `pointer` the pointer in the picture label's pixels. Past the press-time top (or left) the box
// grows from it with the opposite side kept; otherwise that side stays and the other follows.
QRect ResizedOverlay(OverlayGrip grip, const QRect& initial, const QPoint& pointer);

// The release of a moved overlay at view position `pos`: the new top-left in page pixels, and
// whether it lies more than 3 page pixels from `block` in either direction.
struct MoveDecision {
    QPoint TopLeft;
    bool Starts = false;
};
MoveDecision DecideMove(const QPoint& pos, double rateW, double rateH, const QRect& block);

// The release of a resized overlay of view geometry `geometry`: the new box in page pixels, and
// whether its centre lies more than 3 page pixels from the centre of `block` in either direction.
struct ResizeDecision {
    QRect Box;
    bool Starts = false;
};
ResizeDecision DecideResize(const QRect& geometry, double rateW, double rateH, const QRect& block);

// The block's rectangle (x, y, width, height) from its outline's upper-left and lower-right
// corners; empty when either holds fewer than two numbers.
bool BlockRect(const MangaTextBlock& block, QRect& rect);

// The block moved by (dx, dy): every corner of every line, quads kept as they are, and the outline
// recomputed as the box around all line corners.
MangaTextBlock MoveBlock(const MangaTextBlock& block, int dx, int dy);
// The block fitted to `box` (page pixels): each line becomes an axis-aligned rectangle scaled with
// the block and kept at its offset from the block's centre. A stored outline of width or height
// 0 cannot be scaled and is refused.
Result<MangaTextBlock> ResizeBlock(const MangaTextBlock& block, const QRect& box);

} // namespace tolvi::manga
