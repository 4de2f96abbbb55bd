#pragma once

// The process-wide translation store, "./db/translation.db". SqliteInit opens it once per process
// (after the first login, in a background task); until then every operation does nothing and
// returns its empty result (no row, empty map, empty text, success). See TranslationStore for
// what each operation does.

#include "core/db/translation_store.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi {

inline constexpr const char* kStorePath = "./db/translation.db";
// The failure notice of a store that cannot be opened.
inline constexpr const char* kStoreNoticeKey = "store:./db/translation.db";

// Creates "./db" when missing, opens the store and publishes it. Later calls change nothing. A
// store that cannot be opened is told to the user (a failure notice) and left as it is; the
// program goes on without history and memory.
void SqliteInit();

void InsertTranslations(std::string_view src, std::string_view transType, std::string_view tgt,
                        std::string_view target = TranslationStore::kDefaultTarget);
// InsertTranslations later, on the store's one writer thread, so the caller never waits for the
// store's write lock. Every other operation here first waits for the rows queued before it (a
// read sees them), and the rows still queued are written when the process exits normally.
void QueueTranslations(std::string_view src, std::string_view transType, std::string_view tgt,
                       std::string_view target = TranslationStore::kDefaultTarget);
// The same for several rows, written in one transaction with whatever else is queued then.
void QueueTranslations(std::vector<TranslationStore::Row> rows);
// Returns when every row queued so far is written: for a way out that skips the exit handlers.
void WriteQueuedTranslations();
// WriteQueuedTranslations, then closes the store (TranslationStore::Close), so that the store file
// alone holds the history: for the way out of the process.
void CloseTranslationStore();
std::map<std::string, std::string>
SelectTranslations(std::string_view src, std::string_view target = TranslationStore::kDefaultTarget);
std::string SelectTransDataBySimilarity(std::string_view text, double minimum,
                                        std::string_view target = TranslationStore::kDefaultTarget);
TranslationsPage SelectTranslationsArr(std::string_view srcFilter, std::string_view tgtFilter, int64_t limit,
                                       int64_t offset, bool newestFirst);
Result<std::vector<Translations>> SelectTranslationsAfter(int64_t afterID, int64_t limit);
Error DeleteTranslationsByID(int64_t id);
Error ModifyTranslations(int64_t id, const std::map<std::string, std::string>& values);

} // namespace tolvi
