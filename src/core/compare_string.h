#pragma once

#include <string_view>

namespace tolvi {

// Similarity of two texts in percent, from -100 to 100, over their UTF-8 bytes:
// 100 * (1 - d / max(len(a), len(b))), where d is the insert/delete edit distance
// (len(a) + len(b) - 2 * LCS(a, b)). Equal texts (two empty ones included) give 100.
// The LCS is computed 64 bytes per machine word, so typical lines cost well under a microsecond.
double CompareString(std::string_view a, std::string_view b);

// The plain dynamic-programming form of the same distance; kept as the reference.
double CompareStringPlain(std::string_view a, std::string_view b);

} // namespace tolvi
