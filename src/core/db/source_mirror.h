#pragma once

// The stored sources of one target language in memory, grouped by byte length, for the
// similarity lookup of the translation memory: a lookup visits the lengths nearest the text's
// first and stops where the length gap alone rules a source out, so a store of a million sources
// costs a fraction of reading them from the file. The answer is exactly that of scoring every
// source: the best score, ties to the earliest row.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi::db {

class SourceMirror {
public:
    // A source and the id of its earliest row that the memory may serve. A source added twice
    // keeps both entries; the lookup's answer does not change.
    void Add(std::string_view src, int64_t id);

    // The source most similar to `text` (CompareString) with a score of at least `minimum` and
    // above 0, ties to the smallest id; empty when none.
    std::string Best(std::string_view text, double minimum) const;

    // The memory held, for the benchmark's budget.
    size_t Bytes() const;

private:
    struct Entry {
        uint32_t offset; // into the bucket's bytes
        int64_t id;
    };
    struct Bucket {
        std::string bytes; // the sources of this length, one after another
        std::vector<Entry> entries;
    };
    std::map<size_t, Bucket> m_byLength;
};

} // namespace tolvi::db
