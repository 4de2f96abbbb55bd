/*
 * Tests how much of a window's own drawing can be found in a screen grab, and which area the
 * window covers opaquely. Overlay draws the window, Page supplies a plain screen, and Over blends
 * the first onto the second, as a compositor would. One function expects the drawn colours
 * themselves in the grab; the other also accepts translucent pixels mixed with an unknown
 * background. Expected shares follow from counting pixels in the box, so its size and letter
 * pattern must not change without the tables.
 */
#include "image/pixel_match.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <functional>
#include <string>
#include <vector>

using namespace tolvi;

namespace {

// Covers columns 10 to 69 and rows 10 to 29, 1200 pixels. QRect's right() and bottom() are
// inclusive, which is why the loops over it use <=.
const QRect kBox(10, 10, 60, 20);
const QColor kGrey(97, 97, 97);

// An overlay box as a window draws it over a 100 x 40 area: grey, with white letter strokes in
// 20 of its 60 columns over 12 of its 20 rows (a fifth of its pixels); transparent elsewhere.
QImage Overlay(int boxAlpha = 255)
{
    QImage drawn(100, 40, QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    QColor grey = kGrey;
    grey.setAlpha(boxAlpha);
    for (int y = kBox.top(); y <= kBox.bottom(); ++y) {
        for (int x = kBox.left(); x <= kBox.right(); ++x) {
            const bool letter = y >= 14 && y < 26 && x % 6 < 2;
            // boxAlpha applies to the grey alone. The letters stay opaque, so a translucent
            // overlay still has 240 opaque pixels.
            drawn.setPixelColor(x, y, letter ? QColor(Qt::white) : grey);
        }
    }
    return drawn;
}

// A white page with black strokes beside the box: what a clean grab of a document shows.
QImage Page()
{
    QImage page(100, 40, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter(&page).fillRect(QRect(75, 5, 20, 30), Qt::black);
    return page;
}

// Takes the background by value, so painting on it leaves the caller's picture as it was.
QImage Over(QImage below, const QImage& drawn)
{
    QPainter painter(&below);
    painter.drawImage(0, 0, drawn);
    return below;
}

TEST(ShareOfDrawnPixels, CountsTheOpaquePixelsOfTheWindowThatTheGrabStillShows)
{
    struct Case {
        std::string name;
        std::function<QImage()> shown;
        QImage drawn;
        double share;
    };
    // On the white page only the letters match: 240 of 1200 pixels, or 0.2. With alpha 204 those
    // same 240 are the only ones counted, so the share becomes 1.0. Pixels beyond the edge of the
    // grab drop out of the count instead of counting as missing, and with nothing to count the
    // share is 0.
    const std::vector<Case> cases = {
        {"the overlay left on the screen", [] { return Over(Page(), Overlay()); }, Overlay(), 1.0},
        {"left, with a few levels of noise",
         [] {
             QImage shown = Over(Page(), Overlay());
             for (int x = kBox.left(); x <= kBox.right(); x += 2) {
                 const QColor c = shown.pixelColor(x, 20);
                 // The largest shift is 8 levels, equal to the tolerance passed below, so the
                 // limit itself must still count as a match.
                 shown.setPixelColor(x, 20, QColor(c.red() - 5, c.green() - 3, c.blue() - 8));
             }
             return shown;
         },
         Overlay(), 1.0},
        {"repainted: white letters on a white page", [] { return Page(); }, Overlay(), 0.2},
        {"half repainted",
         [] {
             QImage shown = Over(Page(), Overlay());
             // Covers the left 30 of the box's 60 columns with a colour far from both the grey and
             // the white, so exactly half of the pixels still match.
             QPainter(&shown).fillRect(QRect(kBox.left(), kBox.top(), 30, kBox.height()),
                                       QColor(240, 140, 20));
             return shown;
         },
         Overlay(), 0.5},
        {"a translucent box counts only its opaque letters", [] { return Page(); }, Overlay(204), 1.0},
        {"only where the grab reaches", [] { return Over(Page(), Overlay()).copy(0, 0, 40, 40); }, Overlay(),
         1.0},
        {"nothing drawn", [] { return Page(); },
         [] {
             QImage none(100, 40, QImage::Format_ARGB32);
             none.fill(Qt::transparent);
             return none;
         }(),
         0.0},
        {"no grab", [] { return QImage(); }, Overlay(), 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(ShareOfDrawnPixels(c.shown(), c.drawn, 8), c.share) << c.name;
    }
}

// The overlay's box area, cut out of the window's pixels and out of a screen.
QImage BoxOf(const QImage& image)
{
    return image.copy(kBox);
}

TEST(ShareShownOverAnything, TellsWhetherTheScreenShowsTheTranslucentBoxesOverWhatLiesBelow)
{
    // A colourful picture below, as a game's: full red, nowhere grey.
    QImage game(100, 40, QImage::Format_RGB32);
    for (int y = 0; y < game.height(); ++y) {
        for (int x = 0; x < game.width(); ++x) {
            // Red stays at 255, which the translucent grey cannot reach, and blue ends at 198, so
            // no pixel passes for a white letter either. That is what makes the expected share for
            // the game alone 0.
            game.setPixelColor(x, y, QColor(255, 6 * y, 2 * x));
        }
    }
    // Alpha 204 is 0.8 of full. Grey 97 then contributes about 78, and the background adds between
    // 0 and 51, so a blended channel lies between about 78 and 129. A bare white page at 255 falls
    // outside, except where the letters are white themselves.
    const QImage box = BoxOf(Overlay(204));
    struct Case {
        const char* name;
        QImage shown;
        QImage drawn;
        double share;
    };
    const Case cases[] = {
        {"blended over the game", BoxOf(Over(game, Overlay(204))), box, 1.0},
        {"blended over a white page", BoxOf(Over(Page(), Overlay(204))), box, 1.0},
        {"blended over black", BoxOf(Over(QImage(100, 40, QImage::Format_RGB32), Overlay(204))), box, 1.0},
        {"the game alone: the compositor has not shown the box", BoxOf(game), box, 0.0},
        {"a white page alone: only the white letters could be there", BoxOf(Page()), box, 0.2},
        {"an opaque box shown as it is", BoxOf(Over(game, Overlay())), BoxOf(Overlay()), 1.0},
        {"an opaque box over which the game shows", BoxOf(game), BoxOf(Overlay()), 0.0},
        {"only where the grab reaches", BoxOf(Over(game, Overlay(204))).copy(0, 0, 30, 20), box, 1.0},
        {"no grab", QImage(), box, 0.0},
    };
    for (const Case& c : cases) {
        // Allows 0.01, which is 12 of the 1200 pixels in the full box.
        EXPECT_NEAR(ShareShownOverAnything(c.shown, c.drawn, 8), c.share, 0.01) << c.name;
    }
}

TEST(OpaqueRegion, IsWhereTheWindowCoversTheScreen)
{
    QImage two(100, 40, QImage::Format_ARGB32);
    two.fill(Qt::transparent);
    QPainter(&two).fillRect(QRect(5, 5, 30, 10), kGrey);
    // Rows 8 to 14 cross both rectangles, so a single row holds two separate opaque runs that must
    // not be merged.
    QPainter(&two).fillRect(QRect(50, 8, 20, 25), kGrey);
    QRegion letters;
    for (int x = kBox.left(); x <= kBox.right(); ++x) {
        if (x % 6 < 2) {
            // One strip per letter column, 12 rows high from row 14, the same pattern as in
            // Overlay. QRegion compares the area covered, so building it strip by strip does not
            // affect the equality.
            letters += QRect(x, 14, 1, 12);
        }
    }
    QImage none(100, 40, QImage::Format_ARGB32);
    none.fill(Qt::transparent);
    struct Case {
        const char* name;
        QImage drawn;
        QRegion region;
    };
    const Case cases[] = {
        {"an opaque box", Overlay(), QRegion(kBox)},
        {"two boxes side by side and overlapping rows", two, QRegion(5, 5, 30, 10) + QRegion(50, 8, 20, 25)},
        {"a translucent box: its opaque letters", Overlay(204), letters},
        {"nothing drawn", none, QRegion()},
        {"no picture", QImage(), QRegion()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OpaqueRegion(c.drawn), c.region) << c.name;
    }
}

} // namespace
