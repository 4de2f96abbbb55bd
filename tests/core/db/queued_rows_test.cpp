// Rows queued for the process-wide store: every later operation sees them, however many threads
// queue at once, and the rows still queued when the program ends are written.

#include "core/db/sqlite.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace tolvi;

namespace {

// The process-wide store lives in ./db of the working folder: each test gets a folder of its own.
void EnterFolder(const std::string& name)
{
    const auto folder =
        std::filesystem::temp_directory_path() / ("tolvi-queued-" + name + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
}

} // namespace

TEST(QueuedRows, EveryLaterOperationSeesTheRowsQueuedBeforeIt)
{
    EnterFolder("reads");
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
    // The program that ends is this test run again by itself; it finds the folder in the
    // environment.
    if (std::getenv("TOLVI_QUEUED_FOLDER") == nullptr) {
        EnterFolder("exit");
        setenv("TOLVI_QUEUED_FOLDER", std::filesystem::current_path().c_str(), 1);
    }
    const std::filesystem::path folder = std::getenv("TOLVI_QUEUED_FOLDER");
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
