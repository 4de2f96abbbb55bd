// The result display in the translation window (colour and outline mode, cover mode), the
// overlay boxes over the range frame, and the edit-original window.

#include "api/call_spacer.h"
#include "api/engine_failure.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/model/flags.h"
#include "ui/display/display.h"
#include "ui/edit/edit.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/login/login.h"
#include "ui/range/range_frame.h"
#include "ui/realtime/realtime_state.h"
#include "ui/realtime/result_queue.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/translation/translation.h"
#include "ui/windows/handoff.h"

#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFragment>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace tolvi {
namespace {

using test::PumpUntil;

ZelquornOCRData OcrBox(int x, int y, int w, int h, const std::string& words)
{
    ZelquornOCRData d;
    d.Coordinate.UpperLeft = {x, y};
    d.Coordinate.UpperRight = {x + w, y};
    d.Coordinate.LowerRight = {x + w, y + h};
    d.Coordinate.LowerLeft = {x, y + h};
    d.Words = words;
    return d;
}

// The colour of the first character of the text box's last block.
QColor LastBlockColor(const QTextBrowser* box)
{
    const QTextBlock block = box->document()->lastBlock();
    return block.begin().fragment().charFormat().foreground().color();
}

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ScreenRate.store(1.0);
        IsCoverMode.store(false);
        RealTime.Reset();
        CoverModeResults.Clear();
        LocalYamlConfig c;
        c.Range1 = {200, 400, 50, 50};
        c.RangeIndex = 1;
        GlobalLocalYamlConfig.Set(c);
        UserConfig u;
        u.ShowColorType = true;
        u.FontColor.Baidu = "#112233";
        u.FontColor.Original = "#445566";
        u.FontColor.Tolvi = "#00FF00";
        u.FixedOutlineColor = "#AAAAAA";
        u.FixedInlineColor = "#BBBBBB";
        u.FixedOutlineWidth = 0.7;
        u.FontType = "DejaVu Sans";
        GlobalUserConfig.Set(u);
        if (GlobalTranslation().Window == nullptr) {
            GlobalLogin().UI();
            GlobalTranslation().UI();
        }
        GlobalRangeFrame().RangeFrameUI();
        GlobalEdit().UI();
        SetDisplayTextHandler(&DisplayText);
        GlobalTranslation().TranslateText->clear();
        RealTime.TakeClearBeforeNext();
    }
    void TearDown() override
    {
        handoff::Translate.Set({});
        HideOverlayTexts();
        HideRangeFrame();
        GlobalEdit().Window->hide();
        IsCoverMode.store(false);
        RealTime.Reset();
    }

    static QTextBrowser* Box() { return GlobalTranslation().TranslateText; }
};

TEST_F(DisplayTest, ColourModeAppendsOneFragmentWithLineBreaksAndEscapedText)
{
    DisplayText("第一行\n<b>a<b & \"c\"</b>", "baidu");
    // One paragraph: the break is a line break inside it, the markup is text.
    EXPECT_EQ(Box()->document()->blockCount(), 1);
    EXPECT_EQ(Box()->toPlainText(), QStringLiteral("第一行\n<b>a<b & \"c\"</b>"));
    EXPECT_EQ(LastBlockColor(Box()), QColor("#112233"));

    // A colour that is no "#RRGGBB" cannot reach the markup.
    GlobalUserConfig.Update([](UserConfig& c) { c.FontColor.Baidu = "red><img src=x"; });
    DisplayText("second", "baidu");
    EXPECT_EQ(Box()->document()->blockCount(), 2);
    EXPECT_EQ(LastBlockColor(Box()), QColor("#5B8FF9"));
    EXPECT_FALSE(Box()->toHtml().contains(QStringLiteral("<img")));

    // Centred, the fragment is a centred block.
    GlobalUserConfig.Update([](UserConfig& c) { c.TextAlignment = true; });
    DisplayText("third", "tolvi");
    EXPECT_EQ(Box()->document()->lastBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignHCenter);
}

// Result rows of three failures (429, an expired certificate, a server's error page), each the
// line the engine clients make of it, for looking at:
//   TOLVI_SHOT_DIR=/tmp/shots build/tests/ui/range/test_ui_range
//       --gtest_also_run_disabled_tests --gtest_filter='*FailureRows*'
TEST_F(DisplayTest, DISABLED_FailureRowsScreenshots)
{
    const QString folder = qEnvironmentVariable("TOLVI_SHOT_DIR");
    if (folder.isEmpty()) {
        GTEST_SKIP();
    }
    struct Row {
        int curlCode;
        long verify;
        std::chrono::seconds retryAfter;
        Error failure;
    };
    const std::vector<Row> rows = {
        {CURLE_OK, X509_V_OK, std::chrono::seconds(30),
         Error("错误的响应码: 429; body: {}", ErrorKind::Status, 429)},
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_CERT_HAS_EXPIRED, std::chrono::seconds(-1),
         Error("Post \"https://127.0.0.1:1/\": SSL certificate problem: certificate has expired",
               ErrorKind::Tls)},
        {CURLE_OK, X509_V_OK, std::chrono::seconds(-1),
         Error("错误的响应码: 500; body: <html><h1>Server Error</h1></html>", ErrorKind::Status, 500)},
    };
    GlobalTranslation().Window->resize(700, 200);
    GlobalTranslation().Window->show();
    for (const Row& row : rows) {
        api::detail::BeginEngineCall("彩云翻译失败: %v", "screenshot");
        api::NoteExchange(row.curlCode, row.verify, row.retryAfter);
        Result<std::string> result(row.failure);
        api::detail::FinishEngineCall("彩云翻译失败: %v", "screenshot", "猫が好き", result,
                                      std::source_location::current());
        DisplayText(result.error.Text(), "caiyun");
    }
    api::SharedEngineBackoff().SetClockForTest(nullptr);
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(GlobalTranslation().Window->grab().save(folder + "/failure_rows.png"));
}

TEST_F(DisplayTest, OutlineModeFillsAndOutlinesAsTheFixedColourSwitchSays)
{
    GlobalUserConfig.Update([](UserConfig& c) { c.ShowColorType = false; });
    DisplayText("a<b", "baidu");
    EXPECT_EQ(Box()->toPlainText(), QStringLiteral("a<b"));
    QTextCharFormat f = Box()->document()->lastBlock().begin().fragment().charFormat();
    EXPECT_EQ(f.foreground().color(), QColor("#BBBBBB"));
    EXPECT_EQ(f.textOutline().color(), QColor("#112233"));

    GlobalUserConfig.Update([](UserConfig& c) { c.FixedOutlineColorUse = true; });
    DisplayText("x", "baidu");
    f = Box()->document()->lastBlock().begin().fragment().charFormat();
    EXPECT_EQ(f.foreground().color(), QColor("#112233"));
    EXPECT_EQ(f.textOutline().color(), QColor("#AAAAAA"));
    EXPECT_EQ(Box()->document()->blockCount(), 2);
}

TEST_F(DisplayTest, AnUnknownIdentifierChangesNothingNotEvenAPendingClear)
{
    DisplayText("kept", "original");
    RealTime.RequestClearBeforeNext();
    for (const char* id : {"", "google", "Baidu"}) {
        DisplayText("dropped", id);
    }
    EXPECT_EQ(Box()->toPlainText(), QStringLiteral("kept"));
    // The clear is still pending and applies to the next known result.
    DisplayText("fresh", "baidu");
    EXPECT_EQ(Box()->toPlainText(), QStringLiteral("fresh"));
}

TEST_F(DisplayTest, TheLoopShowsKeepsInCoverModeAndShowsErrors)
{
    // The loop ends when the queue closes, also when an expectation below fails.
    struct Loop {
        std::thread thread{&DisplayTextForLoop};
        ~Loop()
        {
            ResultQueue.Close();
            thread.join();
            ResultQueue.Reopen();
        }
    } loop;
    ASSERT_TRUE(ResultQueue.Put({"原文", "original"}));
    ASSERT_TRUE(PumpUntil([] { return Box()->toPlainText() == QStringLiteral("原文"); }));

    // Cover mode: results are kept, the notice shows once.
    IsCoverMode.store(true);
    for (const char* text : {"one", "two", "three"}) {
        ASSERT_TRUE(ResultQueue.Put({text, "baidu"}));
    }
    ASSERT_TRUE(PumpUntil([] { return CoverModeResults.Copy().size() == 3; }));
    ASSERT_TRUE(PumpUntil([] { return Box()->toPlainText() == QString::fromUtf8(kCoverNotice); }));
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_EQ(Box()->toPlainText(), QString::fromUtf8(kCoverNotice));

    // An error in the cycle: it and every later result are shown; earlier ones stay kept.
    RealTime.MarkTransError();
    ASSERT_TRUE(ResultQueue.Put({"百度翻译失败: x", "baidu"}));
    ASSERT_TRUE(ResultQueue.Put({"four", "tolvi"}));
    ASSERT_TRUE(PumpUntil([] { return Box()->toPlainText().endsWith(QStringLiteral("four")); }));
    EXPECT_TRUE(Box()->toPlainText().contains(QStringLiteral("百度翻译失败: x")));
    EXPECT_EQ(CoverModeResults.Copy(),
              (std::vector<DisplayTextArgs>{{"one", "baidu"}, {"two", "baidu"}, {"three", "baidu"}}));
}

TEST_F(DisplayTest, OverlayDrawsOneBoxPerLineAtTheRecognisedBoxes)
{
    RangeFrame& f = GlobalRangeFrame();
    const std::vector<ZelquornOCRData> boxes = {OcrBox(10, 10, 200, 60, "こんにちは<b>"),
                                                OcrBox(10, 100, 4, 3, "小")};
    TransImageOverlay(boxes, "你好\n\n小\n第三行", "tolvi");
    ASSERT_GE(f.TransImageOverlayTexts.size(), 3U);
    QTextEdit* first = f.TransImageOverlayTexts[0];
    QTextEdit* second = f.TransImageOverlayTexts[1];
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(second->isVisible());
    EXPECT_TRUE(f.TransImageOverlayTexts[2]->isHidden());
    EXPECT_FALSE(IsRangeFrameHidden());
    // Placed in the window's coordinates: the grab starts inside the border.
    const QPoint inner = GrabOffsetInFrame();
    EXPECT_EQ(first->geometry(), QRect(inner + QPoint(10, 10), QSize(200, 60)));
    EXPECT_EQ(second->geometry(), QRect(inner + QPoint(10, 100), QSize(4, 3)));
    EXPECT_EQ(first->toPlainText(), QStringLiteral("你好"));
    EXPECT_EQ(second->toPlainText(), QStringLiteral("小"));
    EXPECT_EQ(first->toolTip(), QStringLiteral("<qt>こんにちは&lt;b&gt;</qt>"));
    const QTextCharFormat format = first->document()->firstBlock().begin().fragment().charFormat();
    EXPECT_EQ(format.foreground().color(), QColor(Qt::white));
    EXPECT_EQ(format.textOutline().color(), QColor("#00FF00"));
    // The box is see-through no more: the mask takes the visible boxes in.
    EXPECT_TRUE(f.Window->mask().contains(inner + QPoint(98, 38)));

    // Fitted: the large box gets more than the smallest size, the tiny one the smallest.
    EXPECT_GT(first->document()->defaultFont().pointSize(), 6);
    EXPECT_LE(first->document()->defaultFont().pointSize(), 50);
    EXPECT_EQ(second->document()->defaultFont().pointSize(), 6);

    // Empty lines only: nothing drawn, the earlier boxes stay.
    TransImageOverlay(boxes, "\n\n", "tolvi");
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->toPlainText(), QStringLiteral("你好"));

    // A redraw with one line hides the second box and reuses the first; the list never shrinks.
    const size_t made = f.TransImageOverlayTexts.size();
    TransImageOverlay(boxes, "再见", "tolvi");
    EXPECT_EQ(f.TransImageOverlayTexts.size(), made);
    EXPECT_EQ(f.TransImageOverlayTexts[0], first);
    EXPECT_TRUE(second->isHidden());

    // From the last cycle's values; no boxes draws nothing.
    RealTime.SetLastOCRBoxes({});
    RealTime.SetLastTranslation("x", "tolvi");
    TransImageOverlayFromLastCycle();
    EXPECT_EQ(first->toPlainText(), QStringLiteral("再见"));
}

TEST_F(DisplayTest, EditWindowShowsTheSourceOnceAndRetranslatesOffTheGuiThread)
{
    std::mutex mutex;
    std::vector<std::string> sent;
    std::atomic<bool> release{false};
    std::atomic<bool> onGui{false};
    const auto gui = std::this_thread::get_id();
    handoff::Translate.Set([&](const std::string& text) {
        onGui = std::this_thread::get_id() == gui;
        while (!release.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::lock_guard lock(mutex);
        sent.push_back(text);
    });
    Edit& e = GlobalEdit();

    // Before any cycle: empty, and the empty text goes to the engines.
    ShowEditWindow();
    EXPECT_TRUE(e.TextBrowser->toPlainText().isEmpty());
    e.RetranslateButton->click();
    EXPECT_FALSE(e.RetranslateButton->isEnabled());
    release = true;
    ASSERT_TRUE(PumpUntil([&] { return e.RetranslateButton->isEnabled(); }));
    EXPECT_FALSE(onGui.load());
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(sent, std::vector<std::string>{""});
    }
    e.Window->hide();

    // Shown twice: the text once; markup survives the round trip.
    RealTime.SetLastSourceText("<i>原文</i>");
    ShowEditWindow();
    e.Window->hide();
    ShowEditWindow();
    EXPECT_EQ(e.TextBrowser->toPlainText(), QStringLiteral("<i>原文</i>"));

    e.TextBrowser->setPlainText(QStringLiteral("改过的 <i>原文</i>"));
    RealTime.TakeClearBeforeNext();
    e.RetranslateButton->click();
    ASSERT_TRUE(PumpUntil([&] { return e.RetranslateButton->isEnabled(); }));
    EXPECT_EQ(RealTime.LastSourceText(), "改过的 <i>原文</i>");
    EXPECT_TRUE(RealTime.TakeClearBeforeNext());
    std::lock_guard lock(mutex);
    EXPECT_EQ(sent.back(), "改过的 <i>原文</i>");
}

} // namespace
} // namespace tolvi
