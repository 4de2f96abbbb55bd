/*
 * Tests the window that shows the output of the local engines, one read-only text view per tab,
 * and its tray menu. Status and output lines are appended by engine, possibly from other threads,
 * and are in the view once the event loop has run, so the tests wait with PumpUntil for a known
 * last line or line count. The window model is one object for the whole program: a test that
 * writes to a tab clears it first, and every test calls UI() itself so that it can run alone.
 */
#include "ui/foundation/gui_test_util.h"
#include "ui/offline_model/offline_model.h"
#include "ui/windows/handoff.h"

#include <QAction>
#include <QMenu>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <thread>

namespace tolvi {
namespace {

using test::PumpUntil;

// UI() comes before View(), so the view exists even when this is the first test to run.
QTextEdit* BuiltView(EngineLog log)
{
    GlobalOfflineModel().UI();
    return GlobalOfflineModel().View(log);
}

QString FirstLine(QTextEdit* view)
{
    return view->document()->firstBlock().text();
}

// Lines from one thread arrive in order, so once the last one written is found here, the ones
// before it have arrived too.
QString LastLine(QTextEdit* view)
{
    return view->document()->lastBlock().text();
}

// Stands first, while no test has written to a tab yet, because it reads the texts the tabs are
// built with.
TEST(OfflineModel, BuildsFiveTabsWithTheirFirstLines)
{
    GlobalOfflineModel().UI();
    OfflineModel& model = GlobalOfflineModel();
    // No tray here (as on GNOME): the title tells the buttons that open the window again, never
    // a tray; with one, where the window retreats.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_EQ(model.Window->windowTitle(), QStringLiteral("本地模型 - 关闭后点击运行日志可再次打开"));
    EXPECT_EQ(EngineLogTitle(true), QStringLiteral("本地模型 - 关闭会退至右下角系统托盘"));
    // Equal minimum and maximum sizes mean that the window cannot be resized.
    EXPECT_EQ(model.Window->minimumSize(), QSize(500, 600));
    EXPECT_EQ(model.Window->maximumSize(), QSize(500, 600));
    // Building must not show the window; that is left to a later request.
    EXPECT_FALSE(model.Window->isVisible());

    const QStringList titles = {"本地OCR", "本地朗读", "漫画渲染", "漫画加速", "漫画超分"};
    ASSERT_EQ(model.Tabs->count(), titles.size());
    for (int i = 0; i < titles.size(); ++i) {
        EXPECT_EQ(model.Tabs->tabText(i), titles[i]);
        EXPECT_FALSE(model.Tabs->tabIcon(i).isNull()) << titles[i].toStdString();
    }
    EXPECT_EQ(model.OCRText->toPlainText(), QStringLiteral("本地OCR未运行..."));
    EXPECT_EQ(model.TTSText->toPlainText(), QStringLiteral("本地TTS未运行..."));
    EXPECT_EQ(model.RDRText->toPlainText(), QStringLiteral("本地RDR未运行..."));
    EXPECT_EQ(model.PPCText->toPlainText(), QStringLiteral("图片翻译加速组件未运行..."));
    // The last tab has no "not running" line, unlike the other four.
    EXPECT_TRUE(model.ISRText->toPlainText().isEmpty());
    EXPECT_TRUE(model.OCRText->isReadOnly());
    EXPECT_EQ(model.OCRText->document()->firstBlock().charFormat().foreground().color(), QColor("red"));
}

TEST(OfflineModel, KeepsTheLast200LinesAndASecondStartClearsTheTab)
{
    QTextEdit* view = BuiltView(EngineLog::OCR);
    ClearEngineTab(EngineLog::OCR);
    AppendEngineStatus(EngineLog::OCR, "本地OCR运行中...", StatusColor::Green);
    for (int i = 0; i < 250; ++i) {
        AppendEngineOutput(EngineLog::OCR, QStringLiteral("line %1").arg(i));
    }
    ASSERT_TRUE(PumpUntil([&] { return LastLine(view) == QStringLiteral("line 249"); }));
    EXPECT_EQ(view->document()->blockCount(), kEngineTabMaxLines);
    EXPECT_EQ(FirstLine(view), QStringLiteral("line 50"));

    // The next start of the program: only its own run is shown.
    ClearEngineTab(EngineLog::OCR);
    // Two lines are expected after this start, the status and "ready". A third block would be a
    // leftover of the first run or an empty block left by the clearing.
    AppendEngineStatus(EngineLog::OCR, "本地OCR运行中...", StatusColor::Green);
    AppendEngineOutput(EngineLog::OCR, "ready");
    ASSERT_TRUE(PumpUntil([&] { return LastLine(view) == QStringLiteral("ready"); }));
    EXPECT_EQ(view->document()->blockCount(), 2);
    EXPECT_EQ(FirstLine(view), QStringLiteral("本地OCR运行中..."));
    EXPECT_EQ(view->document()->firstBlock().charFormat().foreground().color(), QColor("green"));
    // Program output keeps the view's own colour, whatever came before it.
    EXPECT_NE(view->document()->lastBlock().charFormat().foreground().color(), QColor("green"));
}

TEST(OfflineModel, ProgramOutputWithMarkupIsShownAsItsCharacters)
{
    QTextEdit* view = BuiltView(EngineLog::RDR);
    ClearEngineTab(EngineLog::RDR);
    // Output is program text that may hold markup, as this JSON line does. Quotes, tags and the
    // ampersand must all come out unchanged.
    const QString line = QStringLiteral(R"({"error":"<b>字体</b> & <img src=\"x.png\">"})");
    AppendEngineOutput(EngineLog::RDR, line);
    // An empty line keeps a block of its own, which gives the two line breaks before EOF in the
    // expected text.
    AppendEngineOutput(EngineLog::RDR, QString());
    AppendEngineOutput(EngineLog::RDR, "EOF");
    ASSERT_TRUE(PumpUntil([&] { return LastLine(view) == QStringLiteral("EOF"); }));
    EXPECT_EQ(view->toPlainText(), line + QStringLiteral("\n\nEOF"));
    // toHtml() writes a literal "<" as an entity, so "<img" could appear in it only if the line
    // had been taken as markup.
    EXPECT_FALSE(view->toHtml().contains(QStringLiteral("<img")));
}

TEST(OfflineModel, LinesFromSeveralThreadsKeepTheirOrderPerThread)
{
    QTextEdit* view = BuiltView(EngineLog::ISR);
    ClearEngineTab(EngineLog::ISR);
    auto writer = [](const QString& tag) {
        // Two threads with 90 lines each give 180, below the limit of 200. With more, old lines
        // would drop out and neither the count nor the numbering could be checked.
        for (int i = 0; i < 90; ++i) {
            AppendEngineOutput(EngineLog::ISR, QStringLiteral("%1 %2").arg(tag).arg(i));
        }
    };
    std::thread a(writer, QStringLiteral("a"));
    std::thread b(writer, QStringLiteral("b"));
    a.join();
    b.join();
    ASSERT_TRUE(PumpUntil([&] { return view->document()->blockCount() == 180; }));
    // How the threads interleave is left open. "a 0", "b 0", "b 1", "a 1" passes, while "a 1"
    // before "a 0" fails, since each tag has its own next number.
    int nextA = 0;
    int nextB = 0;
    for (QTextBlock block = view->document()->firstBlock(); block.isValid(); block = block.next()) {
        const QStringList parts = block.text().split(' ');
        ASSERT_EQ(parts.size(), 2);
        int& next = parts[0] == "a" ? nextA : nextB;
        EXPECT_EQ(parts[1].toInt(), next);
        ++next;
    }
    EXPECT_EQ(nextA, 90);
    EXPECT_EQ(nextB, 90);
}

TEST(OfflineModel, TrayShowsTheWindowOnAPlainClickOnlyAndItsMenuAsksBeforeQuitting)
{
    GlobalOfflineModel().UI();
    OfflineModel& model = GlobalOfflineModel();
    model.Window->hide();

    for (auto reason :
         {QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Context}) {
        // The handler is called directly, as there is no tray here to send the activation.
        ConnectActivated(reason);
        EXPECT_FALSE(model.Window->isVisible()) << reason;
    }
    ConnectActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(model.Window->isVisible());

    // Closing only hides: the window is there for the next click.
    model.Window->close();
    EXPECT_FALSE(model.Window->isVisible());
    // The pointer would be null had closing deleted the window.
    EXPECT_FALSE(model.Window.isNull());

    int quitBoxes = 0;
    // Replaces the quit box with a counter: the menu entry only asks for the box and does not end
    // the program itself.
    handoff::ShowTransQuitBox.Set([&] { ++quitBoxes; });
    QMenu* menu = model.TrayIcon->contextMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    // The ten trailing spaces are part of the menu text.
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("退出") + QString(10, ' '));
    menu->actions()[0]->trigger();
    EXPECT_EQ(quitBoxes, 1);
    // The handler refers to a local variable of this test, so it is emptied before that goes away.
    handoff::ShowTransQuitBox.Set({});
}

} // namespace
} // namespace tolvi
