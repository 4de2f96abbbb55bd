#include "core/compare_string.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

namespace tolvi {

namespace {

// Both forms end here, so that they give bit-identical results for the same LCS.
double Similarity(size_t la, size_t lb, size_t lcs)
{
    const size_t m = std::max(la, lb);
    if (m == 0) {
        return 100.0;
    }
    const double d = static_cast<double>(la + lb - 2 * lcs);
    return 100.0 * (1.0 - d / static_cast<double>(m));
}

// The match masks of a pattern: for every byte value, the bits of the positions where it occurs.
// Only bytes that occur get a row of their own; every other byte shares the all-zero row 0, so
// that setting up costs the pattern's length rather than 256 rows.
class MatchMasks {
public:
    MatchMasks(std::string_view pattern, size_t words) : m_words(words)
    {
        size_t distinct = 0;
        std::array<bool, 256> seen{};
        for (const char c : pattern) {
            const auto b = static_cast<unsigned char>(c);
            distinct += seen[b] ? 0 : 1;
            seen[b] = true;
        }
        const size_t cells = (distinct + 1) * words;
        m_rows = cells <= m_local.size() ? m_local.data() : (m_heap.resize(cells), m_heap.data());
        std::fill(m_rows, m_rows + cells, 0);
        uint16_t next = 1;
        for (size_t i = 0; i < pattern.size(); ++i) {
            const auto b = static_cast<unsigned char>(pattern[i]);
            if (m_index[b] == 0) {
                m_index[b] = next++;
            }
            m_rows[m_index[b] * words + i / 64] |= uint64_t{1} << (i % 64);
        }
    }

    const uint64_t* Row(char c) const { return m_rows + m_index[static_cast<unsigned char>(c)] * m_words; }

private:
    size_t m_words;
    std::array<uint16_t, 256> m_index{};
    std::array<uint64_t, 1024> m_local; // lines up to a few hundred bytes need no allocation
    std::vector<uint64_t> m_heap;
    uint64_t* m_rows = nullptr;
};

// Bit-parallel LCS length: every byte of the shorter text owns one bit of a row vector V, a zero
// bit marking a position where the LCS grows. One addition per byte of the longer text updates
// the whole row at once; the carry of that addition is what moves a match along the row.
size_t LcsSingleWord(std::string_view pattern, std::string_view text)
{
    // One word of masks per byte value: clearing 2 KiB costs less than indexing the bytes.
    uint64_t peq[256] = {};
    for (size_t i = 0; i < pattern.size(); ++i) {
        peq[static_cast<unsigned char>(pattern[i])] |= uint64_t{1} << i;
    }
    uint64_t v = ~uint64_t{0};
    for (const char c : text) {
        const uint64_t u = v & peq[static_cast<unsigned char>(c)];
        v = (v + u) | (v - u);
    }
    const uint64_t used = pattern.size() == 64 ? ~uint64_t{0} : (uint64_t{1} << pattern.size()) - 1;
    return pattern.size() - static_cast<size_t>(std::popcount(v & used));
}

// The same over several words, the carry passed from each word to the next.
size_t LcsMultiWord(std::string_view pattern, std::string_view text)
{
    const size_t words = (pattern.size() + 63) / 64;
    const MatchMasks masks(pattern, words);
    std::array<uint64_t, 16> local;
    std::vector<uint64_t> heap;
    uint64_t* v = words <= local.size() ? local.data() : (heap.resize(words), heap.data());
    std::fill(v, v + words, ~uint64_t{0});
    for (const char c : text) {
        const uint64_t* m = masks.Row(c);
        uint64_t carry = 0;
        for (size_t k = 0; k < words; ++k) {
            const uint64_t x = v[k];
            const uint64_t u = x & m[k];
            const uint64_t sum = x + u;
            const uint64_t total = sum + carry;
            carry = (sum < x || total < sum) ? 1 : 0;
            v[k] = total | (x - u);
        }
    }
    size_t zeros = 0;
    for (size_t k = 0; k < words; ++k) {
        const size_t bits = std::min<size_t>(64, pattern.size() - k * 64);
        const uint64_t used = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
        zeros += bits - static_cast<size_t>(std::popcount(v[k] & used));
    }
    return zeros;
}

} // namespace

double CompareStringPlain(std::string_view a, std::string_view b)
{
    const size_t la = a.size();
    const size_t lb = b.size();
    // LCS over bytes with two rows.
    std::vector<size_t> prev(lb + 1, 0), cur(lb + 1, 0);
    for (size_t i = 1; i <= la; ++i) {
        for (size_t j = 1; j <= lb; ++j) {
            cur[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
        }
        std::swap(prev, cur);
    }
    return Similarity(la, lb, prev[lb]);
}

double CompareString(std::string_view a, std::string_view b)
{
    // The shorter text is the one held in bits: fewer words per step.
    std::string_view pattern = a.size() <= b.size() ? a : b;
    std::string_view text = a.size() <= b.size() ? b : a;
    if (pattern.empty()) {
        return Similarity(a.size(), b.size(), 0);
    }
    const size_t lcs = pattern.size() <= 64 ? LcsSingleWord(pattern, text) : LcsMultiWord(pattern, text);
    return Similarity(a.size(), b.size(), lcs);
}

} // namespace tolvi
