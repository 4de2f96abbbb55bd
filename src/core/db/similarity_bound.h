#pragma once

// Cheap upper bounds on CompareString, used by the translation memory to skip stored sources that
// cannot beat the current best before paying for the edit distance. A source is only skipped
// when it provably cannot reach the minimum or beat the best, so the scan's answer stays exactly
// that of scoring every source.

#include <cstdint>
#include <string_view>
#include <vector>

namespace tolvi::db {

class SimilarityBound {
public:
    // `text` must outlive the bound.
    SimilarityBound(std::string_view text, double minimum);

    // The best score found so far; later candidates must score at least as much (a tie may
    // still win on its row order).
    void RaiseBest(double best);

    // False only when CompareString(text, candidate) is certainly below the minimum or below the
    // best. Two bounds, both on the distance d = la + lb - 2 LCS of CompareString:
    // d >= |la - lb|, and the LCS is at most the byte histogram overlap of the two texts.
    bool MayWin(std::string_view candidate);

private:
    // The largest distance at which a text whose longer side has `m` bytes could still win,
    // or -1 when none can.
    int64_t MaxDistance(size_t m);
    bool Wins(int64_t d, size_t m) const;

    std::string_view m_text;
    double m_threshold;
    uint32_t m_counts[256] = {};
    uint32_t m_used[256] = {};
    // MaxDistance by m, filled on demand and dropped when the best rises.
    std::vector<int64_t> m_maxDistance;
};

} // namespace tolvi::db
