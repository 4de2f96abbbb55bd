#include "core/db/store_layout.h"

#include "core/db/sqlite_connection.h"

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace tolvi::db {

namespace {

constexpr const char* kCreateTable = "CREATE TABLE IF NOT EXISTS translations ("
                                     "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                     "src TEXT NOT NULL, "
                                     "trans_type TEXT NOT NULL, "
                                     "tgt TEXT NOT NULL, "
                                     "create_time DATETIME DEFAULT CURRENT_TIMESTAMP, "
                                     "target TEXT NOT NULL DEFAULT 'CHS', "
                                     "UNIQUE (src, trans_type, target))";
constexpr const char* kCreateSourceIndex = "CREATE INDEX IF NOT EXISTS src ON translations (src)";

// Adding the column with a default changes only the table's definition, however many rows it has;
// the old rows read as Chinese, which is what they were all meant for.
constexpr const char* kAddTarget = "ALTER TABLE translations ADD COLUMN target TEXT NOT NULL DEFAULT 'CHS'";
const std::string kHasTarget = "SELECT count(*) FROM pragma_table_info('translations') WHERE name = 'target'";
// A uniqueness rule of the table that leaves the target out.
const std::string kNarrowUniqueness =
    "SELECT count(*) FROM pragma_index_list('translations') AS l WHERE l.\"unique\" = 1 AND l.origin = 'u' "
    "AND NOT EXISTS (SELECT 1 FROM pragma_index_info(l.name) WHERE name = 'target')";
const std::string kHasRows = "SELECT count(*) FROM (SELECT 1 FROM translations LIMIT 1)";
const std::string kHasSourceIndex =
    "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'src'";
const std::string kHasStats =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'translations_stats'";
const std::string kHasTextIndex =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'translations_text'";
const std::string kTextIndexFilling =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'translations_text_build'";

// The rows the narrow rule turned away (another target's translation of a source the engine has),
// kept for the rewrite, which takes them in after the table's own rows.
const std::string kCreateWaiting = "CREATE TABLE IF NOT EXISTS translations_waiting (src TEXT NOT NULL, "
                                   "trans_type TEXT NOT NULL, tgt TEXT NOT NULL, create_time DATETIME, "
                                   "target TEXT NOT NULL)";
const std::string kKeepTurnedAway =
    "INSERT INTO translations_waiting (src, trans_type, tgt, create_time, target) SELECT ?1, ?2, ?3, ?4, ?5 "
    "WHERE NOT EXISTS (SELECT 1 FROM translations WHERE src = ?1 AND trans_type = ?2 AND target = ?5) "
    "AND NOT EXISTS (SELECT 1 FROM translations_waiting WHERE src = ?1 AND trans_type = ?2 AND target = ?5)";

// The table is rebuilt with the wider rule, keeping ids, times and targets. What hangs on the old
// table (its indexes and triggers, the tables they keep) goes with it and is made again by the
// later steps.
const std::string kWidenUniqueness =
    "BEGIN IMMEDIATE; "
    "DROP TABLE IF EXISTS translations_stats; "
    "DROP TABLE IF EXISTS translations_text; "
    "DROP TABLE IF EXISTS translations_text_build; "
    "DROP TABLE IF EXISTS translations_replaced; "
    "CREATE TABLE translations_with_target ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, src TEXT NOT NULL, trans_type TEXT NOT NULL, "
    "tgt TEXT NOT NULL, create_time DATETIME DEFAULT CURRENT_TIMESTAMP, "
    "target TEXT NOT NULL DEFAULT 'CHS', UNIQUE (src, trans_type, target)); "
    "INSERT INTO translations_with_target (id, src, trans_type, tgt, create_time, target) "
    "SELECT id, src, trans_type, tgt, create_time, target FROM translations ORDER BY id; " +
    kCreateWaiting + "; "
    "INSERT OR IGNORE INTO translations_with_target (src, trans_type, tgt, create_time, target) "
    "SELECT src, trans_type, tgt, create_time, target FROM translations_waiting ORDER BY rowid; "
    "DROP TABLE translations_waiting; "
    "DROP TABLE translations; "
    "ALTER TABLE translations_with_target RENAME TO translations; "
    "COMMIT";

// A trigger of the store, kept by its text: a file whose trigger of that name says anything else
// (an older version's) gets this one instead.
struct Trigger {
    const char* name;
    std::string sql; // the whole CREATE TRIGGER, as the file keeps it (without the ";")
};

// DROP and CREATE of each of `triggers`.
std::string Renew(const std::vector<Trigger>& triggers)
{
    std::string sql;
    for (const Trigger& trigger : triggers) {
        sql += std::string("DROP TRIGGER IF EXISTS ") + trigger.name + "; " + trigger.sql + "; ";
    }
    return sql;
}

// True when the file holds each of `triggers` as it is.
Result<bool> Current(Connection& conn, const std::vector<Trigger>& triggers)
{
    for (const Trigger& trigger : triggers) {
        auto st = conn.Prepare("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?");
        if (!st.Ok()) {
            return st.error;
        }
        st.value.Bind(1, std::string_view(trigger.name));
        const bool found = st.value.Step();
        if (st.value.Failure()) {
            return st.value.Failure();
        }
        if (!found || st.value.ColumnText(0) != trigger.sql) {
            return false;
        }
    }
    return true;
}

// A REPLACE (INSERT OR REPLACE, UPDATE OR REPLACE: the sqlite3 shell's or another program's)
// removes the rows in its way without their delete triggers unless its own connection has
// recursive_triggers on, which no setting of ours can ensure. So each insert and edit first notes
// the rows in its way here, and the triggers after it take the noted rows that are gone as
// removed; a delete trigger that did run crosses its row off, so that no row is taken twice.
constexpr const char* kCreateReplaced =
    "CREATE TABLE IF NOT EXISTS translations_replaced (id INTEGER PRIMARY KEY, src TEXT, tgt TEXT); ";
// The rows in the way of the row `new` (of the row `old` for an edit): the same source, engine and
// target, or the same id.
std::string NoteReplaced(const char* event, const char* notSelf)
{
    return std::string("CREATE TRIGGER translations_replaced_") + event + " BEFORE " + event +
           " ON translations BEGIN DELETE FROM translations_replaced; "
           "INSERT OR IGNORE INTO translations_replaced SELECT id, src, tgt FROM translations "
           "WHERE src = new.src AND trans_type = new.trans_type AND target = new.target" +
           notSelf +
           "; INSERT OR IGNORE INTO translations_replaced SELECT id, src, tgt FROM translations "
           "WHERE id = new.id" +
           notSelf + "; END";
}
// The noted rows that the insert or edit removed: gone, or their id now the changed row's.
constexpr const char* kReplacedRows = " FROM translations_replaced AS r WHERE (r.id = new.id OR NOT EXISTS "
                                      "(SELECT 1 FROM translations AS t WHERE t.id = r.id))";

// The history's unfiltered pages read the number of rows from here instead of counting them, and
// the generation tells a reader that keeps the ids or a search's answer in memory whether a write
// it did not see (of another process) came in between: every insert, delete and edit moves it.
std::vector<Trigger> StatsTriggers()
{
    const std::string replaced = std::string("(SELECT count(*)") + kReplacedRows + ")";
    return {
        {"translations_replaced_insert", NoteReplaced("insert", "")},
        {"translations_replaced_update", NoteReplaced("update", " AND id <> old.id")},
        {"translations_stats_insert",
         "CREATE TRIGGER translations_stats_insert AFTER INSERT ON translations BEGIN "
         "UPDATE translations_stats SET rows = rows + 1 - " +
             replaced + ", generation = generation + 1; END"},
        {"translations_stats_update",
         "CREATE TRIGGER translations_stats_update AFTER UPDATE ON translations BEGIN "
         "UPDATE translations_stats SET rows = rows - " +
             replaced + ", generation = generation + 1; END"},
        {"translations_stats_delete",
         "CREATE TRIGGER translations_stats_delete AFTER DELETE ON translations BEGIN "
         "DELETE FROM translations_replaced WHERE id = old.id; "
         "UPDATE translations_stats SET rows = rows - 1, generation = generation + 1; END"},
    };
}

// Made anew over the rows there are: a counter kept by an older version's triggers may have
// drifted. The generation goes on from where it was.
const std::string kCreateStats =
    std::string("BEGIN IMMEDIATE; ") + kCreateReplaced +
    "CREATE TABLE IF NOT EXISTS translations_stats (rows INTEGER NOT NULL, generation INTEGER NOT NULL); "
    "DELETE FROM translations_stats WHERE rowid <> (SELECT min(rowid) FROM translations_stats); "
    "INSERT INTO translations_stats SELECT 0, 0 WHERE NOT EXISTS (SELECT 1 FROM translations_stats); "
    "UPDATE translations_stats SET rows = (SELECT count(*) FROM translations), "
    "generation = generation + 1; " +
    Renew(StatsTriggers()) + "COMMIT";

// The history search looks for substrings of any characters (CJK included), which no B-tree
// index can serve: a trigram index over both texts narrows a search to the rows that hold every
// three-character run of the filter, and the plain LIKE then decides, so the answer stays the
// LIKE's own. It holds no positions, only which rows hold a trigram, which keeps it small.
constexpr const char* kCreateTextTable =
    "CREATE VIRTUAL TABLE translations_text USING fts5(src, tgt, content='translations', "
    "content_rowid='id', tokenize='trigram', detail='none'); ";
// Rows above `start` came after the filling began and are taken in by the insert trigger; rows up
// to `done` were taken in by the filling. While the index is filled, the triggers change only what
// it holds already (a row it does not hold yet is taken in with its text of then).
std::string HeldByIndex(bool filling, const char* id)
{
    if (!filling) {
        return "";
    }
    return std::string(" AND (") + id + " > (SELECT start FROM translations_text_build) OR " + id +
           " <= (SELECT done FROM translations_text_build))";
}

// The triggers that keep the search index in step with the table, the rows a REPLACE removed
// included.
std::vector<Trigger> TextTriggers(bool filling)
{
    const std::string dropReplaced =
        std::string("INSERT INTO translations_text (translations_text, rowid, src, tgt) "
                    "SELECT 'delete', r.id, r.src, r.tgt") +
        kReplacedRows + HeldByIndex(filling, "r.id") + "; ";
    const std::string changed =
        " WHERE (old.id <> new.id OR old.src IS NOT new.src OR old.tgt IS NOT new.tgt)";
    return {
        {"translations_text_insert",
         "CREATE TRIGGER translations_text_insert AFTER INSERT ON translations BEGIN " + dropReplaced +
             "INSERT INTO translations_text (rowid, src, tgt) SELECT new.id, new.src, new.tgt WHERE 1" +
             HeldByIndex(filling, "new.id") + "; END"},
        {"translations_text_delete",
         "CREATE TRIGGER translations_text_delete AFTER DELETE ON translations BEGIN "
         "INSERT INTO translations_text (translations_text, rowid, src, tgt) "
         "SELECT 'delete', old.id, old.src, old.tgt WHERE 1" +
             HeldByIndex(filling, "old.id") + "; END"},
        {"translations_text_update",
         "CREATE TRIGGER translations_text_update AFTER UPDATE ON translations BEGIN " + dropReplaced +
             "INSERT INTO translations_text (translations_text, rowid, src, tgt) "
             "SELECT 'delete', old.id, old.src, old.tgt" +
             changed + HeldByIndex(filling, "old.id") +
             "; INSERT INTO translations_text (rowid, src, tgt) SELECT new.id, new.src, new.tgt" + changed +
             HeldByIndex(filling, "new.id") + "; END"},
    };
}

const std::string kNextFillEnd = "SELECT max(id) FROM (SELECT id FROM translations "
                                 "WHERE id > (SELECT done FROM translations_text_build) "
                                 "AND id <= (SELECT start FROM translations_text_build) ORDER BY id LIMIT ?)";
const std::string kFillRows =
    "INSERT INTO translations_text (rowid, src, tgt) SELECT id, src, tgt FROM translations "
    "WHERE id > (SELECT done FROM translations_text_build) AND id <= ?";
const std::string kFillDone = "UPDATE translations_text_build SET done = ?";
const std::string kMerge = "INSERT INTO translations_text (translations_text, rank) VALUES ('merge', ?)";
// The search index's own settings (kept in the file) that make a write merge segments: at every
// 64 pages it writes ('automerge', default 4), and whenever a level holds that many segments
// ('crisismerge', default 16), all of them at once.
const std::string kIndexSetting = "SELECT v FROM translations_text_config WHERE k = ?";
const std::string kSetIndexSetting = "INSERT INTO translations_text (translations_text, rank) VALUES (?, ?)";
// While the merging is held a level takes up to this many segments before they are merged at once
// after all: each insert statement leaves one, so a batch of rows would otherwise pile up more than
// the index's limit of 2000 in all. The merge of that many small segments is small.
constexpr int64_t kHeldCrisisMerge = 64;

Error SetIndexSetting(Connection& conn, std::string_view key, int64_t value)
{
    auto set = conn.Prepare(kSetIndexSetting);
    if (!set.Ok()) {
        return set.error;
    }
    set.value.Bind(1, key).Bind(2, value);
    return set.value.Run();
}

Result<bool> Holds(Connection& conn, const std::string& sql)
{
    auto n = conn.QueryInt(sql);
    if (!n.Ok()) {
        return n.error;
    }
    return n.value > 0;
}

// Runs `body` inside BEGIN IMMEDIATE ... COMMIT; rolls back on its failure.
template <typename Body> auto InTransaction(Connection& conn, Body&& body) -> decltype(body())
{
    if (Error err = conn.Exec("BEGIN IMMEDIATE")) {
        return err;
    }
    auto result = body();
    if (!result.Ok()) {
        conn.Exec("ROLLBACK");
        return result;
    }
    if (Error err = conn.Exec("COMMIT")) {
        conn.Exec("ROLLBACK");
        return err;
    }
    return result;
}

// `sql` with ROLLBACK after a failure, for the scripts that begin and commit themselves.
Error Script(Connection& conn, const std::string& sql)
{
    if (Error err = conn.Exec(sql.c_str())) {
        conn.Exec("ROLLBACK");
        return err;
    }
    return {};
}

} // namespace

Result<LayoutWork> OpenLayout(Connection& conn)
{
    if (Error err = conn.Exec(kCreateTable)) {
        return err;
    }
    auto hasTarget = Holds(conn, kHasTarget);
    if (!hasTarget.Ok()) {
        return hasTarget.error;
    }
    if (!hasTarget.value) {
        if (Error err = conn.Exec(kAddTarget)) {
            return err;
        }
    }
    auto narrow = Holds(conn, kNarrowUniqueness);
    auto sourceIndex = Holds(conn, kHasSourceIndex);
    auto stats = Holds(conn, kHasStats);
    auto statsCurrent = Current(conn, StatsTriggers());
    auto textIndex = Holds(conn, kHasTextIndex);
    auto filling = Holds(conn, kTextIndexFilling);
    auto textCurrent = Current(conn, TextTriggers(false));
    auto rows = Holds(conn, kHasRows);
    for (const auto* check :
         {&narrow, &sourceIndex, &stats, &statsCurrent, &textIndex, &filling, &textCurrent, &rows}) {
        if (!check->Ok()) {
            return check->error;
        }
    }
    LayoutWork work;
    work.widenUniqueness = narrow.value;
    work.sourceIndex = !sourceIndex.value;
    work.stats = !stats.value || !statsCurrent.value;
    work.textIndex = !textIndex.value || filling.value;
    work.textTriggers = !work.textIndex && !textCurrent.value;
    if (rows.value || !work.Any()) {
        return work;
    }
    if (Error err = CompleteLayout(conn, work)) {
        return err;
    }
    return LayoutWork{};
}

Error CompleteLayout(Connection& conn, LayoutWork work)
{
    if (work.widenUniqueness) {
        if (Error err = WidenUniqueness(conn)) {
            return err;
        }
        // The rewrite made the table anew, without what hung on the old one.
        work = LayoutWork::AfterRewrite();
    }
    if (work.stats) {
        if (Error err = CreateStats(conn)) {
            return err;
        }
    }
    if (work.sourceIndex) {
        if (Error err = CreateSourceIndex(conn)) {
            return err;
        }
    }
    if (work.textIndex) {
        if (Error err = StartTextIndex(conn)) {
            return err;
        }
        for (;;) {
            auto done = FillTextIndex(conn, 10000);
            if (!done.Ok()) {
                return done.error;
            }
            if (done.value) {
                break;
            }
        }
    }
    if (work.textTriggers) {
        if (Error err = RenewTextTriggers(conn)) {
            return err;
        }
    }
    return {};
}

Error WidenUniqueness(Connection& conn)
{
    return Script(conn, kWidenUniqueness);
}

Result<bool> KeepTurnedAway(Connection& conn, std::string_view src, std::string_view transType,
                            std::string_view tgt, std::string_view createTime, std::string_view target)
{
    if (Error err = conn.Exec(kCreateWaiting.c_str())) {
        return err;
    }
    auto st = conn.Prepare(kKeepTurnedAway);
    if (!st.Ok()) {
        return st.error;
    }
    st.value.Bind(1, src).Bind(2, transType).Bind(3, tgt).Bind(4, createTime).Bind(5, target);
    if (Error err = st.value.Run()) {
        return err;
    }
    return conn.Changes() > 0;
}

Error CreateStats(Connection& conn)
{
    return Script(conn, kCreateStats);
}

Error CreateSourceIndex(Connection& conn)
{
    return conn.Exec(kCreateSourceIndex);
}

Error StartTextIndex(Connection& conn)
{
    auto exists = Holds(conn, kHasTextIndex);
    if (!exists.Ok()) {
        return exists.error;
    }
    if (exists.value) {
        // A fill that an older version began goes on with today's triggers.
        auto current = Current(conn, TextTriggers(true));
        if (!current.Ok() || current.value) {
            return current.error;
        }
        auto filling = Holds(conn, kTextIndexFilling);
        if (!filling.Ok() || !filling.value) {
            return filling.error;
        }
        return Script(conn, "BEGIN IMMEDIATE; " + Renew(TextTriggers(true)) + "COMMIT");
    }
    return Script(
        conn, std::string("BEGIN IMMEDIATE; ") + kCreateTextTable +
                  "CREATE TABLE translations_text_build (start INTEGER NOT NULL, done INTEGER NOT NULL); "
                  "INSERT INTO translations_text_build SELECT coalesce(max(id), 0), 0 FROM translations; " +
                  Renew(TextTriggers(true)) + "COMMIT");
}

Error RenewTextTriggers(Connection& conn)
{
    return Script(conn, "BEGIN IMMEDIATE; " + Renew(TextTriggers(false)) + "COMMIT");
}

Result<bool> FillTextIndex(Connection& conn, int64_t rows)
{
    return InTransaction(conn, [&]() -> Result<bool> {
        auto filling = Holds(conn, kTextIndexFilling);
        if (!filling.Ok() || !filling.value) {
            return filling;
        }
        auto end = conn.Prepare(kNextFillEnd);
        if (!end.Ok()) {
            return end.error;
        }
        end.value.Bind(1, rows);
        const bool stepped = end.value.Step();
        if (end.value.Failure()) {
            return end.value.Failure();
        }
        // max() of no rows is NULL: every row is in.
        const int64_t upto = stepped && !end.value.ColumnIsNull(0) ? end.value.ColumnInt(0) : 0;
        end = {};
        if (upto == 0) {
            const std::string finish = Renew(TextTriggers(false)) + "DROP TABLE translations_text_build; ";
            if (Error err = conn.Exec(finish.c_str())) {
                return err;
            }
            return true;
        }
        for (const std::string* sql : {&kFillRows, &kFillDone}) {
            auto st = conn.Prepare(*sql);
            if (!st.Ok()) {
                return st.error;
            }
            st.value.Bind(1, upto);
            if (Error err = st.value.Run()) {
                return err;
            }
        }
        return false;
    });
}

Result<bool> MergeTextIndex(Connection& conn, int64_t pages)
{
    return InTransaction(conn, [&]() -> Result<bool> {
        auto st = conn.Prepare(kMerge);
        if (!st.Ok()) {
            return st.error;
        }
        const int64_t before = conn.TotalChanges();
        st.value.Bind(1, pages);
        if (Error err = st.value.Run()) {
            return err;
        }
        // The merge command counts the pages it wrote as changes: fewer than two means no work.
        return conn.TotalChanges() - before < 2;
    });
}

Result<IndexMerges> HoldIndexMerges(Connection& conn)
{
    auto exists = Holds(conn, kHasTextIndex);
    if (!exists.Ok() || !exists.value) {
        return exists.error;
    }
    IndexMerges before;
    before.held = true;
    for (auto [key, value, held] : {std::tuple{"automerge", &before.automerge, int64_t{0}},
                                    std::tuple{"crisismerge", &before.crisisMerge, kHeldCrisisMerge}}) {
        auto read = conn.Prepare(kIndexSetting);
        if (!read.Ok()) {
            return read.error;
        }
        read.value.Bind(1, std::string_view(key));
        if (read.value.Step()) {
            *value = read.value.ColumnInt(0);
        } else if (read.value.Failure()) {
            return read.value.Failure();
        }
        read = {};
        if (Error err = SetIndexSetting(conn, key, held)) {
            return err;
        }
    }
    return before;
}

Error ReleaseIndexMerges(Connection& conn, const IndexMerges& before)
{
    if (!before.held) {
        return {};
    }
    // A savepoint makes the index write out what it holds in memory, under the held settings; the
    // commit would write it under the settings put back.
    if (Error err = conn.Exec("SAVEPOINT index_merges_held; RELEASE index_merges_held")) {
        return err;
    }
    if (Error err = SetIndexSetting(conn, "automerge", before.automerge)) {
        return err;
    }
    return SetIndexSetting(conn, "crisismerge", before.crisisMerge);
}

Result<bool> MuchFreeSpace(Connection& conn)
{
    auto free = conn.QueryInt("PRAGMA freelist_count");
    auto pages = conn.QueryInt("PRAGMA page_count");
    if (!free.Ok() || !pages.Ok()) {
        return free.Ok() ? pages.error : free.error;
    }
    return free.value * 4 > pages.value;
}

} // namespace tolvi::db
