#include "core/db/translation_store.h"

#include "core/background.h"
#include "core/compare_string.h"
#include "core/db/similarity_bound.h"
#include "core/db/source_mirror.h"
#include "core/db/sqlite_connection.h"
#include "core/db/store_layout.h"
#include "core/logger/logger.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

namespace tolvi {

namespace {

// Idle connections kept for reuse; a burst of engine tasks opens more and closes the extra.
constexpr size_t kMaxIdleConnections = 8;
// Rows per page of the similarity scan, so that memory stays bounded on large stores.
constexpr int64_t kScanPage = 10000;
// Rows taken into the search index per transaction while it is filled: a write queued meanwhile
// waits a fraction of a second at most.
constexpr int64_t kFillRows = 2000;
// Pages of merged search index written per step of the update: a step takes a fraction of a
// second.
constexpr int64_t kUpdateMergePages = 1000;
// Pages of merged search index written after each batch of rows: about what the index's own
// merging would write for them on average, in a transaction of its own.
constexpr int64_t kBatchMergePages = 64;

// The LLM engines are never served from the memory.
constexpr std::array<std::string_view, 5> kLlmEngines = {"tgw", "llama", "chatgpt", "general_llm_1",
                                                         "general_llm_2"};

// "trans_type NOT IN ('tgw', ...)", built from the fixed list above.
std::string NotLlmCondition()
{
    std::string out = "trans_type NOT IN (";
    for (size_t i = 0; i < kLlmEngines.size(); ++i) {
        out += i == 0 ? "'" : ", '";
        out += kLlmEngines[i];
        out += "'";
    }
    return out + ")";
}

// True when a LIKE pattern holds a run of three characters without "%" or "_": only then can
// the trigram index narrow it (shorter runs would have it read every row).
// Copies what the write-ahead log holds into the file, beside the writers and without waiting for
// them. The update writes hundreds of megabytes through the log: left to the automatic
// checkpoint, that copying falls on the commit of whichever write comes next, a translation that
// then waits seconds.
void BackfillLog(db::Connection& conn)
{
    conn.Exec("PRAGMA wal_checkpoint(PASSIVE)");
}

bool HasTrigramRun(std::string_view filter)
{
    int run = 0;
    for (const char c : filter) {
        if (c == '%' || c == '_') {
            run = 0;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++run >= 3) {
            return true;
        }
    }
    return false;
}

// The search index's query for the rows that hold every trigram of the filters' runs, in either
// text: it tells how many rows a search through the index would have to check. Each trigram is a
// quoted string of the query language, its quotes doubled. Empty without a trigram.
std::string TrigramQuery(std::string_view srcFilter, std::string_view tgtFilter)
{
    std::vector<std::string> tokens;
    for (const std::string_view filter : {srcFilter, tgtFilter}) {
        std::vector<std::string_view> chars; // the code points of the current run
        for (size_t i = 0; i <= filter.size();) {
            if (i == filter.size() || filter[i] == '%' || filter[i] == '_') {
                for (size_t k = 0; k + 3 <= chars.size(); ++k) {
                    const char* begin = chars[k].data();
                    const char* end = chars[k + 2].data() + chars[k + 2].size();
                    std::string token = "\"";
                    for (const char c : std::string_view(begin, static_cast<size_t>(end - begin))) {
                        token += c;
                        if (c == '"') {
                            token += '"';
                        }
                    }
                    token += '"';
                    if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) {
                        tokens.push_back(std::move(token));
                    }
                }
                chars.clear();
                ++i;
                continue;
            }
            size_t next = i + 1;
            while (next < filter.size() && (static_cast<unsigned char>(filter[next]) & 0xC0) == 0x80) {
                ++next;
            }
            chars.push_back(filter.substr(i, next - i));
            i = next;
        }
    }
    std::string query;
    for (const std::string& token : tokens) {
        query += query.empty() ? token : " AND " + token;
    }
    return query;
}

// One statement settles the race of two inserts of the same source and engine: the UNIQUE
// constraint keeps the first row and the later insert changes nothing.
const std::string kInsert = "INSERT OR IGNORE INTO translations (src, trans_type, tgt, create_time, target) "
                            "VALUES (?, ?, ?, ?, ?)";
const std::string kSelectExact =
    "SELECT trans_type, tgt FROM translations WHERE src = ? AND target = ? AND " + NotLlmCondition() +
    " ORDER BY id";
const std::string kScanFirstPage = "SELECT src FROM translations ORDER BY src LIMIT ?";
const std::string kScanNextPage = "SELECT src FROM translations WHERE src > ? ORDER BY src LIMIT ?";
const std::string kFirstUsableRow =
    "SELECT min(id) FROM translations WHERE src = ? AND target = ? AND " + NotLlmCondition();
constexpr int64_t kNoId = std::numeric_limits<int64_t>::max();

// The id of the earliest row of `src` from an engine the memory may serve, or kNoId.
Result<int64_t> FirstUsableRow(db::Connection& conn, std::string_view src, std::string_view target)
{
    auto st = conn.Prepare(kFirstUsableRow);
    if (!st.Ok()) {
        return st.error;
    }
    st.value.Bind(1, src).Bind(2, target);
    if (!st.value.Step()) {
        return st.value.Failure() ? Result<int64_t>(st.value.Failure()) : Result<int64_t>(kNoId);
    }
    // min() of no rows is NULL.
    return st.value.ColumnIsNull(0) ? kNoId : st.value.ColumnInt(0);
}
const std::string kMirrorSources =
    "SELECT src, min(id) FROM translations WHERE target = ? AND " + NotLlmCondition() + " GROUP BY src";

bool IsLlmEngine(std::string_view transType)
{
    return std::find(kLlmEngines.begin(), kLlmEngines.end(), transType) != kLlmEngines.end();
}

const std::string kPlainPageSql = "SELECT src FROM translations WHERE target = ? AND " + NotLlmCondition() +
                                  " ORDER BY id LIMIT ? OFFSET ?";
const std::string kDelete = "DELETE FROM translations WHERE id = ?";
const std::string kRowColumns = "SELECT id, src, trans_type, tgt, create_time FROM translations";
const std::string kSelectRangeNewest = kRowColumns + " WHERE id BETWEEN ? AND ? ORDER BY id DESC LIMIT ?";
const std::string kSelectRangeOldest = kRowColumns + " WHERE id BETWEEN ? AND ? ORDER BY id LIMIT ?";
const std::string kSelectOffsetNewest = kRowColumns + " ORDER BY id DESC LIMIT ? OFFSET ?";
const std::string kSelectOffsetOldest = kRowColumns + " ORDER BY id LIMIT ? OFFSET ?";
const std::string kAllIDs = "SELECT id FROM translations ORDER BY id";
// Candidates of a search through the index, counted up to a limit.
const std::string kCountCandidates =
    "SELECT count(*) FROM (SELECT rowid FROM translations_text WHERE translations_text MATCH ? LIMIT ?)";
// The index is used while it hands on at most one row in kScanShare (and always for this few).
constexpr int64_t kScanShare = 10;
constexpr int64_t kFewestCandidates = 2000;
// A scan of a table this large is split over up to kScanParts cores.
constexpr int64_t kParallelScanRows = 50000;
constexpr unsigned kScanParts = 4;
const std::string kSelectByID = kRowColumns + " WHERE id = ?";

constexpr const char* kLogConnect = "连接Sqlite失败: %v";
constexpr const char* kLogCreateTable = "创建表translations失败: %v";
constexpr const char* kLogCreateIndex = "创建表translations索引失败: %v";
constexpr const char* kLogInsert = "写入表translations记录失败: %v";
constexpr const char* kLogSelectRows = "查询表translations记录失败: %v";
constexpr const char* kLogScan = "查询表translations失败: %v";
constexpr const char* kLogDelete = "删除表translations记录失败: %v";
constexpr const char* kLogModify = "修改表translations记录失败: %v";
constexpr const char* kLogCheckpoint = "写入表translations日志失败: %v";
// The cause that the operations of a closed store fail with.
constexpr const char* kClosedText = "数据库已关闭";

void LogFailure(const char* format, const Error& err)
{
    LogError(Error::FormatV(format, err.Text()));
}

std::chrono::system_clock::time_point ParseLocalTime(std::string_view text)
{
    const std::string copy(text);
    std::tm tm{};
    if (std::sscanf(copy.c_str(), "%d-%d-%d%*c%d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec) != 6) {
        return {};
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) {
        return {};
    }
    return std::chrono::system_clock::from_time_t(t);
}

// A row of "SELECT id, src, trans_type, tgt, create_time".
Translations ReadRow(const db::Statement& st)
{
    Translations row;
    row.ID = st.ColumnInt(0);
    row.Src = st.ColumnText(1);
    row.TransType = st.ColumnText(2);
    row.Tgt = st.ColumnText(3);
    row.CreatedAt = ParseLocalTime(st.ColumnText(4));
    return row;
}

} // namespace

std::string LocalTimeText(std::chrono::system_clock::time_point at)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// A pooled connection, handed back to the pool when the operation ends.
class TranslationStore::Lease {
public:
    Lease() = default;
    Lease(TranslationStore* store, std::unique_ptr<db::Connection> conn)
        : m_store(store), m_conn(std::move(conn))
    {
    }
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) noexcept = default;
    ~Lease()
    {
        if (m_store != nullptr && m_conn) {
            m_store->Release(std::move(m_conn));
        }
    }
    db::Connection* operator->() const { return m_conn.get(); }
    db::Connection& operator*() const { return *m_conn; }

private:
    TranslationStore* m_store = nullptr;
    std::unique_ptr<db::Connection> m_conn;
};

struct TranslationStore::MirrorState {
    std::mutex mutex;
    std::condition_variable done; // a read ended
    std::map<std::string, std::unique_ptr<db::SourceMirror>, std::less<>> mirrors;
    std::string building;                                 // the target being read, or empty
    std::vector<std::pair<std::string, int64_t>> pending; // its rows inserted meanwhile
    uint64_t generation = 0;                              // deletes and edits so far
};

TranslationStore::TranslationStore(std::string path, std::function<void()> onStateChange)
    : m_path(std::move(path)), m_onStateChange(std::move(onStateChange)),
      m_mirrorState(std::make_shared<MirrorState>()), m_mirrors(*m_mirrorState)
{
    auto opened = db::Connection::Open(m_path);
    if (!opened.Ok()) {
        LogFailure(kLogConnect, opened.error);
        m_openFailure = opened.error;
        return;
    }
    {
        std::lock_guard write(m_writeMutex);
        m_openFailure = OpenLayout(*opened.value);
    }
    Release(std::move(opened.value));
}

TranslationStore::~TranslationStore()
{
    StopUpgrade();
}

Error TranslationStore::OpenLayout(db::Connection& conn)
{
    if (m_layoutReady.load()) {
        return {};
    }
    auto work = db::OpenLayout(conn);
    if (!work.Ok()) {
        LogFailure(kLogCreateTable, work.error);
        return work.error;
    }
    m_narrowRule.store(work.value.widenUniqueness);
    m_statsReady.store(!work.value.stats && !work.value.widenUniqueness);
    m_textIndexReady.store(!work.value.textIndex && !work.value.widenUniqueness);
    m_layoutReady.store(true);
    if (work.value.Any()) {
        // Held from here: an insert before the rewrite would still meet the narrow rule.
        m_held.store(work.value.widenUniqueness);
        m_upgrading.store(true);
        StartThread([this, work = work.value] { Upgrade(work); }, "store-update");
    }
    return {};
}

TranslationStore::State TranslationStore::CurrentState() const
{
    if (m_held.load()) {
        return State::Upgrading;
    }
    return m_upgrading.load() && !m_textIndexReady.load() ? State::Indexing : State::Ready;
}

void TranslationStore::NotifyState()
{
    if (m_onStateChange) {
        m_onStateChange();
    }
}

bool TranslationStore::UpgradeStep(db::Connection& conn, bool hold, bool interruptible,
                                   const std::function<bool()>& step)
{
    {
        std::lock_guard lock(m_upgradeMutex);
        if (m_stopUpgrade) {
            return false;
        }
        m_interruptible = interruptible ? &conn : nullptr;
    }
    if (hold && !m_held.exchange(true)) {
        NotifyState();
    }
    bool go = false;
    {
        std::lock_guard write(m_writeMutex);
        go = step();
    }
    if (hold) {
        {
            std::lock_guard lock(m_holdMutex);
            m_held.store(false);
        }
        m_holdCv.notify_all();
        NotifyState();
    }
    std::lock_guard lock(m_upgradeMutex);
    m_interruptible = nullptr;
    return go && !m_stopUpgrade;
}

void TranslationStore::Upgrade(db::LayoutWork work)
{
    // Whatever ends it, the writes are let go and the waiters told.
    struct Finish {
        TranslationStore* store;
        ~Finish()
        {
            {
                std::lock_guard lock(store->m_holdMutex);
                store->m_held.store(false);
            }
            store->m_holdCv.notify_all();
            store->m_upgrading.store(false);
            store->NotifyState();
            std::lock_guard lock(store->m_upgradeMutex);
            if (store->m_stopUpgrade) {
                LogInfo("translation store update stopped, to go on at the next start");
            }
        }
    } finish{this};

    auto opened = db::Connection::Open(m_path);
    if (!opened.Ok()) {
        LogFailure(kLogConnect, opened.error);
        return;
    }
    db::Connection& conn = *opened.value;
    const auto run = [&](const char* logFormat, bool hold, bool interruptible, const auto& action) {
        return UpgradeStep(conn, hold, interruptible, [&] {
            if (Error err = action()) {
                std::lock_guard lock(m_upgradeMutex);
                // A step cut short by Close is no failure: it is done again at the next start.
                if (!m_stopUpgrade) {
                    LogFailure(logFormat, err);
                }
                return false;
            }
            return true;
        });
    };
    LogInfo("translation store update started");
    if (work.widenUniqueness) {
        // The rewrite cannot be resumed, and on a large history it takes minutes: a quit cuts it
        // short and it is done again in full at the next start.
        const auto widen = [&] {
            Error err = db::WidenUniqueness(conn);
            m_narrowRule.store(static_cast<bool>(err));
            return err;
        };
        if (!run(kLogCreateTable, true, true, widen)) {
            return;
        }
        work = db::LayoutWork::AfterRewrite();
        // The old table's pages stay free in the file after the rewrite: they are given back
        // now, while the writes wait anyway, and before the search index would fill them with
        // pages of its own among the table's.
        auto free = db::MuchFreeSpace(conn);
        if (free.Ok() && free.value) {
            run(kLogCreateTable, true, true, [&] { return conn.Exec("VACUUM"); });
        }
    }
    if (work.stats) {
        // The search index's triggers read the rows that the counter's triggers note.
        if (!run(kLogCreateTable, true, false, [&] { return db::CreateStats(conn); })) {
            return;
        }
        m_statsReady.store(true);
    }
    if (work.sourceIndex && !run(kLogCreateIndex, true, true, [&] { return db::CreateSourceIndex(conn); })) {
        return;
    }
    if (work.textIndex) {
        if (!run(kLogCreateIndex, false, false, [&] { return db::StartTextIndex(conn); })) {
            return;
        }
        // Short transactions, so that the writes queued meanwhile wait a fraction of a second.
        for (bool done = false; !done;) {
            const bool go = run(kLogCreateIndex, false, true, [&] {
                auto filled = db::FillTextIndex(conn, kFillRows);
                done = filled.Ok() && filled.value;
                return filled.error;
            });
            if (!go) {
                return;
            }
            BackfillLog(conn);
        }
        m_textIndexReady.store(true);
        NotifyState();
        LogInfo("translation search index ready");
        for (bool done = false; !done;) {
            const bool go = run(kLogCreateIndex, false, true, [&] {
                auto merged = db::MergeTextIndex(conn, kUpdateMergePages);
                done = merged.Ok() && merged.value;
                return merged.error;
            });
            if (!go) {
                return;
            }
            BackfillLog(conn);
        }
    }
    if (work.textTriggers &&
        !run(kLogCreateIndex, false, false, [&] { return db::RenewTextTriggers(conn); })) {
        return;
    }
    // The log of the update would stay beside the store until the end otherwise.
    run(kLogCheckpoint, false, false, [&] { return conn.Exec("PRAGMA wal_checkpoint(TRUNCATE)"); });
    LogInfo("translation store update finished");
}

void TranslationStore::StopUpgrade()
{
    std::unique_lock lock(m_upgradeMutex);
    m_stopUpgrade = true;
    // An interrupt reaches only a statement that runs already: one that a step starts just after
    // it is interrupted at the next look.
    do {
        if (m_interruptible != nullptr) {
            m_interruptible->Interrupt();
        }
    } while (!m_threadEnded.wait_for(lock, std::chrono::milliseconds(20), [&] { return m_threads == 0; }));
}

void TranslationStore::StartThread(std::function<void()> body, const char* name)
{
    {
        std::lock_guard lock(m_upgradeMutex);
        ++m_threads;
    }
    RunBackground(
        [this, body = std::move(body)] {
            body();
            // The last this thread does with the store.
            std::lock_guard lock(m_upgradeMutex);
            --m_threads;
            m_threadEnded.notify_all();
        },
        name);
}

void TranslationStore::WaitForUpgrade()
{
    std::unique_lock lock(m_upgradeMutex);
    m_threadEnded.wait(lock, [&] { return !m_upgrading.load(); });
}

Result<TranslationStore::Lease> TranslationStore::Acquire()
{
    std::unique_ptr<db::Connection> conn;
    {
        std::lock_guard lock(m_poolMutex);
        if (m_closed) {
            return Error(kClosedText);
        }
        if (!m_idle.empty()) {
            conn = std::move(m_idle.back());
            m_idle.pop_back();
        }
    }
    if (!conn) {
        auto opened = db::Connection::Open(m_path);
        if (!opened.Ok()) {
            return opened.error;
        }
        conn = std::move(opened.value);
    }
    // A store whose first open was cut off before the table existed heals on a later use.
    if (!m_layoutReady.load()) {
        std::lock_guard write(m_writeMutex);
        OpenLayout(*conn);
    }
    return Lease(this, std::move(conn));
}

void TranslationStore::Release(std::unique_ptr<db::Connection> conn)
{
    std::lock_guard lock(m_poolMutex);
    // After Close a connection still in use closes when its operation ends.
    if (!m_closed && m_idle.size() < kMaxIdleConnections) {
        m_idle.push_back(std::move(conn));
    }
}

void TranslationStore::Close()
{
    StopUpgrade();
    std::vector<std::unique_ptr<db::Connection>> idle;
    {
        std::lock_guard lock(m_poolMutex);
        m_closed = true;
        idle.swap(m_idle);
    }
    // A write that had its connection before the store closed ends first.
    std::lock_guard write(m_writeMutex);
    if (idle.empty() || !m_layoutReady.load()) {
        return;
    }
    // The last connection to close moves the log into the file and removes it; the checkpoint
    // first empties the log even while another connection (a read still running) stays open.
    if (Error err = idle.front()->Exec("PRAGMA wal_checkpoint(TRUNCATE)")) {
        LogFailure(kLogCheckpoint, err);
    }
    idle.clear();
}

int64_t TranslationStore::Generation(db::Connection& conn)
{
    if (!m_statsReady.load()) {
        return 0;
    }
    auto generation = conn.QueryInt("SELECT generation FROM translations_stats");
    return generation.Ok() ? generation.value : 0;
}

Error TranslationStore::Write(const char* logFormat, const std::string& sql,
                              const std::function<void(db::Statement&)>& bind, std::optional<int64_t> deletes)
{
    auto lease = Acquire();
    if (!lease.Ok()) {
        LogFailure(logFormat, lease.error);
        return lease.error;
    }
    // Called from the windows: while an update of the file holds the writes, the user is told to
    // try later instead of the window waiting for it.
    std::unique_lock write(m_writeMutex, std::defer_lock);
    for (;;) {
        if (m_held.load()) {
            return Error(kUpgradingText);
        }
        if (write.try_lock()) {
            break;
        }
        // Another write: they take milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (m_held.load()) {
        return Error(kUpgradingText);
    }
    db::Connection& conn = *lease.value;
    Error err = conn.Exec("BEGIN IMMEDIATE");
    db::RowIDs::Change change;
    if (!err) {
        change.before = Generation(conn);
        auto st = conn.Prepare(sql);
        if (st.Ok()) {
            bind(st.value);
            err = st.value.Run();
        } else {
            err = st.error;
        }
    }
    if (!err) {
        if (deletes && conn.Changes() > 0) {
            change.removed.push_back(*deletes);
        }
        change.after = Generation(conn);
        err = conn.Exec("COMMIT");
    }
    m_writes.fetch_add(1);
    if (err) {
        conn.Exec("ROLLBACK");
        LogFailure(logFormat, err);
        return err;
    }
    // An edit moves the generation too (a search's answer may change), and the list follows it.
    if (m_statsReady.load()) {
        m_ids.Apply(std::move(change));
    }
    return {};
}

Error TranslationStore::InsertTranslations(std::string_view src, std::string_view transType,
                                           std::string_view tgt, std::string_view target)
{
    return InsertTranslationsMany(
        {{std::string(src), std::string(transType), std::string(tgt), std::string(target)}});
}

Error TranslationStore::InsertTranslationsMany(const std::vector<Row>& rows)
{
    std::vector<const Row*> written;
    {
        auto lease = Acquire();
        if (!lease.Ok()) {
            LogFailure(kLogInsert, lease.error);
            return lease.error;
        }
        db::Connection& conn = *lease.value;
        {
            std::unique_lock lock(m_holdMutex);
            m_holdCv.wait(lock, [&] { return !m_held.load(); });
        }
        const std::string now = LocalTimeText(std::chrono::system_clock::now());
        std::lock_guard write(m_writeMutex);
        Error err = conn.Exec("BEGIN IMMEDIATE");
        const int64_t before = err ? 0 : Generation(conn);
        db::RowIDs::Change change;
        db::IndexMerges merges;
        if (!err) {
            auto held = db::HoldIndexMerges(conn);
            err = held.error;
            merges = held.value;
        }
        for (const Row& row : rows) {
            if (err) {
                break;
            }
            auto st = conn.Prepare(kInsert);
            if (!st.Ok()) {
                err = st.error;
                break;
            }
            st.value.Bind(1, row.Src)
                .Bind(2, row.TransType)
                .Bind(3, row.Tgt)
                .Bind(4, now)
                .Bind(5, row.Target);
            err = st.value.Run();
            // A source the engine already has changes nothing.
            if (!err && conn.Changes() > 0) {
                change.added.push_back(conn.LastInsertRowId());
                written.push_back(&row);
            } else if (!err && m_narrowRule.load()) {
                // The old rule may have turned away another target's row: it waits for the rewrite.
                err = db::KeepTurnedAway(conn, row.Src, row.TransType, row.Tgt, now, row.Target).error;
            }
        }
        if (!err) {
            err = db::ReleaseIndexMerges(conn, merges);
        }
        if (!err) {
            change.before = before;
            change.after = Generation(conn);
            err = conn.Exec("COMMIT");
        }
        m_writes.fetch_add(1);
        if (err) {
            conn.Exec("ROLLBACK");
            LogFailure(kLogInsert, err);
            return err;
        }
        if (m_statsReady.load()) {
            m_ids.Apply(std::move(change));
        }
        // The merging held above, in a transaction of its own: the rows are in whatever becomes
        // of it (a full disk), and a later batch merges what this one could not.
        if (merges.held && m_textIndexReady.load() && !written.empty()) {
            db::MergeTextIndex(conn, kBatchMergePages);
        }
    }
    for (const Row* row : written) {
        NoteInserted(row->Src, row->TransType, row->Target);
    }
    return {};
}

void TranslationStore::NoteInserted(std::string_view src, std::string_view transType, std::string_view target)
{
    if (IsLlmEngine(transType)) {
        return;
    }
    std::lock_guard lock(m_mirrors.mutex);
    const auto mirror = m_mirrors.mirrors.find(target);
    const bool reading = m_mirrors.building == target;
    if ((mirror == m_mirrors.mirrors.end() || !mirror->second) && !reading) {
        return;
    }
    // The source's earliest usable row (this one, or an older row of another engine).
    auto lease = Acquire();
    auto earliest = lease.Ok() ? FirstUsableRow(*lease.value, src, target) : Result<int64_t>(lease.error);
    if (!earliest.Ok() || earliest.value == kNoId) {
        // Unsure what the mirror lacks: it is read again.
        m_mirrors.mirrors.erase(std::string(target));
        ++m_mirrors.generation;
        return;
    }
    if (mirror != m_mirrors.mirrors.end() && mirror->second) {
        mirror->second->Add(src, earliest.value);
    } else {
        m_mirrors.pending.emplace_back(std::string(src), earliest.value);
    }
}

db::SourceMirror* TranslationStore::Mirror(std::string_view target)
{
    if (const auto it = m_mirrors.mirrors.find(target); it != m_mirrors.mirrors.end()) {
        return it->second.get();
    }
    if (!m_mirrors.building.empty()) {
        return nullptr;
    }
    // The first read of a large store takes seconds: it runs on a thread of its own, with its
    // own connection and a share of the mirror state, so a store closed meanwhile is not waited
    // for; the lookups scan the file until it is done.
    m_mirrors.building = target;
    m_mirrors.pending.clear();
    // Everything it reads is its own: it may still run while the process ends.
    std::thread([state = m_mirrorState, path = m_path, sql = kMirrorSources, target = std::string(target),
                 generation = m_mirrors.generation] {
        auto mirror = std::make_unique<db::SourceMirror>();
        bool ok = false;
        if (auto conn = db::Connection::Open(path); conn.Ok()) {
            if (auto st = conn.value->Prepare(sql); st.Ok()) {
                st.value.Bind(1, target);
                while (st.value.Step()) {
                    mirror->Add(st.value.ColumnText(0), st.value.ColumnInt(1));
                }
                ok = !st.value.Failure();
                if (!ok) {
                    LogFailure(kLogScan, st.value.Failure());
                }
            } else {
                LogFailure(kLogScan, st.error);
            }
        } else {
            LogFailure(kLogScan, conn.error);
        }
        std::lock_guard lock(state->mutex);
        // Rows inserted while it was read are added; a delete or edit meanwhile voids the read.
        if (ok && generation == state->generation) {
            for (const auto& [src, id] : state->pending) {
                mirror->Add(src, id);
            }
            state->mirrors.emplace(target, std::move(mirror));
        }
        state->pending.clear();
        state->building.clear();
        state->done.notify_all();
    }).detach();
    return nullptr;
}

void TranslationStore::WaitForSimilarityMirror()
{
    std::unique_lock lock(m_mirrors.mutex);
    m_mirrors.done.wait(lock, [&] { return m_mirrors.building.empty(); });
}

size_t TranslationStore::SimilarityMirrorBytes()
{
    std::lock_guard lock(m_mirrors.mutex);
    size_t bytes = 0;
    for (const auto& [target, mirror] : m_mirrors.mirrors) {
        bytes += target.size() + (mirror ? mirror->Bytes() : 0);
    }
    return bytes;
}

std::map<std::string, std::string> TranslationStore::SelectTranslations(std::string_view src,
                                                                        std::string_view target)
{
    std::map<std::string, std::string> out;
    auto lease = Acquire();
    if (!lease.Ok()) {
        LogFailure(kLogSelectRows, lease.error);
        return out;
    }
    auto st = lease.value->Prepare(kSelectExact);
    if (!st.Ok()) {
        LogFailure(kLogSelectRows, st.error);
        return out;
    }
    st.value.Bind(1, src).Bind(2, target);
    while (st.value.Step()) {
        out.emplace(std::string(st.value.ColumnText(0)), std::string(st.value.ColumnText(1)));
    }
    if (st.value.Failure()) {
        LogFailure(kLogSelectRows, st.value.Failure());
        return {};
    }
    return out;
}

std::string TranslationStore::SelectTransDataBySimilarity(std::string_view text, double minimum,
                                                          std::string_view target)
{
    // An empty text scores 0 against any other text, and nothing scores above 100.
    if (text.empty() || !(minimum <= 100.0)) {
        return {};
    }
    {
        std::lock_guard lock(m_mirrors.mutex);
        if (db::SourceMirror* mirror = Mirror(target)) {
            return mirror->Best(text, minimum);
        }
    }
    return ScanBySimilarity(text, minimum, target);
}

std::string TranslationStore::ScanBySimilarity(std::string_view text, double minimum, std::string_view target)
{
    auto lease = Acquire();
    if (!lease.Ok()) {
        LogFailure(kLogScan, lease.error);
        return {};
    }
    // The scan walks the index on src instead of the table: it holds nothing but the sources,
    // a fraction of the table's size, and it brings the rows of one source together so that each
    // source is looked at once. Only a source that scores well enough to win is then asked for
    // its earliest usable row: that row decides ties, and a source of LLM rows alone never wins.
    db::SimilarityBound bound(text, minimum);
    std::string best;
    double bestScore = 0;
    int64_t bestId = 0;
    std::string previous;
    bool first = true;
    for (;;) {
        auto st = lease.value->Prepare(first ? kScanFirstPage : kScanNextPage);
        if (!st.Ok()) {
            LogFailure(kLogScan, st.error);
            return best;
        }
        // Paging by key keeps every page as cheap as the first and each read snapshot short.
        // A page that ends inside the rows of one source skips the rest of them, which would
        // only repeat it.
        if (first) {
            st.value.Bind(1, kScanPage);
        } else {
            st.value.Bind(1, previous).Bind(2, kScanPage);
        }
        first = false;
        int64_t rows = 0;
        while (st.value.Step()) {
            ++rows;
            const std::string_view src = st.value.ColumnText(0);
            // The same source again (an empty source at the start can never win either).
            if (src == previous) {
                continue;
            }
            previous.assign(src);
            if (!bound.MayWin(src)) {
                continue;
            }
            const double score = CompareString(text, src);
            if (!(score >= minimum && score > 0 && score >= bestScore)) {
                continue;
            }
            auto earliest = FirstUsableRow(*lease.value, src, target);
            if (!earliest.Ok()) {
                LogFailure(kLogScan, earliest.error);
                return best;
            }
            if (earliest.value == kNoId || (score == bestScore && earliest.value > bestId)) {
                continue;
            }
            best.assign(src);
            bestScore = score;
            bestId = earliest.value;
            if (bestScore >= 100.0) {
                return best; // only the text itself scores 100
            }
            bound.RaiseBest(bestScore);
        }
        if (st.value.Failure()) {
            LogFailure(kLogScan, st.value.Failure());
            return best;
        }
        if (rows < kScanPage) {
            return best;
        }
    }
}

std::string TranslationStore::SelectTransDataBySimilarityPlain(std::string_view text, double minimum,
                                                               std::string_view target)
{
    auto lease = Acquire();
    if (!lease.Ok()) {
        LogFailure(kLogScan, lease.error);
        return {};
    }
    std::string best;
    double bestScore = 0;
    for (int64_t offset = 0;; offset += kScanPage) {
        auto st = lease.value->Prepare(kPlainPageSql);
        if (!st.Ok()) {
            LogFailure(kLogScan, st.error);
            return best;
        }
        st.value.Bind(1, target).Bind(2, kScanPage).Bind(3, offset);
        int64_t rows = 0;
        while (st.value.Step()) {
            ++rows;
            const std::string_view src = st.value.ColumnText(0);
            if (src == best) {
                continue;
            }
            const double score = CompareStringPlain(text, src);
            if (score >= minimum && score > bestScore) {
                best.assign(src);
                bestScore = score;
            }
        }
        if (st.value.Failure()) {
            LogFailure(kLogScan, st.value.Failure());
            return best;
        }
        if (rows == 0) {
            return best;
        }
    }
}

Result<std::vector<int64_t>> TranslationStore::MatchingIDs(db::Connection& conn, std::string_view srcFilter,
                                                           std::string_view tgtFilter, bool newestFirst,
                                                           int64_t rows)
{
    // The index hands on candidates, each read from the table out of order to check the LIKE;
    // a scan reads every row in order, several times cheaper a row. So the index is used only
    // while it narrows the search to few enough rows, which its own count of candidates tells
    // cheaply (it reads only the index, and stops at the limit).
    bool textIndex = false;
    if (m_textIndexReady.load() && (HasTrigramRun(srcFilter) || HasTrigramRun(tgtFilter))) {
        const int64_t most = std::max<int64_t>(kFewestCandidates, rows / kScanShare);
        auto count = conn.Prepare(kCountCandidates);
        if (!count.Ok()) {
            return count.error;
        }
        count.value.Bind(1, TrigramQuery(srcFilter, tgtFilter)).Bind(2, most + 1);
        if (!count.value.Step()) {
            return count.value.Failure();
        }
        textIndex = count.value.ColumnInt(0) <= most;
    }
    // Only fixed fragments go into the SQL; the filters are bound. Without ESCAPE, "%" and "_"
    // inside a filter keep their pattern meaning. The trigram index reads the same texts as the
    // table and hands only its candidates to the same LIKE, so either way finds the same rows.
    std::vector<std::string> patterns;
    auto conditions = [&](bool throughIndex) {
        std::string out;
        patterns.clear();
        for (const auto& [column, filter] : {std::pair{"src", srcFilter}, std::pair{"tgt", tgtFilter}}) {
            if (filter.empty()) {
                continue;
            }
            out += out.empty() ? "" : " AND ";
            // The index answers a run shorter than three characters with no rows at all: such a
            // filter is kept from it ("+") and checked on each candidate instead.
            if (!throughIndex) {
                out += std::string(column) + " LIKE ? COLLATE BINARY";
            } else {
                out += (HasTrigramRun(filter) ? "" : "+") + std::string(column) + " LIKE ?";
            }
            patterns.push_back("%" + std::string(filter) + "%");
        }
        return out;
    };
    if (!textIndex) {
        const std::string scan = conditions(false);
        return ScanIDs(conn, scan, patterns, newestFirst, rows);
    }
    auto st = conn.Prepare("SELECT rowid FROM translations_text WHERE " + conditions(true) +
                           (newestFirst ? " ORDER BY rowid DESC" : " ORDER BY rowid"));
    if (!st.Ok()) {
        return st.error;
    }
    int index = 1;
    for (const auto& pattern : patterns) {
        st.value.Bind(index++, pattern);
    }
    std::vector<int64_t> ids;
    while (st.value.Step()) {
        ids.push_back(st.value.ColumnInt(0));
    }
    if (Error err = st.value.Failure()) {
        // An index that holds a row the table lacks (left by a program that wrote the file past
        // the index's triggers) fails the search that meets it; the scan answers all the same.
        // Told once: every later search that meets the row fails the same way.
        if (!m_staleIndexTold.exchange(true)) {
            LogFailure(kLogSelectRows, err);
        }
        st = {};
        const std::string scan = conditions(false);
        return ScanIDs(conn, scan, patterns, newestFirst, rows);
    }
    return ids;
}

Result<std::vector<int64_t>> TranslationStore::ScanIDs(db::Connection& conn, const std::string& conditions,
                                                       const std::vector<std::string>& patterns,
                                                       bool newestFirst, int64_t rows)
{
    const std::string sql = "SELECT id FROM translations WHERE id BETWEEN ? AND ? AND " + conditions +
                            (newestFirst ? " ORDER BY id DESC" : " ORDER BY id");
    auto scan = [&](db::Connection& on, int64_t low, int64_t high, std::vector<int64_t>& ids) -> Error {
        auto st = on.Prepare(sql);
        if (!st.Ok()) {
            return st.error;
        }
        st.value.Bind(1, low).Bind(2, high);
        int index = 3;
        for (const auto& pattern : patterns) {
            st.value.Bind(index++, pattern);
        }
        while (st.value.Step()) {
            ids.push_back(st.value.ColumnInt(0));
        }
        return st.value.Failure();
    };
    // A large table is read in equal id ranges at once, each on a connection and core of its own:
    // the LIKE over every row costs the cores' share of the plain scan.
    const int parts =
        rows >= kParallelScanRows
            ? static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kScanParts))
            : 1;
    std::vector<int64_t> ids;
    if (parts == 1) {
        if (Error err =
                scan(conn, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), ids)) {
            return err;
        }
        return ids;
    }
    auto lowest = conn.QueryInt("SELECT min(id) FROM translations");
    auto highest = conn.QueryInt("SELECT max(id) FROM translations");
    if (!lowest.Ok() || !highest.Ok()) {
        return lowest.Ok() ? highest.error : lowest.error;
    }
    const int64_t span = (highest.value - lowest.value) / parts + 1;
    std::vector<std::vector<int64_t>> found(static_cast<size_t>(parts));
    std::vector<Error> errors(static_cast<size_t>(parts));
    std::vector<std::thread> threads;
    for (int i = 0; i < parts; ++i) {
        threads.emplace_back([&, i] {
            const int64_t low = lowest.value + span * i;
            auto lease = Acquire();
            errors[i] = lease.Ok() ? scan(*lease.value, low, low + span - 1, found[i]) : lease.error;
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int k = 0; k < parts; ++k) {
        const size_t i = static_cast<size_t>(newestFirst ? parts - 1 - k : k);
        if (errors[i]) {
            return errors[i];
        }
        ids.insert(ids.end(), found[i].begin(), found[i].end());
    }
    return ids;
}

void TranslationStore::UnfilteredPage(db::Connection& conn, int64_t limit, int64_t offset, bool newestFirst,
                                      TranslationsPage& page)
{
    auto stats = conn.Prepare(db::kReadStats);
    if (!stats.Ok() || !stats.value.Step()) {
        stats = {};
        PlainPage(conn, limit, offset, newestFirst, true, page); // no counter yet
        return;
    }
    const int64_t rows = stats.value.ColumnInt(0);
    const int64_t generation = stats.value.ColumnInt(1);
    stats = {};
    const std::optional<db::RowIDs::Slice> slice = m_ids.Take(generation, offset, limit, newestFirst);
    if (!slice) {
        // Read by offset this time, while the ids are read for the next pages.
        LoadIDsLater();
        page.Total = rows;
        PlainPage(conn, limit, offset, newestFirst, false, page);
        return;
    }
    page.Total = slice->total;
    if (slice->ids.empty()) {
        return;
    }
    // The slice is every id between its ends, so the rows come in one read of that range.
    auto st = conn.Prepare(newestFirst ? kSelectRangeNewest : kSelectRangeOldest);
    if (!st.Ok()) {
        LogFailure(kLogSelectRows, st.error);
        return;
    }
    const auto [low, high] = std::minmax(slice->ids.front(), slice->ids.back());
    st.value.Bind(1, low).Bind(2, high).Bind(3, static_cast<int64_t>(slice->ids.size()));
    while (st.value.Step()) {
        page.Rows.push_back(ReadRow(st.value));
    }
    if (st.value.Failure()) {
        LogFailure(kLogSelectRows, st.value.Failure());
    }
}

void TranslationStore::LoadIDsLater()
{
    {
        std::lock_guard lock(m_upgradeMutex);
        if (m_stopUpgrade || m_loadingIDs) {
            return;
        }
        m_loadingIDs = true;
    }
    StartThread(
        [this] {
            LoadIDs();
            std::lock_guard done(m_upgradeMutex);
            m_loadingIDs = false;
        },
        "store-ids");
}

void TranslationStore::ReadPageIDs()
{
    LoadIDs();
}

void TranslationStore::LoadIDs()
{
    std::lock_guard one(m_idsLoad);
    auto lease = Acquire();
    if (!lease.Ok()) {
        return;
    }
    db::Connection& conn = *lease.value;
    // The list keeps the writes that commit from here on; the read below sees the ones before.
    m_ids.BeginLoad();
    if (conn.Exec("BEGIN")) {
        m_ids.Forget();
        return;
    }
    auto generation = conn.QueryInt("SELECT generation FROM translations_stats");
    auto st = conn.Prepare(kAllIDs);
    std::vector<int64_t> ids;
    if (generation.Ok() && st.Ok()) {
        while (st.value.Step()) {
            ids.push_back(st.value.ColumnInt(0));
        }
    }
    const Error err = !generation.Ok() ? generation.error : !st.Ok() ? st.error : st.value.Failure();
    st = {};
    conn.Exec("COMMIT");
    if (err) {
        LogFailure(kLogSelectRows, err);
        m_ids.Forget();
        return;
    }
    m_ids.FinishLoad(generation.value, std::move(ids));
}

TranslationsPage TranslationStore::SelectTranslationsArr(std::string_view srcFilter,
                                                         std::string_view tgtFilter, int64_t limit,
                                                         int64_t offset, bool newestFirst)
{
    TranslationsPage page;
    auto lease = Acquire();
    if (!lease.Ok()) {
        LogFailure(kLogSelectRows, lease.error);
        return page;
    }
    db::Connection& conn = *lease.value;
    // Read before the snapshot: a write in between makes the plan look older than it is, never
    // newer.
    const uint64_t writes = m_writes.load();
    // One read transaction, so that the rows belong to the same state as the plan.
    const bool inTransaction = !conn.Exec("BEGIN");
    auto finish = [&] {
        if (inTransaction) {
            conn.Exec("COMMIT");
        }
    };
    if (srcFilter.empty() && tgtFilter.empty()) {
        UnfilteredPage(conn, limit, offset, newestFirst, page);
        finish();
        return page;
    }
    // The counter also tells of the writes of another process.
    int64_t rows = -1;
    int64_t generation = 0;
    if (m_statsReady.load()) {
        if (auto stats = conn.Prepare(db::kReadStats); stats.Ok() && stats.value.Step()) {
            rows = stats.value.ColumnInt(0);
            generation = stats.value.ColumnInt(1);
        }
    }
    std::shared_ptr<const PagePlan> plan;
    {
        std::lock_guard lock(m_planMutex);
        if (m_plan && m_plan->Writes == writes && m_plan->Generation == generation &&
            m_plan->Src == srcFilter && m_plan->Tgt == tgtFilter && m_plan->NewestFirst == newestFirst) {
            plan = m_plan;
        }
    }
    if (!plan) {
        auto ids = MatchingIDs(conn, srcFilter, tgtFilter, newestFirst, rows);
        if (!ids.Ok()) {
            LogFailure(kLogSelectRows, ids.error);
            finish();
            return page;
        }
        plan =
            std::make_shared<const PagePlan>(PagePlan{std::string(srcFilter), std::string(tgtFilter),
                                                      newestFirst, writes, generation, std::move(ids.value)});
        std::lock_guard lock(m_planMutex);
        m_plan = plan;
    }
    page.Total = static_cast<int64_t>(plan->IDs.size());

    // As in SQL, a negative limit takes every row and a negative offset counts as 0.
    const auto size = static_cast<int64_t>(plan->IDs.size());
    const int64_t first = std::clamp<int64_t>(offset, 0, size);
    const int64_t last = limit < 0 ? size : first + std::min(limit, size - first);
    for (int64_t i = first; i < last; ++i) {
        auto st = conn.Prepare(kSelectByID);
        if (!st.Ok()) {
            LogFailure(kLogSelectRows, st.error);
            break;
        }
        st.value.Bind(1, plan->IDs[static_cast<size_t>(i)]);
        if (!st.value.Step()) {
            if (st.value.Failure()) {
                LogFailure(kLogSelectRows, st.value.Failure());
                break;
            }
            continue;
        }
        page.Rows.push_back(ReadRow(st.value));
    }
    finish();
    return page;
}

// The page without filters by offset, and its count unless known.
void TranslationStore::PlainPage(db::Connection& conn, int64_t limit, int64_t offset, bool newestFirst,
                                 bool count, TranslationsPage& page)
{
    if (count) {
        auto rows = conn.QueryInt("SELECT count(*) FROM translations");
        if (!rows.Ok()) {
            LogFailure(kLogSelectRows, rows.error);
            return;
        }
        page.Total = rows.value;
    }
    auto st = conn.Prepare(newestFirst ? kSelectOffsetNewest : kSelectOffsetOldest);
    if (!st.Ok()) {
        LogFailure(kLogSelectRows, st.error);
        return;
    }
    st.value.Bind(1, limit).Bind(2, std::max<int64_t>(offset, 0));
    while (st.value.Step()) {
        page.Rows.push_back(ReadRow(st.value));
    }
    if (st.value.Failure()) {
        LogFailure(kLogSelectRows, st.value.Failure());
    }
}

Result<std::vector<Translations>> TranslationStore::SelectTranslationsAfter(int64_t afterID, int64_t limit)
{
    auto lease = Acquire();
    if (!lease.Ok()) {
        LogFailure(kLogSelectRows, lease.error);
        return lease.error;
    }
    auto st = lease.value->Prepare(
        "SELECT id, src, trans_type, tgt, create_time FROM translations WHERE id > ? ORDER BY id LIMIT ?");
    if (!st.Ok()) {
        LogFailure(kLogSelectRows, st.error);
        return st.error;
    }
    st.value.Bind(1, afterID).Bind(2, limit);
    std::vector<Translations> rows;
    while (st.value.Step()) {
        rows.push_back(ReadRow(st.value));
    }
    if (Error err = st.value.Failure()) {
        LogFailure(kLogSelectRows, err);
        return err;
    }
    return rows;
}

Error TranslationStore::DeleteTranslationsByID(int64_t id)
{
    const Error err = Write(
        kLogDelete, kDelete, [&](db::Statement& st) { st.Bind(1, id); }, id);
    std::lock_guard lock(m_mirrors.mutex);
    m_mirrors.mirrors.clear();
    ++m_mirrors.generation;
    return err;
}

Error TranslationStore::ModifyTranslations(int64_t id, const std::map<std::string, std::string>& values)
{
    // Column names never come from outside into the SQL: only these two may be changed.
    const std::string* src = nullptr;
    const std::string* tgt = nullptr;
    for (const auto& [column, value] : values) {
        if (column == "src") {
            src = &value;
        } else if (column == "tgt") {
            tgt = &value;
        } else {
            Error err("不支持修改的列: " + column, ErrorKind::Invalid);
            LogFailure(kLogModify, err);
            return err;
        }
    }
    if (src == nullptr && tgt == nullptr) {
        return {};
    }
    std::string sql = "UPDATE translations SET ";
    if (src != nullptr) {
        sql += "src = ?";
    }
    if (tgt != nullptr) {
        sql += src != nullptr ? ", tgt = ?" : "tgt = ?";
    }
    sql += " WHERE id = ?";
    const Error err = Write(
        kLogModify, sql,
        [&](db::Statement& st) {
            int index = 1;
            if (src != nullptr) {
                st.Bind(index++, *src);
            }
            if (tgt != nullptr) {
                st.Bind(index++, *tgt);
            }
            st.Bind(index, id);
        },
        std::nullopt);
    // A changed source changes what the lookup may find: the mirrors are read again.
    std::lock_guard lock(m_mirrors.mutex);
    m_mirrors.mirrors.clear();
    ++m_mirrors.generation;
    return err;
}

} // namespace tolvi
