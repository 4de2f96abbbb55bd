/*
 * Checks that EngineUiBridge carries calls made on a worker thread to widgets that belong to the
 * GUI thread. The tests call the bridge from a std::thread, then pump events on the test thread
 * until the effect shows in a caught box, the log tab or the progress window. Offer returns
 * without an answer, so its thread is joined at once. AskAvx holds its caller until the answer, so
 * that thread is joined only after pumping.
 */
#include "ui/foundation/gui_test_util.h"
#include "ui/offline_model/engine_ui_bridge.h"
#include "ui/offline_model/offline_model.h"
#include "ui/progress_bar/progress_bar.h"
#include "ui/signal_hub/gui_call.h"

#include <QLabel>
#include <QTabWidget>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tolvi;

namespace {

// Where a test saves what it shows, for a person to look at (never into the tree).
void Save(QWidget* widget, const char* name)
{
    // With the variable unset the name is empty and nothing is grabbed. The folder has to exist,
    // as save() does not create it.
    const QString dir = qEnvironmentVariable("TOLVI_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        widget->grab().save(dir + "/" + name);
    }
}

TEST(EngineUiBridge, OfferRunsThePressedButtonsFunctionOnTheGuiThread)
{
    EngineUiBridge bridge;
    test::BoxCatcher boxes;
    std::atomic<int> accepted{0};
    std::atomic<bool> onGui{false};
    std::thread([&] {
        bridge.Offer(
            "更新提醒", "本地OCR有更新, 是否要安装     ", "更新",
            [&] {
                // The thread check is stored before the count goes up, so once `accepted` is 1 the
                // value of `onGui` is final.
                onGui = IsGuiThread();
                ++accepted;
            },
            [] {});
    }).join();
    ASSERT_TRUE(test::PumpUntil([&] { return !boxes.Seen.empty(); }));
    EXPECT_EQ(boxes.Seen[0].title, "更新提醒");
    EXPECT_EQ(boxes.Seen[0].buttons, (QStringList{"更新", "忽略"}));
    Save(boxes.Seen[0].box, "engine_offer.png");
    ASSERT_TRUE(ClickMessageBoxButton(boxes.Seen[0].box, "更新"));
    ASSERT_TRUE(test::PumpUntil([&] { return accepted.load() == 1; }));
    EXPECT_TRUE(onGui.load());
}

TEST(EngineUiBridge, TheAvxQuestionWaitsForTheAnswerFromAnyThread)
{
    EngineUiBridge bridge;
    for (const char* answer : {"取消", "我想试试"}) {
        test::BoxCatcher boxes(QString::fromUtf8(answer));
        // -1 means no answer yet; "取消" gives 0 and "我想试试" gives 1.
        std::atomic<int> result{-1};
        std::thread asker([&] {
            result = bridge.AskAvx(
                "本地OCR可用性校验",
                "您的CPU型号Fake CPU不支持AVX指令集扩展, 可能会无法使用本地OCR, 是否还需要继续?     ");
        });
        // Joining first would block the thread that has to show and answer the box, and neither
        // side could go on.
        ASSERT_TRUE(test::PumpUntil([&] { return result.load() != -1; }));
        asker.join();
        EXPECT_EQ(result.load(), std::string(answer) == "取消" ? 0 : 1) << answer;
        ASSERT_FALSE(boxes.Seen.empty());
        EXPECT_EQ(boxes.Seen[0].buttons, (QStringList{"我想试试", "取消"}));
    }
}

TEST(EngineUiBridge, LogLinesAndProgressReachTheirWindows)
{
    // Both windows are built here on the GUI thread, before the worker sends them anything.
    GlobalOfflineModel().UI();
    GlobalProgressBar()->UI();
    EngineUiBridge bridge;
    std::thread([&] {
        bridge.ClearLog(EngineLog::OCR);
        bridge.AppendStatus(EngineLog::OCR, "本地OCR运行中...", true);
        bridge.AppendLog(EngineLog::OCR, "");
        // The tags must come out as literal text, which shows that a log line is not read as HTML.
        bridge.AppendLog(EngineLog::OCR, "INFO: <b>Uvicorn</b> running (Press CTRL+C to quit)");
        bridge.AppendLog(EngineLog::OCR, "EOF");
        bridge.AppendLog(EngineLog::OCR, "");
        bridge.AppendStatus(EngineLog::OCR, "本地OCR已退出...", false);
        bridge.ProgressStart("安装本地OCR -- 下载中请勿关闭此窗口", "ocr", nullptr);
        bridge.ProgressUpdate(42, "12.00/30.00MB", "42.00%");
    }).join();
    QTextEdit* tab = GlobalOfflineModel().OCRText;
    // Waits for the last log line sent, so the earlier line can be checked without a wait of its
    // own.
    ASSERT_TRUE(test::PumpUntil([&] { return tab->toPlainText().contains("本地OCR已退出..."); }));
    EXPECT_TRUE(tab->toPlainText().contains("INFO: <b>Uvicorn</b> running"));
    ASSERT_TRUE(
        test::PumpUntil([] { return GlobalProgressBar()->FileSizeLabel->text() == "12.00/30.00MB"; }));
    EXPECT_EQ(GlobalProgressBar()->Window->windowTitle(), "安装本地OCR -- 下载中请勿关闭此窗口");
    Save(GlobalOfflineModel().Window, "engine_log.png");
    Save(GlobalProgressBar()->Window, "engine_progress.png");
    // Finishing hides the progress window, so the pictures are taken before it.
    bridge.ProgressFinish();
    ASSERT_TRUE(test::PumpUntil([] { return !GlobalProgressBar()->Window->isVisible(); }));
}

} // namespace
