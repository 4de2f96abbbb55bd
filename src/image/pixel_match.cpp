#include "image/pixel_match.h"

#include <QRect>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace tolvi {

double ShareOfDrawnPixels(const QImage& shown, const QImage& drawn, int tolerance)
{
    if (shown.isNull() || drawn.isNull()) {
        return 0;
    }
    const QImage screen = shown.convertToFormat(QImage::Format_RGB32);
    const QImage window = drawn.convertToFormat(QImage::Format_ARGB32);
    const int width = std::min(screen.width(), window.width());
    const int height = std::min(screen.height(), window.height());
    const auto near = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
    long long counted = 0;
    long long same = 0;
    for (int y = 0; y < height; ++y) {
        const auto* s = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        const auto* w = reinterpret_cast<const QRgb*>(window.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            if (qAlpha(w[x]) != 255) {
                continue;
            }
            ++counted;
            if (near(qRed(s[x]), qRed(w[x])) && near(qGreen(s[x]), qGreen(w[x])) &&
                near(qBlue(s[x]), qBlue(w[x]))) {
                ++same;
            }
        }
    }
    return counted == 0 ? 0 : static_cast<double>(same) / static_cast<double>(counted);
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
    close(window.height() - 1);
    return region;
}

} // namespace tolvi
