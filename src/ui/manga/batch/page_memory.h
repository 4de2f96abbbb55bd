#pragma once

// The comic pipeline's use of the translation memory, kept in one place. The memory serves and
// stores results per target language, the rule of the real-time memory: every result is stored
// with the page's target, and a page is served only from rows of its own target.
//
//   if (std::optional<std::string> hit = LookupPageMemory(source, "baidu", "KOR", opts)) ...
//   StorePageMemory(source, "baidu", "KOR", translation);

#include <optional>
#include <string>

namespace tolvi::manga {

struct PageMemoryOptions {
    bool PerfectOnly = true; // "transHistoryPerfectUse": no similar sources
    int SimilarScore = 100;  // "similar_score": 90 to 100, 0 counts as 100
};

// The stored translation of `source` by engine `engineKey` for `target`: the exact source first,
// else (when allowed) the most similar stored source, whose translation is taken only when it
// has as many lines as `source`.
std::optional<std::string> LookupPageMemory(const std::string& source, const std::string& engineKey,
                                            const std::string& target, const PageMemoryOptions& options);

// Stores a result unless one exists for that source, engine and target.
void StorePageMemory(const std::string& source, const std::string& engineKey, const std::string& target,
                     const std::string& translation);

} // namespace tolvi::manga
