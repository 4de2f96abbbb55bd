// The history window on the process store, seeded per test.

#include "core/atomic_file.h"
#include "core/db/sqlite.h"
#include "core/db/sqlite_connection.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/history/history.h"
#include "ui/history/history_export.h"
#include "ui/message/message.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTableWidget>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tolvi {
namespace {

namespace fs = std::filesystem;
using test::BoxCatcher;
using test::PumpUntil;

// Drives the one global history window through its widgets and functions and checks the table, the
// page state and the store behind it. The store and the window are made once for the suite; before
// a test the rows, search fields and page number are reset. Tests seed rows, or put a query of
// their own in place of the store's, then trigger a load and pump the event loop until none is
// pending, because the table is filled from a background task. Reading the table or the page
// globals before that wait would give the earlier state. Message boxes are caught in a list and
// the export folder comes from a replaceable chooser.
void EmptyStore()
{
    for (;;) {
        // Starts from id 0 each round, as the rows read before are gone by then.
        const auto rows = SelectTranslationsAfter(0, 1000);
        // Without this check a failed read with no rows would pass for an emptied store.
        ASSERT_FALSE(rows.error);
        if (rows.value.empty()) {
            return;
        }
        for (const Translations& row : rows.value) {
            // Has to stop on failure: a row that cannot be deleted would be read again without
            // end.
            ASSERT_FALSE(DeleteTranslationsByID(row.ID));
        }
    }
}

class HistoryWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // SQLite's -wal and -shm files belong to the database file; a leftover log must not meet a
        // new database.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::remove(std::string("./db/translation.db") + suffix);
        }
        SqliteInit();
        // Built once and shared by the tests, so a changed size or an open window carries over
        // unless it is put back.
        GlobalHistory().UI();
    }

    void SetUp() override
    {
        EmptyStore();
        History& h = GlobalHistory();
        {
            // Clearing a field emits textChanged, which would start a search; the inner block ends
            // the blocking before the test types into the fields.
            const QSignalBlocker a(h.SrcSearchText);
            const QSignalBlocker b(h.TgtSearchText);
            h.SrcSearchText->clear();
            h.TgtSearchText->clear();
        }
        // The page is a global and would otherwise still be where the test before left it.
        HistoryPage = 1;
    }

    void TearDown() override
    {
        // Waits first, so that a load still running does not run on into the next test's window.
        Loaded();
        SetExportFolderChooser({});
        SetHistoryQuery({});
    }

    // The table loads on a task of its own: waits until what was asked for is shown.
    static void Loaded()
    {
        // A failed ASSERT here leaves only this helper; the calling test goes on with its own
        // checks.
        ASSERT_TRUE(PumpUntil([] { return !HistoryLoadPending(); }));
    }
    static void Refresh()
    {
        RefreshWindow();
        Loaded();
    }

    // Rows "source N" / "target N" for N from `first`, so that each row's id is N on an empty store.
    static void Seed(int count, int first = 1)
    {
        for (int i = first; i < first + count; ++i) {
            // Odd numbers get "baidu" and even ones "tolvi", so row 250 shows the display name of
            // "tolvi".
            InsertTranslations("source " + std::to_string(i), i % 2 ? "baidu" : "tolvi",
                               "target " + std::to_string(i));
        }
    }

    // The id of the newest stored row (ids keep counting after the rows of earlier tests).
    static QString NewestID()
    {
        const auto page = SelectTranslationsArr("", "", 1, 0, true);
        return page.Rows.empty() ? QString() : QString::number(page.Rows[0].ID);
    }

    static QString Cell(int row, int column)
    {
        const QTableWidgetItem* item = GlobalHistory().TableWidget->item(row, column);
        // A cell the table does not have reads as empty text, so it can be polled while the table
        // is being refilled.
        return item ? item->text() : QString();
    }
};

TEST_F(HistoryWindowTest, IsBuiltAndLaidOutToTheWindow)
{
    History& h = GlobalHistory();
    EXPECT_EQ(h.Window->size(), QSize(1000, 790));
    EXPECT_TRUE(h.Window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(h.TableWidget->columnCount(), 4);
    EXPECT_EQ(h.TableWidget->horizontalHeaderItem(2)->text(), QStringLiteral("原文"));
    // 150 + 840 = 990, the same right edge as the export button's 890 + 100.
    EXPECT_EQ(h.SrcSearchText->geometry(), QRect(150, 0, 840, 30));
    EXPECT_EQ(h.TableWidget->geometry(), QRect(0, 60, 1000, 700));
    // The export button ends where the search fields end, clear of the window's edge.
    EXPECT_EQ(h.OutputButton->geometry(), QRect(890, 760, 100, 30));
    // The page row is centred under the table, the page box 25 px after the previous-page button.
    const QRect last = h.LastPageButton->geometry();
    const QRect box = h.PageSpinBox->geometry();
    const QRect next = h.NextPageButton->geometry();
    EXPECT_EQ(last.size(), QSize(100, 30));
    EXPECT_EQ(next.size(), QSize(100, 30));
    EXPECT_EQ(last.y(), 760);
    EXPECT_EQ(next.y(), 760);
    EXPECT_EQ(box.y(), 760);
    EXPECT_EQ(box.height(), 30);
    // QRect::right() is x + width - 1, hence the 1 added before the gap of 25.
    EXPECT_EQ(box.x(), last.right() + 1 + 25);
    // Centred means that the space left of the first button equals the space right of the last, so
    // the two edges add up to the window's width; 1 px is left for rounding.
    EXPECT_NEAR(last.x() + next.right() + 1, 1000, 1);
    // Another size, inside the offscreen screen of 800 x 600: a larger one would be capped.
    h.Window->show();
    h.Window->resize(750, 395);
    QApplication::processEvents();
    // 750 x 395 is three quarters of the width and half of the height: the top goes from 60 to 30
    // and the table's height from 700 to 350.
    EXPECT_EQ(h.TableWidget->geometry(), QRect(0, 30, 750, 350));
    const QRect output = h.OutputButton->geometry();
    // The edge at 990 scales to 742.5, rounded to 743.
    EXPECT_EQ(output.right() + 1, 743);
    EXPECT_EQ(output.y(), 380);
    EXPECT_EQ(output.height(), 15);
    // Three quarters of 100 would be 75, but the button must not get narrower than its label
    // needs.
    EXPECT_GE(output.width(), h.OutputButton->sizeHint().width());
    // Later tests use the same window, so the scaled-down layout is not left to them.
    h.Window->resize(1000, 790);
    QApplication::processEvents();
    h.Window->hide();
}

TEST_F(HistoryWindowTest, AnEmptyStoreShowsOnePage)
{
    ShowHistoryWindow();
    Loaded();
    History& h = GlobalHistory();
    EXPECT_EQ(h.TableWidget->rowCount(), 0);
    // No rows still count as one page, so the page number has a valid value to stand on.
    EXPECT_EQ(HistoryPageCount, 1);
    EXPECT_EQ(h.PageLabel->text(), QStringLiteral("/1页"));
    EXPECT_EQ(h.Window->windowTitle(),
              QStringLiteral("翻译历史(每页最多显示100行, 数据总量0行, 排序方式-按时间倒序, "
                             "双击原文和译文可编辑修改, 右键可复制和删除)"));
    h.Window->hide();
}

TEST_F(HistoryWindowTest, PagesNewestFirstWithinTheirBounds)
{
    Seed(100);
    Refresh();
    EXPECT_EQ(HistoryPageCount, 1) << "exactly one full page is one page";
    Seed(150, 101);
    Refresh();
    History& h = GlobalHistory();
    EXPECT_EQ(HistoryTotal, 250);
    // Pages are rounded up: 250 rows at 100 a page give 3.
    EXPECT_EQ(HistoryPageCount, 3);
    EXPECT_EQ(h.TableWidget->rowCount(), 100);
    EXPECT_EQ(Cell(0, 0), NewestID());
    EXPECT_EQ(Cell(0, 1), QStringLiteral("栗糕"));
    EXPECT_EQ(Cell(0, 2), QStringLiteral("source 250"));
    // The id and the engine are read-only; only the source and the translation may be edited.
    EXPECT_FALSE(h.TableWidget->item(0, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(h.TableWidget->item(0, 1)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(h.TableWidget->item(0, 2)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(h.TableWidget->item(0, 3)->flags() & Qt::ItemIsEditable);

    // "last" steps one page back, and page 1 is the lower bound.
    Paging(QStringLiteral("last"));
    Loaded();
    EXPECT_EQ(HistoryPage, 1);
    h.NextPageButton->click();
    // Clicked without waiting for the first load: both clicks count, so the page goes from 1 to 3.
    h.NextPageButton->click();
    Loaded();
    EXPECT_EQ(HistoryPage, 3);
    // 250 - 2 * 100 = 50 rows remain for the third page.
    EXPECT_EQ(h.TableWidget->rowCount(), 50);
    EXPECT_EQ(h.PageSpinBox->value(), 3);
    h.NextPageButton->click();
    Loaded();
    EXPECT_EQ(HistoryPage, 3);
    h.LastPageButton->click();
    Loaded();
    EXPECT_EQ(HistoryPage, 2);
    // A number beyond the end is brought back to the last page, and text that is no number leads
    // to page 1.
    Paging(QStringLiteral("99"));
    Loaded();
    EXPECT_EQ(HistoryPage, 3);
    Paging(QStringLiteral("abc"));
    Loaded();
    EXPECT_EQ(HistoryPage, 1);
    // Changing the box loads the page by itself, without Paging being called here.
    h.PageSpinBox->setValue(2);
    Loaded();
    EXPECT_EQ(HistoryPage, 2);
    // Page 1 holds 250 down to 151, so page 2 begins with 150.
    EXPECT_EQ(Cell(0, 2), QStringLiteral("source 150"));

    // A search goes back to page 1 and filters both ways.
    h.SrcSearchText->setText(QStringLiteral("source 12"));
    Loaded();
    EXPECT_EQ(HistoryPage, 1);
    EXPECT_EQ(HistoryTotal, 11); // 12 and 120..129
    h.TgtSearchText->setText(QStringLiteral("target 125"));
    Loaded();
    // Both filters must match: of the 11 sources left, only row 125 has this target.
    EXPECT_EQ(HistoryTotal, 1);
    EXPECT_EQ(h.PageSpinBox->value(), 1);
}

// Enter in a search box searches again, as users press it: the rows another program wrote since
// the last search show, with their count, though neither the filter nor the page changed.
TEST_F(HistoryWindowTest, EnterSearchesAgain)
{
    Seed(3);
    History& h = GlobalHistory();
    h.SrcSearchText->setText(QStringLiteral("source"));
    Loaded();
    ASSERT_EQ(HistoryTotal, 3);
    int n = 3;
    for (QLineEdit* search : {h.SrcSearchText.data(), h.TgtSearchText.data()}) {
        // The source box is tried with row 4 and the target box with row 5.
        ++n;
        // A process of its own writes the row, so the window cannot learn of it through this
        // process's store functions.
        const pid_t child = fork();
        if (child == 0) {
            auto conn = db::Connection::Open("./db/translation.db");
            const std::string sql = "INSERT INTO translations (src, trans_type, tgt) VALUES ('source " +
                                    std::to_string(n) + "', 'baidu', 'target " + std::to_string(n) + "')";
            // _exit skips the exit handlers and buffered output copied from the test process; the
            // status tells the parent whether the insert worked.
            _exit(conn.Ok() && !conn.value->Exec(sql.c_str()) ? 0 : 1);
        }
        int status = -1;
        // Waits for the child to end, so the row is committed before Enter is pressed.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QTest::keyClick(search, Qt::Key_Return);
        Loaded();
        EXPECT_EQ(HistoryTotal, n) << search->placeholderText().toStdString();
        EXPECT_EQ(Cell(0, 2), QStringLiteral("source %1").arg(n));
    }
}

TEST_F(HistoryWindowTest, EditsAreWrittenOnlyWhenTheTextChanged)
{
    Seed(3);
    Refresh();
    History& h = GlobalHistory();
    BoxCatcher boxes;
    // The current cell is an editable one while the table is filled again: nothing is written.
    h.TableWidget->setCurrentCell(0, 3);
    Refresh();
    Paging(QStringLiteral("1"));
    Loaded();
    // Read by ascending id, while the table shows the newest first: index 2 here is table row 0.
    const auto before = SelectTranslationsAfter(0, 10).value;
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[2].Tgt, "target 3");
    EXPECT_EQ(before[0].Tgt, "target 1");

    // An edit still open when the table reloads goes to its own row, not to the row that takes
    // its place.
    h.Window->show();
    h.TableWidget->setCurrentCell(1, 3);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    // The offscreen window need not have the focus, so the editor is then looked up among the
    // table's children.
    if (editor == nullptr) {
        editor = h.TableWidget->findChild<QLineEdit*>();
    }
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("typed before the reload"));
    // Loads the same page again while the editor is open, which forces the typed text to be
    // settled.
    Paging(QStringLiteral("1"));
    Loaded();
    h.Window->hide();
    const auto typed = SelectTranslationsAfter(0, 10).value;
    // The middle row has the same index in both orders, and its neighbours are checked for a write
    // that went astray.
    EXPECT_EQ(typed[1].Tgt, "typed before the reload");
    EXPECT_EQ(typed[0].Tgt, "target 1");
    EXPECT_EQ(typed[2].Tgt, "target 3");

    h.TableWidget->item(0, 3)->setText(QStringLiteral("新的译文"));
    h.TableWidget->item(1, 2)->setText(QStringLiteral("edited source"));
    h.TableWidget->item(2, 2)->setText(QString()); // emptied: not written
    // Read without pumping the event loop: an edit is in the store by the time setText returns.
    const auto after = SelectTranslationsAfter(0, 10).value;
    EXPECT_EQ(after[2].Tgt, "新的译文");
    EXPECT_EQ(after[1].Src, "edited source");
    // The emptied cell was table row 2, the oldest row, whose source is still the stored one.
    EXPECT_EQ(after[0].Src, "source 1");
    EXPECT_TRUE(boxes.Seen.empty());
}

TEST_F(HistoryWindowTest, CopiesAndDeletesACell)
{
    Seed(2);
    Refresh();
    History& h = GlobalHistory();
    // Table row 1 is the older of the two, hence "target 1".
    CopyCell(h.TableWidget->item(1, 3));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("target 1"));
    BoxCatcher boxes;
    DeleteRow(h.TableWidget->item(0, 2));
    // Deleting starts a new load; the count and the cells are valid after it.
    Loaded();
    EXPECT_EQ(HistoryTotal, 1);
    EXPECT_EQ(Cell(0, 2), QStringLiteral("source 1"));
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_EQ(boxes.Seen[0].title, QStringLiteral("删除翻译历史"));
    EXPECT_EQ(boxes.Seen[0].text.trimmed(), QStringLiteral("删除成功"));
    ItemShowMenu(QPoint(5, 690)); // below the last row: no menu
}

TEST_F(HistoryWindowTest, ExportsTheWholeStoreOffTheGuiThread)
{
    Seed(3);
    History& h = GlobalHistory();
    h.SrcSearchText->setText(QStringLiteral("source 1"));
    const fs::path dir = fs::absolute("history-export");
    fs::remove_all(dir);
    fs::create_directories(dir);

    BoxCatcher boxes;
    int asked = 0;
    SetExportFolderChooser([&asked] {
        ++asked;
        // An empty folder name stands for a cancelled choice.
        return QString();
    });
    OutputToFile(QStringLiteral("导出为.csv"));
    EXPECT_EQ(asked, 1);
    // Checked without pumping, so the button is back before OutputToFile returns.
    EXPECT_TRUE(h.OutputButton->isEnabled()) << "cancelling gives the button back";
    EXPECT_TRUE(boxes.Seen.empty());

    SetExportFolderChooser([dir] { return QString::fromStdString(dir.string()); });
    OutputToFile(QStringLiteral("导出为.txt"));
    // The button stays disabled while the export runs, so its coming back marks the end, after
    // which the result box can be checked.
    ASSERT_TRUE(PumpUntil([&] { return h.OutputButton->isEnabled(); }));
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_EQ(boxes.Seen[0].title, QStringLiteral("导出翻译历史"));
    EXPECT_EQ(boxes.Seen[0].text.trimmed(), QStringLiteral("导出成功"));
    // The export runs oldest first, unlike the table.
    EXPECT_EQ(ReadWholeFile((dir / "栗糕翻译历史.txt").string()).value,
              "source 1\ntarget 1\n\nsource 2\ntarget 2\n\nsource 3\ntarget 3\n\n")
        << "the search fields do not narrow an export";

    // This folder is not created, so the writer fails and the box has to carry the reason.
    SetExportFolderChooser([dir] { return QString::fromStdString((dir / "gone").string()); });
    OutputToFile(QStringLiteral("导出为.xlsx"));
    ASSERT_TRUE(PumpUntil([&] { return h.OutputButton->isEnabled(); }));
    ASSERT_EQ(boxes.Seen.size(), 2u);
    EXPECT_EQ(boxes.Seen[1].title, QStringLiteral("导出失败"));
    EXPECT_TRUE(boxes.Seen[1].text.startsWith(QStringLiteral("导出失败: ")))
        << boxes.Seen[1].text.toStdString();
}

TEST_F(HistoryWindowTest, ASearchRunsOffTheGuiThreadAndOnlyTheNewestAnswerIsShown)
{
    History& h = GlobalHistory();
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    std::vector<std::string> asked;
    SetHistoryQuery([&](const std::string& src, const std::string&, int64_t, int64_t) {
        std::unique_lock lock(mutex);
        // Noted before the wait below, so the test can tell that the slow query has begun.
        asked.push_back(src);
        if (src == "slow") {
            // The wait gives up the mutex, which lets the GUI thread read the list while this
            // query is held.
            changed.wait(lock, [&] { return release; });
        }
        Translations row;
        row.ID = 1;
        row.Src = "answer to " + src;
        row.TransType = "baidu";
        TranslationsPage page;
        page.Rows.push_back(row);
        page.Total = 1;
        return page;
    });
    auto seen = [&] {
        std::lock_guard lock(mutex);
        // Returns a copy taken under the lock, as the query may append from its own thread.
        return asked;
    };

    // Keys typed without a pause between them ask the store once, for the last text.
    h.SrcSearchText->setText(QStringLiteral("s"));
    h.SrcSearchText->setText(QStringLiteral("sl"));
    h.SrcSearchText->setText(QStringLiteral("slow"));
    ASSERT_TRUE(PumpUntil([&] { return !seen().empty(); }));
    EXPECT_EQ(seen(), std::vector<std::string>{"slow"});

    // The store read is held up, and the GUI thread goes on all the same.
    bool ticked = false;
    // A timer of 0 ms fires from the event loop, so it ticks only if the GUI thread is not stuck
    // in the store read.
    QTimer::singleShot(0, h.Window, [&ticked] { ticked = true; });
    ASSERT_TRUE(PumpUntil([&] { return ticked; }));
    h.SrcSearchText->setText(QStringLiteral("fast"));
    // Asks again while the slow query is still held, so two requests for "fast" are waiting behind
    // it.
    RefreshWindow();
    EXPECT_TRUE(HistoryLoadPending());

    {
        std::lock_guard lock(mutex);
        // Set under the mutex and before the notify, so the waiting query cannot miss the change.
        release = true;
    }
    changed.notify_all();
    bool staleShown = false;
    ASSERT_TRUE(PumpUntil([&] {
        // Looked at on every turn of the loop, as a stale answer might show briefly and be gone by
        // the end.
        staleShown = staleShown || Cell(0, 2) == QStringLiteral("answer to slow");
        return !HistoryLoadPending();
    }));
    EXPECT_FALSE(staleShown) << "the answer to an older search never replaces a newer one";
    EXPECT_EQ(Cell(0, 2), QStringLiteral("answer to fast"));
    // The typed text and the refresh were merged into one query for "fast".
    EXPECT_EQ(seen(), (std::vector<std::string>{"slow", "fast"}));
    EXPECT_EQ(HistoryTotal, 1);
}

// The height a cell's text needs at its column's width, wrapped as the table wraps it.
int NeededHeight(const QTableWidget* table, int row, int column)
{
    // Qt's item view keeps this margin on both sides of the text, so the usable width is the
    // column's less twice the margin.
    const int margin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    // QTextLayout does not break at a plain line feed; the line separator makes it start a new
    // line there.
    QTextLayout layout(table->item(row, column)->text().replace(QLatin1Char('\n'), QChar::LineSeparator),
                       table->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before the height is read, since setting it lays the line out.
        line.setLineWidth(table->columnWidth(column) - 2 * margin);
        height += line.height();
    }
    layout.endLayout();
    return static_cast<int>(std::ceil(height));
}

TEST_F(HistoryWindowTest, RowsAreAsTallAsTheirWrappedTextAtEveryWidth)
{
    QString cjk;
    for (int i = 0; i < 160; ++i) {
        // Steps of 37 through 3000 characters give 160 different ones, as 37 and 3000 share no
        // factor: i = 82 gives 3034 % 3000 = 34.
        cjk += QChar(0x4E00 + (i * 37) % 3000);
    }
    // A long run without spaces, a text with line breaks of its own beside wrapped words, and a
    // single-line row to measure against.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {cjk.toStdString(), "short"},
        {"first line\n" + cjk.left(30).toStdString() + "\nthird line of some plain words",
         "the lantern by the river went out one quiet night before the storm, and nobody saw the "
         "tower again until the letter came"},
        {"ok", "好"},
    };
    SetHistoryQuery([&texts](const std::string&, const std::string&, int64_t, int64_t) {
        TranslationsPage page;
        for (const auto& [src, tgt] : texts) {
            Translations row;
            row.ID = static_cast<int64_t>(page.Rows.size()) + 1;
            row.TransType = "caiyun";
            row.Src = src;
            row.Tgt = tgt;
            page.Rows.push_back(row);
        }
        page.Total = static_cast<int64_t>(page.Rows.size());
        return page;
    });
    ShowHistoryWindow();
    Loaded();
    History& h = GlobalHistory();
    QTableWidget* table = h.TableWidget;
    auto expectFitted = [table](const char* when) {
        const int line = table->fontMetrics().height();
        for (int row = 0; row < table->rowCount(); ++row) {
            // The taller of the two text columns decides the row's height.
            const int needed = std::max(NeededHeight(table, row, 2), NeededHeight(table, row, 3));
            EXPECT_GE(table->rowHeight(row), needed) << when << ", row " << row << ": text cut off";
            // Less than one line above the need: together with the check before it, this pins the
            // height from both sides.
            EXPECT_LT(table->rowHeight(row), needed + line) << when << ", row " << row << ": a spare line";
        }
    };
    QApplication::processEvents();
    expectFitted("filled");
    EXPECT_GT(table->rowHeight(0), 3 * table->rowHeight(2)) << "the long text wraps over lines";

    // Narrower columns wrap the texts over more lines: the rows grow with them, and shrink back.
    const int before = table->rowHeight(0);
    h.Window->resize(600, 790);
    // The rows are fitted again from the event loop, so the new height is waited for and not read
    // straight after the resize.
    EXPECT_TRUE(PumpUntil([&] { return table->rowHeight(0) > before; }));
    expectFitted("narrower");
    h.Window->resize(1000, 790);
    // Must come back to exactly the first height, or rows would keep the space they gained.
    EXPECT_TRUE(PumpUntil([&] { return table->rowHeight(0) == before; }));
    expectFitted("wide again");
    h.Window->hide();
}

TEST_F(HistoryWindowTest, ThePageBoxShowsFiveDigitPagesWhole)
{
    SetHistoryQuery([](const std::string&, const std::string&, int64_t, int64_t) {
        TranslationsPage page;
        // 1,000,000 rows at 100 a page make 10000 pages; the total alone is enough, so no row is
        // returned.
        page.Total = 1'000'000;
        return page;
    });
    Refresh();
    Paging(QStringLiteral("5001"));
    Loaded();
    History& h = GlobalHistory();
    EXPECT_EQ(h.PageSpinBox->text(), QStringLiteral("5001"));
    EXPECT_EQ(h.PageLabel->text(), QStringLiteral("/10000页"));
    // A history of a few million rows has up to five-digit pages.
    auto* edit = h.PageSpinBox->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    const QFontMetrics fm(edit->font());
    for (const QString& page : {QStringLiteral("5001"), QStringLiteral("10000"), QStringLiteral("99999")}) {
        // The edit keeps 2 px beside its text and 1 px for the cursor, and scrolls what is wider.
        EXPECT_LE(fm.horizontalAdvance(page) + 2 * 2 + 1, edit->contentsRect().width()) << page.toStdString();
    }
    const QRect label = h.PageLabel->geometry();
    // Measures the widest label expected, five digits, and not the text shown now.
    EXPECT_LE(label.x() + h.PageLabel->fontMetrics().horizontalAdvance(QStringLiteral("/99999页")),
              h.NextPageButton->x())
        << "the page count stays clear of the next-page button";
    EXPECT_LE(h.LastPageButton->geometry().right(), h.PageSpinBox->x());
}

} // namespace
} // namespace tolvi
