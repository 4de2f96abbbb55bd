/*
 * Looks a page's text up in the translation memory, first by the exact source and then by a
 * similar one, and stores new results under source, engine and target.
 */
#include "ui/manga/batch/page_memory.h"

#include "core/db/sqlite.h"

#include <algorithm>

namespace tolvi::manga {

namespace {

// Counts as SplitLines does: "" is 1 line, "a\nb" is 2 and "a\n" is also 2.
size_t LineCount(const std::string& text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

std::optional<std::string> Find(const std::string& source, const std::string& engineKey,
                                const std::string& target)
{
    const std::map<std::string, std::string> found = SelectTranslations(source, target);
    const auto it = found.find(engineKey);
    if (it == found.end()) {
        return std::nullopt;
    }
    return it->second;
}

} // namespace

std::optional<std::string> LookupPageMemory(const std::string& source, const std::string& engineKey,
                                            const std::string& target, const PageMemoryOptions& options)
{
    if (std::optional<std::string> exact = Find(source, engineKey, target)) {
        return exact;
    }
    // Only scores below 100 search for similar sources: 90 does, while 0 and 100 end with the
    // exact lookup.
    const int score = options.SimilarScore == 0 ? 100 : options.SimilarScore;
    if (options.PerfectOnly || score >= 100) {
        return std::nullopt;
    }
    const std::string similar = SelectTransDataBySimilarity(source, score, target);
    // Lines belong to text blocks by position, so a differing count would put translations on the
    // wrong blocks. The stored translation is checked for the same reason below.
    if (similar.empty() || LineCount(similar) != LineCount(source)) {
        return std::nullopt;
    }
    std::optional<std::string> hit = Find(similar, engineKey, target);
    if (hit && LineCount(*hit) != LineCount(source)) {
        return std::nullopt;
    }
    return hit;
}

// InsertTranslations takes the translation before the target, the reverse of the order here; both
// are strings, so a swap would still compile.
void StorePageMemory(const std::string& source, const std::string& engineKey, const std::string& target,
                     const std::string& translation)
{
    InsertTranslations(source, engineKey, translation, target);
}

} // namespace tolvi::manga
