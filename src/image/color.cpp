/*
 * Turns colour texts into RGB numbers and back, and measures how far apart two colours look. The
 * two text readers treat bad input differently: one falls back to zeros, the other reports an
 * error. For a comparison, both colours first go through the Lab conversion, and the six results
 * go to the difference function. Nothing is kept between calls.
 */
#include "image/color.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace tolvi {

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

int HexPair(std::string_view text, size_t at)
{
    // A cut-off text loses only its last part: "#12345" gives 0x12, 0x34 and 0.
    if (at + 2 > text.size()) {
        return 0;
    }
    const int high = HexDigit(text[at]);
    const int low = HexDigit(text[at + 1]);
    return high < 0 || low < 0 ? 0 : high * 16 + low;
}

double Linearise(double c)
{
    c /= 255.0;
    return c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92;
}

double LabF(double t)
{
    return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0;
}

} // namespace

RgbColor GetColorRgbFromHex(std::string_view text)
{
    if (text.empty() || text[0] != '#') {
        return {};
    }
    return {HexPair(text, 1), HexPair(text, 3), HexPair(text, 5)};
}

std::string GetColorHexFromRgb(int r, int g, int b)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", std::clamp(r, 0, 255), std::clamp(g, 0, 255),
                  std::clamp(b, 0, 255));
    return text;
}

Result<RgbColor> Color16ToRGB(std::string_view text)
{
    const std::string original(text);
    if (!text.empty() && text[0] == '#') {
        text.remove_prefix(1);
    }
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int64_t value = 0;
    bool valid = !text.empty();
    for (const char c : text) {
        const int digit = HexDigit(c);
        // Tested before the multiplication, so value stays at or below 2^32 * 16 + 15 and cannot
        // overflow 64 bits, however long the text is.
        if (digit < 0 || value > (int64_t{1} << 32)) {
            valid = false;
            break;
        }
        value = value * 16 + digit;
    }
    if (negative) {
        value = -value;
    }
    if (!valid || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        return Result<RgbColor>(RgbColor{}, Error("无效的十六进制颜色: " + original, ErrorKind::Invalid));
    }
    const auto n = static_cast<int32_t>(value);
    // "#ff8000" gives 255, 128, 0. R is not masked, so a negative number shows there: "-1" gives
    // -1, 255, 255.
    return RgbColor{n >> 16, (n >> 8) & 0xFF, n & 0xFF};
}

LabColor Rgb2lab(double r, double g, double b)
{
    const double lr = Linearise(r);
    const double lg = Linearise(g);
    const double lb = Linearise(b);
    const double x = (0.4124 * lr + 0.3576 * lg + 0.1805 * lb) / 0.95047;
    const double y = 0.2126 * lr + 0.7152 * lg + 0.0722 * lb;
    const double z = (0.0193 * lr + 0.1192 * lg + 0.9505 * lb) / 1.08883;
    const double fx = LabF(x);
    const double fy = LabF(y);
    const double fz = LabF(z);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// Swapping the colours can change the result, as only c1 sets the weights: (50, 3, 4) against (50,
// 0, 0) gives 5 / 1.225 = 4.08, the reverse gives 5.
double DeltaE(double l1, double a1, double b1, double l2, double a2, double b2)
{
    const double dl = l1 - l2;
    const double c1 = std::sqrt(a1 * a1 + b1 * b1);
    const double c2 = std::sqrt(a2 * a2 + b2 * b2);
    const double dc = c1 - c2;
    const double da = a1 - a2;
    const double db = b1 - b2;
    // The hue part is what remains of the a/b distance after the chroma part; rounding can push it
    // just below zero.
    const double dh2 = std::max(0.0, da * da + db * db - dc * dc);
    const double sc = 1.0 + 0.045 * c1;
    const double sh = 1.0 + 0.015 * c1;
    return std::sqrt(dl * dl + (dc / sc) * (dc / sc) + dh2 / (sh * sh));
}

} // namespace tolvi
