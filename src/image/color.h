#pragma once

// Colour helpers of the comic views and the icon code: hexadecimal texts, RGB, CIE L*a*b* and
// the CIE94 colour difference.

#include "core/result.h"

#include <string>
#include <string_view>

namespace tolvi {

struct RgbColor {
    int R = 0;
    int G = 0;
    int B = 0;
    bool operator==(const RgbColor&) const = default;
};

struct LabColor {
    double L = 0;
    double A = 0;
    double B = 0;
};

// Reads "#rrggbb": each two-digit part that cannot be read stays 0.
RgbColor GetColorRgbFromHex(std::string_view text);

// "#" and six lower-case hexadecimal digits (each part clamped to 0..255).
std::string GetColorHexFromRgb(int r, int g, int b);

// Drops one leading "#" and reads the rest as a hexadecimal number that fits in 32 signed bits:
// R is the number shifted right by 16, G the next 8 bits, B the lowest 8 bits. Anything else
// gives 0, 0, 0 and an error.
Result<RgbColor> Color16ToRGB(std::string_view text);

// sRGB (0..255 per channel) to CIE L*a*b* under D65.
LabColor Rgb2lab(double r, double g, double b);

// CIE94 colour difference with the graphic-arts constants (kL = kC = kH = 1, K1 = 0.045,
// K2 = 0.015), weighted by the first colour's chroma.
double DeltaE(double l1, double a1, double b1, double l2, double a2, double b2);

} // namespace tolvi
