#include "core/db/similarity_bound.h"

#include <algorithm>
#include <cmath>

namespace tolvi::db {

namespace {

// The bounds are computed in the same floating-point form as the score; this slack keeps a
// candidate whose bound lands within rounding of the threshold in the exact comparison.
constexpr double kSlack = 1e-9;
constexpr int64_t kUnknown = -2;

} // namespace

SimilarityBound::SimilarityBound(std::string_view text, double minimum) : m_text(text), m_threshold(minimum)
{
    for (const char c : text) {
        ++m_counts[static_cast<unsigned char>(c)];
    }
}

void SimilarityBound::RaiseBest(double best)
{
    m_threshold = std::max(m_threshold, best);
    std::fill(m_maxDistance.begin(), m_maxDistance.end(), kUnknown);
}

bool SimilarityBound::Wins(int64_t d, size_t m) const
{
    const double bound = 100.0 * (1.0 - static_cast<double>(d) / static_cast<double>(m));
    return bound + kSlack >= m_threshold;
}

int64_t SimilarityBound::MaxDistance(size_t m)
{
    if (m >= m_maxDistance.size()) {
        m_maxDistance.resize(m + 1, kUnknown);
    }
    int64_t& cached = m_maxDistance[m];
    if (cached != kUnknown) {
        return cached;
    }
    // Start from the closed form and settle it against the exact predicate, which falls with d.
    const double start = std::floor(static_cast<double>(m) * (1.0 - m_threshold / 100.0));
    auto d = static_cast<int64_t>(std::clamp(start, -1.0, static_cast<double>(2 * m)));
    while (d >= 0 && !Wins(d, m)) {
        --d;
    }
    while (d < static_cast<int64_t>(2 * m) && Wins(d + 1, m)) {
        ++d;
    }
    cached = d;
    return d;
}

bool SimilarityBound::MayWin(std::string_view candidate)
{
    const size_t la = m_text.size();
    const size_t lb = candidate.size();
    const size_t m = std::max(la, lb);
    if (m == 0) {
        return Wins(0, 1);
    }
    const int64_t maxD = MaxDistance(m);
    const auto lengthGap = static_cast<int64_t>(la > lb ? la - lb : lb - la);
    if (lengthGap > maxD) {
        return false;
    }
    // d = la - lb + 2 * (candidate bytes outside the overlap), so the overlap may miss at most
    // `budget` bytes of the candidate.
    const int64_t budget = (maxD + static_cast<int64_t>(lb) - static_cast<int64_t>(la)) / 2;
    int64_t missed = 0;
    size_t i = 0;
    for (; i < lb; ++i) {
        const auto c = static_cast<unsigned char>(candidate[i]);
        if (m_used[c] < m_counts[c]) {
            ++m_used[c];
        } else if (++missed > budget) {
            ++i;
            break;
        }
    }
    for (size_t j = 0; j < i; ++j) {
        m_used[static_cast<unsigned char>(candidate[j])] = 0;
    }
    return missed <= budget;
}

} // namespace tolvi::db
