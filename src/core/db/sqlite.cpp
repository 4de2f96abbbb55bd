#include "core/db/sqlite.h"

#include <atomic>
#include <sys/stat.h>

namespace tolvi {

namespace {

// Set once and never replaced or closed: the store lives until the process ends.
std::atomic<TranslationStore*> g_store{nullptr};

TranslationStore* Store()
{
    return g_store.load(std::memory_order_acquire);
}

} // namespace

void SqliteInit()
{
    if (Store() != nullptr) {
        return;
    }
    // Only this one level; a failure shows up as the store's own open failure.
    mkdir("./db", 0755);
    auto* store = new TranslationStore("./db/translation.db");
    TranslationStore* expected = nullptr;
    if (!g_store.compare_exchange_strong(expected, store, std::memory_order_acq_rel)) {
        delete store;
    }
}

void InsertTranslations(std::string_view src, std::string_view transType, std::string_view tgt,
                        std::string_view target)
{
    if (auto* store = Store()) {
        store->InsertTranslations(src, transType, tgt, target);
    }
}

std::map<std::string, std::string> SelectTranslations(std::string_view src, std::string_view target)
{
    auto* store = Store();
    return store != nullptr ? store->SelectTranslations(src, target) : std::map<std::string, std::string>{};
}

std::string SelectTransDataBySimilarity(std::string_view text, double minimum, std::string_view target)
{
    auto* store = Store();
    return store != nullptr ? store->SelectTransDataBySimilarity(text, minimum, target) : std::string{};
}

TranslationsPage SelectTranslationsArr(std::string_view srcFilter, std::string_view tgtFilter, int64_t limit,
                                       int64_t offset, bool newestFirst)
{
    auto* store = Store();
    return store != nullptr ? store->SelectTranslationsArr(srcFilter, tgtFilter, limit, offset, newestFirst)
                            : TranslationsPage{};
}

Result<std::vector<Translations>> SelectTranslationsAfter(int64_t afterID, int64_t limit)
{
    auto* store = Store();
    return store != nullptr ? store->SelectTranslationsAfter(afterID, limit)
                            : Result<std::vector<Translations>>(std::vector<Translations>{});
}

Error DeleteTranslationsByID(int64_t id)
{
    auto* store = Store();
    return store != nullptr ? store->DeleteTranslationsByID(id) : Error{};
}

Error ModifyTranslations(int64_t id, const std::map<std::string, std::string>& values)
{
    auto* store = Store();
    return store != nullptr ? store->ModifyTranslations(id, values) : Error{};
}

} // namespace tolvi
