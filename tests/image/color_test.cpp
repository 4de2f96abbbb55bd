#include "image/color.h"

#include <gtest/gtest.h>

using namespace tolvi;

TEST(Color, HexTextsAndRgb)
{
    struct Case {
        const char* text;
        bool ok;
        RgbColor rgb;
    };
    const Case cases[] = {
        {"#5B8FF9", true, {91, 143, 249}},
        {"5B8FF9", true, {91, 143, 249}},
        {"#ffffff", true, {255, 255, 255}},
        {"#0", true, {0, 0, 0}},
        {"7FFFFFFF", true, {32767, 255, 255}},
        {"-1", true, {-1, 255, 255}},
        {"#FFFFFFFF", false, {}}, // does not fit in 32 signed bits
        {"##5B8FF9", false, {}},
        {"zz", false, {}},
        {"#", false, {}},
        {"", false, {}},
        {"0x5B8FF9", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto rgb = Color16ToRGB(c.text);
        EXPECT_EQ(rgb.Ok(), c.ok);
        EXPECT_EQ(rgb.value, c.rgb);
    }

    EXPECT_EQ(GetColorRgbFromHex("#5b8ff9"), (RgbColor{91, 143, 249}));
    EXPECT_EQ(GetColorRgbFromHex("#zz8FF9"), (RgbColor{0, 143, 249}));
    EXPECT_EQ(GetColorRgbFromHex("#5b8"), (RgbColor{91, 0, 0}));
    EXPECT_EQ(GetColorRgbFromHex("5b8ff9"), (RgbColor{}));
    EXPECT_EQ(GetColorHexFromRgb(91, 143, 249), "#5b8ff9");
    EXPECT_EQ(GetColorHexFromRgb(0, 0, 0), "#000000");
    EXPECT_EQ(GetColorHexFromRgb(300, -4, 15), "#ff000f");
}

TEST(Color, LabAndCie94Difference)
{
    const LabColor white = Rgb2lab(255, 255, 255);
    EXPECT_NEAR(white.L, 100.0, 0.01);
    // The four-digit matrix leaves white a hair off neutral.
    EXPECT_NEAR(white.A, 0.0, 0.02);
    EXPECT_NEAR(white.B, 0.0, 0.02);
    const LabColor black = Rgb2lab(0, 0, 0);
    EXPECT_NEAR(black.L, 0.0, 1e-9);
    // sRGB red in L*a*b* (D65).
    const LabColor red = Rgb2lab(255, 0, 0);
    EXPECT_NEAR(red.L, 53.24, 0.05);
    EXPECT_NEAR(red.A, 80.09, 0.05);
    EXPECT_NEAR(red.B, 67.20, 0.05);

    // The icon code takes a colour within 3 of white for white.
    const LabColor nearWhite = Rgb2lab(0xFE, 0xFE, 0xFE);
    EXPECT_LE(DeltaE(nearWhite.L, nearWhite.A, nearWhite.B, white.L, white.A, white.B), 3.0);
    EXPECT_EQ(DeltaE(red.L, red.A, red.B, red.L, red.A, red.B), 0.0);
    const LabColor blue = Rgb2lab(0, 0, 255);
    EXPECT_GT(DeltaE(red.L, red.A, red.B, blue.L, blue.A, blue.B), 50.0);
    // Only lightness differs: the difference is the lightness gap, unweighted.
    EXPECT_DOUBLE_EQ(DeltaE(50, 10, 10, 40, 10, 10), 10.0);
    // Weights come from the first colour's chroma: the chroma gap of 10 at C1 = 20 counts
    // 10 / (1 + 0.045 * 20).
    EXPECT_NEAR(DeltaE(50, 20, 0, 50, 10, 0), 10.0 / 1.9, 1e-12);
}
