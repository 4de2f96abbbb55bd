// The first open of a history written by the oldest layout (before the target language and the
// search index), as a user meets it: the window shown before the store opens says so and shows
// the rows once it has opened; translations queued and an export started while the store is
// brought up to date lose nothing; a delete meanwhile is refused with a reason; and the window
// shows anew when the update has ended.

#include "core/atomic_file.h"
#include "core/background.h"
#include "core/db/sqlite.h"
#include "core/db/sqlite_connection.h"
#include "fakes/eventually.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/history/history.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tolvi {
namespace {

namespace fs = std::filesystem;
using test::BoxCatcher;
using test::PumpUntil;

constexpr int kOldRows = 60000;

// ./db/translation.db as the oldest layout wrote it, with a row that another engine translated
// twice (its second insert was ignored, so the ids have a gap).
void WriteOldStore()
{
    fs::remove_all("db");
    fs::create_directories("db");
    auto conn = db::Connection::Open("db/translation.db");
    ASSERT_TRUE(conn.Ok()) << conn.error.Text();
    ASSERT_FALSE(
        conn.value->Exec("CREATE TABLE translations (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                         "src TEXT NOT NULL, trans_type TEXT NOT NULL, tgt TEXT NOT NULL, "
                         "create_time DATETIME DEFAULT CURRENT_TIMESTAMP, UNIQUE (src, trans_type)); "
                         "CREATE INDEX src ON translations (src); BEGIN"));
    for (int i = 1; i <= kOldRows; ++i) {
        auto insert =
            conn.value->Prepare("INSERT OR IGNORE INTO translations (src, trans_type, tgt, create_time) "
                                "VALUES (?, 'baidu', ?, '2024-06-11 12:00:00')");
        ASSERT_TRUE(insert.Ok());
        const std::string src = i == 2 ? "old source 1" : "old source " + std::to_string(i);
        insert.value.Bind(1, src).Bind(2, "旧译文 " + std::to_string(i));
        ASSERT_FALSE(insert.value.Run());
    }
    ASSERT_FALSE(conn.value->Exec("COMMIT"));
}

QString Title()
{
    return GlobalHistory().Window->windowTitle();
}

TEST(HistoryOpen, AnOldStoreOpensWhileTranslationsAndAnExportGoOnAndTheWindowFollowsIt)
{
    WriteOldStore();
    const int stored = kOldRows - 1;
    History& h = GlobalHistory();
    h.UI();
    ShowHistoryWindow();
    ASSERT_TRUE(PumpUntil([] { return !HistoryLoadPending(); }));
    EXPECT_TRUE(Title().contains(QStringLiteral("正在打开"))) << Title().toStdString();
    EXPECT_EQ(h.TableWidget->rowCount(), 0);

    // The open itself takes no time; the rewrite of the table runs behind it and holds the writes.
    SqliteInit();
    ASSERT_EQ(TranslationStoreState(), StoreState::Upgrading);
    for (int i = 0; i < 5; ++i) {
        QueueTranslations("queued during the update " + std::to_string(i), "tencent", "更新时的译文");
    }
    // The same source and engine into English is a row of its own, which the old rule would drop.
    QueueTranslations("old source 7", "baidu", "old in English", "ENG");
    const Error refused = DeleteTranslationsByID(1);
    EXPECT_EQ(refused.Text(), TranslationStore::kUpgradingText);
    EXPECT_EQ(SelectTranslations("old source 3").at("baidu"), "旧译文 3") << "the memory answers meanwhile";

    const fs::path dir = fs::absolute("export");
    fs::remove_all(dir);
    fs::create_directories(dir);
    BoxCatcher boxes;
    SetExportFolderChooser([dir] { return QString::fromStdString(dir.string()); });
    OutputToFile(QStringLiteral("导出为.txt"));

    // The window shows the rows as soon as the store has opened, and says what is still going on.
    ASSERT_TRUE(PumpUntil([&] { return h.TableWidget->rowCount() > 0 && !HistoryLoadPending(); }));
    EXPECT_FALSE(Title().contains(QStringLiteral("正在打开"))) << Title().toStdString();

    ASSERT_TRUE(PumpUntil([&] { return h.OutputButton->isEnabled(); }, std::chrono::minutes(2)));
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_EQ(boxes.Seen[0].text.trimmed(), QStringLiteral("导出成功"));
    const std::string exported = ReadWholeFile((dir / "栗糕翻译历史.txt").string()).value;
    EXPECT_NE(exported.find("old source 1\n旧译文 1\n"), std::string::npos);
    EXPECT_NE(exported.find("old source " + std::to_string(kOldRows) + "\n"), std::string::npos);
    EXPECT_NE(exported.find("queued during the update 4\n"), std::string::npos)
        << "the export waits for the rows queued before it";

    // Once the store is up to date the window shows anew and says nothing more of it, and every
    // row is there.
    ASSERT_TRUE(
        PumpUntil([] { return TranslationStoreState() == StoreState::Ready; }, std::chrono::minutes(3)));
    ASSERT_TRUE(PumpUntil([] {
        return !HistoryLoadPending() && !Title().contains(QStringLiteral("升级")) &&
               !Title().contains(QStringLiteral("索引"));
    })) << Title().toStdString();
    EXPECT_TRUE(Title().contains(QStringLiteral("数据总量%1行").arg(stored + 6))) << Title().toStdString();
    EXPECT_EQ(SelectTranslations("old source 7", "ENG").at("baidu"), "old in English");
    EXPECT_EQ(SelectTranslations("old source 7", "CHS").at("baidu"), "旧译文 7");

    h.SrcSearchText->setText(QStringLiteral("during the update 3"));
    ASSERT_TRUE(PumpUntil([&] { return !HistoryLoadPending() && h.TableWidget->rowCount() == 1; }));
    EXPECT_EQ(h.TableWidget->item(0, 2)->text(), QStringLiteral("queued during the update 3"));
    EXPECT_FALSE(DeleteTranslationsByID(1)) << "deletes work again";
    SetExportFolderChooser({});
}

} // namespace
} // namespace tolvi
