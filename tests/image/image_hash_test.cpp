/*
 * Checks the 64-bit picture hash against a slow, independent calculation, then the similarity of
 * two hashes, then the comparison of whole pictures. ReferenceHash shares no code with ImageHash,
 * so a change to the bit order, the scaling or the median in either one makes the first test fail.
 */
#include "image/image_hash.h"
#include "image/image_test_support.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

using namespace tolvi;
using namespace tolvi::test;

namespace {

// The hash as its documentation states it, computed the slow way: every coefficient straight
// from the double sum of the 2-D DCT-II over the 64 x 64 grey image.
uint64_t ReferenceHash(const QImage& image)
{
    const QImage small = image.scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_RGB32);
    std::vector<double> coefficients;
    for (int u = 0; u < 8; ++u) {
        for (int v = 0; v < 8; ++v) {
            double sum = 0;
            for (int y = 0; y < 64; ++y) {
                for (int x = 0; x < 64; ++x) {
                    const QRgb p = small.pixel(x, y);
                    const double grey = 0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p);
                    // u runs with the rows and v with the columns, and no normalising factors are
                    // applied. Scaling the first row or column would move the median and with it
                    // the bits.
                    sum += grey * std::cos(std::numbers::pi * (2 * y + 1) * u / 128.0) *
                           std::cos(std::numbers::pi * (2 * x + 1) * v / 128.0);
                }
            }
            coefficients.push_back(sum);
        }
    }
    auto sorted = coefficients;
    std::sort(sorted.begin(), sorted.end());
    // With 64 values the median is the mean of the 32nd and 33rd. A coefficient equal to it leaves
    // its bit clear.
    const double median = (sorted[31] + sorted[32]) / 2;
    uint64_t hash = 0;
    for (int i = 0; i < 64; ++i) {
        if (coefficients[i] > median) {
            // Bit i stands for u = i / 8 and v = i % 8, so bit 0 is the plain sum of the grey
            // values.
            hash |= uint64_t{1} << i;
        }
    }
    return hash;
}

} // namespace

TEST(ImageHash, FollowsItsDocumentedDefinition)
{
    for (const QImage& image : {TestPicture(1920, 1080), TestPicture(37, 301, true), TestPicture(64, 64)}) {
        const auto hash = ImageHash(image);
        ASSERT_TRUE(hash.Ok());
        EXPECT_EQ(hash.value, ReferenceHash(image));
    }
}

TEST(ImageHash, SimilarityOfHashesMovesInStepsOfOneBit)
{
    const std::pair<uint64_t, double> cases[] = {
        {0, 100.0},     {1, 98.4375},          {uint64_t{1} << 63, 98.4375},
        {0b11, 96.875}, {0xFFFFFFFFull, 50.0}, {~0ull, 0.0},
    };
    for (const auto& [diff, expected] : cases) {
        // XOR with diff flips exactly the bits set in it. One flipped bit leaves 63 of 64 equal,
        // which is 98.4375 percent, wherever that bit is.
        EXPECT_EQ(HashSimilarity(0x0123456789abcdefull, 0x0123456789abcdefull ^ diff), expected) << diff;
    }
}

TEST(CompareImage, SameGrabIsIdenticalAndAChangedOneIsNot)
{
    const QImage grab = TestPicture(800, 600);
    EXPECT_EQ(CompareImage(grab, grab).value, 100.0);
    // The same picture in another size squashes to nearly the same 64 x 64 image.
    EXPECT_GE(CompareImage(grab, grab.scaled(400, 300)).value, 95.0);

    QImage changed = grab;
    {
        QPainter painter(&changed);
        painter.fillRect(0, 0, 400, 600, Qt::black);
    }
    const auto different = CompareImage(grab, changed);
    ASSERT_TRUE(different.Ok());
    EXPECT_LT(different.value, 90.0);

    const auto none = CompareImage(grab, QImage());
    EXPECT_TRUE(none.error);
    EXPECT_EQ(none.value, 0.0);
}
