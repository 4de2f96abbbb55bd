#include "utils/compare_string.h"

#include <algorithm>
#include <vector>

namespace tolvi {

double CompareStringPlain(std::string_view a, std::string_view b)
{
    const size_t la = a.size();
    const size_t lb = b.size();
    const size_t m = std::max(la, lb);
    if (m == 0) {
        return 100.0;
    }
    // LCS over bytes with two rows.
    std::vector<size_t> prev(lb + 1, 0), cur(lb + 1, 0);
    for (size_t i = 1; i <= la; ++i) {
        for (size_t j = 1; j <= lb; ++j) {
            cur[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
        }
        std::swap(prev, cur);
    }
    const double d = static_cast<double>(la + lb - 2 * prev[lb]);
    return 100.0 * (1.0 - d / static_cast<double>(m));
}

double CompareString(std::string_view a, std::string_view b)
{
    return CompareStringPlain(a, b);
}

} // namespace tolvi
