#pragma once

// The SQLite translation store: translation history and translation memory. One row per source
// text, engine and target language, the first result kept. Rows of a store written before the
// target was kept count as "CHS".
//
// Safe for many threads at once: each operation borrows a connection from a small pool (WAL mode,
// so readers never wait for the writer), writes are serialised inside the process, and a busy
// time-out covers other processes. Failures are logged at error level with the store's texts;
// the writes also return them.
//
// A store written by an older version opens at once and is brought up to date on a thread of its
// own afterwards (see store_layout.h): meanwhile every operation works. A rewrite of the table
// holds writes back (inserts wait for it, a delete or edit is refused with kUpgradingText instead
// of waiting), and until the search index holds every row a search reads every row instead.

#include "core/db/row_ids.h"
#include "core/db/translations.h"
#include "core/result.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvi {

namespace db {
class Connection;
class SourceMirror;
class Statement;
struct LayoutWork;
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
    // Why a delete or edit is refused while the table is rewritten.
    static constexpr const char* kUpgradingText = "翻译历史正在升级, 请稍后再试";

    // Opens (creating when missing) the store file and lays out a new one; what an older file
    // lacks is added afterwards on the store's own thread. A failure is logged ("连接Sqlite失败:
    // %v"); the store is usable all the same and its operations then fail and log their own texts.
    // `onStateChange` is called (on that thread) whenever State() changes.
    explicit TranslationStore(std::string path, std::function<void()> onStateChange = {});
    ~TranslationStore();
    TranslationStore(const TranslationStore&) = delete;
    TranslationStore& operator=(const TranslationStore&) = delete;

    // Why the constructor could not open the store or lay out its table, or no error.
    const Error& OpenFailure() const { return m_openFailure; }

    enum class State {
        Ready,
        Upgrading, // a long change of the file runs: inserts wait, deletes and edits are refused
        Indexing,  // the search index is being filled: searches read every row meanwhile
    };
    State CurrentState() const;
    // Returns when the file is up to date (or its update gave up, or the store closed).
    void WaitForUpgrade();
    // Reads the ids of the pages without filters now; the first such page starts the read
    // otherwise, and pages are found by offset until it has ended.
    void ReadPageIDs();

    // Stops an update of the file still running and the store's other threads, and waits for
    // them; the update goes on at the next start. A rewrite of the table is cut short and undone
    // (it is made again in full then), so that a quit never waits for it; the writes it held go
    // on at once, into the table as it was.
    void StopUpgrade();

    // Moves what the write-ahead log holds into the store file and closes the connections, so
    // that the file alone holds the history once the process ends. An update of the file still
    // running stops first (StopUpgrade). Operations after it fail and log as with a store that
    // cannot be opened.
    void Close();

    // Stores a result unless one exists for that source, engine and target (the first wins).
    Error InsertTranslations(std::string_view src, std::string_view transType, std::string_view tgt,
                             std::string_view target = kDefaultTarget);

    // One row of InsertTranslationsMany.
    struct Row {
        std::string Src, TransType, Tgt, Target;
    };
    // InsertTranslations of each row in order, in one transaction: the file is written once for
    // all of them instead of once a row. All or none: a failure (a full disk) writes none of them.
    Error InsertTranslationsMany(const std::vector<Row>& rows);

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
    // ASCII letters match either case), ordered by id, newest first when asked. Without filters
    // any page is found from the ids kept in memory (see row_ids.h); with filters the ids of all
    // matching rows are kept from the last call until the next write, so that another page of the
    // same filters, however deep, costs only its own rows. A search goes through the search index
    // when that narrows it to few rows, else it reads every row.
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
    // Lays out the file on `conn` and starts its update when it needs one; logs and returns a
    // failure. Under the write lock.
    Error OpenLayout(db::Connection& conn);
    // The update of an older file, on a thread of the store's own.
    void Upgrade(db::LayoutWork work);
    // Runs `step` of the update under the write lock; `hold` marks the writes held meanwhile, and
    // an `interruptible` step is cut short by Close. False when the update is to stop.
    bool UpgradeStep(db::Connection& conn, bool hold, bool interruptible, const std::function<bool()>& step);
    // Runs `body` on a thread of the store's own, counted until it ends.
    void StartThread(std::function<void()> body, const char* name);
    void NotifyState();
    // A delete (of the row `deletes`) or edit under the write lock, refused while writes are
    // held. A failure is logged with `logFormat`.
    Error Write(const char* logFormat, const std::string& sql,
                const std::function<void(db::Statement&)>& bind, std::optional<int64_t> deletes);
    // The generation of the table (0 without the counter).
    int64_t Generation(db::Connection& conn);
    // The similarity mirror's share of an inserted row.
    void NoteInserted(std::string_view src, std::string_view transType, std::string_view target);
    // The page without filters (inside the page's read transaction, which it may restart).
    void UnfilteredPage(db::Connection& conn, int64_t limit, int64_t offset, bool newestFirst,
                        TranslationsPage& page);
    // The page without filters by offset (and count, when `count`): while the store has no row
    // counter yet, or the ids are still to be read.
    void PlainPage(db::Connection& conn, int64_t limit, int64_t offset, bool newestFirst, bool count,
                   TranslationsPage& page);
    // Reads the ids into m_ids on a thread of its own, unless that runs already.
    void LoadIDsLater();
    void LoadIDs();
    // The ids of the rows that match the history filters, in page order; `rows` is the number of
    // all rows, or -1.
    Result<std::vector<int64_t>> MatchingIDs(db::Connection& conn, std::string_view srcFilter,
                                             std::string_view tgtFilter, bool newestFirst, int64_t rows);
    // The ids of the rows that meet `conditions` (with `patterns` bound in order), read from every
    // row of the table.
    Result<std::vector<int64_t>> ScanIDs(db::Connection& conn, const std::string& conditions,
                                         const std::vector<std::string>& patterns, bool newestFirst,
                                         int64_t rows);
    // The scan of the sources in the file, the lookup's way when the mirror cannot be read.
    std::string ScanBySimilarity(std::string_view text, double minimum, std::string_view target);
    // The mirror of `target`'s sources (its lock held); null until a read of the file,
    // started by the first call, has ended.
    db::SourceMirror* Mirror(std::string_view target);

    std::string m_path;
    Error m_openFailure;
    std::function<void()> m_onStateChange;
    std::mutex m_poolMutex;
    std::vector<std::unique_ptr<db::Connection>> m_idle;
    bool m_closed = false; // under m_poolMutex
    // SQLite allows one writer at a time; taking turns here spares the writers the busy wait.
    std::mutex m_writeMutex;
    std::atomic<bool> m_layoutReady{false};
    std::atomic<bool> m_statsReady{false};
    // The table keeps one row per source and engine until its rewrite is done.
    std::atomic<bool> m_narrowRule{false};
    std::atomic<bool> m_textIndexReady{false};
    // The search index was found to hold a row the table lacks (told once; see MatchingIDs).
    std::atomic<bool> m_staleIndexTold{false};
    // Writes held by a long step of the update; inserts wait for the release.
    std::atomic<bool> m_held{false};
    std::mutex m_holdMutex;
    std::condition_variable m_holdCv;
    // The store's own threads (the update of an older file, the read of the ids): how many still
    // run, whether the update does, and what Close needs to stop them.
    std::mutex m_upgradeMutex;
    std::condition_variable m_threadEnded;
    int m_threads = 0; // under m_upgradeMutex
    std::atomic<bool> m_upgrading{false};
    bool m_stopUpgrade = false;                // under m_upgradeMutex
    db::Connection* m_interruptible = nullptr; // under m_upgradeMutex: the step Close may cut short
    // Counts the writes, so that a page plan read before one is known to be out of date.
    std::atomic<uint64_t> m_writes{0};
    db::RowIDs m_ids;
    bool m_loadingIDs = false; // under m_upgradeMutex
    std::mutex m_idsLoad;      // one read of the ids at a time
    // The matching ids of the last history page's filters, as of `Writes` writes.
    struct PagePlan {
        std::string Src, Tgt;
        bool NewestFirst = true;
        uint64_t Writes = 0;
        int64_t Generation = 0;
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
