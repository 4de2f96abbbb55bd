#include "image/pixel_match.h"

#include <algorithm>
#include <cstdlib>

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

} // namespace tolvi
