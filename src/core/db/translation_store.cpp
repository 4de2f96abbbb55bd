#include "core/db/translation_store.h"

#include "core/compare_string.h"
#include "core/db/similarity_bound.h"
#include "core/db/source_mirror.h"
#include "core/db/sqlite_connection.h"
#include "core/logger/logger.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <thread>

namespace tolvi {

namespace {

// Idle connections kept for reuse; a burst of engine tasks opens more and closes the extra.
constexpr size_t kMaxIdleConnections = 8;
// Rows per page of the similarity scan, so that memory stays bounded on large stores.
constexpr int64_t kScanPage = 10000;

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

constexpr const char* kCreateTable = "CREATE TABLE IF NOT EXISTS translations ("
                                     "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                     "src TEXT NOT NULL, "
                                     "trans_type TEXT NOT NULL, "
                                     "tgt TEXT NOT NULL, "
                                     "create_time DATETIME DEFAULT CURRENT_TIMESTAMP, "
                                     "target TEXT NOT NULL DEFAULT 'CHS', "
                                     "UNIQUE (src, trans_type, target))";
constexpr const char* kCreateIndex = "CREATE INDEX IF NOT EXISTS src ON translations (src)";

// The history search looks for substrings of any characters (CJK included), which no B-tree
// index can serve: a trigram index over both texts narrows a search to the rows that hold every
// three-character run of the filter, and the plain LIKE then decides, so the answer stays the
// LIKE's own. It holds no positions, only which rows hold a trigram, which keeps it small; it is
// kept in step by triggers, and a store that lacks it has it built from its rows once.
const std::string kHasTextIndex =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'translations_text'";
constexpr const char* kCreateTextIndex =
    "BEGIN IMMEDIATE; "
    "CREATE VIRTUAL TABLE translations_text USING fts5(src, tgt, content='translations', "
    "content_rowid='id', tokenize='trigram', detail='none'); "
    "CREATE TRIGGER translations_text_insert AFTER INSERT ON translations BEGIN "
    "INSERT INTO translations_text (rowid, src, tgt) VALUES (new.id, new.src, new.tgt); END; "
    "CREATE TRIGGER translations_text_delete AFTER DELETE ON translations BEGIN "
    "INSERT INTO translations_text (translations_text, rowid, src, tgt) "
    "VALUES ('delete', old.id, old.src, old.tgt); END; "
    "CREATE TRIGGER translations_text_update AFTER UPDATE OF src, tgt ON translations BEGIN "
    "INSERT INTO translations_text (translations_text, rowid, src, tgt) "
    "VALUES ('delete', old.id, old.src, old.tgt); "
    "INSERT INTO translations_text (rowid, src, tgt) VALUES (new.id, new.src, new.tgt); END; "
    "INSERT INTO translations_text (translations_text) VALUES ('rebuild'); "
    "COMMIT";

// True when a LIKE pattern holds a run of three characters without "%" or "_": only then can
// the trigram index narrow it (shorter runs would have it read every row).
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

// A store written before results carried their target language: its rows were all meant for
// Chinese, and its uniqueness rule (one row per source and engine) must widen to the target, so
// the table is rebuilt once with the column, keeping ids and times.
constexpr const char* kAddTarget =
    "BEGIN IMMEDIATE; "
    "CREATE TABLE translations_with_target ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, src TEXT NOT NULL, trans_type TEXT NOT NULL, "
    "tgt TEXT NOT NULL, create_time DATETIME DEFAULT CURRENT_TIMESTAMP, "
    "target TEXT NOT NULL DEFAULT 'CHS', UNIQUE (src, trans_type, target)); "
    "INSERT INTO translations_with_target (id, src, trans_type, tgt, create_time, target) "
    "SELECT id, src, trans_type, tgt, create_time, 'CHS' FROM translations; "
    "DROP TABLE translations; "
    "ALTER TABLE translations_with_target RENAME TO translations; "
    "COMMIT";
const std::string kHasTarget = "SELECT count(*) FROM pragma_table_info('translations') WHERE name = 'target'";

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
const std::string kSelectNewestFrom =
    "SELECT id, src, trans_type, tgt, create_time FROM translations WHERE id <= ? ORDER BY id DESC LIMIT ?";
const std::string kSelectOldestFrom =
    "SELECT id, src, trans_type, tgt, create_time FROM translations WHERE id >= ? ORDER BY id LIMIT ?";
const std::string kSelectByID = "SELECT id, src, trans_type, tgt, create_time FROM translations WHERE id = ?";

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

TranslationStore::TranslationStore(std::string path)
    : m_path(std::move(path)), m_mirrorState(std::make_shared<MirrorState>()), m_mirrors(*m_mirrorState)
{
    auto opened = db::Connection::Open(m_path);
    if (!opened.Ok()) {
        LogFailure(kLogConnect, opened.error);
        m_openFailure = opened.error;
        return;
    }
    if (Error err = EnsureSchema(*opened.value)) {
        m_openFailure = err;
    }
    Release(std::move(opened.value));
}

TranslationStore::~TranslationStore() = default;

Error TranslationStore::EnsureSchema(db::Connection& conn)
{
    std::lock_guard write(m_writeMutex);
    if (m_schemaReady.load()) {
        return {};
    }
    if (Error err = conn.Exec(kCreateTable)) {
        LogFailure(kLogCreateTable, err);
        return err;
    }
    auto hasTarget = conn.Prepare(kHasTarget);
    if (!hasTarget.Ok()) {
        LogFailure(kLogCreateTable, hasTarget.error);
        return hasTarget.error;
    }
    const bool targetMissing = hasTarget.value.Step() && hasTarget.value.ColumnInt(0) == 0;
    hasTarget = {};
    if (targetMissing) {
        if (Error err = conn.Exec(kAddTarget)) {
            conn.Exec("ROLLBACK");
            LogFailure(kLogCreateTable, err);
            return err;
        }
    }
    if (Error err = conn.Exec(kCreateIndex)) {
        LogFailure(kLogCreateIndex, err);
        return err;
    }
    auto hasTextIndex = conn.Prepare(kHasTextIndex);
    if (!hasTextIndex.Ok()) {
        LogFailure(kLogCreateIndex, hasTextIndex.error);
        return hasTextIndex.error;
    }
    bool textIndex = hasTextIndex.value.Step() && hasTextIndex.value.ColumnInt(0) > 0;
    hasTextIndex = {};
    if (!textIndex) {
        // Without it the search still answers, by reading every row.
        if (Error err = conn.Exec(kCreateTextIndex)) {
            conn.Exec("ROLLBACK");
            LogFailure(kLogCreateIndex, err);
        } else {
            textIndex = true;
        }
    }
    m_textIndexReady.store(textIndex);
    m_schemaReady.store(true);
    return {};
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
    if (!m_schemaReady.load()) {
        EnsureSchema(*conn);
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
    std::vector<std::unique_ptr<db::Connection>> idle;
    {
        std::lock_guard lock(m_poolMutex);
        m_closed = true;
        idle.swap(m_idle);
    }
    // A write that had its connection before the store closed ends first.
    std::lock_guard write(m_writeMutex);
    if (idle.empty() || !m_schemaReady.load()) {
        return;
    }
    // The last connection to close moves the log into the file and removes it; the checkpoint
    // first empties the log even while another connection (a read still running) stays open.
    if (Error err = idle.front()->Exec("PRAGMA wal_checkpoint(TRUNCATE)")) {
        LogFailure(kLogCheckpoint, err);
    }
    idle.clear();
}

Error TranslationStore::Write(const char* logFormat, const std::string& sql,
                              const std::function<void(db::Statement&)>& bind)
{
    auto lease = Acquire();
    if (!lease.Ok()) {
        LogFailure(logFormat, lease.error);
        return lease.error;
    }
    std::lock_guard write(m_writeMutex);
    auto st = lease.value->Prepare(sql);
    if (!st.Ok()) {
        LogFailure(logFormat, st.error);
        return st.error;
    }
    bind(st.value);
    const Error err = st.value.Run();
    m_writes.fetch_add(1);
    if (err) {
        LogFailure(logFormat, err);
        return err;
    }
    return {};
}

void TranslationStore::InsertTranslations(std::string_view src, std::string_view transType,
                                          std::string_view tgt, std::string_view target)
{
    const std::string now = LocalTimeText(std::chrono::system_clock::now());
    const Error err = Write(kLogInsert, kInsert, [&](db::Statement& st) {
        st.Bind(1, src).Bind(2, transType).Bind(3, tgt).Bind(4, now).Bind(5, target);
    });
    if (!err) {
        NoteInserted(src, transType, target);
    }
}

void TranslationStore::InsertTranslationsMany(const std::vector<Row>& rows)
{
    std::vector<const Row*> written;
    {
        auto lease = Acquire();
        if (!lease.Ok()) {
            LogFailure(kLogInsert, lease.error);
            return;
        }
        const std::string now = LocalTimeText(std::chrono::system_clock::now());
        std::lock_guard write(m_writeMutex);
        // Without the transaction (it could not start) each row commits by itself, as one insert.
        const bool inTransaction = !lease.value->Exec("BEGIN IMMEDIATE");
        for (const Row& row : rows) {
            auto st = lease.value->Prepare(kInsert);
            if (!st.Ok()) {
                LogFailure(kLogInsert, st.error);
                continue;
            }
            st.value.Bind(1, row.Src)
                .Bind(2, row.TransType)
                .Bind(3, row.Tgt)
                .Bind(4, now)
                .Bind(5, row.Target);
            if (Error err = st.value.Run()) {
                LogFailure(kLogInsert, err);
                continue;
            }
            written.push_back(&row);
        }
        if (inTransaction) {
            if (Error err = lease.value->Exec("COMMIT")) {
                LogFailure(kLogInsert, err);
                lease.value->Exec("ROLLBACK");
                written.clear();
            }
        }
        m_writes.fetch_add(1);
    }
    for (const Row* row : written) {
        NoteInserted(row->Src, row->TransType, row->Target);
    }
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
                                                           std::string_view tgtFilter, bool newestFirst)
{
    // Only fixed fragments go into the SQL; the filters are bound. Without ESCAPE, "%" and "_"
    // inside a filter keep their pattern meaning. The trigram index reads the same texts as the
    // table and hands only its candidates to the same LIKE, so either way finds the same rows.
    const bool textIndex = m_textIndexReady.load() && (HasTrigramRun(srcFilter) || HasTrigramRun(tgtFilter));
    std::string where;
    std::vector<std::string> patterns;
    for (const auto& [column, filter] : {std::pair{"src", srcFilter}, std::pair{"tgt", tgtFilter}}) {
        if (filter.empty()) {
            continue;
        }
        where += where.empty() ? " WHERE " : " AND ";
        // The index answers a run shorter than three characters with no rows at all: such a
        // filter is kept from it ("+") and checked on each candidate instead.
        if (!textIndex) {
            where += std::string(column) + " LIKE ? COLLATE BINARY";
        } else {
            where += (HasTrigramRun(filter) ? "" : "+") + std::string(column) + " LIKE ?";
        }
        patterns.push_back("%" + std::string(filter) + "%");
    }
    const std::string sql = textIndex ? "SELECT rowid FROM translations_text" + where +
                                            (newestFirst ? " ORDER BY rowid DESC" : " ORDER BY rowid")
                                      : "SELECT id FROM translations" + where +
                                            (newestFirst ? " ORDER BY id DESC" : " ORDER BY id");
    auto st = conn.Prepare(sql);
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
        return err;
    }
    return ids;
}

bool TranslationStore::DensePage(db::Connection& conn, int64_t limit, int64_t offset, bool newestFirst,
                                 TranslationsPage& page)
{
    // Without filters and without gaps in the ids (no row was ever deleted), the row at any
    // offset is known from the first and last id, and the count is the cheap one of the table.
    int64_t values[3] = {0, 0, 0};
    const std::string queries[3] = {"SELECT count(*) FROM translations", "SELECT min(id) FROM translations",
                                    "SELECT max(id) FROM translations"};
    for (int i = 0; i < 3; ++i) {
        auto st = conn.Prepare(queries[i]);
        if (!st.Ok() || !st.value.Step()) {
            return false;
        }
        values[i] = st.value.ColumnInt(0);
    }
    const auto [count, lowest, highest] = values;
    if (count == 0 || highest - lowest + 1 != count) {
        return count == 0; // an empty store has its empty page
    }
    page.Total = count;
    const int64_t skip = std::max<int64_t>(offset, 0);
    auto st = conn.Prepare(newestFirst ? kSelectNewestFrom : kSelectOldestFrom);
    if (!st.Ok()) {
        LogFailure(kLogSelectRows, st.error);
        return true;
    }
    st.value.Bind(1, newestFirst ? highest - skip : lowest + skip).Bind(2, limit);
    while (st.value.Step()) {
        page.Rows.push_back(ReadRow(st.value));
    }
    if (st.value.Failure()) {
        LogFailure(kLogSelectRows, st.value.Failure());
    }
    return true;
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
    // Read before the snapshot: a write in between makes the plan look older than it is, never
    // newer.
    const uint64_t writes = m_writes.load();
    std::shared_ptr<const PagePlan> plan;
    {
        std::lock_guard lock(m_planMutex);
        if (m_plan && m_plan->Writes == writes && m_plan->Src == srcFilter && m_plan->Tgt == tgtFilter &&
            m_plan->NewestFirst == newestFirst) {
            plan = m_plan;
        }
    }

    // One read transaction, so that the rows belong to the same state as the plan.
    const bool inTransaction = !lease.value->Exec("BEGIN");
    auto finish = [&] {
        if (inTransaction) {
            lease.value->Exec("COMMIT");
        }
    };
    if (!plan && srcFilter.empty() && tgtFilter.empty() &&
        DensePage(*lease.value, limit, offset, newestFirst, page)) {
        finish();
        return page;
    }
    if (!plan) {
        auto ids = MatchingIDs(*lease.value, srcFilter, tgtFilter, newestFirst);
        if (!ids.Ok()) {
            LogFailure(kLogSelectRows, ids.error);
            finish();
            return page;
        }
        plan = std::make_shared<const PagePlan>(PagePlan{std::string(srcFilter), std::string(tgtFilter),
                                                         newestFirst, writes, std::move(ids.value)});
        std::lock_guard lock(m_planMutex);
        m_plan = plan;
    }
    page.Total = static_cast<int64_t>(plan->IDs.size());

    // As in SQL, a negative limit takes every row and a negative offset counts as 0.
    const auto size = static_cast<int64_t>(plan->IDs.size());
    const int64_t first = std::clamp<int64_t>(offset, 0, size);
    const int64_t last = limit < 0 ? size : first + std::min(limit, size - first);
    for (int64_t i = first; i < last; ++i) {
        auto st = lease.value->Prepare(kSelectByID);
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
    const Error err = Write(kLogDelete, kDelete, [&](db::Statement& st) { st.Bind(1, id); });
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
    const Error err = Write(kLogModify, sql, [&](db::Statement& st) {
        int index = 1;
        if (src != nullptr) {
            st.Bind(index++, *src);
        }
        if (tgt != nullptr) {
            st.Bind(index++, *tgt);
        }
        st.Bind(index, id);
    });
    // A changed source changes what the lookup may find: the mirrors are read again.
    std::lock_guard lock(m_mirrors.mutex);
    m_mirrors.mirrors.clear();
    ++m_mirrors.generation;
    return err;
}

} // namespace tolvi
