/*
 * Measures how much of one picture still shows in another, and turns a picture's opaque pixels
 * into a region. Both share functions run the same loop in ShareOfPixels and differ in the pixel
 * format they ask for, the pixels they count and the test that makes a match. Nothing is kept
 * between calls.
 */
#include "image/pixel_match.h"

#include <QRect>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace tolvi {

namespace {

// The share of the pixels of `drawn` (in `format`) that `counts` takes whose pixel in `shown` at the
// same place `matches` theirs; 0 when none is left.
template <typename Counts, typename Matches>
double ShareOfPixels(const QImage& shown, const QImage& drawn, QImage::Format format, Counts counts,
                     Matches matches)
{
    if (shown.isNull() || drawn.isNull()) {
        return 0;
    }
    const QImage screen = shown.convertToFormat(QImage::Format_RGB32);
    const QImage window = drawn.convertToFormat(format);
    // Pictures of different sizes are compared over their common top left part: 100x50 against
    // 80x60 covers 80x50.
    const int width = std::min(screen.width(), window.width());
    const int height = std::min(screen.height(), window.height());
    long long counted = 0;
    long long matched = 0;
    for (int y = 0; y < height; ++y) {
        const auto* s = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        const auto* w = reinterpret_cast<const QRgb*>(window.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            if (counts(w[x])) {
                ++counted;
                matched += matches(s[x], w[x]);
            }
        }
    }
    return counted == 0 ? 0 : static_cast<double>(matched) / static_cast<double>(counted);
}

} // namespace

double ShareOfDrawnPixels(const QImage& shown, const QImage& drawn, int tolerance)
{
    // Each channel has to pass by itself: with tolerance 8, a drawn 100 accepts 92 to 108.
    const auto near = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
    return ShareOfPixels(
        shown, drawn, QImage::Format_ARGB32, [](QRgb w) { return qAlpha(w) == 255; },
        [&](QRgb s, QRgb w) {
            return near(qRed(s), qRed(w)) && near(qGreen(s), qGreen(w)) && near(qBlue(s), qBlue(w));
        });
}

double ShareShownOverAnything(const QImage& shown, const QImage& drawn, int tolerance)
{
    // Premultiplied, each channel is the pixel's own share of the blend.
    return ShareOfPixels(
        shown, drawn, QImage::Format_ARGB32_Premultiplied, [](QRgb w) { return qAlpha(w) != 0; },
        [tolerance](QRgb s, QRgb w) {
            // With alpha 200, an own share of 100 and tolerance 8, the 55 let through from below
            // widens the accepted range to 92 to 163. At alpha 255 only the tolerance is left.
            const int through = 255 - qAlpha(w);
            const auto within = [&](int screen, int own) {
                return screen >= own - tolerance && screen <= own + through + tolerance;
            };
            return within(qRed(s), qRed(w)) && within(qGreen(s), qGreen(w)) && within(qBlue(s), qBlue(w));
        });
}

QRegion OpaqueRegion(const QImage& drawn)
{
    if (drawn.isNull()) {
        return {};
    }
    const QImage window = drawn.convertToFormat(QImage::Format_ARGB32);
    // Rows with the same runs make one band: a region of boxes is a few rectangles, not one per row.
    using Runs = std::vector<std::pair<int, int>>; // first and last column
    QRegion region;
    Runs band;
    int bandTop = 0;
    // Adds the open band as rectangles from bandTop to `bottom`, both included. Band is empty at
    // the start, so a call with bottom -1 on the first row adds nothing.
    const auto close = [&](int bottom) {
        for (const auto& [left, right] : band) {
            region += QRect(QPoint(left, bandTop), QPoint(right, bottom));
        }
    };
    for (int y = 0; y < window.height(); ++y) {
        const auto* w = reinterpret_cast<const QRgb*>(window.constScanLine(y));
        Runs runs;
        for (int x = 0; x < window.width(); ++x) {
            if (qAlpha(w[x]) != 255) {
                continue;
            }
            // Opaque columns 2, 3, 4 and 7 become the runs (2, 4) and (7, 7).
            if (!runs.empty() && runs.back().second == x - 1) {
                runs.back().second = x;
            } else {
                runs.emplace_back(x, x);
            }
        }
        if (runs != band) {
            close(y - 1);
            band = std::move(runs);
            bandTop = y;
        }
    }
    // The last band has no differing row after it, so it is closed here.
    close(window.height() - 1);
    return region;
}

} // namespace tolvi
