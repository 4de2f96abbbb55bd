#include "core/db/store_layout.h"

#include "core/db/sqlite_connection.h"

#include <string>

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

// The table is rebuilt with the wider rule, keeping ids, times and targets. What hangs on the old
// table (its indexes and triggers, the tables they keep) goes with it and is made again by the
// later steps.
constexpr const char* kWidenUniqueness =
    "BEGIN IMMEDIATE; "
    "DROP TABLE IF EXISTS translations_stats; "
    "DROP TABLE IF EXISTS translations_text; "
    "DROP TABLE IF EXISTS translations_text_build; "
    "CREATE TABLE translations_with_target ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, src TEXT NOT NULL, trans_type TEXT NOT NULL, "
    "tgt TEXT NOT NULL, create_time DATETIME DEFAULT CURRENT_TIMESTAMP, "
    "target TEXT NOT NULL DEFAULT 'CHS', UNIQUE (src, trans_type, target)); "
    "INSERT INTO translations_with_target (id, src, trans_type, tgt, create_time, target) "
    "SELECT id, src, trans_type, tgt, create_time, target FROM translations ORDER BY id; "
    "DROP TABLE translations; "
    "ALTER TABLE translations_with_target RENAME TO translations; "
    "COMMIT";

// The history's unfiltered pages read the number of rows from here instead of counting them, and
// the generation tells a reader that keeps the ids in memory whether a write it did not see (of
// another process) came in between. An edit changes neither.
constexpr const char* kCreateStats =
    "BEGIN IMMEDIATE; "
    "CREATE TABLE translations_stats (rows INTEGER NOT NULL, generation INTEGER NOT NULL); "
    "INSERT INTO translations_stats SELECT count(*), 0 FROM translations; "
    "CREATE TRIGGER translations_stats_insert AFTER INSERT ON translations BEGIN "
    "UPDATE translations_stats SET rows = rows + 1, generation = generation + 1; END; "
    "CREATE TRIGGER translations_stats_delete AFTER DELETE ON translations BEGIN "
    "UPDATE translations_stats SET rows = rows - 1, generation = generation + 1; END; "
    "COMMIT";

// The history search looks for substrings of any characters (CJK included), which no B-tree
// index can serve: a trigram index over both texts narrows a search to the rows that hold every
// three-character run of the filter, and the plain LIKE then decides, so the answer stays the
// LIKE's own. It holds no positions, only which rows hold a trigram, which keeps it small.
constexpr const char* kCreateTextTable =
    "CREATE VIRTUAL TABLE translations_text USING fts5(src, tgt, content='translations', "
    "content_rowid='id', tokenize='trigram', detail='none'); ";
constexpr const char* kTextInsertTrigger =
    "CREATE TRIGGER translations_text_insert AFTER INSERT ON translations BEGIN "
    "INSERT INTO translations_text (rowid, src, tgt) VALUES (new.id, new.src, new.tgt); END; ";
// The bodies of the delete and edit triggers; while the index is filled they run only for rows it
// holds already (a row it does not hold yet is taken in with its text of then).
constexpr const char* kTextDeleteBody =
    "BEGIN INSERT INTO translations_text (translations_text, rowid, src, tgt) "
    "VALUES ('delete', old.id, old.src, old.tgt); END; ";
constexpr const char* kTextUpdateBody =
    "BEGIN INSERT INTO translations_text (translations_text, rowid, src, tgt) "
    "VALUES ('delete', old.id, old.src, old.tgt); "
    "INSERT INTO translations_text (rowid, src, tgt) VALUES (new.id, new.src, new.tgt); END; ";
// Rows above `start` came after the filling began and are taken in by the insert trigger; rows up
// to `done` were taken in by the filling.
constexpr const char* kHeldByIndex = " WHEN old.id > (SELECT start FROM translations_text_build) "
                                     "OR old.id <= (SELECT done FROM translations_text_build) ";

std::string TextTriggers(bool filling)
{
    const std::string when = filling ? kHeldByIndex : " ";
    return std::string(kTextInsertTrigger) +
           "CREATE TRIGGER translations_text_delete AFTER DELETE ON translations" + when + kTextDeleteBody +
           "CREATE TRIGGER translations_text_update AFTER UPDATE OF src, tgt ON translations" + when +
           kTextUpdateBody;
}

const std::string kNextFillEnd = "SELECT max(id) FROM (SELECT id FROM translations "
                                 "WHERE id > (SELECT done FROM translations_text_build) "
                                 "AND id <= (SELECT start FROM translations_text_build) ORDER BY id LIMIT ?)";
const std::string kFillRows =
    "INSERT INTO translations_text (rowid, src, tgt) SELECT id, src, tgt FROM translations "
    "WHERE id > (SELECT done FROM translations_text_build) AND id <= ?";
const std::string kFillDone = "UPDATE translations_text_build SET done = ?";
// Pages of merged index written per step: a step takes a fraction of a second.
constexpr int64_t kMergePages = 1000;
const std::string kMerge = "INSERT INTO translations_text (translations_text, rank) VALUES ('merge', ?)";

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
    auto textIndex = Holds(conn, kHasTextIndex);
    auto filling = Holds(conn, kTextIndexFilling);
    auto rows = Holds(conn, kHasRows);
    for (const auto* check : {&narrow, &sourceIndex, &stats, &textIndex, &filling, &rows}) {
        if (!check->Ok()) {
            return check->error;
        }
    }
    LayoutWork work;
    work.widenUniqueness = narrow.value;
    work.sourceIndex = !sourceIndex.value;
    work.stats = !stats.value;
    work.textIndex = !textIndex.value || filling.value;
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
        work = {false, true, true, true};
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
    return {};
}

Error WidenUniqueness(Connection& conn)
{
    return Script(conn, kWidenUniqueness);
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
        return {};
    }
    return Script(
        conn, std::string("BEGIN IMMEDIATE; ") + kCreateTextTable +
                  "CREATE TABLE translations_text_build (start INTEGER NOT NULL, done INTEGER NOT NULL); "
                  "INSERT INTO translations_text_build SELECT coalesce(max(id), 0), 0 FROM translations; " +
                  TextTriggers(true) + "COMMIT");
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
            const std::string finish = "DROP TRIGGER translations_text_insert; "
                                       "DROP TRIGGER translations_text_delete; "
                                       "DROP TRIGGER translations_text_update; "
                                       "DROP TABLE translations_text_build; " +
                                       TextTriggers(false);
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

Result<bool> MergeTextIndex(Connection& conn)
{
    return InTransaction(conn, [&]() -> Result<bool> {
        auto st = conn.Prepare(kMerge);
        if (!st.Ok()) {
            return st.error;
        }
        const int64_t before = conn.TotalChanges();
        st.value.Bind(1, kMergePages);
        if (Error err = st.value.Run()) {
            return err;
        }
        // The merge command counts the pages it wrote as changes: fewer than two means no work.
        return conn.TotalChanges() - before < 2;
    });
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
