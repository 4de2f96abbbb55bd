#pragma once

// The perceptual comparison that lets auto mode skip a screen grab that has not changed.
//
// The hash (64 bits) is fixed as follows; hashes are only ever compared within one run, but the
// choice must not drift, since the user's threshold is tuned against it:
//   1. Squash the image to 64 x 64 pixels ignoring the aspect ratio (QImage::scaled with
//      Qt::SmoothTransformation).
//   2. Grey value of each pixel: 0.299 R + 0.587 G + 0.114 B, in double.
//   3. Unnormalised 2-D DCT-II: F(u, v) = sum over x, y of g(x, y) cos(pi (2y + 1) u / 128)
//      cos(pi (2x + 1) v / 128), where y is the row and x the column.
//   4. Keep the 8 x 8 lowest frequencies, u, v = 0..7, the DC term included.
//   5. Their median is the mean of the 32nd and 33rd of the 64 values in ascending order; bit
//      u * 8 + v of the hash is set when F(u, v) is greater than the median.
// Similarity = (1 - differing bits / 64) x 100, in steps of 1.5625.

#include "core/result.h"

#include <QImage>

#include <cstdint>

namespace tolvi {

// The perceptual hash of an image; fails for a null image.
Result<uint64_t> ImageHash(const QImage& image);

// The similarity in percent of two hashes, so a caller can keep the last grab's hash.
double HashSimilarity(uint64_t a, uint64_t b);

// The similarity in percent of two decoded images; 0 with the error when either has no hash.
Result<double> CompareImage(const QImage& a, const QImage& b);

} // namespace tolvi
