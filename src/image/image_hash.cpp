/*
 * Reduces an image to 64 bits that describe its coarse brightness pattern, and compares two such
 * patterns by counting differing bits. Hashing shrinks the image, turns it grey, transforms rows
 * and then columns, and sets a bit for each coefficient above the median. The cosine table is the
 * only shared state; it is filled on first use and constant afterwards.
 */
#include "image/image_hash.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>

namespace tolvi {

namespace {

constexpr int kSide = 64;
constexpr int kKept = 8;

// cos(pi (2x + 1) u / (2 * 64)) for the kept frequencies u and every position x.
const std::array<std::array<double, kSide>, kKept>& CosineTable()
{
    // A local static is initialised once even when several threads arrive together, so hashing
    // needs no lock.
    static const auto table = [] {
        std::array<std::array<double, kSide>, kKept> t{};
        for (int u = 0; u < kKept; ++u) {
            for (int x = 0; x < kSide; ++x) {
                t[u][x] = std::cos(std::numbers::pi * (2 * x + 1) * u / (2.0 * kSide));
            }
        }
        return t;
    }();
    return table;
}

} // namespace

Result<uint64_t> ImageHash(const QImage& image)
{
    if (image.isNull()) {
        return Error("计算图片哈希失败: 图片为空", ErrorKind::Invalid);
    }
    // The 32-bit format lets each row be read as QRgb values below.
    const QImage small = image.scaled(kSide, kSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_RGB32);
    if (small.isNull()) {
        return Error("计算图片哈希失败: 无法缩放图片");
    }
    const auto& cosine = CosineTable();
    // Separable transform, only for the kept frequencies: first along each row, then down the
    // columns.
    std::array<std::array<double, kKept>, kSide> rows{};
    for (int y = 0; y < kSide; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(small.constScanLine(y));
        std::array<double, kSide> grey{};
        for (int x = 0; x < kSide; ++x) {
            grey[x] = 0.299 * qRed(line[x]) + 0.587 * qGreen(line[x]) + 0.114 * qBlue(line[x]);
        }
        // Keeping 8 sums per row makes the two steps cost 32768 + 4096 multiplications, against
        // 262144 for the direct double sum.
        for (int v = 0; v < kKept; ++v) {
            double sum = 0;
            for (int x = 0; x < kSide; ++x) {
                sum += grey[x] * cosine[v][x];
            }
            rows[y][v] = sum;
        }
    }
    std::array<double, kKept * kKept> coefficients{};
    for (int u = 0; u < kKept; ++u) {
        for (int v = 0; v < kKept; ++v) {
            double sum = 0;
            for (int y = 0; y < kSide; ++y) {
                sum += cosine[u][y] * rows[y][v];
            }
            coefficients[u * kKept + v] = sum;
        }
    }
    // A copy is sorted, since the position in coefficients decides the bit number.
    auto sorted = coefficients;
    std::sort(sorted.begin(), sorted.end());
    const double median = (sorted[31] + sorted[32]) / 2;
    uint64_t hash = 0;
    for (int i = 0; i < kKept * kKept; ++i) {
        // Strictly greater, so at most 32 bits are set and values equal to the median stay 0.
        if (coefficients[i] > median) {
            hash |= uint64_t{1} << i;
        }
    }
    return hash;
}

double HashSimilarity(uint64_t a, uint64_t b)
{
    // With 16 differing bits this gives (1 - 0.25) * 100 = 75.
    return (1.0 - std::popcount(a ^ b) / 64.0) * 100.0;
}

Result<double> CompareImage(const QImage& a, const QImage& b)
{
    const auto ha = ImageHash(a);
    if (!ha.Ok()) {
        return Result<double>(0.0, ha.error);
    }
    const auto hb = ImageHash(b);
    if (!hb.Ok()) {
        return Result<double>(0.0, hb.error);
    }
    return HashSimilarity(ha.value, hb.value);
}

} // namespace tolvi
