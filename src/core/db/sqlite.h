#pragma once

// The process-wide translation store, "./db/translation.db". SqliteInit opens it once per process
// (after the first login, in a background task); the open is quick whatever the store's size or
// age, and the store brings an older file up to date afterwards while it works (see
// TranslationStore). Before SqliteInit the reads answer with nothing and the rows queued wait for
// it. See TranslationStore for what each operation does.
//
// Rows that cannot be written (a full disk) are kept in memory, up to kMaxWaitingRows (the oldest
// go first, counted), and written with the next write that succeeds; meanwhile the user is told
// once (the notice kStoreSaveNoticeKey, its count kept up to date) and the notice is cleared when
// they are written.

#include "core/db/translation_store.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi {

inline constexpr const char* kStorePath = "./db/translation.db";
// The failure notice of a store that cannot be opened.
inline constexpr const char* kStoreNoticeKey = "store:./db/translation.db";
// The failure notice of rows that could not be written.
inline constexpr const char* kStoreSaveNoticeKey = "save:./db/translation.db";
inline constexpr size_t kMaxWaitingRows = 10000;
// What a reader of the whole store is told before the store is open.
inline constexpr const char* kStoreNotOpenText = "翻译记录还没有打开, 请登录后再试";

// Creates "./db" when missing, opens the store and publishes it. Later calls change nothing. A
// store that cannot be opened is told to the user (a failure notice) and left as it is; the
// program goes on without history and memory.
void SqliteInit();

// Where the store stands, for the windows that show it.
enum class StoreState {
    NotOpen,   // SqliteInit has not published it yet
    Failed,    // it could not be opened (told by its notice)
    Upgrading, // TranslationStore::State::Upgrading
    Indexing,  // TranslationStore::State::Indexing
    Ready,
};
StoreState TranslationStoreState();
// Called (on any thread) whenever TranslationStoreState() changes. One listener; empty removes it.
void SetTranslationStoreListener(std::function<void()> listener);

// Stores the row, as QueueTranslations does, and returns once it is written, or kept waiting (a
// full disk, an update of the file that holds the writes).
void InsertTranslations(std::string_view src, std::string_view transType, std::string_view tgt,
                        std::string_view target = TranslationStore::kDefaultTarget);
// InsertTranslations later, on the store's one writer thread, so the caller never waits for the
// store's write lock. Every other operation here first waits for the rows queued before it (a
// read sees them) unless writes are held or failing, and the rows still queued are written when
// the process exits normally.
void QueueTranslations(std::string_view src, std::string_view transType, std::string_view tgt,
                       std::string_view target = TranslationStore::kDefaultTarget);
// The same for several rows, written in one transaction with whatever else is queued then.
void QueueTranslations(std::vector<TranslationStore::Row> rows);
// Returns when every row queued so far is written or kept waiting: for a way out that skips the
// exit handlers.
void WriteQueuedTranslations();
// The rows kept in memory because they could not be written, and those dropped since (the oldest,
// beyond kMaxWaitingRows, and after CloseTranslationStore every row queued).
struct WaitingRows {
    size_t waiting = 0;
    size_t dropped = 0;
    std::string reason; // why the last write failed
};
WaitingRows TranslationsWaiting();
// Stops an update of the file (TranslationStore::StopUpgrade), tries once more to write the rows
// kept waiting, then closes the store (TranslationStore::Close), so that the store file alone
// holds the history: for the way out of the process. Returns what could not be kept (the rows
// still waiting count as lost); it never waits for the disk to get space, nor for an update.
// Rows queued after it are not written and count as dropped; a later call returns the count of
// then.
WaitingRows CloseTranslationStore();

std::map<std::string, std::string>
SelectTranslations(std::string_view src, std::string_view target = TranslationStore::kDefaultTarget);
std::string SelectTransDataBySimilarity(std::string_view text, double minimum,
                                        std::string_view target = TranslationStore::kDefaultTarget);
TranslationsPage SelectTranslationsArr(std::string_view srcFilter, std::string_view tgtFilter, int64_t limit,
                                       int64_t offset, bool newestFirst);
// For a reader of the whole store: waits for the rows queued before it, through an update of the
// file that holds them, and fails with kStoreNotOpenText before SqliteInit.
Result<std::vector<Translations>> SelectTranslationsAfter(int64_t afterID, int64_t limit);
Error DeleteTranslationsByID(int64_t id);
Error ModifyTranslations(int64_t id, const std::map<std::string, std::string>& values);

} // namespace tolvi
