// Results carry their target language: a store written before that is read as Chinese, and the
// memory never serves one target's result as another's.

#include "utils/db/sqlite_connection.h"
#include "utils/db/translation_store.h"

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
