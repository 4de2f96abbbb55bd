#include "ui/manga/batch/page_memory.h"

#include "core/db/sqlite.h"

#include <algorithm>

namespace tolvi::manga {

namespace {

// The target whose results the store's rows hold.
constexpr const char* kStoredTarget = "CHS";

size_t LineCount(const std::string& text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

std::optional<std::string> Find(const std::string& source, const std::string& engineKey)
{
    const std::map<std::string, std::string> found = SelectTranslations(source);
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
    if (target != kStoredTarget) {
        return std::nullopt;
    }
    if (std::optional<std::string> exact = Find(source, engineKey)) {
        return exact;
    }
    const int score = options.SimilarScore == 0 ? 100 : options.SimilarScore;
    if (options.PerfectOnly || score >= 100) {
        return std::nullopt;
    }
    const std::string similar = SelectTransDataBySimilarity(source, score);
    if (similar.empty() || LineCount(similar) != LineCount(source)) {
        return std::nullopt;
    }
    std::optional<std::string> hit = Find(similar, engineKey);
    if (hit && LineCount(*hit) != LineCount(source)) {
        return std::nullopt;
    }
    return hit;
}

void StorePageMemory(const std::string& source, const std::string& engineKey, const std::string& target,
                     const std::string& translation)
{
    if (target != kStoredTarget) {
        return;
    }
    InsertTranslations(source, engineKey, translation);
}

} // namespace tolvi::manga
