// The icons of ./config/icon: line icons on a 64-pixel grid (128 for the style card), 5-pixel
// round strokes, one colour per family.

#include "draw.h"
#include "generate.h"

#include <QtMath>

#include <functional>
#include <vector>

namespace assets {

namespace {

using namespace palette;

// The two colours and the pen width of one drawing pass. Render may call the same glyph twice with
// different values, so a glyph that takes its colours and widths from here works both as the dark
// rim and as the icon itself.
struct Ink {
    QColor main;
    QColor accent; // secondary fills (on light icons the pale tint)
    // Pen width in units of the 64-unit grid. Text also reads it to tell the two passes apart:
    // above 6 means the rim.
    double w;
};

using Glyph = std::function<void(QPainter&, const Ink&)>;

// Sets the pen and leaves it set, but does not touch the brush. A shape drawn afterwards therefore
// inherits this pen unless it chooses its own.
void Line(QPainter& p, const Ink& k, double x1, double y1, double x2, double y2)
{
    p.setPen(Stroke(k.main, k.w));
    p.drawLine(QPointF(x1, y1), QPointF(x2, y2));
}

void Poly(QPainter& p, const Ink& k, std::initializer_list<QPointF> pts, bool closed = false)
{
    p.setPen(Stroke(k.main, k.w));
    // A fill left over from an earlier shape would otherwise flood a closed polygon. The brush
    // stays cleared on return, so a caller that wants to fill next must set it again.
    p.setBrush(Qt::NoBrush);
    QPolygonF poly(pts);
    if (closed) {
        p.drawPolygon(poly);
    } else {
        p.drawPolyline(poly);
    }
}

void Circle(QPainter& p, const Ink& k, double cx, double cy, double r, bool filled = false)
{
    // A filled disc drops the pen so that it ends exactly at r. An outlined one reaches half a pen
    // width further: r 16 with a 5-unit pen ends at 18.5.
    p.setPen(filled ? QPen(Qt::NoPen) : Stroke(k.main, k.w));
    p.setBrush(filled ? QBrush(k.main) : Qt::NoBrush);
    p.drawEllipse(QPointF(cx, cy), r, r);
}

// The tinted round face of the information-style icons.
void Ring(QPainter& p, const Ink& k)
{
    // The accent brush is still set on return, so an open path drawn straight after this would be
    // filled too. The circle's outer edge lies at 24 + 2.5 = 26.5 from the centre, leaving 5.5
    // units to the border of the grid.
    p.setBrush(k.accent);
    p.setPen(Stroke(k.main, k.w));
    p.drawEllipse(QPointF(32, 32), 24, 24);
}

// Takes a plain colour instead of an Ink. The dot follows the rim pass only if the caller passes
// k.main; a fixed colour such as White stays the same in both passes.
void Dot(QPainter& p, const QColor& c, double cx, double cy, double r)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(cx, cy), r, r);
}

// The rectangle is the centre line of the stroke, so the drawn box is half a pen width larger on
// each side. Without tint the inside keeps whatever was painted there before.
void Box(QPainter& p, const Ink& k, double x, double y, double w, double h, double r, bool tint = false)
{
    p.setPen(Stroke(k.main, k.w));
    p.setBrush(tint ? QBrush(k.accent) : Qt::NoBrush);
    p.drawRoundedRect(QRectF(x, y, w, h), r, r);
}

void Text(QPainter& p, const Ink& k, const QRectF& r, const QString& t, double px)
{
    QFont f = Sans(px, true);
    QPainterPath path;
    // The text becomes an outline placed at the origin and is then moved so that its real bounds
    // are centred in the rectangle. Centring by font metrics would include the unused ascent or
    // descent and leave a single capital visibly off centre.
    path.addText(0, 0, f, t);
    const QRectF b = path.boundingRect();
    path.translate(r.center() - b.center());
    // Letters are normally filled without a pen. In the rim pass the width is 8.5, so they gain a
    // 4.5-unit stroke, which puts 2.25 units of rim around the letter shape. With the usual width
    // of 5 the subtraction would leave 1 and thicken the letters, hence the threshold.
    p.setPen(k.w > 6 ? Stroke(k.main, k.w - 4) : QPen(Qt::NoPen));
    p.setBrush(k.main);
    p.drawPath(path);
}

// The centre c serves for both axes and h is half the side: c = 32 and h = 14 draw the diagonals
// between 18 and 46.
void Cross(QPainter& p, const Ink& k, double c, double h)
{
    Line(p, k, c - h, c - h, c + h, c + h);
    Line(p, k, c + h, c - h, c - h, c + h);
}

void Chevron(QPainter& p, const Ink& k, bool down, double cy = 32)
{
    // Painter y grows downwards, so a positive d puts the middle point below the ends. With cy at
    // 32, a down chevron has its ends at 23 and its point at 41; the negative d swaps them.
    const double d = down ? 9 : -9;
    Poly(p, k, {{16, cy - d}, {32, cy + d}, {48, cy - d}});
}

void Lens(QPainter& p, const Ink& k, bool plus)
{
    Circle(p, k, 28, 28, 16);
    // The handle starts at the lower right of the rim: (40, 40) is about 17 units from the centre
    // (28, 28), inside the band covered by the 5-unit stroke around radius 16, so no gap shows.
    Line(p, k, 40, 40, 52, 52);
    Line(p, k, 20, 28, 36, 28);
    if (plus) {
        Line(p, k, 28, 20, 28, 36);
    }
}

void Picture(QPainter& p, const Ink& k)
{
    Box(p, k, 9, 13, 46, 38, 7, true);
    // The ridge line comes after the tinted box, whose fill would otherwise cover it. Poly clears
    // the brush, which is harmless here because Dot sets its own.
    Poly(p, k, {{14, 46}, {27, 31}, {36, 40}, {42, 34}, {52, 44}});
    Dot(p, k.main, 41, 24, 4);
}

void Speaker(QPainter& p, const Ink& k)
{
    p.setPen(Stroke(k.main, k.w));
    p.setBrush(k.accent);
    p.drawPolygon(QPolygonF({{10, 25}, {20, 25}, {32, 14}, {32, 50}, {20, 39}, {10, 39}}));
    p.setBrush(Qt::NoBrush);
    // Qt measures arc angles in sixteenths of a degree, from three o'clock and counter-clockwise.
    // Starting at -55 and spanning 110 degrees makes the waves symmetrical about the horizontal.
    // Both rectangles have their middle at y = 32, so the waves stay level with the cone.
    p.drawArc(QRectF(28, 20, 16, 24), -55 * 16, 110 * 16);
    p.drawArc(QRectF(28, 11, 26, 42), -55 * 16, 110 * 16);
}

void Clock(QPainter& p, const Ink& k, double cx, double cy, double r)
{
    Circle(p, k, cx, cy, r);
    // The hands are fractions of r and therefore scale with the face. For r = 23 at (32, 32) one
    // hand reaches up to y = 19.35 and the other ends near (42.4, 38.9).
    Poly(p, k, {{cx, cy - r * 0.55}, {cx, cy}, {cx + r * 0.45, cy + r * 0.3}});
}

void Gear(QPainter& p, const Ink& k)
{
    // The teeth are eight short strokes, 45 degrees apart, with a pen 3 units wider than the
    // outline. They start at radius 17, inside the band of the face's outline (13.5 to 18.5 with a
    // 5-unit pen), so they join it without a gap. The round caps carry them out to 23 + 4 = 27.
    p.setPen(Stroke(k.main, k.w + 3));
    for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4;
        p.drawLine(QPointF(32 + 17 * std::cos(a), 32 + 17 * std::sin(a)),
                   QPointF(32 + 23 * std::cos(a), 32 + 23 * std::sin(a)));
    }
    p.setPen(Stroke(k.main, k.w));
    p.setBrush(k.accent);
    p.drawEllipse(QPointF(32, 32), 16, 16);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(32, 32), 6, 6);
}

void Lock(QPainter& p, const Ink& k, bool open)
{
    Box(p, k, 14, 29, 36, 26, 6, true);
    p.setPen(Stroke(k.main, k.w));
    QPainterPath shackle;
    if (open) {
        shackle.moveTo(22, 29);
        shackle.lineTo(22, 20);
        // In arcTo a negative sweep runs clockwise, so going from 180 degrees by -180 passes over
        // the top from the left side to the right. The right leg then stops at y = 22, well above
        // the body's top edge at 29, and that gap is what shows the lock as open.
        shackle.arcTo(QRectF(22, 8, 22, 22), 180, -180);
        shackle.lineTo(44, 22);
    } else {
        shackle.moveTo(21, 29);
        shackle.lineTo(21, 21);
        // This arc starts at its rectangle's middle height, 10 + 11 = 21, exactly where the left
        // leg ends. The right leg then runs down to the body at 29.
        shackle.arcTo(QRectF(21, 10, 22, 22), 180, -180);
        shackle.lineTo(43, 29);
    }
    p.setBrush(Qt::NoBrush);
    p.drawPath(shackle);
    Line(p, k, 32, 38, 32, 45);
}

void Document(QPainter& p, const Ink& k)
{
    p.setPen(Stroke(k.main, k.w));
    p.setBrush(k.accent);
    // The slanted edge from (40, 8) to (50, 18) cuts off the top right corner. The text lines have
    // to follow the polygon, because its accent fill would hide them.
    p.drawPolygon(QPolygonF({{14, 8}, {40, 8}, {50, 18}, {50, 56}, {14, 56}}));
    Line(p, k, 22, 26, 42, 26);
    Line(p, k, 22, 36, 42, 36);
    Line(p, k, 22, 46, 34, 46);
}

void Person(QPainter& p, const Ink& k, double cx, double scale)
{
    p.setPen(Stroke(k.main, k.w));
    p.setBrush(k.accent);
    // The head's height is scaled towards y = 32 and its radius from its own centre. At scale 1
    // the centre is at y = 22 with radius 10; at 0.8 it is 17.6 + 6.4 = 24 with radius 8.
    p.drawEllipse(QPointF(cx, 22 * scale + (1 - scale) * 32), 10 * scale, 10 * scale);
    QPainterPath body;
    const double top = 40 * scale + (1 - scale) * 40;
    body.moveTo(cx - 18 * scale, 56);
    // The shoulders start and end at y = 56 whatever the scale, so figures of different sizes
    // stand on the same base. With the control points at 40 the curve peaks at y = 44. The path is
    // left open: the fill closes it, but no stroke is drawn along the bottom.
    body.cubicTo(cx - 18 * scale, top, cx + 18 * scale, top, cx + 18 * scale, 56);
    p.drawPath(body);
}

// Draws the corner brackets of the square from a to b, with arms of length len. For a = 10, b = 54
// and len = 12 the top left bracket runs (10, 22), (10, 10), (22, 10).
void Corners(QPainter& p, const Ink& k, double a, double b, double len)
{
    Poly(p, k, {{a, a + len}, {a, a}, {a + len, a}});
    Poly(p, k, {{b - len, a}, {b, a}, {b, a + len}});
    Poly(p, k, {{a, b - len}, {a, b}, {a + len, b}});
    Poly(p, k, {{b - len, b}, {b, b}, {b, b - len}});
}

void Keyboard(QPainter& p, const Ink& k)
{
    Box(p, k, 7, 16, 50, 32, 6, true);
    // The keys are 5 units wide at a pitch of 8, which leaves gaps of 3. A 5-unit outline would
    // close those gaps, so the pen is turned off. The columns start at 14, 22, 30, 38 and 46, and
    // the last key ends at 51, inside the box edge at 57.
    p.setPen(Qt::NoPen);
    p.setBrush(k.main);
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 5; ++col) {
            p.drawRoundedRect(QRectF(14 + col * 8, 22 + row * 8, 5, 5), 1.5, 1.5);
        }
    }
    p.drawRoundedRect(QRectF(20, 38, 24, 4), 2, 2);
}

void Check(QPainter& p, const Ink& k)
{
    Poly(p, k, {{14, 33}, {27, 45}, {50, 20}});
}

// Paints a filled disc and lets mark draw on it in white. The mark gets a fresh Ink, so neither
// the colours nor the width from the icon's own pass reach it. A rim pass would just paint the
// same badge twice.
void Badge(QPainter& p, const QColor& bg, const std::function<void(QPainter&, const Ink&)>& mark)
{
    Dot(p, bg, 32, 32, 26);
    mark(p, Ink{White, White, 5.5});
}

void Cube(QPainter& p, const Ink& k)
{
    p.setPen(Stroke(k.main, k.w));
    p.setBrush(k.accent);
    p.drawPolygon(QPolygonF({{32, 8}, {54, 20}, {54, 44}, {32, 56}, {10, 44}, {10, 20}}));
    // These inner edges meet at the centre (32, 32) and divide the hexagon into three visible
    // faces. They must follow the filled polygon, which would otherwise cover them.
    Poly(p, k, {{10, 20}, {32, 32}, {54, 20}});
    Line(p, k, 32, 32, 32, 56);
}

void Folder(QPainter& p, const Ink& k)
{
    p.setPen(Stroke(k.main, k.w));
    p.setBrush(k.accent);
    p.drawPolygon(QPolygonF({{8, 16}, {24, 16}, {30, 22}, {56, 22}, {56, 50}, {8, 50}}));
    Line(p, k, 8, 29, 56, 29);
}

// The angle is the direction the tip points in, measured with y downwards, so positive values turn
// clockwise, opposite to drawArc. The two barbs run back from the tip, 0.6 radians (about 34
// degrees) to either side. At angle 0 and length 10 they end about 8.3 units behind the tip and
// 5.6 above and below it.
void ArrowHead(QPainter& p, const Ink& k, QPointF tip, double angleDeg, double len)
{
    const double a = qDegreesToRadians(angleDeg);
    const QPointF l(tip.x() - len * std::cos(a - 0.6), tip.y() - len * std::sin(a - 0.6));
    const QPointF r(tip.x() - len * std::cos(a + 0.6), tip.y() - len * std::sin(a + 0.6));
    Poly(p, k, {l, tip, r});
}

void Refresh(QPainter& p, const Ink& k)
{
    p.setPen(Stroke(k.main, k.w));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(12, 12, 40, 40), 30 * 16, 280 * 16);
    // The tip sits on the start of the arc: at 30 degrees on radius 20 around (32, 32), x is 32 +
    // 17.3 = 49.3 and y is 32 - 10 = 22. Changing the arc's rectangle or start angle means
    // recalculating this point.
    ArrowHead(p, k, QPointF(49.3, 22), -70, 11);
}

void Bubble(QPainter& p, const Ink& k, const QRectF& r, bool tail)
{
    p.setPen(Stroke(k.main, k.w));
    p.setBrush(k.accent);
    QPainterPath path;
    path.addRoundedRect(r, 8, 8);
    if (tail) {
        QPainterPath t;
        // The tail's root lies 1 unit inside the rectangle so that the two shapes overlap and
        // unite into a single outline. Drawn separately, they would show a stroke across the root.
        // For a rectangle whose bottom is 34, the root is at 33 and the point at 43.
        t.moveTo(r.left() + 10, r.bottom() - 1);
        t.lineTo(r.left() + 8, r.bottom() + 9);
        t.lineTo(r.left() + 20, r.bottom() - 1);
        path = path.united(t);
    }
    p.drawPath(path);
}

// One row of the icon table. Render turns main and accent into an Ink and runs the glyph with it,
// after an extra rim pass if shadow is set.
struct IconDef {
    // Used unchanged as the file name before ".png". Names must be unique, also among the other
    // files that GenerateIcons writes to icon/, or a later save replaces an earlier one.
    const char* name;
    QColor main;
    QColor accent;
    bool shadow; // light icons on the translation window get a soft dark edge
    Glyph glyph;
};

// Builds the table from which GenerateIcons makes the 64-pixel icons. The lambdas capture nothing
// and work from the painter and Ink they are given. A glyph that paints with a fixed colour such
// as White should not have shadow set, because that colour would also appear in its rim pass.
std::vector<IconDef> Definitions()
{
    const QColor tint = PaleBlue;
    // A fully transparent accent makes the shared shapes outline-only: their accent fills still
    // run but leave no mark. That is how the black loudspeaker reuses Speaker without a tint.
    const QColor none = Qt::transparent;
    // White at alpha 60 of 255, about 24 percent, so the filled parts of the white icons stay
    // mostly see-through.
    const QColor toolFill(255, 255, 255, 60);
    std::vector<IconDef> defs = {
        {"minimize_pink", Pink, none, false, [](QPainter& p, const Ink& k) { Line(p, k, 16, 34, 48, 34); }},
        {"close_pink", Pink, none, false, [](QPainter& p, const Ink& k) { Cross(p, k, 32, 14); }},
        {"close_eyes", Pink, none, false,
         [](QPainter& p, const Ink& k) {
             p.setPen(Stroke(k.main, k.w));
             p.setBrush(Qt::NoBrush);
             QPainterPath lid;
             lid.moveTo(10, 28);
             // A quadratic curve reaches only halfway to its control point, so the lid's lowest
             // point is at y = (28 + 50) / 2 = 39. The middle lash starts just below it, at 40.
             lid.quadTo(32, 50, 54, 28);
             p.drawPath(lid);
             Line(p, k, 32, 40, 32, 49);
             Line(p, k, 19, 36, 14, 44);
             Line(p, k, 45, 36, 50, 44);
         }},
        {"open_eyes", Pink, LightPink, false,
         [](QPainter& p, const Ink& k) {
             p.setPen(Stroke(k.main, k.w));
             p.setBrush(Qt::NoBrush);
             QPainterPath eye;
             eye.moveTo(8, 32);
             // The two curves with controls at y = 8 and y = 56 peak at 20 and 44, giving an eye
             // 24 units high. The pupil, 16 across, fits inside with room for the lid strokes.
             eye.quadTo(32, 8, 56, 32);
             eye.quadTo(32, 56, 8, 32);
             p.drawPath(eye);
             Circle(p, k, 32, 32, 8, true);
             Dot(p, White, 35, 29, 2.5);
         }},
        {"play", White, toolFill, true,
         [](QPainter& p, const Ink& k) {
             p.setPen(Stroke(k.main, k.w));
             // Filled with the main colour and stroked as well, so the round joins soften the
             // triangle's corners and add half a pen width all round.
             p.setBrush(k.main);
             p.drawPolygon(QPolygonF({{22, 14}, {50, 32}, {22, 50}}));
         }},
        {"text_edit", White, toolFill, true,
         [](QPainter& p, const Ink& k) {
             p.setPen(Stroke(k.main, k.w));
             p.setBrush(k.accent);
             p.drawPolygon(QPolygonF({{42, 12}, {52, 22}, {26, 48}, {13, 51}, {16, 38}}));
             Line(p, k, 36, 18, 46, 28);
             Line(p, k, 32, 54, 52, 54);
         }},
        {"setting", White, toolFill, true, [](QPainter& p, const Ink& k) { Gear(p, k); }},
        {"screenshot", White, toolFill, true,
         [](QPainter& p, const Ink& k) {
             Corners(p, k, 10, 54, 12);
             Circle(p, k, 32, 32, 7, true);
         }},
        {"text_lib", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             Box(p, k, 9, 11, 46, 42, 7, true);
             Line(p, k, 9, 25, 55, 25);
             // The column line starts at the header line, y = 25, and not at the top edge, so the
             // header stays undivided. The row line at 39 halves the space between 25 and 53.
             Line(p, k, 25, 25, 25, 53);
             Line(p, k, 25, 39, 55, 39);
         }},
        {"multiregion", White, toolFill, true,
         [](QPainter& p, const Ink& k) {
             Box(p, k, 8, 8, 30, 26, 5, true);
             // The boxes overlap between x = 26 and 38 and y = 30 and 34. The accent is
             // translucent in both passes, so the first box's corner still shows through the
             // second.
             Box(p, k, 26, 30, 30, 26, 5, true);
         }},
        {"read", White, toolFill, true, [](QPainter& p, const Ink& k) { Speaker(p, k); }},
        {"lock", White, toolFill, true, [](QPainter& p, const Ink& k) { Lock(p, k, false); }},
        {"unlock", White, toolFill, true, [](QPainter& p, const Ink& k) { Lock(p, k, true); }},
        {"history", White, toolFill, true,
         [](QPainter& p, const Ink& k) {
             p.setPen(Stroke(k.main, k.w));
             p.setBrush(Qt::NoBrush);
             // The negative span sweeps 310 degrees clockwise from 200 degrees. On radius 21 the
             // start lies near (12.3, 39.2), which is where the arrow head below puts its tip.
             p.drawArc(QRectF(11, 11, 42, 42), 200 * 16, -310 * 16);
             ArrowHead(p, k, QPointF(12.6, 39), 100, 10);
             Poly(p, k, {{32, 20}, {32, 32}, {41, 38}});
         }},
        {"image", White, toolFill, true, [](QPainter& p, const Ink& k) { Picture(p, k); }},
        {"minimize_white", White, none, true, [](QPainter& p, const Ink& k) { Line(p, k, 16, 34, 48, 34); }},
        {"ocr", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             Corners(p, k, 9, 55, 12);
             Text(p, k, QRectF(14, 14, 36, 36), QStringLiteral("T"), 34);
         }},
        {"online_ocr", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             p.setPen(Stroke(k.main, k.w));
             p.setBrush(k.accent);
             QPainterPath cloud;
             cloud.moveTo(18, 48);
             // The outline is made of three clockwise arcs: the left side, the top and the right
             // side. arcTo joins the end of one to the start of the next with a straight line, and
             // closeSubpath draws the flat base back to (18, 48). Moving one rectangle changes the
             // joins on both sides of it.
             cloud.arcTo(QRectF(6, 28, 20, 20), 270, -180);
             cloud.arcTo(QRectF(16, 12, 28, 28), 160, -150);
             cloud.arcTo(QRectF(38, 26, 20, 22), 100, -190);
             cloud.closeSubpath();
             p.drawPath(cloud);
             Line(p, k, 24, 56, 40, 56);
         }},
        {"offline_ocr", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             Box(p, k, 8, 10, 48, 34, 6, true);
             Line(p, k, 32, 44, 32, 53);
             Line(p, k, 20, 54, 44, 54);
             Line(p, k, 18, 22, 38, 22);
             Line(p, k, 18, 32, 46, 32);
         }},
        {"translate", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             Bubble(p, k, QRectF(6, 6, 32, 28), true);
             Text(p, k, QRectF(6, 6, 32, 28), QStringLiteral("文"), 20);
             // The second bubble is filled with opaque white in place of the tint, so it covers
             // the corner of the first where they overlap (x from 26 to 38, y from 28 to 34) and
             // reads as lying in front.
             Bubble(p, Ink{k.main, White, k.w}, QRectF(26, 28, 32, 28), false);
             Text(p, k, QRectF(26, 28, 32, 28), QStringLiteral("A"), 20);
         }},
        {"function", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             Box(p, k, 9, 9, 19, 19, 5, true);
             Box(p, k, 36, 9, 19, 19, 5);
             Box(p, k, 9, 36, 19, 19, 5);
             Box(p, k, 36, 36, 19, 19, 5, true);
         }},
        {"about", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             Ring(p, k);
             Dot(p, k.main, 32, 20, 3.5);
             Line(p, k, 32, 29, 32, 45);
         }},
        {"baidu_ocr", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             Corners(p, k, 9, 55, 12);
             Text(p, k, QRectF(14, 14, 36, 36), QStringLiteral("B"), 30);
         }},
        {"refresh", Blue, none, false, [](QPainter& p, const Ink& k) { Refresh(p, k); }},
        {"private_trans", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             Bubble(p, k, QRectF(6, 8, 40, 32), true);
             Text(p, k, QRectF(6, 8, 40, 32), QStringLiteral("译"), 22);
             p.setPen(Stroke(k.main, k.w));
             // White hides the bubble's corner behind the round head. The shaft starts at (51,
             // 49), about 7.1 units from the centre (46, 44), which is on the circle's edge.
             p.setBrush(White);
             p.drawEllipse(QPointF(46, 44), 7, 7);
             Line(p, k, 51, 49, 58, 56);
             Line(p, k, 55, 53, 52, 56);
         }},
        {"question", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             Ring(p, k);
             // Ring leaves the accent brush set, and drawPath would use it to fill the area
             // enclosed by the open hook.
             p.setBrush(Qt::NoBrush);
             QPainterPath q;
             q.moveTo(24, 25);
             q.cubicTo(24, 15, 40, 15, 40, 25);
             q.cubicTo(40, 31, 32, 32, 32, 38);
             p.drawPath(q);
             Dot(p, k.main, 32, 46, 3.5);
         }},
        {"font", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             Poly(p, k, {{10, 52}, {24, 12}, {38, 52}});
             // The crossbar's ends are fitted to the slanted legs: at y = 39 the left leg is at x
             // = 14.55 and the right one at 33.45. Moving the bar up or down requires new x
             // values.
             Line(p, k, 15, 39, 33, 39);
             Circle(p, k, 47, 43, 8);
             // The stem stands at x = 55, the right edge of the bowl (47 + 8), so the two strokes
             // merge.
             Line(p, k, 55, 34, 55, 52);
         }},
        {"translation_frame", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             Box(p, k, 7, 11, 50, 42, 7, true);
             Line(p, k, 7, 22, 57, 22);
             Line(p, k, 16, 32, 46, 32);
             Line(p, k, 16, 42, 36, 42);
         }},
        {"shortcut_key", Blue, tint, false, [](QPainter& p, const Ink& k) { Keyboard(p, k); }},
        {"auto_mode", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             Refresh(p, k);
             // The letter is centred on the same point, (32, 32), as the arc, whose stroke leaves
             // a clear radius of 17.5 around it.
             Text(p, k, QRectF(18, 18, 28, 28), QStringLiteral("A"), 20);
         }},
        {"history_record", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             Document(p, k);
             p.setPen(Stroke(k.main, k.w));
             // The clock face is opaque white so that the page's outline and last text line do not
             // show through it. It reaches x = 58, beyond the page's right edge at 50.
             p.setBrush(White);
             p.drawEllipse(QPointF(46, 46), 12, 12);
             Poly(p, k, {{46, 40}, {46, 46}, {50, 49}});
         }},
        {"other", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             Ring(p, k);
             Dot(p, k.main, 21, 32, 3.5);
             Dot(p, k.main, 32, 32, 3.5);
             Dot(p, k.main, 43, 32, 3.5);
         }},
        {"home", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             p.setPen(Stroke(k.main, k.w));
             p.setBrush(k.accent);
             p.drawPolygon(QPolygonF({{10, 30}, {32, 10}, {54, 30}, {48, 30}, {48, 54}, {16, 54}, {16, 30}}));
             // The door's bottom, 38 + 16 = 54, coincides with the wall's base line. Without tint
             // it adds only an outline and keeps the house's fill.
             Box(p, k, 27, 38, 10, 16, 2);
         }},
        {"github", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             // On the about page's blue buttons only the tinted face shows: blue strokes alone
             // vanish there.
             Box(p, k, 6, 10, 52, 44, 8, true);
             Poly(p, k, {{24, 22}, {15, 32}, {24, 42}});
             Poly(p, k, {{40, 22}, {49, 32}, {40, 42}});
             Line(p, k, 35, 18, 29, 46);
         }},
        {"tutorial", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             p.setPen(Stroke(k.main, k.w));
             p.setBrush(k.accent);
             // The left and right pages mirror each other about x = 32: 20 pairs with 44 and 7
             // with 57. A change to one polygon needs the mirrored change in the other.
             p.drawPolygon(QPolygonF({{32, 18}, {20, 12}, {7, 12}, {7, 50}, {20, 50}, {32, 56}}));
             p.drawPolygon(QPolygonF({{32, 18}, {44, 12}, {57, 12}, {57, 50}, {44, 50}, {32, 56}}));
         }},
        {"bilibili", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             Box(p, k, 7, 18, 50, 36, 8, true);
             Line(p, k, 22, 8, 28, 17);
             Line(p, k, 42, 8, 36, 17);
             p.setPen(Qt::NoPen);
             p.setBrush(k.main);
             p.drawPolygon(QPolygonF({{27, 27}, {41, 36}, {27, 45}}));
         }},
        {"group", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             // The rear figure is drawn first, smaller and filled with white, so that the tinted
             // front figure overlaps it.
             Person(p, Ink{k.main, White, k.w}, 42, 0.8);
             Person(p, k, 24, 1.0);
         }},
        {"blog", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             Box(p, k, 8, 10, 38, 46, 6, true);
             Line(p, k, 16, 22, 36, 22);
             Line(p, k, 16, 32, 30, 32);
             p.setPen(Stroke(k.main, k.w));
             // The pencil crosses the page's right edge at x = 46, and the white fill hides the
             // edge beneath it.
             p.setBrush(White);
             p.drawPolygon(QPolygonF({{50, 20}, {57, 27}, {38, 46}, {29, 48}, {31, 39}}));
         }},
        {"music", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             Poly(p, k, {{24, 46}, {24, 14}, {52, 9}, {52, 40}});
             // The second beam is parallel to the top one and 8 units below it: 14 becomes 22 on
             // the left and 9 becomes 17 on the right.
             Line(p, k, 24, 22, 52, 17);
             p.setPen(Stroke(k.main, k.w));
             p.setBrush(k.main);
             // The note heads end where the stems stand: 17 + 7 = 24 and 45 + 7 = 52.
             p.drawEllipse(QPointF(17, 47), 7, 6);
             p.drawEllipse(QPointF(45, 41), 7, 6);
         }},
        {"checkmark", Blue, none, false, [](QPainter& p, const Ink& k) { Check(p, k); }},
        {"close", Grey, none, false, [](QPainter& p, const Ink& k) { Cross(p, k, 32, 14); }},
        {"magnifying_glass", Slate, none, false, [](QPainter& p, const Ink& k) { Lens(p, k, true); }},
        {"loudspeaker_black", Black, none, false, [](QPainter& p, const Ink& k) { Speaker(p, k); }},
        {"image_blue", Blue, tint, false, [](QPainter& p, const Ink& k) { Picture(p, k); }},
        {"folder", Blue, tint, false, [](QPainter& p, const Ink& k) { Folder(p, k); }},
        {"model", Blue, tint, false, [](QPainter& p, const Ink& k) { Cube(p, k); }},
        {"expand", Slate, none, false,
         [](QPainter& p, const Ink& k) {
             Line(p, k, 14, 18, 50, 18);
             Line(p, k, 14, 32, 50, 32);
             Line(p, k, 14, 46, 50, 46);
         }},
        {"speed_up", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             p.setPen(Stroke(k.main, k.w));
             p.setBrush(k.accent);
             p.drawPolygon(QPolygonF({{36, 6}, {14, 36}, {30, 36}, {26, 58}, {50, 26}, {34, 26}}));
         }},
        {"super_resolution", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             Box(p, k, 7, 14, 50, 36, 8, true);
             Text(p, k, QRectF(7, 14, 50, 36), QStringLiteral("HD"), 22);
         }},
        {"auto_adapt", Slate, none, false,
         [](QPainter& p, const Ink& k) {
             Corners(p, k, 10, 54, 13);
             Box(p, k, 22, 22, 20, 20, 4);
         }},
        {"color_palette", Blue, none, false,
         [](QPainter& p, const Ink& k) {
             p.setPen(Stroke(k.main, k.w));
             p.setBrush(k.main);
             QPainterPath pal;
             pal.moveTo(32, 8);
             pal.cubicTo(8, 8, 4, 36, 12, 46);
             pal.cubicTo(20, 58, 34, 56, 34, 48);
             pal.cubicTo(34, 40, 42, 40, 48, 42);
             pal.cubicTo(60, 44, 62, 8, 32, 8);
             p.drawPath(pal);
             // The wells are painted white, not cut out, so they stay white on any background.
             // They have to follow the filled body.
             Dot(p, White, 20, 36, 4.5);
             Dot(p, White, 22, 22, 4.5);
             Dot(p, White, 35, 17, 4.5);
             Dot(p, White, 47, 26, 4.5);
         }},
        {"my", Blue, tint, false, [](QPainter& p, const Ink& k) { Person(p, k, 32, 1.05); }},
        {"toast_right", Green, none, false,
         [](QPainter& p, const Ink&) { Badge(p, Green, [](QPainter& q, const Ink& w) { Check(q, w); }); }},
        {"toast_normal", InfoBlue, none, false,
         [](QPainter& p, const Ink&) {
             Badge(p, InfoBlue, [](QPainter& q, const Ink& w) {
                 // Dot needs its colour spelled out, while the line below takes white from the Ink
                 // that Badge supplies.
                 Dot(q, White, 32, 20, 3.5);
                 Line(q, w, 32, 29, 32, 45);
             });
         }},
        {"toast_error", Red, none, false,
         [](QPainter& p, const Ink&) { Badge(p, Red, [](QPainter& q, const Ink& w) { Cross(q, w, 32, 10); }); }},
        {"minifying_glass", Slate, none, false, [](QPainter& p, const Ink& k) { Lens(p, k, false); }},
        {"add", Blue, none, false,
         [](QPainter& p, const Ink& k) {
             Line(p, k, 32, 12, 32, 52);
             Line(p, k, 12, 32, 52, 32);
         }},
        {"render", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             Line(p, k, 12, 52, 40, 24);
             p.setPen(Stroke(k.main, k.w));
             p.setBrush(k.accent);
             // The tip is centred on (40, 24), where the stick ends, and is painted over that end.
             p.drawPolygon(QPolygonF({{38, 18}, {46, 26}, {42, 30}, {34, 22}}));
             Dot(p, k.main, 48, 10, 3);
             Dot(p, k.main, 56, 22, 2.5);
             Dot(p, k.main, 30, 10, 2.5);
         }},
        {"manga_resize", Slate, none, false,
         [](QPainter& p, const Ink& k) { Box(p, k, 14, 14, 36, 36, 5); }},
        {"start_use", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             Line(p, k, 16, 8, 16, 58);
             p.setPen(Stroke(k.main, k.w));
             p.setBrush(k.accent);
             // The flag's left edge lies on the pole at x = 16, so the two strokes coincide there.
             p.drawPolygon(QPolygonF({{16, 10}, {52, 10}, {44, 22}, {52, 34}, {16, 34}}));
         }},
        {"manga_tab", Blue, tint, false,
         [](QPainter& p, const Ink& k) {
             Box(p, k, 9, 7, 46, 50, 6, true);
             Line(p, k, 9, 28, 55, 28);
             Line(p, k, 30, 7, 30, 28);
             Line(p, k, 38, 28, 26, 57);
         }},
        {"drop_down", Slate, none, false, [](QPainter& p, const Ink& k) { Chevron(p, k, true); }},
        {"pull_up", Slate, none, false, [](QPainter& p, const Ink& k) { Chevron(p, k, false); }},
        {"close_white", White, none, true, [](QPainter& p, const Ink& k) { Cross(p, k, 32, 14); }},
        {"manga_hotkey", Slate, PaleBlue, false, [](QPainter& p, const Ink& k) { Keyboard(p, k); }},
        {"manga_log", Slate, PaleBlue, false, [](QPainter& p, const Ink& k) { Document(p, k); }},
        {"manga_history", Slate, PaleBlue, false, [](QPainter& p, const Ink& k) { Clock(p, k, 32, 32, 23); }},
        {"manga_multiple_choice_off", Slate, none, false,
         [](QPainter& p, const Ink& k) {
             Box(p, k, 8, 8, 20, 20, 4);
             Box(p, k, 36, 8, 20, 20, 4);
             Box(p, k, 8, 36, 20, 20, 4);
             Box(p, k, 36, 36, 20, 20, 4);
         }},
        {"manga_multiple_choice_on", Blue, PaleBlue, false,
         [](QPainter& p, const Ink& k) {
             // The squares have the same positions and size as in manga_multiple_choice_off, so
             // switching between the two icons does not move them. For the square at (8, 8) the
             // tick runs (13, 18.5), (17, 22.5), (23, 14.5). The offsets are written as doubles
             // because x and y are ints, and the braces of QPointF reject a narrowing conversion
             // from int.
             for (auto [x, y] : {std::pair{8, 8}, {36, 8}, {8, 36}, {36, 36}}) {
                 p.setPen(Stroke(k.main, k.w));
                 p.setBrush(k.main);
                 p.drawRoundedRect(QRectF(x, y, 20, 20), 4, 4);
                 Poly(p, Ink{White, White, 3.5}, {{x + 5.0, y + 10.5}, {x + 9.0, y + 14.5}, {x + 15.0, y + 6.5}});
             }
         }},
        {"manga_trash_can", Slate, PaleBlue, false,
         [](QPainter& p, const Ink& k) {
             Line(p, k, 10, 16, 54, 16);
             // The handle's feet stand on the lid line at y = 16, which is also the top edge of
             // the bin polygon, so the three parts share one stroke.
             Poly(p, k, {{24, 16}, {26, 8}, {38, 8}, {40, 16}});
             p.setPen(Stroke(k.main, k.w));
             p.setBrush(k.accent);
             p.drawPolygon(QPolygonF({{15, 16}, {49, 16}, {46, 56}, {18, 56}}));
             Line(p, k, 27, 26, 27, 46);
             Line(p, k, 37, 26, 37, 46);
         }},
        {"manga_close", Slate, none, false, [](QPainter& p, const Ink& k) { Cross(p, k, 32, 16); }},
        {"manga_minimize", Slate, none, false, [](QPainter& p, const Ink& k) { Line(p, k, 14, 32, 50, 32); }},
    };
    return defs;
}

// Paints one table row on a transparent square. Both passes use the same painter, so the second
// starts with the pen and brush the first left behind; a glyph must therefore set whatever it
// relies on.
QImage Render(const IconDef& def, int size)
{
    QImage image = Canvas(size, size);
    QPainter p(&image);
    Prepare(p);
    // Glyphs use 64-unit coordinates whatever the image size. At size 64 the factor is 1, and at
    // 128 both positions and pen widths would double.
    p.scale(size / 64.0, size / 64.0);
    if (def.shadow) {
        // A soft dark rim keeps white icons readable over light game scenes.
        const QColor rim(30, 30, 40, 110);
        // The rim has to be painted first so that the icon lies on top. Its 8.5-unit pen is 3.5
        // wider than the icon's, so 1.75 units show on each side of a line. The accent is the rim
        // colour too, which also darkens the area behind translucent fills.
        def.glyph(p, Ink{rim, rim, 8.5});
    }
    def.glyph(p, Ink{def.main, def.accent, 5});
    return image;
}

// The template style card: a rounded card with a large "Aa" in the two accent colours.
QImage FontStyleCard()
{
    QImage image = Canvas(128, 128);
    QPainter p(&image);
    Prepare(p);
    // The gradient runs from the top left to the bottom right corner of the image, in image
    // coordinates, so the inset card shows nearly its full range.
    QLinearGradient g(0, 0, 128, 128);
    g.setColorAt(0, QColor(0xFF, 0xF0, 0xF7));
    g.setColorAt(1, QColor(0xE8, 0xF0, 0xFF));
    p.setPen(Stroke(LightBlue, 4));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(6, 6, 116, 116), 22, 22);
    QFont f = Sans(64, true);
    p.setFont(f);
    p.setPen(Blue);
    p.drawText(QRectF(10, 8, 64, 100), Qt::AlignCenter, QStringLiteral("A"));
    p.setPen(Pink);
    p.setFont(Sans(50, true));
    // The two letter rectangles overlap between x = 58 and 74, which sets the letters close
    // together. The lower centre of the second (70 against 58) brings the smaller letter down
    // towards the baseline of the first.
    p.drawText(QRectF(58, 30, 56, 80), Qt::AlignCenter, QStringLiteral("a"));
    p.setPen(Stroke(Pink, 5));
    p.drawLine(QPointF(26, 100), QPointF(102, 100));
    return image;
}

// The pointer arrow of the cursors; its tip is the hot spot at the top-left corner.
void Pointer(QPainter& p, const QColor& fill, const QColor& edge)
{
    const QPolygonF arrow({{2, 2}, {2, 44}, {12.5, 34.5}, {20, 52}, {28, 48.5}, {20.5, 31.5}, {34, 31.5}});
    // The same arrow is painted twice. The first pass reaches 3 units beyond the outline and the
    // white stroke of the second only 1.6, which leaves a dark border of 1.4 around the white one.
    p.setPen(Stroke(edge, 6));
    p.setBrush(edge);
    p.drawPolygon(arrow);
    p.setPen(Stroke(White, 3.2));
    p.setBrush(fill);
    p.drawPolygon(arrow);
}

// Draws directly in the pixels of a 60 by 60 image. Kind 0 is the pink arrow, 1 the blue arrow, 2
// the pencil and 3 the pink arrow with a question badge. The numbers are the indexes of the
// cursors array in GenerateIcons, so the two must keep the same order.
QImage CursorImage(int kind)
{
    QImage image = Canvas(60, 60);
    QPainter p(&image);
    Prepare(p);
    if (kind == 2) {
        // A pencil whose point is the hot spot.
        const QPointF u(M_SQRT1_2, M_SQRT1_2);
        // u runs along the pencil towards the lower right and n across it towards the upper right.
        // The pencil can then be described as if it lay straight, with at() turning it by 45
        // degrees: at(12, 6) gives about (14.7, 6.2).
        const QPointF n(M_SQRT1_2, -M_SQRT1_2);
        const QPointF tip(2, 2);
        auto at = [&](double along, double side) { return tip + u * along + n * side; };
        p.setPen(Stroke(HairDark, 5));
        p.setBrush(HairDark);
        // The whole silhouette goes down first with a 5-unit dark stroke. The parts painted over
        // it have a 2.5-unit white one, so a dark border 1.25 wide remains outside the white.
        p.drawPolygon(QPolygonF({tip, at(12, 6), at(50, 6), at(50, -6), at(12, -6)}));
        p.setPen(Stroke(White, 2.5));
        p.setBrush(LightBlue);
        p.drawPolygon(QPolygonF({at(12, 6), at(42, 6), at(42, -6), at(12, -6)}));
        p.setBrush(Pink);
        p.drawPolygon(QPolygonF({at(42, 6), at(50, 6), at(50, -6), at(42, -6)}));
        p.setBrush(Skin);
        p.drawPolygon(QPolygonF({tip, at(12, 6), at(12, -6)}));
        p.setPen(Qt::NoPen);
        p.setBrush(Slate);
        // The dark point comes last and without a pen, since a white outline would swallow a shape
        // only 5 units long.
        p.drawPolygon(QPolygonF({tip, at(5, 2.5), at(5, -2.5)}));
        return image;
    }
    Pointer(p, kind == 1 ? Blue : Pink, kind == 1 ? QColor(0x2F, 0x5F, 0xC8) : HairDark);
    if (kind == 3) {
        // The badge with its white ring reaches 44 + 13 + 1 = 58, just inside the 60-pixel image.
        // The text rectangle below has the same centre, (44, 44).
        Dot(p, Blue, 44, 44, 13);
        p.setPen(Stroke(White, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(44, 44), 13, 13);
        CentredText(p, QRectF(31, 30, 26, 28), QStringLiteral("?"), Sans(20, true), White);
    }
    return image;
}

} // namespace

// Writes the icon folder one file after another. A failed save ends the process, so files from
// earlier steps remain and later ones are not written.
void GenerateIcons(const QString& out)
{
    const char* cursors[] = {"mouse_normal", "mouse_hide", "mouse_edit", "mouse_question"};
    for (int i = 0; i < 4; ++i) {
        SavePng(CursorImage(i), out + "/icon/" + cursors[i] + ".png");
    }
    for (const IconDef& def : Definitions()) {
        SavePng(Render(def, 64), out + "/icon/" + def.name + ".png");
    }
    SavePng(FontStyleCard(), out + "/icon/font_style.png");

    // The numbered step badges and the step arrow, at their own pixel sizes.
    for (int i = 1; i <= 5; ++i) {
        QImage badge = Canvas(16, 16);
        QPainter p(&badge);
        Prepare(p);
        Dot(p, Blue, 8, 8, 8);
        // The rectangle is shifted up by half a pixel to place the digit in the 16-pixel disc.
        CentredText(p, QRectF(0, -0.5, 16, 16), QString::number(i), Sans(11, true), White);
        // Ends painting before the image is read for saving. The arrow and slider below get the
        // same effect from an inner block that destroys the painter.
        p.end();
        SavePng(badge, out + QStringLiteral("/icon/start_use_serial_%1.png").arg(i));
    }
    QImage arrow = Canvas(32, 18);
    {
        QPainter p(&arrow);
        Prepare(p);
        p.setPen(Stroke(LightBlue, 3));
        // The shaft stops at x = 27, 1 short of the arrow's point, so its round cap does not stick
        // out beyond the tip.
        p.drawLine(QPointF(3, 9), QPointF(27, 9));
        p.drawPolyline(QPolygonF({{20, 3}, {28, 9}, {20, 15}}));
    }
    SavePng(arrow, out + "/icon/start_use_arrow.png");

    // The settings window's slider handle.
    QImage slider = Canvas(256, 256);
    {
        QPainter p(&slider);
        Prepare(p);
        p.setPen(Qt::NoPen);
        // A faint black disc set 6 pixels lower acts as the shadow. It reaches y = 246, while the
        // ring painted over it ends at 128 + 100 + 14 = 242, so only a thin crescent shows below.
        p.setBrush(QColor(0, 0, 0, 28));
        p.drawEllipse(QPointF(128, 134), 112, 112);
        p.setBrush(White);
        p.setPen(QPen(Blue, 28));
        p.drawEllipse(QPointF(128, 128), 100, 100);
        p.setPen(Qt::NoPen);
        p.setBrush(LightBlue);
        p.drawEllipse(QPointF(128, 128), 34, 34);
    }
    SavePng(slider, out + "/icon/slider.png");

    // The workbench's spin-box arrows.
    for (bool down : {true, false}) {
        QImage img = Canvas(1000, 1000);
        QPainter p(&img);
        Prepare(p);
        p.setPen(Stroke(Slate, 110));
        // The same sign trick as in Chevron, on a 1000-pixel image: the down arrow has its ends at
        // y = 350 and its point at 650, and the up arrow the reverse.
        const double d = down ? 150 : -150;
        p.drawPolyline(QPolygonF({{220, 500 - d}, {500, 500 + d}, {780, 500 - d}}));
        p.end();
        SavePng(img, out + (down ? "/icon/manga_down_arrow.png" : "/icon/manga_up_arrow.png"));
    }
}

} // namespace assets
