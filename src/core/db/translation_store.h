#pragma once

// The SQLite translation store: translation history and translation memory. One row per source
// text, engine and target language, the first result kept. Rows of a store written before the
// target was kept count as "CHS".
//
// Safe for many threads at once: each operation borrows a connection from a small pool (WAL mode,
// so readers never wait for the writer), writes are serialised inside the process, and a busy
// time-out covers other processes. Failures are logged at error level with the store's texts;
// only DeleteTranslationsByID and ModifyTranslations also return them.

#include "core/db/translations.h"
#include "core/result.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvi {

namespace db {
class Connection;
class SourceMirror;
class Statement;
} // namespace db

// One page of the history and the number of all rows that match its filters.
struct TranslationsPage {
    std::vector<Translations> Rows;
    int64_t Total = 0;
};

class TranslationStore {
public:
    // The target language of rows stored without one.
    static constexpr std::string_view kDefaultTarget = "CHS";

    // Opens (creating when missing) the store file and makes sure its table and index exist.
    // A failure is logged ("连接Sqlite失败: %v"); the store is usable all the same and its
    // operations then fail and log their own texts.
    explicit TranslationStore(std::string path);
    ~TranslationStore();
    TranslationStore(const TranslationStore&) = delete;
    TranslationStore& operator=(const TranslationStore&) = delete;

    // Why the constructor could not open the store or lay out its table, or no error.
    const Error& OpenFailure() const { return m_openFailure; }

    // Moves what the write-ahead log holds into the store file and closes the connections, so
    // that the file alone holds the history once the process ends. Operations after it fail and
    // log as with a store that cannot be opened.
    void Close();

    // Stores a result unless one exists for that source, engine and target (the first wins).
    void InsertTranslations(std::string_view src, std::string_view transType, std::string_view tgt,
                            std::string_view target = kDefaultTarget);

    // One row of InsertTranslationsMany.
    struct Row {
        std::string Src, TransType, Tgt, Target;
    };
    // InsertTranslations of each row in order, in one transaction: the file is written once for
    // all of them instead of once a row.
    void InsertTranslationsMany(const std::vector<Row>& rows);

    // Engine identifier -> translation into `target` for exactly `src`, without the LLM engines,
    // which are never served from the memory.
    std::map<std::string, std::string> SelectTranslations(std::string_view src,
                                                          std::string_view target = kDefaultTarget);

    // The stored source most similar to `text` (CompareString) with a score of at least
    // `minimum` and above 0, or empty. Ties keep the earlier row. Only sources that have a result
    // of an engine the memory may serve into `target` are considered, so a match always has
    // translations.
    std::string SelectTransDataBySimilarity(std::string_view text, double minimum,
                                            std::string_view target = kDefaultTarget);

    // The same answer, computed by scoring every row with the plain edit distance and paging by
    // offset. Kept as the reference for tests and benchmarks.
    std::string SelectTransDataBySimilarityPlain(std::string_view text, double minimum,
                                                 std::string_view target = kDefaultTarget);

    // One page of rows (filters are substrings; "%" and "_" inside them keep their LIKE meaning,
    // ASCII letters match either case), ordered by id, newest first when asked. The ids of all
    // matching rows are kept from the last call until the next write, so that another page of the
    // same filters, however deep, costs only its own rows.
    TranslationsPage SelectTranslationsArr(std::string_view srcFilter, std::string_view tgtFilter,
                                           int64_t limit, int64_t offset, bool newestFirst);

    // Up to `limit` rows with an id above `afterID`, in id order: the whole store is read page by
    // page from afterID 0, each page after the last id of the one before. Unlike the history page
    // a failed read is returned, so a reader of the whole store can tell it from the end.
    Result<std::vector<Translations>> SelectTranslationsAfter(int64_t afterID, int64_t limit);

    // The memory the similarity lookup keeps of the sources (all targets), in bytes.
    size_t SimilarityMirrorBytes();
    // Waits until a read of the sources into memory that a lookup started has ended (the
    // lookups scan the file until then).
    void WaitForSimilarityMirror();

    Error DeleteTranslationsByID(int64_t id);

    // Changes the columns "src" and/or "tgt" of one row. Any other column name is refused.
    Error ModifyTranslations(int64_t id, const std::map<std::string, std::string>& values);

private:
    class Lease;
    Result<Lease> Acquire();
    void Release(std::unique_ptr<db::Connection> conn);
    // Runs one write statement under the write lock; a failure is logged with `logFormat`.
    Error Write(const char* logFormat, const std::string& sql,
                const std::function<void(db::Statement&)>& bind);
    // The similarity mirror's share of an inserted row.
    void NoteInserted(std::string_view src, std::string_view transType, std::string_view target);
    // Creates the table and the indexes when missing; logs and returns a failure.
    Error EnsureSchema(db::Connection& conn);
    // The ids of the rows that match the history filters, in page order.
    Result<std::vector<int64_t>> MatchingIDs(db::Connection& conn, std::string_view srcFilter,
                                             std::string_view tgtFilter, bool newestFirst);
    // The page without filters when the ids have no gaps (true; a failure is logged), else false.
    bool DensePage(db::Connection& conn, int64_t limit, int64_t offset, bool newestFirst,
                   TranslationsPage& page);
    // The scan of the sources in the file, the lookup's way when the mirror cannot be read.
    std::string ScanBySimilarity(std::string_view text, double minimum, std::string_view target);
    // The mirror of `target`'s sources (its lock held); null until a read of the file,
    // started by the first call, has ended.
    db::SourceMirror* Mirror(std::string_view target);

    std::string m_path;
    Error m_openFailure;
    std::mutex m_poolMutex;
    std::vector<std::unique_ptr<db::Connection>> m_idle;
    bool m_closed = false; // under m_poolMutex
    // SQLite allows one writer at a time; taking turns here spares the writers the busy wait.
    std::mutex m_writeMutex;
    std::atomic<bool> m_schemaReady{false};
    std::atomic<bool> m_textIndexReady{false};
    // Counts the writes, so that a page plan read before one is known to be out of date.
    std::atomic<uint64_t> m_writes{0};
    // The matching ids of the last history page's filters, as of `Writes` writes.
    struct PagePlan {
        std::string Src, Tgt;
        bool NewestFirst = true;
        uint64_t Writes = 0;
        std::vector<int64_t> IDs;
    };
    std::mutex m_planMutex;
    std::shared_ptr<const PagePlan> m_plan;
    // The similarity lookup's copy of the sources per target (extended by inserts, dropped by
    // deletes and edits, read again at the next lookup) and the state of a read in progress,
    // which shares it and may outlive the store.
    struct MirrorState;
    std::shared_ptr<MirrorState> m_mirrorState;
    MirrorState& m_mirrors;
};

} // namespace tolvi
