/*
 * Converts between shown and page pixels and works out new block geometry, without touching
 * widgets or shared state. A released overlay goes through DecideMove or DecideResize, which
 * convert it to page pixels and tell whether it went far enough; MoveBlock and ResizeBlock then
 * compute the new lines and rebuild the outline from them. Rectangles are handled as origin plus
 * size, so a far edge is x + width and not QRect's right(), which is one less. The rates are
 * divisors on the way to the page and must not be 0.
 */
#include "ui/manga/editor/editor_geometry.h"

#include "ui/screen/screen.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace tolvi::manga {

namespace {

constexpr int kEdgeZone = 10;
// In page pixels and compared with >, so a shift of 3 is ignored and one of 4 counts.
constexpr int kThreshold = 3;

bool HasPoint(const std::vector<int>& corner)
{
    return corner.size() >= 2;
}

void Shift(std::vector<int>& corner, int dx, int dy)
{
    if (HasPoint(corner)) {
        corner[0] += dx;
        corner[1] += dy;
    }
}

// The axis-aligned box around every line corner; false (the outline untouched) when no line has one.
bool RecomputeOutline(MangaTextBlock& block)
{
    std::vector<int> xs;
    std::vector<int> ys;
    for (const MangaTextBlockCoordinate& line : block.Coordinate) {
        for (const std::vector<int>* corner :
             {&line.UpperLeft, &line.UpperRight, &line.LowerRight, &line.LowerLeft}) {
            if (HasPoint(*corner)) {
                xs.push_back((*corner)[0]);
                ys.push_back((*corner)[1]);
            }
        }
    }
    // On an empty range minmax_element returns the end iterator, which must not be dereferenced
    // below.
    if (xs.empty()) {
        return false;
    }
    const auto [minX, maxX] = std::minmax_element(xs.begin(), xs.end());
    const auto [minY, maxY] = std::minmax_element(ys.begin(), ys.end());
    // Slanted lines still give an upright outline, and whatever outline was stored before is
    // replaced.
    block.BlockCoordinate.UpperLeft = {*minX, *minY};
    block.BlockCoordinate.UpperRight = {*maxX, *minY};
    block.BlockCoordinate.LowerRight = {*maxX, *maxY};
    block.BlockCoordinate.LowerLeft = {*minX, *maxY};
    return true;
}

// QRect::center() is not used because it works from right() and bottom(): for x = 0 and width 5 it
// gives 2, this gives 3. ResizeBlock computes the old centre with the same formula, and the two
// must agree.
QPoint CentreOf(const QRect& r)
{
    return {r.x() + HalfOf(r.width()), r.y() + HalfOf(r.height())};
}

} // namespace

int HalfOf(int value)
{
    return RoundHalfAway(value / 2.0);
}

int ImageToView(double value, double rate)
{
    return RoundHalfAway(value * rate);
}

int ViewToImage(double value, double rate)
{
    return RoundHalfAway(value / rate);
}

// Width and height are converted on their own, not from the far edge. At rate 0.5, x = 3 and width
// 3 both become 2, so the far edge lands on 4, while converting 6 itself would give 3.
QRect ImageRectToView(const QRect& r, double rateW, double rateH)
{
    return {ImageToView(r.x(), rateW), ImageToView(r.y(), rateH), ImageToView(r.width(), rateW),
            ImageToView(r.height(), rateH)};
}

QPoint ViewPointToImage(const QPoint& p, double rateW, double rateH)
{
    return {ViewToImage(p.x(), rateW), ViewToImage(p.y(), rateH)};
}

QRect ViewRectToImage(const QRect& r, double rateW, double rateH)
{
    return {ViewToImage(r.x(), rateW), ViewToImage(r.y(), rateH), ViewToImage(r.width(), rateW),
            ViewToImage(r.height(), rateH)};
}

std::pair<double, double> ZoomStep(double rateW, double rateH, bool zoomIn)
{
    if (zoomIn) {
        if (rateW + 0.1 > 2 || rateH + 0.1 > 2) {
            return {2.0, 2.0};
        }
        return {rateW + 0.1, rateH + 0.1};
    }
    // Repeated steps drift in binary: 0.3 - 0.1 is 0.19999999999999998, and the next step falls
    // just under 0.1. This test catches it and returns 0.1.
    if (rateW - 0.1 < 0.1 || rateH - 0.1 < 0.1) {
        return {0.1, 0.1};
    }
    return {rateW - 0.1, rateH - 0.1};
}

// Text that has a "%" but no readable number also gives 0, since toFloat returns 0 on failure.
double MenuZoomRate(const QString& text)
{
    if (!text.contains(QLatin1Char('%'))) {
        return 0;
    }
    QString number = text;
    number.remove(QLatin1Char('%'));
    // Read in single precision, as the menu has always done ("75" → 0.75f / 100).
    return static_cast<double>(number.toFloat()) / 100.0;
}

QString ZoomText(double rate)
{
    // Rounded before printing, because "%.0f" alone may send an exact half to the even number: a
    // rate of 0.125 shows as 13%, not 12%.
    return QString::asprintf("%.0f%%", static_cast<double>(RoundHalfAway(rate * 100)));
}

int DragScrollStep(int distance)
{
    // Integer division leaves a dead zone around the start: 14 pixels give 0, -44 give -2, and 400
    // give 26, cut to 15.
    return std::clamp(distance / 15, -15, 15);
}

QRect GestureRange(const QPoint& start, const QPoint& end)
{
    // The size is the plain distance between the points, so a straight horizontal or vertical
    // gesture gives an empty rectangle.
    return {std::min(start.x(), end.x()), std::min(start.y(), end.y()), std::abs(end.x() - start.x()),
            std::abs(end.y() - start.y())};
}

// At rate 0.5 a region at (-10, 5) of 30 x 20 becomes (-20, 10) of 60 x 40, and the cut leaves (0,
// 10) with 40 x 40.
QRect RegionToImage(const QRect& view, double rateW, double rateH, const QSize& image)
{
    // Clipping only the corner would grow the region by what lay outside on the far side.
    return ViewRectToImage(view, rateW, rateH).intersected(QRect(QPoint(0, 0), image));
}

QSize WorkingSize(const QSize& image, double rateW, double rateH)
{
    // 101 pixels at rate 0.5 give 50, where the rounding used elsewhere would give 51.
    return {static_cast<int>(image.width() * rateW), static_cast<int>(image.height() * rateH)};
}

OverlayGrip GripAt(const QPoint& pos, const QSize& size)
{
    // On a small overlay the zones shrink to a third of its side each, so the middle third
    // always moves the block.
    const int zoneX = std::min(kEdgeZone, size.width() / 3);
    const int zoneY = std::min(kEdgeZone, size.height() / 3);
    const bool side = pos.x() < zoneX || pos.x() > size.width() - zoneX;
    const bool end = pos.y() < zoneY || pos.y() > size.height() - zoneY;
    // Equal means both or neither. On a 15 x 60 overlay the zones are 5 and 10 pixels: a press at
    // (3, 30) resizes the width, one at (3, 5) is a corner and moves.
    if (side == end) {
        return OverlayGrip::Move; // a corner moves the block, and so does the middle
    }
    return side ? OverlayGrip::ResizeWidth : OverlayGrip::ResizeHeight;
}

QRect ResizedOverlay(OverlayGrip grip, const QRect& initial, const QPoint& pointer)
{
    QRect r = initial;
    if (grip == OverlayGrip::ResizeHeight) {
        // Measured from the press-time top, whichever edge was gripped. With top 100 and height
        // 40, a pointer at 130 gives height 30 from the same top; one at 90 gives top 90 and
        // height 50, so the bottom stays at 140. At exactly 100 the initial box comes back, so the
        // height never becomes 0 this way.
        const int y = pointer.y() - initial.y();
        if (y > 0) {
            r.setHeight(y);
        } else {
            r = QRect(initial.x(), initial.y() + y, initial.width(), initial.height() - y);
        }
    } else if (grip == OverlayGrip::ResizeWidth) {
        const int x = pointer.x() - initial.x();
        if (x > 0) {
            r.setWidth(x);
        } else {
            r = QRect(initial.x() + x, initial.y(), initial.width() - x, initial.height());
        }
    }
    return r;
}

MoveDecision DecideMove(const QPoint& pos, double rateW, double rateH, const QRect& block)
{
    MoveDecision d;
    d.TopLeft = ViewPointToImage(pos, rateW, rateH);
    d.Starts =
        std::abs(d.TopLeft.x() - block.x()) > kThreshold || std::abs(d.TopLeft.y() - block.y()) > kThreshold;
    return d;
}

// Comparing centres halves a one-sided change: at rate 1, a width going from 40 to 46 moves the
// centre by 3 and does not start, while 48 moves it by 4 and does.
ResizeDecision DecideResize(const QRect& geometry, double rateW, double rateH, const QRect& block)
{
    ResizeDecision d;
    d.Box = ViewRectToImage(geometry, rateW, rateH);
    const QPoint now = CentreOf(d.Box);
    const QPoint was = CentreOf(block);
    d.Starts = std::abs(now.x() - was.x()) > kThreshold || std::abs(now.y() - was.y()) > kThreshold;
    return d;
}

bool BlockRect(const MangaTextBlock& block, QRect& rect)
{
    const auto& ul = block.BlockCoordinate.UpperLeft;
    const auto& lr = block.BlockCoordinate.LowerRight;
    if (!HasPoint(ul) || !HasPoint(lr)) {
        // The caller's rectangle is left as it was, so it can hold a fallback value beforehand;
        // RenderSameSize relies on this.
        return false;
    }
    rect = QRect(ul[0], ul[1], lr[0] - ul[0], lr[1] - ul[1]);
    return true;
}

MangaTextBlock MoveBlock(const MangaTextBlock& block, int dx, int dy)
{
    MangaTextBlock out = block;
    for (MangaTextBlockCoordinate& line : out.Coordinate) {
        for (std::vector<int>* corner :
             {&line.UpperLeft, &line.UpperRight, &line.LowerRight, &line.LowerLeft}) {
            Shift(*corner, dx, dy);
        }
    }
    // With no usable line corner there is nothing to rebuild the outline from, so the outline
    // itself is shifted.
    if (!RecomputeOutline(out)) {
        MangaTextBlockCoordinate& c = out.BlockCoordinate;
        for (std::vector<int>* corner : {&c.UpperLeft, &c.UpperRight, &c.LowerRight, &c.LowerLeft}) {
            Shift(*corner, dx, dy);
        }
    }
    return out;
}

Result<MangaTextBlock> ResizeBlock(const MangaTextBlock& block, const QRect& box)
{
    const MangaTextBlockCoordinate& c = block.BlockCoordinate;
    // The lower-right corner is not needed: width comes from the upper corners and height from the
    // left ones.
    if (!HasPoint(c.UpperLeft) || !HasPoint(c.UpperRight) || !HasPoint(c.LowerLeft)) {
        return Error("文本块坐标不完整", ErrorKind::Invalid);
    }
    const int l0 = c.UpperLeft[0];
    const int t0 = c.UpperLeft[1];
    const int w0 = c.UpperRight[0] - l0;
    const int h0 = c.LowerLeft[1] - t0;
    // The line sizes are scaled by the new size over the stored one.
    if (w0 <= 0 || h0 <= 0) {
        return Error("文本块宽高为0, 无法改变尺寸", ErrorKind::Invalid);
    }
    const QPoint oldCentre(l0 + HalfOf(w0), t0 + HalfOf(h0));
    const QPoint newCentre = CentreOf(box);
    MangaTextBlock out = block;
    for (MangaTextBlockCoordinate& line : out.Coordinate) {
        // Such a line keeps its place and size, but its readable corners still count in the
        // outline built afterwards.
        if (!HasPoint(line.UpperLeft) || !HasPoint(line.UpperRight) || !HasPoint(line.LowerLeft)) {
            continue;
        }
        const int l = line.UpperLeft[0];
        const int t = line.UpperLeft[1];
        const int lw = line.UpperRight[0] - l;
        const int lh = line.LowerLeft[1] - t;
        // The cast comes first because lw / w0 in whole numbers would be 0 for a line narrower
        // than the block.
        const int nw = RoundHalfAway(static_cast<double>(lw) / w0 * box.width());
        const int nh = RoundHalfAway(static_cast<double>(lh) / h0 * box.height());
        // The line's centre keeps its distance from the block's centre; that distance is not
        // scaled. For a block at x = 10, 100 wide, and a box at x = 30, 200 wide, the centres are
        // 60 and 130. A line at 20, 40 wide, becomes 80 wide at 20 + 20 - 60 + 130 - 40 = 70, so
        // its centre is still 20 left of the block's.
        const int left = l + HalfOf(lw) - oldCentre.x() + newCentre.x() - HalfOf(nw);
        const int top = t + HalfOf(lh) - oldCentre.y() + newCentre.y() - HalfOf(nh);
        line.UpperLeft = {left, top};
        line.UpperRight = {left + nw, top};
        line.LowerRight = {left + nw, top + nh};
        line.LowerLeft = {left, top + nh};
    }
    // The outline follows the scaled lines, so it can differ from the requested box.
    if (!RecomputeOutline(out)) {
        // No line to take the box from: the outline is the new box itself.
        out.BlockCoordinate = {{box.x(), box.y()},
                               {box.x() + box.width(), box.y()},
                               {box.x() + box.width(), box.y() + box.height()},
                               {box.x(), box.y() + box.height()}};
    }
    return out;
}

} // namespace tolvi::manga
