#include "core/db/source_mirror.h"

#include "core/compare_string.h"
#include "core/db/similarity_bound.h"

#include <algorithm>
#include <limits>

namespace tolvi::db {

void SourceMirror::Add(std::string_view src, int64_t id)
{
    Bucket& bucket = m_byLength[src.size()];
    bucket.entries.push_back({static_cast<uint32_t>(bucket.bytes.size()), id});
    bucket.bytes.append(src);
}

std::string SourceMirror::Best(std::string_view text, double minimum) const
{
    if (text.empty() || !(minimum <= 100.0) || m_byLength.empty()) {
        return {};
    }
    const size_t la = text.size();
    SimilarityBound bound(text, minimum);
    double threshold = minimum;
    double bestScore = 0;
    int64_t bestId = std::numeric_limits<int64_t>::max();
    std::string_view best;

    // Whether a source of length lb can still reach the threshold on its length alone.
    auto reachable = [&](size_t lb) {
        const size_t gap = la > lb ? la - lb : lb - la;
        const double ceiling =
            100.0 * (1.0 - static_cast<double>(gap) / static_cast<double>(std::max(la, lb)));
        return ceiling + 1e-9 >= threshold;
    };
    auto visit = [&](const Bucket& bucket, size_t lb) {
        for (const Entry& e : bucket.entries) {
            const std::string_view src(bucket.bytes.data() + e.offset, lb);
            if (!bound.MayWin(src)) {
                continue;
            }
            const double score = CompareString(text, src);
            if (!(score >= minimum && score > 0) || score < bestScore ||
                (score == bestScore && e.id >= bestId)) {
                continue;
            }
            best = src;
            bestScore = score;
            bestId = e.id;
            threshold = std::max(threshold, bestScore);
            bound.RaiseBest(bestScore);
        }
    };

    // Outward from the text's own length, the nearer length first; each side stops at the first
    // length its gap rules out, since the ceiling only falls further out.
    auto up = m_byLength.lower_bound(la);
    auto down = std::make_reverse_iterator(up);
    bool upOpen = up != m_byLength.end();
    bool downOpen = down != m_byLength.rend();
    while (upOpen || downOpen) {
        const bool takeUp = upOpen && (!downOpen || up->first - la <= la - down->first);
        if (takeUp) {
            if (!reachable(up->first)) {
                upOpen = false;
                continue;
            }
            visit(up->second, up->first);
            upOpen = ++up != m_byLength.end();
        } else {
            if (!reachable(down->first)) {
                downOpen = false;
                continue;
            }
            visit(down->second, down->first);
            downOpen = ++down != m_byLength.rend();
        }
        if (bestScore >= 100.0) {
            break; // only the text itself scores 100, and it is one source
        }
    }
    return std::string(best);
}

size_t SourceMirror::Bytes() const
{
    // A map node holds the key, the bucket and about four pointers of tree bookkeeping.
    size_t bytes = m_byLength.size() * (sizeof(size_t) + sizeof(Bucket) + 4 * sizeof(void*));
    for (const auto& [length, bucket] : m_byLength) {
        bytes += bucket.bytes.capacity() + bucket.entries.capacity() * sizeof(Entry);
    }
    return bytes;
}

} // namespace tolvi::db
