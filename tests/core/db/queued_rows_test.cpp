// Rows queued for the process-wide store: every later operation sees them, however many threads
// queue at once, the rows still queued when the program ends are written, and a quit during the
// update of an old store's table waits for no update and loses none of the rows written meanwhile.

#include "core/db/sqlite.h"
#include "core/db/sqlite_connection.h"
#include "core/db/translation_store.h"
#include "fakes/eventually.h"
#include "fakes/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tolvi;

namespace {

// The folder of a test that runs itself again in a child process: the test makes it and names it
// in `variable`, and the child, which inherits the name, uses the same folder. The test's own run
// removes it, also when the test fails.
class FolderForChild {
public:
    FolderForChild(const std::string& prefix, const char* variable)
        : m_variable(variable)
    {
        if (std::getenv(variable) == nullptr) {
            m_made = std::make_unique<testkit::ScratchFolder>(prefix);
            setenv(variable, m_made->Path().c_str(), 1);
        }
        m_path = std::getenv(variable);
    }
    ~FolderForChild()
    {
        if (m_made) {
            unsetenv(m_variable);
        }
    }
    const std::filesystem::path& Path() const { return m_path; }

private:
    const char* m_variable;
    std::unique_ptr<testkit::ScratchFolder> m_made;
    std::filesystem::path m_path;
};

} // namespace

TEST(QueuedRows, EveryLaterOperationSeesTheRowsQueuedBeforeIt)
{
    // The process-wide store lives in ./db of the working folder; it is closed before its folder
    // goes.
    testkit::ScratchFolder folder("tolvi-queued-reads");
    ASSERT_FALSE(folder.Path().empty());
    folder.Enter();
    struct CloseStore {
        ~CloseStore() { CloseTranslationStore(); }
    } closeStore;
    SqliteInit();
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 25; ++i) {
                QueueTranslations("source " + std::to_string(i), "engine" + std::to_string(t),
                                  "result " + std::to_string(t) + "/" + std::to_string(i));
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    // The first of a source and engine is kept, also against a later direct insert.
    QueueTranslations("source 3", "engine1", "queued later");
    InsertTranslations("source 3", "engine2", "inserted later");
    for (int i = 0; i < 25; ++i) {
        const auto rows = SelectTranslations("source " + std::to_string(i));
        ASSERT_EQ(rows.size(), 8u) << i;
        EXPECT_EQ(rows.at("engine5"), "result 5/" + std::to_string(i));
    }
    EXPECT_EQ(SelectTranslations("source 3").at("engine1"), "result 1/3");
    EXPECT_EQ(SelectTranslations("source 3").at("engine2"), "result 2/3");
    EXPECT_EQ(SelectTranslationsArr("", "", 1, 0, false).Total, 200);

    // An edit waits for the rows before it, so it finds the row queued just now.
    QueueTranslations("edited source", "engine0", "before");
    const auto page = SelectTranslationsArr("edited source", "", 1, 0, false);
    ASSERT_EQ(page.Rows.size(), 1u);
    QueueTranslations("edited source", "engine9", "queued before the delete");
    EXPECT_FALSE(DeleteTranslationsByID(page.Rows[0].ID));
    EXPECT_EQ(SelectTranslations("edited source").count("engine0"), 0u);
    EXPECT_EQ(SelectTranslations("edited source").at("engine9"), "queued before the delete");
}

TEST(QueuedRows, RowsStillQueuedAtTheEndOfTheProgramAreWritten)
{
    // The program that ends is this test run again by itself.
    const FolderForChild shared("tolvi-queued-exit", "TOLVI_QUEUED_FOLDER");
    const std::filesystem::path& folder = shared.Path();
    ASSERT_FALSE(folder.empty());
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            std::filesystem::current_path(folder);
            SqliteInit();
            for (int i = 0; i < 200; ++i) {
                QueueTranslations("at exit " + std::to_string(i), "baidu", "kept");
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    TranslationStore store((folder / "db" / "translation.db").string());
    for (int i = 0; i < 200; i += 37) {
        EXPECT_EQ(store.SelectTranslations("at exit " + std::to_string(i)).at("baidu"), "kept") << i;
    }
}

namespace {

// Rows of the oldest layout, one rule per source and engine, enough that its rewrite takes seconds.
constexpr int kOldestRows = 200000;

void WriteOldestStore(const std::filesystem::path& file)
{
    std::filesystem::create_directories(file.parent_path());
    auto conn = db::Connection::Open(file.string());
    ASSERT_TRUE(conn.Ok()) << conn.error.Text();
    const Error err = conn.value->Exec(
        ("CREATE TABLE translations (id INTEGER PRIMARY KEY AUTOINCREMENT, src TEXT NOT NULL, "
         "trans_type TEXT NOT NULL, tgt TEXT NOT NULL, create_time DATETIME DEFAULT CURRENT_TIMESTAMP, "
         "UNIQUE (src, trans_type)); "
         "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < " +
         std::to_string(kOldestRows) +
         ") INSERT INTO translations (src, trans_type, tgt) "
         "SELECT 'old source ' || v || ' ' || hex(randomblob(20)), 'baidu', hex(randomblob(40)) FROM n; "
         "PRAGMA wal_checkpoint(TRUNCATE)")
            .c_str());
    ASSERT_FALSE(err) << err.Text();
}

} // namespace

// The program quits while the table of the oldest layout is rewritten, which takes minutes on a
// large history: the quit cuts the rewrite short instead of waiting for it (the next start does
// it again), the rows translated meanwhile are written into the table as it is (a row its old rule
// has no room for waits beside it for the next rewrite), and a row queued after the close counts
// as lost.
TEST(QueuedRows, AQuitDuringTheRewriteOfAnOldStoreWritesTheQueuedRowsAndWaitsForNoRewrite)
{
    // The child that quits runs this test again by itself.
    const FolderForChild shared("tolvi-queued-rewrite", "TOLVI_REWRITE_FOLDER");
    const std::filesystem::path& folder = shared.Path();
    ASSERT_FALSE(folder.empty());
    const std::filesystem::path file = folder / "db" / "translation.db";
    if (!std::filesystem::exists(file)) {
        WriteOldestStore(file);
    }
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            std::filesystem::current_path(folder);
            SqliteInit();
            // The rewrite runs once its rows spill into the log.
            const bool rewriting = testkit::Eventually([&] {
                std::error_code ec;
                return std::filesystem::file_size(file.string() + "-wal", ec) > (1u << 20);
            });
            for (int i = 0; i < 20; ++i) {
                QueueTranslations("queued during the rewrite " + std::to_string(i), "baidu", "kept");
            }
            // The old rule has room for one target of a source and engine.
            QueueTranslations("queued during the rewrite 0", "baidu", "kept for English", "ENG");
            const WaitingRows lost = CloseTranslationStore();
            QueueTranslations("queued after the close", "baidu", "lost");
            const WaitingRows after = TranslationsWaiting();
            std::exit(!rewriting ? 1 : lost.waiting + lost.dropped != 0 ? 2 : after.dropped != 1 ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "");

    // Still the table of the oldest layout, its rule of one row per source and engine included:
    // the rewrite was undone, not waited for.
    auto conn = db::Connection::Open(file.string());
    ASSERT_TRUE(conn.Ok());
    auto count = [&](const std::string& sql) { return conn.value->QueryInt(sql).value; };
    EXPECT_EQ(count("SELECT count(*) FROM pragma_index_list('translations') AS l WHERE l.\"unique\" = 1 "
                    "AND NOT EXISTS (SELECT 1 FROM pragma_index_info(l.name) WHERE name = 'target')"),
              1);
    EXPECT_EQ(count("SELECT count(*) FROM translations"), kOldestRows + 20);
    EXPECT_EQ(count("SELECT count(*) FROM translations WHERE src LIKE 'queued during the rewrite %' AND tgt "
                    "= 'kept'"),
              20);
    EXPECT_EQ(count("SELECT count(*) FROM translations WHERE src = 'queued after the close'"), 0);
    conn.value.reset();

    // The next start's rewrite takes in the row the old rule had no room for.
    {
        TranslationStore store(file.string());
        store.WaitForUpgrade();
    }
    conn = db::Connection::Open(file.string());
    ASSERT_TRUE(conn.Ok());
    EXPECT_EQ(count("SELECT count(*) FROM translations"), kOldestRows + 21);
    EXPECT_EQ(count("SELECT count(*) FROM translations WHERE src = 'queued during the rewrite 0' AND target = "
                    "'ENG' AND tgt = 'kept for English'"),
              1);
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name = 'translations_waiting'"), 0);
}
