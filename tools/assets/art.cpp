// The illustrations: the mascot, the window backgrounds, the workbench state pictures, the
// guide bubbles and the step panels of the start pages.

#include "draw.h"
#include "generate.h"

#include <QRandomGenerator>
#include <QtMath>

namespace assets {

namespace {

using namespace palette;

// Returns one ear as a path around the face centre c, in units of r. side is -1 or 1 and mirrors
// the x offsets, so one set of numbers serves both ears. y grows downwards, so the tip at -1.52 r
// is above the face. BarGuide relies on that 1.52 when it fits the mascot into its height, so the
// two must change together.
QPainterPath Ear(QPointF c, double r, double side, double inset)
{
    QPainterPath ear;
    const QPointF a(c.x() + side * 0.98 * r, c.y() - 0.42 * r);
    const QPointF tip(c.x() + side * 0.86 * r, c.y() - 1.52 * r);
    const QPointF b(c.x() + side * 0.18 * r, c.y() - 1.02 * r);
    // Zero is a marker for the full, curved outer ear, not a scale. Taken as a scale it would
    // shrink the ear to a single point.
    if (inset == 0) {
        ear.moveTo(a);
        ear.quadTo(QPointF(c.x() + side * 1.0 * r, c.y() - 1.1 * r), tip);
        ear.quadTo(QPointF(c.x() + side * 0.5 * r, c.y() - 1.32 * r), b);
        ear.closeSubpath();
        return ear;
    }
    // The inner ear is a plain triangle pulled towards the centroid of the three corners. inset is
    // the share of the size that is kept: with 0.55 a corner 100 units from the centroid ends up
    // 55 units from it, which leaves an even rim of the outer ear showing.
    const QPointF mid = (a + tip + b) / 3.0;
    auto in = [&](QPointF p) { return mid + (p - mid) * inset; };
    ear.moveTo(in(a));
    ear.lineTo(in(tip));
    ear.lineTo(in(b));
    ear.closeSubpath();
    return ear;
}

// Draws both eyes for the mood. It changes the painter's pen and brush and leaves them changed, so
// the caller has to set its own before drawing on.
void Eyes(QPainter& p, QPointF c, double r, Mood mood)
{
    for (double side : {-1.0, 1.0}) {
        const QPointF e(c.x() + side * 0.38 * r, c.y() + 0.16 * r);
        // Happy eyes are closed: just an upward arc, with no pupil, highlights or brows, which is
        // why the loop moves on to the other side here. The control point at -0.2 r only pulls the
        // curve, so its peak lies 0.075 r above e.
        if (mood == Mood::Happy) {
            QPainterPath arc;
            arc.moveTo(e + QPointF(-0.17 * r, 0.05 * r));
            arc.quadTo(e + QPointF(0, -0.2 * r), e + QPointF(0.17 * r, 0.05 * r));
            p.setPen(Stroke(Eye, 0.08 * r));
            p.setBrush(Qt::NoBrush);
            p.drawPath(arc);
            continue;
        }
        const double rx = (mood == Mood::Surprised ? 0.17 : 0.15) * r;
        const double ry = (mood == Mood::Surprised ? 0.22 : 0.2) * r;
        p.setPen(Qt::NoPen);
        p.setBrush(Eye);
        p.drawEllipse(e, rx, ry);
        p.setBrush(QColor(0x8A, 0x6B, 0xC2));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
        // Starting at 200 degrees and sweeping 140 ends at 340, which is the lower part of the
        // eye, so the lighter colour sits at the bottom of the iris.
        p.drawChord(QRectF(e.x() - rx, e.y() - ry, 2 * rx, 2 * ry), 200 * 16, 140 * 16);
        p.setBrush(White);
        // The highlight offsets are not multiplied by side, so both eyes catch the light from the
        // same direction instead of mirroring each other.
        p.drawEllipse(e + QPointF(-0.05 * r, -0.08 * r), 0.06 * r, 0.06 * r);
        p.drawEllipse(e + QPointF(0.06 * r, 0.08 * r), 0.025 * r, 0.025 * r);
        // Brows: lifted when surprised, slanted when sad, drawn a little low when focused.
        p.setPen(Stroke(HairDark, 0.045 * r));
        const double by = e.y() - (mood == Mood::Surprised ? 0.4 : 0.32) * r;
        if (mood == Mood::Sad) {
            p.drawLine(QPointF(e.x() - side * 0.14 * r, by + 0.04 * r),
                       QPointF(e.x() + side * 0.12 * r, by - 0.06 * r));
        } else if (mood == Mood::Focus) {
            p.drawLine(QPointF(e.x() - side * 0.14 * r, by - 0.02 * r),
                       QPointF(e.x() + side * 0.12 * r, by + 0.04 * r));
        }
    }
}

// Draws the mouth around a point 0.55 r below the face centre. The pen and brush set before the
// switch are the defaults for a line mouth, and the filled mouths replace the brush. There is no
// default case, so a mood added to the enum gets no mouth until it has a case here.
void Mouth(QPainter& p, QPointF c, double r, Mood mood)
{
    const QPointF m(c.x(), c.y() + 0.55 * r);
    p.setBrush(Qt::NoBrush);
    p.setPen(Stroke(QColor(0xC8, 0x4A, 0x6E), 0.05 * r));
    switch (mood) {
    case Mood::Smile: {
        QPainterPath s;
        s.moveTo(m + QPointF(-0.12 * r, -0.02 * r));
        s.quadTo(m + QPointF(0, 0.1 * r), m + QPointF(0.12 * r, -0.02 * r));
        p.drawPath(s);
        break;
    }
    case Mood::Happy: {
        QPainterPath s;
        s.moveTo(m + QPointF(-0.16 * r, -0.04 * r));
        // A quadratic curve passes only halfway to its control point. The lowest point is
        // therefore 0.5 * 0.24 - 0.5 * 0.04 = 0.1 r below m, not 0.24 r. Closing the path gives
        // the open mouth its straight upper edge.
        s.quadTo(m + QPointF(0, 0.24 * r), m + QPointF(0.16 * r, -0.04 * r));
        s.closeSubpath();
        p.setBrush(QColor(0xE0, 0x50, 0x7A));
        p.drawPath(s);
        break;
    }
    case Mood::Surprised:
        p.setBrush(QColor(0xE0, 0x50, 0x7A));
        p.drawEllipse(m + QPointF(0, 0.02 * r), 0.07 * r, 0.09 * r);
        break;
    case Mood::Sad: {
        QPainterPath s;
        s.moveTo(m + QPointF(-0.12 * r, 0.05 * r));
        s.quadTo(m + QPointF(0, -0.07 * r), m + QPointF(0.12 * r, 0.05 * r));
        p.drawPath(s);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x9C, 0xC8, 0xFF));
        QPainterPath tear;
        // A single tear, on the viewer's right only. Its anchor is level with the bottom of the
        // open eye: the eye centre is at 0.16 r and its half height is 0.2 r, which gives 0.36 r.
        const QPointF t(c.x() + 0.52 * r, c.y() + 0.36 * r);
        tear.moveTo(t + QPointF(0, -0.1 * r));
        tear.quadTo(t + QPointF(0.08 * r, 0.04 * r), t + QPointF(0, 0.08 * r));
        tear.quadTo(t + QPointF(-0.08 * r, 0.04 * r), t + QPointF(0, -0.1 * r));
        p.drawPath(tear);
        break;
    }
    case Mood::Focus:
        p.drawLine(m + QPointF(-0.08 * r, 0.02 * r), m + QPointF(0.08 * r, 0));
        break;
    }
}

// Draws everything below the head, from the legs forward to the hands, so later shapes cover the
// joins of earlier ones. c is still the face centre, not the middle of the body. The shoes end at
// 0.86 + 1.82 + 0.11 = 2.79 r below it, the figure that BarGuide rounds to 2.8.
void Body(QPainter& p, QPointF c, double r)
{
    const double x = c.x();
    // The neckline starts inside the face oval, whose bottom is at 0.99 r. DrawMascot paints the
    // face after the body, so the 0.13 r overlap hides the join and no neck is needed.
    const double top = c.y() + 0.86 * r;
    // Legs and shoes under the dress.
    p.setPen(Qt::NoPen);
    for (double side : {-1.0, 1.0}) {
        p.setBrush(Skin);
        // The legs begin at 1.3 r, above the lowest edge of the dress, and the dress is painted
        // over them. Starting them at the hem would risk a gap along its curve.
        p.drawRoundedRect(QRectF(x + side * 0.32 * r - 0.12 * r, top + 1.3 * r, 0.24 * r, 0.5 * r), 0.1 * r,
                          0.1 * r);
        p.setBrush(QColor(0x7A, 0x5A, 0x8C));
        p.drawEllipse(QPointF(x + side * 0.34 * r, top + 1.82 * r), 0.19 * r, 0.11 * r);
    }
    // Dress.
    QPainterPath dress;
    dress.moveTo(x - 0.34 * r, top);
    dress.lineTo(x + 0.34 * r, top);
    dress.cubicTo(QPointF(x + 0.62 * r, top + 0.3 * r), QPointF(x + 0.75 * r, top + 1.0 * r),
                  QPointF(x + 0.82 * r, top + 1.42 * r));
    dress.quadTo(QPointF(x, top + 1.56 * r), QPointF(x - 0.82 * r, top + 1.42 * r));
    dress.cubicTo(QPointF(x - 0.75 * r, top + 1.0 * r), QPointF(x - 0.62 * r, top + 0.3 * r),
                  QPointF(x - 0.34 * r, top));
    // The gradient runs between painter coordinates, not within the shape's own box, so it has to
    // be built from x and top to follow the figure.
    QLinearGradient g(x, top, x, top + 1.5 * r);
    g.setColorAt(0, LightBlue);
    g.setColorAt(1, Blue);
    p.setBrush(g);
    p.drawPath(dress);
    p.setPen(Stroke(White, 0.06 * r));
    p.setBrush(Qt::NoBrush);
    QPainterPath hem;
    // The white band repeats the curve of the lower edge a little higher and narrower, which keeps
    // it inside the dress.
    hem.moveTo(x - 0.76 * r, top + 1.3 * r);
    hem.quadTo(QPointF(x, top + 1.44 * r), QPointF(x + 0.76 * r, top + 1.3 * r));
    p.drawPath(hem);
    // Collar with a small bow.
    p.setPen(Qt::NoPen);
    p.setBrush(White);
    for (double side : {-1.0, 1.0}) {
        QPainterPath collar;
        collar.moveTo(x, top + 0.02 * r);
        collar.lineTo(x + side * 0.4 * r, top - 0.02 * r);
        collar.quadTo(QPointF(x + side * 0.42 * r, top + 0.28 * r), QPointF(x, top + 0.22 * r));
        p.drawPath(collar);
    }
    p.setBrush(Pink);
    p.drawEllipse(QPointF(x - 0.09 * r, top + 0.16 * r), 0.1 * r, 0.065 * r);
    p.drawEllipse(QPointF(x + 0.09 * r, top + 0.16 * r), 0.1 * r, 0.065 * r);
    p.drawEllipse(QPointF(x, top + 0.16 * r), 0.045 * r, 0.045 * r);
    // Sleeves meeting at the hands held together in front.
    p.setPen(Stroke(LightBlue, 0.26 * r));
    QPainterPath arms;
    arms.moveTo(x - 0.42 * r, top + 0.14 * r);
    arms.quadTo(QPointF(x - 0.5 * r, top + 0.7 * r), QPointF(x - 0.1 * r, top + 0.82 * r));
    arms.moveTo(x + 0.42 * r, top + 0.14 * r);
    arms.quadTo(QPointF(x + 0.5 * r, top + 0.7 * r), QPointF(x + 0.1 * r, top + 0.82 * r));
    p.drawPath(arms);
    p.setPen(Qt::NoPen);
    p.setBrush(Skin);
    p.drawEllipse(QPointF(x - 0.07 * r, top + 0.86 * r), 0.13 * r, 0.12 * r);
    p.drawEllipse(QPointF(x + 0.07 * r, top + 0.86 * r), 0.13 * r, 0.12 * r);
}

// A four-pointed sparkle.
void Sparkle(QPainter& p, QPointF c, double s, const QColor& colour)
{
    QPainterPath star;
    star.moveTo(c.x(), c.y() - s);
    star.quadTo(c, QPointF(c.x() + s, c.y()));
    star.quadTo(c, QPointF(c.x(), c.y() + s));
    star.quadTo(c, QPointF(c.x() - s, c.y()));
    star.quadTo(c, QPointF(c.x(), c.y() - s));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(star);
}

// The shared soft background: a vertical wash with large pale rounds and sparkles.
void SoftBackground(QPainter& p, int w, int h, quint32 seed, bool blueFirst = false)
{
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, blueFirst ? QColor(0xEE, 0xF3, 0xFF) : QColor(0xFF, 0xF1, 0xF8));
    g.setColorAt(1, blueFirst ? QColor(0xFF, 0xF4, 0xFA) : QColor(0xEC, 0xF2, 0xFF));
    p.fillRect(QRect(0, 0, w, h), g);
    // A fixed seed puts the rounds and sparkles in the same places on each run, so a picture does
    // not change when it is generated again. Both loops draw from this one sequence: another
    // round, or another random call in the first loop, would also move the sparkles.
    QRandomGenerator rng(seed);
    // Sizes follow the shorter side so that a wide picture does not get oversized rounds. For 1200
    // x 763 the unit is 763, and the radii run from about 61 up to 198 pixels. Width and height
    // are drawn separately, so the rounds are mostly ovals.
    const double unit = std::min(w, h);
    for (int i = 0; i < 7; ++i) {
        const QColor c = i % 2 ? QColor(0xFF, 0xD6, 0xEB, 70) : QColor(0xC9, 0xDA, 0xFF, 70);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QPointF(rng.bounded(w), rng.bounded(h)), unit * (0.08 + rng.bounded(0.18)),
                      unit * (0.08 + rng.bounded(0.18)));
    }
    for (int i = 0; i < 14; ++i) {
        Sparkle(p, QPointF(rng.bounded(w), rng.bounded(h)), unit * (0.012 + rng.bounded(0.02)),
                i % 3 ? QColor(255, 255, 255, 230) : QColor(0xFF, 0xB8, 0xDB, 200));
    }
}

// A glyph tile floating in the background (the translation theme).
void Tile(QPainter& p, QPointF c, double s, const QString& text, const QColor& colour, double angle)
{
    p.save();
    // Moving the origin to the tile's centre first makes it turn in place. Rotating before the
    // move would swing it around the canvas origin.
    p.translate(c);
    p.rotate(angle);
    p.setPen(Stroke(colour, s * 0.06));
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawRoundedRect(QRectF(-s / 2, -s / 2, s, s), s * 0.22, s * 0.22);
    CentredText(p, QRectF(-s / 2, -s / 2, s, s), text, Sans(s * 0.5, true), colour);
    p.restore();
}

// A round badge with a mark, for the workbench state pictures.
void StateBadge(QPainter& p, QPointF c, double r, const QColor& colour, int kind)
{
    p.setPen(QPen(White, r * 0.16));
    p.setBrush(colour);
    p.drawEllipse(c, r, r);
    p.setPen(Stroke(White, r * 0.2));
    p.setBrush(Qt::NoBrush);
    if (kind == 0) { // check
        p.drawPolyline(QPolygonF({c + QPointF(-0.45 * r, 0.02 * r), c + QPointF(-0.1 * r, 0.36 * r),
                                  c + QPointF(0.48 * r, -0.34 * r)}));
    } else if (kind == 1) { // exclamation
        p.drawLine(c + QPointF(0, -0.5 * r), c + QPointF(0, 0.12 * r));
        p.setPen(Qt::NoPen);
        p.setBrush(White);
        p.drawEllipse(c + QPointF(0, 0.44 * r), 0.12 * r, 0.12 * r);
    } else { // three dots: working
        p.setPen(Qt::NoPen);
        p.setBrush(White);
        for (int i = -1; i <= 1; ++i) {
            p.drawEllipse(c + QPointF(i * 0.4 * r, 0), 0.13 * r, 0.13 * r);
        }
    }
}

// Places everything as a fraction of size, so pictures of 551, 567 and 598 pixels share one
// composition. The mascot's radius is 0.17 of the size, which puts her shoes at about 0.36 + 2.8 *
// 0.17 = 0.84 of the height. The badge comes last so that it stays on top of her.
QImage StatePicture(int size, Mood mood, const QColor& badge, int kind)
{
    QImage image = Canvas(size, size);
    QPainter p(&image);
    Prepare(p);
    const double s = size;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE8, 0xF0, 0xFF));
    p.drawEllipse(QPointF(s / 2, s * 0.54), s * 0.44, s * 0.44);
    Sparkle(p, QPointF(s * 0.18, s * 0.24), s * 0.04, LightPink);
    Sparkle(p, QPointF(s * 0.84, s * 0.66), s * 0.03, LightBlue);
    DrawMascot(p, QPointF(s / 2, s * 0.36), s * 0.17, mood, true);
    StateBadge(p, QPointF(s * 0.76, s * 0.24), s * 0.1, badge, kind);
    return image;
}

QImage Register()
{
    QImage image = Canvas(1200, 763);
    QPainter p(&image);
    Prepare(p);
    SoftBackground(p, 1200, 763, 7);
    Tile(p, QPointF(170, 190), 120, QStringLiteral("あ"), Pink, -10);
    Tile(p, QPointF(330, 560), 100, QStringLiteral("A"), Blue, 8);
    Tile(p, QPointF(560, 150), 90, QStringLiteral("文"), Blue, 12);
    Tile(p, QPointF(620, 560), 80, QStringLiteral("한"), Pink, -6);
    // With r = 150 she reaches from about 290 - 228 = 62 down to 290 + 420 = 710, which fits the
    // height of 763. The tiles keep to the left of her.
    DrawMascot(p, QPointF(900, 290), 150, Mood::Happy, true);
    return image;
}

QImage Login()
{
    QImage image = Canvas(500, 566);
    QPainter p(&image);
    Prepare(p);
    SoftBackground(p, 500, 566, 11);
    Tile(p, QPointF(80, 90), 64, QStringLiteral("あ"), Pink, -12);
    Tile(p, QPointF(420, 110), 56, QStringLiteral("A"), Blue, 10);
    Tile(p, QPointF(405, 270), 48, QStringLiteral("文"), Pink, -8);
    DrawMascot(p, QPointF(250, 150), 92, Mood::Smile, true);
    return image;
}

// The rounded card of a mode picture with its background and the happy mascot; what follows is
// drawn clipped to the card.
void ModeCard(QPainter& p, quint32 seed, bool blueFirst)
{
    Prepare(p);
    QPainterPath card;
    card.addRoundedRect(QRectF(0, 0, 804, 804), 80, 80);
    p.setClipPath(card);
    SoftBackground(p, 804, 804, seed, blueFirst);
    DrawMascot(p, QPointF(402, 250), 120, Mood::Happy, true);
    p.setClipping(false);
    p.setClipPath(card);
}

QImage MangaTrans()
{
    QImage image = Canvas(804, 804);
    QPainter p(&image);
    ModeCard(p, 21, true);
    // An open comic book held in front of her.
    const QRectF book(232, 388, 340, 190);
    p.setPen(Stroke(Blue, 8));
    for (int side = 0; side < 2; ++side) {
        const QRectF page(book.x() + side * book.width() / 2, book.y(), book.width() / 2, book.height());
        p.setBrush(White);
        p.drawRoundedRect(page, 14, 14);
        p.setPen(Stroke(LightBlue, 5));
        p.setBrush(PaleBlue);
        // Each page has two comic panels with a gap of 8 between them. The page is 190 high and
        // starts at 388, so the upper panel runs from 406 to 479 and the lower one from 487 to
        // 560.
        p.drawRoundedRect(page.adjusted(18, 18, -18, -page.height() / 2 - 4), 8, 8);
        p.drawRoundedRect(page.adjusted(18, page.height() / 2 + 4, -18, -18), 8, 8);
        // Puts the thick outline back for the next page and, after the second page, for the line
        // down the spine.
        p.setPen(Stroke(Blue, 8));
    }
    p.drawLine(QPointF(book.center().x(), book.top()), QPointF(book.center().x(), book.bottom()));
    // The title box starts at 610, just under the shoes at 250 + 2.8 * 120 = 586. A larger or
    // lower mascot would run into it.
    CentredText(p, QRectF(0, 610, 804, 150), QStringLiteral("漫画翻译"), Sans(118, true), Pink);
    return image;
}

QImage Setting()
{
    QImage image = Canvas(2067, 1200);
    QPainter p(&image);
    Prepare(p);
    SoftBackground(p, 2067, 1200, 33, true);
    // Kept light: the settings pages sit on top of this picture.
    p.fillRect(QRect(0, 0, 2067, 1200), QColor(255, 255, 255, 90));
    // The tiles and the mascot come after the white veil, so only the background is paled and they
    // keep their full colour. They stand in the right part of the picture.
    Tile(p, QPointF(1560, 200), 130, QStringLiteral("译"), Pink, -8);
    Tile(p, QPointF(1330, 980), 110, QStringLiteral("A"), Blue, 10);
    DrawMascot(p, QPointF(1780, 560), 210, Mood::Smile, true);
    return image;
}

// A small window frame with a title strip, used by the step panels.
void Frame(QPainter& p, const QRectF& r, const QColor& body, const QColor& strip)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 25));
    p.drawRoundedRect(r.translated(8, 12), 28, 28);
    p.setBrush(body);
    p.drawRoundedRect(r, 28, 28);
    p.setBrush(strip);
    QPainterPath top;
    top.addRoundedRect(QRectF(r.x(), r.y(), r.width(), 70), 28, 28);
    top.addRect(QRectF(r.x(), r.y() + 40, r.width(), 30));
    p.drawPath(top.simplified());
    for (int i = 0; i < 3; ++i) {
        p.setBrush(QColor(255, 255, 255, 200));
        p.drawEllipse(QPointF(r.x() + 40 + i * 34, r.y() + 35), 10, 10);
    }
}

// Stands in for text with plain strokes, where w is the stroke width. The last line is cut to 60
// percent, like the end of a paragraph. This also applies to a single line: width 300 with count 1
// draws 180.
void TextLines(QPainter& p, QPointF at, double width, int count, double gap, const QColor& c, double w)
{
    p.setPen(Stroke(c, w));
    for (int i = 0; i < count; ++i) {
        const double len = width * (i == count - 1 ? 0.6 : 1.0);
        p.drawLine(at + QPointF(0, i * gap), at + QPointF(len, i * gap));
    }
}

// from is the tail of the arrow and len the full length to the tip. The head's arms go back 40
// from the tip, so len should stay well above that.
void StepArrow(QPainter& p, QPointF from, double len)
{
    p.setPen(Stroke(LightBlue, 22));
    p.drawLine(from, from + QPointF(len, 0));
    p.drawPolyline(
        QPolygonF({from + QPointF(len - 40, -40), from + QPointF(len, 0), from + QPointF(len - 40, 40)}));
}

void StepCaption(QPainter& p, QRectF r, int n, const QString& text)
{
    p.setPen(Qt::NoPen);
    p.setBrush(Blue);
    // The number's disc is centred 50 from the left with a radius of 42, so it ends at 92. The
    // text starts at 120, which leaves a gap of 28.
    const QPointF c(r.x() + 50, r.center().y());
    p.drawEllipse(c, 42, 42);
    // The box for the digit begins 46 above the centre but is 84 high, so the digit sits 4 higher
    // than the exact middle of the disc.
    CentredText(p, QRectF(c.x() - 42, c.y() - 46, 84, 84), QString::number(n), Sans(56, true), White);
    p.setFont(Sans(68, true));
    p.setPen(QColor(0x26, 0x26, 0x26));
    p.drawText(r.adjusted(120, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
}

// The mode window's real-time card: the mascot over a small translation window on a game line.
QImage RealTimeTrans()
{
    QImage image = Canvas(804, 804);
    QPainter p(&image);
    ModeCard(p, 17, false);
    // A translation window held in front of her: source line above, translation below.
    const QRectF window(212, 380, 380, 200);
    Frame(p, window, QColor(0x4A, 0x4A, 0x52), QColor(0x2E, 0x2E, 0x36));
    // Offsets count from the window's top, so 108 clears the 70 high title strip. The blue source
    // line comes out at 180 and the pink translation at 300 and 180, because TextLines shortens
    // its last line. The gap of 0 has no effect with one line.
    TextLines(p, QPointF(window.x() + 36, window.y() + 108), 300, 1, 0, QColor(0x1E, 0x90, 0xFF), 14);
    TextLines(p, QPointF(window.x() + 36, window.y() + 142), 300, 2, 32, Pink, 14);
    CentredText(p, QRectF(0, 610, 804, 150), QStringLiteral("实时翻译"), Sans(118, true), Blue);
    return image;
}

// The backdrop of the real-time start-use comparison. The page lays its texts over it (in the
// 640 x 230 layout of the page), so the picture keeps their places clear: a plain card on the
// left for the local setup, a highlighted card on the right for the recommended one.
QImage StartUseRealTime()
{
    const int w = 2771, h = 948;
    QImage image = Canvas(w, h, White);
    QPainter p(&image);
    Prepare(p);
    SoftBackground(p, w, h, 5, true);
    // From here on coordinates are in the page's 640 x 230 layout, pen widths included. The
    // background has to be painted before this because it is sized in pixels. The factors differ
    // slightly, 2771 / 640 = 4.33 across and 948 / 230 = 4.12 down, so circles come out a little
    // wide.
    p.scale(w / 640.0, h / 230.0);
    // Left card: the computer does the work.
    p.setPen(Stroke(QColor(0xC9, 0xD6, 0xF2), 1.5));
    p.setBrush(QColor(255, 255, 255, 215));
    p.drawRoundedRect(QRectF(40, 22, 250, 180), 14, 14);
    p.setPen(Stroke(Slate, 2));
    p.setBrush(PaleBlue);
    p.drawRoundedRect(QRectF(60, 37, 22, 15), 2.5, 2.5);
    p.drawLine(QPointF(71, 52), QPointF(71, 57));
    p.drawLine(QPointF(65, 57.5), QPointF(77, 57.5));
    // Right card: the cloud does the work; the mascot recommends it.
    QLinearGradient g(315, 0, 625, 0);
    g.setColorAt(0, QColor(0xFF, 0xF4, 0xF9));
    g.setColorAt(1, QColor(0xFF, 0xE6, 0xF2));
    p.setPen(Stroke(LightPink, 2));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(315, 4, 310, 222), 16, 16);
    p.setPen(Qt::NoPen);
    p.setBrush(LightBlue);
    // Three overlapping ovals and a rounded base make up the cloud. They have no outline and share
    // one colour, so they read as one shape.
    p.drawEllipse(QPointF(372, 24), 9, 7);
    p.drawEllipse(QPointF(382, 19), 8, 8);
    p.drawEllipse(QPointF(391, 25), 7, 6);
    p.drawRoundedRect(QRectF(364, 23, 34, 9), 4.5, 4.5);
    Sparkle(p, QPointF(530, 20), 6, Pink);
    Sparkle(p, QPointF(545, 34), 3.5, LightPink);
    // Kept small and in the lower right corner of the card: her shoes end at 168 + 2.8 * 17 = 216,
    // above the card's edge at 226, and her hair reaches x = 616, inside the edge at 625.
    DrawMascot(p, QPointF(596, 168), 17, Mood::Happy, true);
    return image;
}

// The customer-service contact picture: the mascot as the service girl on a card with its title.
QImage ContactCard()
{
    const int w = 889, h = 1050;
    // The white base gives the picture an opaque ground. GenerateArt stores it as a JPEG, a format
    // without transparency.
    QImage image = Canvas(w, h, White);
    QPainter p(&image);
    Prepare(p);
    SoftBackground(p, w, h, 17);
    p.setPen(Stroke(LightPink, 6));
    p.setBrush(QColor(255, 255, 255, 225));
    p.drawRoundedRect(QRectF(60, 60, w - 120, h - 120), 48, 48);
    DrawMascot(p, QPointF(w / 2.0, 390), 170, Mood::Smile, true);
    // A headset: the band over the hair and a microphone at the cheek.
    p.setPen(Stroke(Slate, 16));
    p.setBrush(Qt::NoBrush);
    // The arc runs over the top of the head from 20 to 160 degrees, given in sixteenths. Its box
    // is centred on the mascot, so the band stays symmetrical if the width changes.
    p.drawArc(QRectF(w / 2.0 - 200, 170, 400, 360), 20 * 16, 140 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(Slate);
    p.drawRoundedRect(QRectF(w / 2.0 - 222, 330, 44, 84), 18, 18);
    p.drawRoundedRect(QRectF(w / 2.0 + 178, 330, 44, 84), 18, 18);
    p.setPen(Stroke(Slate, 9));
    p.drawLine(QPointF(w / 2.0 - 190, 405), QPointF(w / 2.0 - 105, 480));
    p.setPen(Qt::NoPen);
    p.setBrush(Pink);
    p.drawEllipse(QPointF(w / 2.0 - 100, 484), 16, 16);
    CentredText(p, QRectF(60, 760, w - 120, 90), QStringLiteral("联系客服娘"), Sans(72, true), Pink);
    CentredText(p, QRectF(60, 860, w - 120, 60), QStringLiteral("使用中遇到问题, 随时来找我哦~"), Sans(38),
                Slate);
    return image;
}

// Draws the same comic page before or after translation. Only the mascot's mood and the bubble
// contents depend on translated, so the two pages match when they get rectangles of equal size.
void ComicPage(QPainter& p, const QRectF& r, bool translated)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 25));
    p.drawRoundedRect(r.translated(8, 12), 20, 20);
    p.setBrush(White);
    p.setPen(Stroke(QColor(0x3E, 0x3E, 0x3E), 8));
    p.drawRoundedRect(r, 20, 20);
    const double m = 28;
    // Two panels on top and one across the bottom, with a margin of 28 and gutters of 14. For a
    // page at (140, 50) sized 400 x 500, a is 192 x 197 at (168, 78), b starts at x = 374 and is
    // 138 wide, and c is 344 x 233 at (168, 289). b and c take what a leaves, so changing a
    // reflows both.
    const QRectF a(r.x() + m, r.y() + m, r.width() * 0.55 - m, r.height() * 0.45 - m);
    const QRectF b(a.right() + m / 2, a.top(), r.right() - m - a.right() - m / 2, a.height());
    const QRectF c(r.x() + m, a.bottom() + m / 2, r.width() - 2 * m, r.bottom() - m - a.bottom() - m / 2);
    p.setPen(Stroke(QColor(0x3E, 0x3E, 0x3E), 6));
    p.setBrush(QColor(0xF4, 0xF6, 0xFB));
    for (const QRectF& panel : {a, b, c}) {
        p.drawRect(panel);
    }
    // Only the head is drawn, left of the panel's middle, so that the bubble on the right has
    // room. In the example above her hair ends near x = 333 and the bubble begins near 347.
    DrawMascot(p, QPointF(c.center().x() - c.width() * 0.2, c.center().y() + 10), c.height() * 0.22,
               translated ? Mood::Happy : Mood::Surprised, false);
    auto bubble = [&](QPointF centre, double rx, double ry) {
        p.setPen(Stroke(QColor(0x3E, 0x3E, 0x3E), 5));
        p.setBrush(White);
        p.drawEllipse(centre, rx, ry);
        if (translated) {
            CentredText(p, QRectF(centre.x() - rx, centre.y() - ry, 2 * rx, 2 * ry), QStringLiteral("你好!"),
                        Sans(ry * 0.6, true), QColor(0x26, 0x26, 0x26));
        } else {
            // The untranslated bubble holds three upright strokes, like columns of vertical
            // writing.
            p.setPen(Stroke(QColor(0x6E, 0x6E, 0x6E), 7));
            for (int i = 0; i < 3; ++i) {
                const double x = centre.x() + (i - 1) * rx * 0.4;
                p.drawLine(QPointF(x, centre.y() - ry * 0.5), QPointF(x, centre.y() + ry * 0.5));
            }
        }
    };
    bubble(a.center(), a.width() * 0.32, a.height() * 0.3);
    bubble(QPointF(b.center().x(), b.center().y() - 10), b.width() * 0.34, b.height() * 0.3);
    bubble(QPointF(c.center().x() + c.width() * 0.22, c.center().y() - 20), c.width() * 0.2,
           c.height() * 0.26);
}

QImage StartUseManga()
{
    const int w = 2580, h = 738;
    QImage image = Canvas(w, h, White);
    QPainter p(&image);
    Prepare(p);
    p.fillRect(QRect(0, 0, w, h), QColor(0xF7, 0xF9, 0xFF));
    // Pages, disc and mascot end above 590, where the captions start: the page shadows reach 562
    // and the disc 520. The left page and the middle disc are centred at 340 and 1290, and the
    // right page at 2240.
    ComicPage(p, QRectF(140, 50, 400, 500), false);
    StepArrow(p, QPointF(640, 300), 200);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE8, 0xF0, 0xFF));
    p.drawEllipse(QPointF(1290, 290), 230, 230);
    DrawMascot(p, QPointF(1290, 230), 100, Mood::Focus, true);
    StateBadge(p, QPointF(1450, 130), 50, Blue, 2);
    StepArrow(p, QPointF(1660, 300), 200);
    ComicPage(p, QRectF(2040, 50, 400, 500), true);
    StepCaption(p, QRectF(120, 590, 620, 130), 1, QStringLiteral("导入漫画图片"));
    StepCaption(p, QRectF(1050, 590, 600, 130), 2, QStringLiteral("一键翻译"));
    StepCaption(p, QRectF(1950, 590, 620, 130), 3, QStringLiteral("导出译图"));
    return image;
}

// A guide bubble: the mascot, a rounded pink bar for the text and an arrow to a ring that marks
// the button being explained.
QImage BarGuide(int w, int h, bool arrowUp)
{
    QImage image = Canvas(w, h);
    QPainter p(&image);
    Prepare(p);
    // The bar keeps 10 free on the right and 12 at the bottom. It has a fixed height of 96, so a
    // taller h adds room above it for the arrow, not to the bar.
    const QRectF bar(96, h - 108, w - 106, 96);
    QLinearGradient g(bar.left(), 0, bar.right(), 0);
    g.setColorAt(0, QColor(0xFF, 0x9A, 0xCD));
    g.setColorAt(1, QColor(0xFF, 0xE6, 0xF2));
    p.setPen(QPen(White, 3));
    p.setBrush(g);
    p.drawRoundedRect(bar, 46, 46);
    // The mascot spans 1.52 r above and 2.8 r below her face centre.
    const double r = std::min(34.0, (h - 20) / 4.32);
    DrawMascot(p, QPointF(62, 10 + 1.52 * r), r, Mood::Smile, true);
    p.setPen(Stroke(Pink, 5));
    p.setBrush(Qt::NoBrush);
    QPainterPath arrow;
    QPointF ring;
    if (arrowUp) {
        // The ring marks the top centre here and the top left corner in the other case. The curve
        // ends 16 from the ring's centre, outside its radius of 10, so the line does not run into
        // the circle.
        ring = QPointF(w / 2.0, 14);
        arrow.moveTo(110, bar.top() - 6);
        arrow.cubicTo(QPointF(110, 40), QPointF(w / 2.0 - 90, 16), QPointF(ring.x() - 16, ring.y() + 2));
    } else {
        ring = QPointF(16, 14);
        arrow.moveTo(w * 0.45, bar.top() - 4);
        arrow.cubicTo(QPointF(w * 0.4, 20), QPointF(120, 14), QPointF(ring.x() + 16, ring.y()));
    }
    p.drawPath(arrow);
    p.drawEllipse(ring, 10, 10);
    return image;
}

// Three arrowheads in a row that point right at 0 degrees and turn clockwise: 45 points down and
// right, -135 up and left. They are 18 apart and grow from alpha 110 to 230, so the leading one is
// the strongest. The tips reach from at to 36 beyond it.
void Chevrons(QPainter& p, QPointF at, double angleDeg)
{
    p.save();
    p.translate(at);
    p.rotate(angleDeg);
    for (int i = 0; i < 3; ++i) {
        p.setPen(Stroke(QColor(0xFF, 0x79, 0xBC, 110 + i * 60), 7));
        p.drawPolyline(
            QPolygonF({QPointF(-12 + i * 18, -16), QPointF(i * 18, 0), QPointF(-12 + i * 18, 16)}));
    }
    p.restore();
}

// A workbench guide bubble: a pale pink dashed panel, the mascot beside it and chevrons.
QImage PanelGuide(int w, int h, bool mascotLeft, QPointF chevronAt, double chevronAngle)
{
    QImage image = Canvas(w, h);
    QPainter p(&image);
    Prepare(p);
    // The panel leaves a column of about 130 on the mascot's side. With r = 44 her hair is 53 wide
    // on either side of its centre at 66, so it ends at 119, just short of the panel's edge at
    // 128. Mirrored, the same holds on the right.
    const QRectF panel = mascotLeft ? QRectF(128, 28, w - 140, h - 46) : QRectF(10, 28, w - 140, h - 46);
    p.setPen(QPen(Pink, 3, Qt::DashLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(PalePink);
    p.drawRoundedRect(panel, 24, 24);
    const double mx = mascotLeft ? 66 : w - 66;
    DrawMascot(p, QPointF(mx, h / 2.0 - 22), 44, Mood::Surprised, true);
    // Drawn last, so the chevrons can lie across the panel's dashed edge.
    Chevrons(p, chevronAt, chevronAngle);
    return image;
}

} // namespace

// Draws the mascot with c as the face centre and r as the unit for every size, so she scales
// freely. Allow 1.52 r above c, 1.2 r to each side and 2.8 r below, or about 1.1 r below without
// the body. The layers go from back to front and their order matters. save and restore keep the
// caller's pen, brush and clip as they were.
void DrawMascot(QPainter& p, QPointF c, double r, Mood mood, bool body)
{
    p.save();
    // Back hair, long enough to show beside the shoulders.
    QPainterPath back;
    back.addEllipse(QPointF(c.x(), c.y() - 0.05 * r), 1.18 * r, 1.14 * r);
    back.addRoundedRect(QRectF(c.x() - 1.2 * r, c.y() - 0.1 * r, 2.4 * r, body ? 1.6 * r : 1.15 * r), 0.5 * r,
                        0.5 * r);
    p.setPen(Qt::NoPen);
    p.setBrush(HairDark);
    p.drawPath(back.simplified());
    if (body) {
        // Comes between the back hair and the face: the hair then falls behind the shoulders and
        // the face covers the top of the dress.
        Body(p, c, r);
    }
    // The band's cat ears.
    for (double side : {-1.0, 1.0}) {
        p.setPen(QPen(HairDark, 0.05 * r, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(White);
        // The outer ear has to come first, since the pink inner one is laid on top. The face and
        // bangs follow and cover the base of both.
        p.drawPath(Ear(c, r, side, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(LightPink);
        p.drawPath(Ear(c, r, side, 0.55));
    }
    // Face.
    p.setBrush(Skin);
    p.drawEllipse(QPointF(c.x(), c.y() + 0.05 * r), 1.0 * r, 0.94 * r);
    // Front hair: bangs with soft points over the forehead and locks down to the cheeks.
    QPainterPath bangs;
    const double R = 1.08 * r;
    bangs.moveTo(c.x() - R, c.y() + 0.45 * r);
    // Qt measures these angles anticlockwise from three o'clock. Starting at 185 and sweeping -190
    // goes clockwise over the top of the head and ends at -5, so both ends lie slightly below the
    // middle and run straight on into the side locks.
    bangs.arcTo(QRectF(c.x() - R, c.y() - R - 0.02 * r, 2 * R, 2 * R), 185, -190);
    bangs.lineTo(c.x() + R, c.y() + 0.45 * r);
    // The lower edge of the bangs in units of r, listed from right to left because the outline
    // arrives at the right side. Larger y is lower, so the values alternate between hanging points
    // and the gaps between them. Another order would make the outline cross itself.
    const QPointF pts[] = {{0.86, 0.3},   {0.8, -0.22},  {0.56, 0.0},   {0.38, -0.36},
                           {0.14, -0.06}, {-0.06, -0.4}, {-0.3, -0.06}, {-0.5, -0.34},
                           {-0.72, 0.02}, {-0.8, -0.2},  {-0.86, 0.3}};
    QPointF prev(c.x() + R, c.y() + 0.45 * r);
    for (const QPointF& pt : pts) {
        const QPointF next(c.x() + pt.x() * r, c.y() + pt.y() * r);
        // The control point is the middle of the segment raised by 0.04 r, which bends the edge
        // slightly. With c at (0, 0) and r = 100 the first segment goes from (108, 45) to (86, 30)
        // with its control at (97, 33.5).
        bangs.quadTo((prev + next) / 2 + QPointF(0, -0.04 * r), next);
        prev = next;
    }
    bangs.lineTo(c.x() - R, c.y() + 0.45 * r);
    p.setBrush(Hair);
    p.drawPath(bangs);
    // Hair shine and the band across the head.
    p.setPen(Stroke(QColor(255, 255, 255, 120), 0.06 * r));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(c.x() - 0.78 * r, c.y() - 0.86 * r, 0.9 * r, 0.6 * r), 110 * 16, 50 * 16);
    p.setPen(Stroke(White, 0.11 * r));
    // The band spans 28 to 152 degrees, symmetrical about the top of the head, and lies over the
    // bangs.
    p.drawArc(QRectF(c.x() - 1.0 * r, c.y() - 1.04 * r, 2.0 * r, 1.6 * r), 28 * 16, 124 * 16);
    // The eyes follow the bangs so that no strand of hair covers them.
    Eyes(p, c, r, mood);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF, 0x8F, 0xB1, 110));
    p.drawEllipse(QPointF(c.x() - 0.6 * r, c.y() + 0.45 * r), 0.15 * r, 0.08 * r);
    p.drawEllipse(QPointF(c.x() + 0.6 * r, c.y() + 0.45 * r), 0.15 * r, 0.08 * r);
    Mouth(p, c, r, mood);
    p.restore();
}

QImage Logo(int size)
{
    QImage image = Canvas(size, size);
    QPainter p(&image);
    Prepare(p);
    // The rest is laid out on a 256 x 256 grid and scaled to the wanted size: at size 64 the
    // factor is 0.25 and the corner radius of 56 becomes 14 pixels.
    p.scale(size / 256.0, size / 256.0);
    QLinearGradient g(0, 0, 256, 256);
    g.setColorAt(0, Pink);
    g.setColorAt(1, Blue);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 56, 56);
    // A speech bubble wearing the mascot's cat ears.
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(44, 70, 168, 132), 44, 44);
    QPainterPath tail;
    tail.moveTo(76, 196);
    tail.lineTo(66, 226);
    tail.lineTo(108, 198);
    // united makes one real outline of the overlapping parts. Merely adding the tail and ears as
    // further subpaths would leave holes where they overlap, because a path fills by the odd-even
    // rule by default. The tail starts at y = 196, inside the bubble that ends at 202, so the two
    // join without a seam.
    bubble = bubble.united(tail);
    for (double side : {-1.0, 1.0}) {
        QPainterPath ear;
        ear.moveTo(128 + side * 74, 84);
        ear.lineTo(128 + side * 70, 38);
        ear.lineTo(128 + side * 30, 72);
        ear.closeSubpath();
        bubble = bubble.united(ear);
    }
    p.setBrush(White);
    p.drawPath(bubble);
    CentredText(p, QRectF(44, 72, 168, 128), QStringLiteral("译"), Sans(96, true), Pink);
    return image;
}

// Draws each picture and saves it under out, in background or other. The file names and the sizes
// of the state and guide pictures are fixed here, while the other pictures hold their sizes in
// their own functions.
void GenerateArt(const QString& out)
{
    SavePng(Register(), out + "/background/register.png");
    SavePng(Login(), out + "/background/login.png");
    SavePng(MangaTrans(), out + "/background/manga_trans.png");
    SavePng(RealTimeTrans(), out + "/background/real_time_trans.png");
    SavePng(Setting(), out + "/background/setting.png");
    SavePng(StartUseRealTime(), out + "/background/start_use_real_time.png");
    SavePng(StartUseManga(), out + "/background/start_use_manga.png");
    SavePng(StatePicture(567, Mood::Focus, Blue, 2), out + "/other/manga_process.png");
    SavePng(StatePicture(598, Mood::Happy, Green, 0), out + "/other/manga_success.png");
    SavePng(StatePicture(551, Mood::Sad, Red, 1), out + "/other/manga_error.png");
    SavePng(BarGuide(458, 165, true), out + "/other/left_guide.png");
    SavePng(BarGuide(613, 146, false), out + "/other/right_guide.png");
    // The angle is clockwise with 0 pointing right, so these three point down and right, up and
    // left, and up and right. The chevron position goes with the angle: each sits near the corner
    // it points to.
    SavePng(PanelGuide(480, 230, true, QPointF(430, 196), 45), out + "/other/manga_down_guide.png");
    SavePng(PanelGuide(480, 230, false, QPointF(40, 26), -135), out + "/other/manga_left_guide.png");
    SavePng(PanelGuide(480, 231, true, QPointF(440, 26), -45), out + "/other/manga_right_guide.png");
    SaveJpeg(ContactCard(), out + "/other/csr_qq.jpg");
}

} // namespace assets
