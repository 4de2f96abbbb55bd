// The history's search and paging against the plain SQL they replace (LIKE over every row, pages
// by OFFSET) on the same file: the same rows in the same order with the same total, for filters of
// any characters, after edits and deletes, and on a store written before the search index.

#include "core/db/sqlite_connection.h"
#include "core/db/translation_store.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvi;

namespace {

std::string FreshPath()
{
    const std::string path =
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".db";
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(path + suffix);
    }
    return path;
}

struct Shown {
    std::vector<int64_t> ids;
    int64_t total = 0;
};

// The plain query on its own connection.
Shown Reference(const std::string& path, const std::string& src, const std::string& tgt, int64_t limit,
                int64_t offset)
{
    auto conn = db::Connection::Open(path);
    EXPECT_TRUE(conn.Ok());
    std::string where;
    std::vector<std::string> patterns;
    for (const auto& [column, filter] : {std::pair{"src", src}, std::pair{"tgt", tgt}}) {
        if (!filter.empty()) {
            where += where.empty() ? " WHERE " : " AND ";
            where += std::string(column) + " LIKE ? COLLATE BINARY";
            patterns.push_back("%" + filter + "%");
        }
    }
    Shown out;
    auto rows =
        conn.value->Prepare("SELECT id FROM translations" + where + " ORDER BY id DESC LIMIT ? OFFSET ?");
    int index = 1;
    for (const auto& p : patterns) {
        rows.value.Bind(index++, p);
    }
    rows.value.Bind(index, limit).Bind(index + 1, offset);
    while (rows.value.Step()) {
        out.ids.push_back(rows.value.ColumnInt(0));
    }
    rows = {};
    auto count = conn.value->Prepare("SELECT count(*) FROM translations" + where);
    index = 1;
    for (const auto& p : patterns) {
        count.value.Bind(index++, p);
    }
    if (count.value.Step()) {
        out.total = count.value.ColumnInt(0);
    }
    return out;
}

Shown Ours(TranslationStore& store, const std::string& src, const std::string& tgt, int64_t limit,
           int64_t offset)
{
    const TranslationsPage page = store.SelectTranslationsArr(src, tgt, limit, offset, true);
    Shown out;
    for (const Translations& row : page.Rows) {
        out.ids.push_back(row.ID);
    }
    out.total = page.Total;
    return out;
}

void ExpectSame(TranslationStore& store, const std::string& path, const std::string& src,
                const std::string& tgt = {}, int64_t limit = 100, int64_t offset = 0)
{
    SCOPED_TRACE("src \"" + src + "\" tgt \"" + tgt + "\" offset " + std::to_string(offset));
    const Shown ours = Ours(store, src, tgt, limit, offset);
    const Shown reference = Reference(path, src, tgt, limit, offset);
    EXPECT_EQ(ours.ids, reference.ids);
    EXPECT_EQ(ours.total, reference.total);
}

// The row counter says what count(*) says, and the search index holds exactly the rows that hold
// each of `runs` of three characters (it may not hold a row the table lacks: a search that meets
// one fails).
void ExpectInStep(const std::string& path, const std::vector<std::string>& runs)
{
    auto conn = db::Connection::Open(path);
    ASSERT_TRUE(conn.Ok()) << conn.error.Text();
    EXPECT_EQ(conn.value->QueryInt("SELECT rows FROM translations_stats").value,
              conn.value->QueryInt("SELECT count(*) FROM translations").value)
        << "the row counter";
    for (const std::string& word : runs) {
        auto indexed =
            conn.value->Prepare("SELECT count(*) FROM translations_text WHERE translations_text MATCH ?");
        indexed.value.Bind(1, "\"" + word + "\"");
        ASSERT_TRUE(indexed.value.Step()) << indexed.value.Failure().Text();
        const int64_t inIndex = indexed.value.ColumnInt(0);
        indexed = {};
        auto held = conn.value->Prepare("SELECT count(*) FROM translations WHERE src LIKE ? OR tgt LIKE ?");
        held.value.Bind(1, "%" + word + "%").Bind(2, "%" + word + "%");
        ASSERT_TRUE(held.value.Step());
        EXPECT_EQ(inIndex, held.value.ColumnInt(0)) << "rows of \"" << word << "\" in the search index";
    }
}

// Runs `sql` on a connection of its own, as the sqlite3 shell or a script would.
void WriteElsewhere(const std::string& path, const std::string& sql, bool recursiveTriggers = false)
{
    auto conn = db::Connection::Open(path);
    ASSERT_TRUE(conn.Ok()) << conn.error.Text();
    ASSERT_FALSE(conn.value->Exec(recursiveTriggers ? "PRAGMA recursive_triggers = ON"
                                                    : "PRAGMA recursive_triggers = OFF"));
    const Error err = conn.value->Exec(sql.c_str());
    ASSERT_FALSE(err) << err.Text();
}

// The table as the version before the search index wrote it.
constexpr const char* kLayoutBeforeIndex =
    "CREATE TABLE translations (id INTEGER PRIMARY KEY AUTOINCREMENT, src TEXT NOT NULL, "
    "trans_type TEXT NOT NULL, tgt TEXT NOT NULL, create_time DATETIME DEFAULT CURRENT_TIMESTAMP, "
    "target TEXT NOT NULL DEFAULT 'CHS', UNIQUE (src, trans_type, target)); "
    "CREATE INDEX src ON translations (src); ";

const char* const kTexts[] = {
    "Dragon Lantern", "the dragon's lantern", "DRAGONFLY", "50% off today", "x_y and xay", "Ünïcode ÜNÏ",
    "剑与城堡的故事", "城堡里的剑",           "夜晚的城",  "abcabcabc",     "ab",          ""};

} // namespace

TEST(HistorySearch, FindsWhatTheLikeOverEveryRowFinds)
{
    const std::string path = FreshPath();
    TranslationStore store(path);
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        const std::string src = std::string(kTexts[rng() % std::size(kTexts)]) + " " + std::to_string(i);
        store.InsertTranslations(src, "baidu", kTexts[rng() % std::size(kTexts)]);
    }
    // Runs shorter than three characters, wildcards, other case, CJK, both filters, no match.
    for (const std::string src : {"",
                                  "d",
                                  "剑",
                                  "ab",
                                  "dragon",
                                  "DRAGON",
                                  "Lantern",
                                  "ragon's l",
                                  "drag%tern",
                                  "x_y",
                                  "50%",
                                  "% o",
                                  "城堡",
                                  "城堡的故",
                                  "与城堡",
                                  "ünï",
                                  "ÜNÏ",
                                  "abcab",
                                  "bca",
                                  "nothing like it",
                                  "'; DROP TABLE x; --"}) {
        ExpectSame(store, path, src);
        ExpectSame(store, path, src, "城堡");
        ExpectSame(store, path, "", src);
    }
    // An edit and a delete reach the index: the old text is no longer found, the new one is.
    const int64_t first = Ours(store, "dragon", "", 1, 0).ids.at(0);
    ASSERT_FALSE(store.ModifyTranslations(first, {{"src", "renamed wyvern"}, {"tgt", "改名的龙"}}));
    const int64_t second = Ours(store, "城堡", "", 1, 0).ids.at(0);
    ASSERT_FALSE(store.DeleteTranslationsByID(second));
    for (const std::string src : {"dragon", "wyvern", "城堡", "改名的龙"}) {
        ExpectSame(store, path, src);
        ExpectSame(store, path, "", src);
    }
    EXPECT_EQ(Ours(store, "wyvern", "", 10, 0).ids, std::vector<int64_t>{first});
}

TEST(HistorySearch, AnyPageIsThePageOfTheOffsetAlsoAfterWrites)
{
    const std::string path = FreshPath();
    TranslationStore store(path);
    for (int i = 0; i < 250; ++i) {
        store.InsertTranslations("row " + std::to_string(i), i % 3 ? "baidu" : "tolvi", "t");
        // A result the engine had already is ignored but uses up an id.
        store.InsertTranslations("row " + std::to_string(i), i % 3 ? "baidu" : "tolvi", "again");
    }
    // Read by offset first; from here the pages are found from the ids kept in memory.
    ExpectSame(store, path, "", "", 100, 100);
    store.ReadPageIDs();
    // With gaps in the ids, and with a write between two pages of the same filters.
    for (const int64_t offset : {0, 100, 249, 250, -5}) {
        ExpectSame(store, path, "", "", 100, offset);
    }
    for (const int64_t id : {3, 4, 5, 100, 249, 250}) {
        ASSERT_FALSE(store.DeleteTranslationsByID(id));
    }
    for (const int64_t offset : {0, 100, 200, 243, 244, 300, -5}) {
        ExpectSame(store, path, "", "", 100, offset);
        ExpectSame(store, path, "row 1", "", 10, offset);
    }
    ExpectSame(store, path, "", "", 100, 100);
    store.InsertTranslations("row new", "baidu", "t");
    ExpectSame(store, path, "", "", 100, 100);
    ASSERT_FALSE(store.DeleteTranslationsByID(150));
    ExpectSame(store, path, "", "", 100, 100);
    ASSERT_FALSE(store.ModifyTranslations(160, {{"src", "row 1 edited"}}));
    ExpectSame(store, path, "row 1", "", 10, 10);
    ExpectSame(store, path, "", "", -1, 0); // a negative limit takes every row, as in SQL

    // Writes of another process on the same file: the ids kept in memory are read again.
    {
        TranslationStore other(path);
        other.InsertTranslations("row of another process", "baidu", "t");
        ASSERT_FALSE(other.DeleteTranslationsByID(120));
    }
    for (const int64_t offset : {0, 50, 200}) {
        ExpectSame(store, path, "", "", 100, offset);
        ExpectSame(store, path, "row", "", 100, offset);
    }

    // What another program may do to the file, on a connection with recursive_triggers off (the
    // default, under which a REPLACE fires no delete trigger for the rows it removes) and on. The
    // searches' answers are kept in memory from the round before.
    const char* const elsewhere[] = {
        "INSERT OR REPLACE INTO translations (src, trans_type, tgt) VALUES ('row 11', 'baidu', 'replaced "
        "elsewhere')",
        "REPLACE INTO translations (id, src, trans_type, tgt) "
        "SELECT id, 'row moved in place', 'baidu', 't' FROM translations ORDER BY id LIMIT 1 OFFSET 30",
        "UPDATE translations SET src = src || ' edited elsewhere' "
        "WHERE id IN (SELECT id FROM translations ORDER BY id LIMIT 3 OFFSET 40)",
        "UPDATE OR REPLACE translations SET (src, trans_type, target) = "
        "(SELECT src, trans_type, target FROM translations ORDER BY id LIMIT 1 OFFSET 51) "
        "WHERE id = (SELECT id FROM translations ORDER BY id LIMIT 1 OFFSET 50)",
        "UPDATE translations SET id = (SELECT max(id) + 100 FROM translations) "
        "WHERE id = (SELECT id FROM translations ORDER BY id LIMIT 1 OFFSET 60)",
        "DELETE FROM translations WHERE id IN (SELECT id FROM translations ORDER BY id LIMIT 5 OFFSET 70)",
        "INSERT INTO translations (src, trans_type, tgt) "
        "SELECT 'row inserted elsewhere ' || count(*), 'baidu', 't' FROM translations",
    };
    for (const bool recursive : {false, true}) {
        for (const char* sql : elsewhere) {
            SCOPED_TRACE(std::string(sql) + (recursive ? " (recursive_triggers on)" : ""));
            WriteElsewhere(path, sql, recursive);
            for (const int64_t offset : {0, 150}) {
                ExpectSame(store, path, "", "", 100, offset);
            }
            for (const std::string filter : {"row 1", "elsewhere", "moved in place", "row 5"}) {
                ExpectSame(store, path, filter);
            }
            ExpectInStep(path, {"row", "els", "d i", "ted"});
        }
    }
}

TEST(HistorySearch, AStoreWrittenBeforeTheIndexGetsItWithEveryRow)
{
    const std::string path = FreshPath();
    {
        auto conn = db::Connection::Open(path);
        ASSERT_TRUE(conn.Ok()) << conn.error.Text();
        ASSERT_FALSE(
            conn.value->Exec((std::string(kLayoutBeforeIndex) +
                              "INSERT INTO translations (id, src, trans_type, tgt, create_time) VALUES "
                              "(7, '古老的城堡', 'baidu', 'an old castle', '2024-01-02 03:04:05'), "
                              "(9, 'Old Castle', 'tolvi', '旧城堡', '2024-01-02 03:04:06'), "
                              "(12, 'castle gate', 'baidu', '城门', '2024-01-02 03:04:07')")
                                 .c_str()));
    }
    TranslationStore store(path);
    EXPECT_EQ(Ours(store, "", "", 10, 0).ids, (std::vector<int64_t>{12, 9, 7}));
    EXPECT_EQ(Ours(store, "castle", "", 10, 0).ids, (std::vector<int64_t>{12, 9}));
    EXPECT_EQ(Ours(store, "的城堡", "", 10, 0).ids, (std::vector<int64_t>{7}));
    EXPECT_EQ(Ours(store, "", "old castle", 10, 0).ids, (std::vector<int64_t>{7}));
    store.InsertTranslations("新的城堡", "baidu", "a new castle");
    EXPECT_EQ(Ours(store, "的城堡", "", 10, 0).ids.size(), 2u);

    store.WaitForUpgrade();
    EXPECT_EQ(store.CurrentState(), TranslationStore::State::Ready);
    EXPECT_EQ(Ours(store, "的城堡", "", 10, 0).ids.size(), 2u);
    auto conn = db::Connection::Open(path);
    auto index = conn.value->Prepare("SELECT count(*) FROM sqlite_master WHERE name = 'translations_text'");
    ASSERT_TRUE(index.value.Step());
    EXPECT_EQ(index.value.ColumnInt(0), 1) << "the search index is kept in the file";
}

// A store whose triggers are the earlier ones, which took no account of the rows a REPLACE removes:
// its counter went wrong and its search index kept a row the table lost. It gets today's
// triggers and a counter counted anew; its searches find what the LIKE finds, also those that meet
// the row the index kept; and from then on another program's REPLACE keeps both right.
TEST(HistorySearch, AStoreOfTheEarlierTriggersIsCountedAnewAndKeptRightFromThen)
{
    const std::string path = FreshPath();
    {
        TranslationStore store(path);
        for (int i = 0; i < 50; ++i) {
            store.InsertTranslations("dragon " + std::to_string(i), "baidu", "龙 " + std::to_string(i));
        }
        store.Close();
    }
    WriteElsewhere(
        path,
        "DROP TRIGGER translations_replaced_insert; DROP TRIGGER translations_replaced_update; "
        "DROP TRIGGER translations_stats_insert; DROP TRIGGER translations_stats_update; "
        "DROP TRIGGER translations_stats_delete; DROP TRIGGER translations_text_insert; "
        "DROP TRIGGER translations_text_delete; DROP TRIGGER translations_text_update; "
        "DROP TABLE translations_replaced; "
        "CREATE TRIGGER translations_stats_insert AFTER INSERT ON translations BEGIN "
        "UPDATE translations_stats SET rows = rows + 1, generation = generation + 1; END; "
        "CREATE TRIGGER translations_stats_delete AFTER DELETE ON translations BEGIN "
        "UPDATE translations_stats SET rows = rows - 1, generation = generation + 1; END; "
        "CREATE TRIGGER translations_text_insert AFTER INSERT ON translations BEGIN "
        "INSERT INTO translations_text (rowid, src, tgt) VALUES (new.id, new.src, new.tgt); END; "
        "CREATE TRIGGER translations_text_delete AFTER DELETE ON translations BEGIN "
        "INSERT INTO translations_text (translations_text, rowid, src, tgt) "
        "VALUES ('delete', old.id, old.src, old.tgt); END; "
        "CREATE TRIGGER translations_text_update AFTER UPDATE OF src, tgt ON translations BEGIN "
        "INSERT INTO translations_text (translations_text, rowid, src, tgt) "
        "VALUES ('delete', old.id, old.src, old.tgt); "
        "INSERT INTO translations_text (rowid, src, tgt) VALUES (new.id, new.src, new.tgt); END; "
        "INSERT OR REPLACE INTO translations (src, trans_type, tgt) VALUES ('dragon 7', 'baidu', 'wyvern')");

    TranslationStore store(path);
    store.WaitForUpgrade();
    ExpectInStep(path, {"wyv"});
    for (const std::string src : {"", "dragon", "dragon 7"}) {
        ExpectSame(store, path, src);
        ExpectSame(store, path, "", src);
    }
    WriteElsewhere(
        path,
        "INSERT OR REPLACE INTO translations (src, trans_type, tgt) VALUES ('dragon 8', 'baidu', 'drake')");
    ExpectInStep(path, {"wyv", "ake", "龙 8"});
    ExpectSame(store, path, "dragon");
    ExpectSame(store, path, "", "drake");
}

// A program killed while it fills the search index of an older store leaves it half filled: the
// next open goes on from there, and every search finds what the LIKE finds, the rows changed
// meanwhile included.
TEST(HistorySearch, AFillOfTheIndexCutOffByAKillGoesOnAtTheNextOpen)
{
    const std::string path = FreshPath();
    constexpr int kRows = 30000;
    {
        auto conn = db::Connection::Open(path);
        ASSERT_TRUE(conn.Ok()) << conn.error.Text();
        ASSERT_FALSE(conn.value->Exec((std::string(kLayoutBeforeIndex) + "BEGIN").c_str()));
        std::mt19937 rng(11);
        for (int i = 0; i < kRows; ++i) {
            auto insert =
                conn.value->Prepare("INSERT INTO translations (src, trans_type, tgt) VALUES (?, 'baidu', ?)");
            insert.value.Bind(1, std::string(kTexts[rng() % std::size(kTexts)]) + " " + std::to_string(i))
                .Bind(2, kTexts[rng() % std::size(kTexts)]);
            ASSERT_FALSE(insert.value.Run());
        }
        ASSERT_FALSE(conn.value->Exec("COMMIT"));
    }
    const pid_t child = fork();
    if (child == 0) {
        TranslationStore store(path);
        // Killed once the index holds some rows but not all of them; an edit and a delete of rows
        // on either side of the filled part come first.
        auto conn = db::Connection::Open(path);
        for (;;) {
            auto done = conn.value->QueryInt("SELECT done FROM translations_text_build");
            if (done.Ok() && done.value > 0) {
                store.ModifyTranslations(1, {{"src", "edited while filling dragon"}});
                store.ModifyTranslations(kRows, {{"src", "edited before filling dragon"}});
                store.DeleteTranslationsByID(2);
                store.DeleteTranslationsByID(kRows - 1);
                store.InsertTranslations("inserted while filling dragon", "baidu", "x");
                raise(SIGKILL);
            }
            if (!done.Ok() && store.CurrentState() == TranslationStore::State::Ready) {
                _exit(3); // filled before it could be cut off
            }
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the fill ended before it was cut off: " << status;

    TranslationStore store(path);
    EXPECT_EQ(store.CurrentState(), TranslationStore::State::Indexing);
    store.WaitForUpgrade();
    EXPECT_EQ(store.CurrentState(), TranslationStore::State::Ready);
    for (const std::string src :
         {"dragon", "edited while", "edited before", "inserted while", "城堡的故", "剑与城"}) {
        ExpectSame(store, path, src);
        ExpectSame(store, path, "", src);
    }
    EXPECT_EQ(Ours(store, "filling dragon", "", 10, 0).total, 3);
}
