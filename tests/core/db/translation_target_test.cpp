// Results carry their target language: a store written before that is read as Chinese, and the
// memory never serves one target's result as another's.

#include "core/db/sqlite_connection.h"
#include "core/db/translation_store.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tolvi;

TEST(TranslationTarget, AnOldStoreGainsTheColumnAndItsRowsCountAsChinese)
{
    const std::string path = "old_store_without_target.db";
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(path + suffix);
    }
    {
        auto conn = db::Connection::Open(path);
        ASSERT_TRUE(conn.Ok()) << conn.error.Text();
        ASSERT_FALSE(conn.value->Exec("CREATE TABLE translations (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                      "src TEXT NOT NULL, trans_type TEXT NOT NULL, tgt TEXT NOT NULL, "
                                      "create_time DATETIME DEFAULT CURRENT_TIMESTAMP, "
                                      "UNIQUE (src, trans_type)); "
                                      "INSERT INTO translations (src, trans_type, tgt, create_time) "
                                      "VALUES ('old', 'baidu', '旧', '2024-01-02 03:04:05')"));
    }
    TranslationStore store(path);
    EXPECT_EQ(store.SelectTranslations("old", "CHS").at("baidu"), "旧");
    EXPECT_TRUE(store.SelectTranslations("old", "ENG").empty());
    const auto page = store.SelectTranslationsArr("", "", 10, 0, false);
    ASSERT_EQ(page.Rows.size(), 1u);
    EXPECT_EQ(page.Rows[0].ID, 1);

    // The same source and engine into English is a row of its own; the first per target wins.
    store.InsertTranslations("old", "baidu", "old in English", "ENG");
    store.InsertTranslations("old", "baidu", "second", "ENG");
    store.InsertTranslations("old", "baidu", "second", "CHS");
    EXPECT_EQ(store.SelectTranslations("old", "ENG").at("baidu"), "old in English");
    EXPECT_EQ(store.SelectTranslations("old", "CHS").at("baidu"), "旧");

    // The similar lookup only finds sources with a result in the asked target.
    store.InsertTranslations("only english text", "baidu", "x", "ENG");
    EXPECT_EQ(store.SelectTransDataBySimilarity("only english text!", 80, "CHS"), "");
    EXPECT_EQ(store.SelectTransDataBySimilarity("only english text!", 80, "ENG"), "only english text");
    EXPECT_EQ(store.SelectTransDataBySimilarityPlain("only english text!", 80, "ENG"), "only english text");
}

TEST(TranslationTarget, TheSimilarityLookupFollowsInsertsDeletesAndEdits)
{
    const std::string path = "mirror_follows_changes.db";
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(path + suffix);
    }
    TranslationStore store(path);
    store.InsertTranslations("a green lantern", "baidu", "x");
    EXPECT_EQ(store.SelectTransDataBySimilarity("a green lanterns", 80), "a green lantern");
    // From here on the lookups read the sources from memory.
    store.WaitForSimilarityMirror();
    EXPECT_GT(store.SimilarityMirrorBytes(), 0u);

    // A closer source stored after the first lookup wins the next one; an LLM row never counts.
    store.InsertTranslations("a green lanterns!", "llama", "y");
    store.InsertTranslations("a green lanterns.", "tencent", "z");
    EXPECT_EQ(store.SelectTransDataBySimilarity("a green lanterns", 80), "a green lanterns.");
    EXPECT_EQ(store.SelectTransDataBySimilarityPlain("a green lanterns", 80), "a green lanterns.");

    const auto rows = store.SelectTranslationsArr("lanterns.", "", 10, 0, false).Rows;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(store.DeleteTranslationsByID(rows[0].ID));
    EXPECT_EQ(store.SelectTransDataBySimilarity("a green lanterns", 80), "a green lantern");
    store.WaitForSimilarityMirror();
    EXPECT_EQ(store.SelectTransDataBySimilarity("a green lanterns", 80), "a green lantern");

    const auto first = store.SelectTranslationsArr("a green lantern", "", 10, 0, false).Rows;
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first[0].Src, "a green lantern");
    EXPECT_FALSE(store.ModifyTranslations(first[0].ID, {{"src", "something else entirely"}}));
    EXPECT_EQ(store.SelectTransDataBySimilarity("a green lanterns", 80), "");
}
