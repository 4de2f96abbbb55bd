// The batch progress panel under a scripted batch run from a background thread: dots, the state
// picture, the log, the collapsed title, the step clocks and the stop box.

#include "../foundation/gui_test_util.h"
#include "ui/manga/manga.h"
#include "ui/manga/trans_process_tab.h"
#include "ui/static/images.h"

#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <gtest/gtest.h>

#include <thread>

namespace tolvi {
namespace {

using test::BoxCatcher;
using test::PumpUntil;

TransProcessTab& Tab()
{
    return GlobalTransProcessTab();
}

bool Shows(QLabel* label, const QPixmap& pixmap)
{
    return label->pixmap(Qt::ReturnByValue).cacheKey() == pixmap.cacheKey();
}

bool ShowsPicture(const char* file)
{
    return Shows(Tab().ImageLabel, Pixmap(QString::fromLatin1(file)));
}

// Runs `script` on a background thread, as the batch does, and waits for the queued calls.
void RunBatch(const std::function<void()>& script)
{
    std::thread(script).join();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

class TransProcessTabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manga::GlobalManga().Window->resize(1600, 900);
        manga::GlobalManga().Window->show();
        manga::ResizeEvent();
        Tab().Window->show();
        if (Tab().IsCollapsed()) {
            Tab().ClickResizeButton();
        }
    }
    void TearDown() override
    {
        Tab().EndBatch();
        Tab().Window->hide();
        manga::GlobalManga().Window->hide();
    }
};

TEST_F(TransProcessTabTest, AScriptedBatchDrivesDotsPictureAndTitle)
{
    RunBatch([] {
        Tab().ResetProgress(5);
        Tab().SetPartStatus("ocr", true);
        Tab().SetPartStatus("nlp", false);
        Tab().SetPartStatus("other", false);
    });
    EXPECT_EQ(Tab().ProgressLabel->text(), "0/5");
    EXPECT_TRUE(Shows(Tab().OcrIconLabel, Tab().FinDotPixmap));
    EXPECT_TRUE(Shows(Tab().NlpIconLabel, Tab().ErrDotPixmap));
    EXPECT_TRUE(Shows(Tab().IsrIconLabel, Tab().NorDotPixmap));
    EXPECT_TRUE(Tab().IsError);
    EXPECT_TRUE(ShowsPicture("other/manga_error.png"));

    // The next pages succeed: the dots reset for each page, the error picture stays to the end.
    RunBatch([] {
        Tab().SetProgress(20, "1/5");
        Tab().SetPartStatus("ocr", true);
        Tab().SetProgress(80, "4/5");
    });
    EXPECT_TRUE(Shows(Tab().OcrIconLabel, Tab().NorDotPixmap));
    EXPECT_EQ(Tab().OcrTimeLabel->text(), "- s");
    EXPECT_EQ(Tab().ProcessTitleLabel->text(), "4/5   翻译进行中...");
    RunBatch([] {
        Tab().SetPartStatus("rdr", true);
        Tab().SetProgress(100, "5/5");
        Tab().ShowEndPicture();
    });
    EXPECT_EQ(Tab().ProgressBar->value(), 100);
    EXPECT_EQ(Tab().ProcessTitleLabel->text(), "5/5   翻译完成!");
    EXPECT_TRUE(Shows(Tab().RdrIconLabel, Tab().FinDotPixmap)); // the last page's dots stay
    EXPECT_TRUE(ShowsPicture("other/manga_error.png"));

    // A clean batch ends on the success picture.
    RunBatch([] {
        Tab().ResetProgress(1);
        Tab().SetProgress(100, "1/1");
        Tab().ShowEndPicture();
    });
    EXPECT_FALSE(Tab().IsError);
    EXPECT_TRUE(ShowsPicture("other/manga_success.png"));
}

TEST_F(TransProcessTabTest, TheLogShowsTextAsTypedInItsColour)
{
    RunBatch([] {
        Tab().ResetProgress(2);
        Tab().SetMessageText("p1.jpg 翻译成功", "green");
        Tab().SetMessageText("<b>失败</b> & more", "red");
    });
    EXPECT_EQ(Tab().MessageText->toPlainText(), "p1.jpg 翻译成功\n<b>失败</b> & more\n");
    EXPECT_NE(Tab().MessageText->toHtml().indexOf("color:#ff0000"), -1);
    EXPECT_EQ(Tab().MessageText->toHtml().indexOf("<b>"), -1);
}

TEST_F(TransProcessTabTest, CollapsingShowsOnlyTheTitleLine)
{
    Tab().ResetProgress(10);
    Tab().SetProgress(40, "4/10");
    Tab().ClickResizeButton();
    EXPECT_TRUE(Tab().IsCollapsed());
    EXPECT_TRUE(Tab().ProcessTitleLabel->isVisible());
    EXPECT_FALSE(Tab().MessageText->isVisible());
    EXPECT_EQ(Tab().ProcessTitleLabel->text(), "4/10   翻译进行中...");

    Tab().ClickResizeButton();
    EXPECT_FALSE(Tab().IsCollapsed());
    EXPECT_FALSE(Tab().ProcessTitleLabel->isVisible());
    EXPECT_GE(Tab().Window->height(), 450);
    EXPECT_GE(Tab().Window->height(), manga::GlobalManga().ImageListWidget->height() / 4);
}

TEST_F(TransProcessTabTest, StepClocksCountWhileTheStepRuns)
{
    Tab().ResetProgress(1);
    std::thread([] {
        StepTimerScope timer(StepKey::Ocr);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }).join();
    ASSERT_TRUE(PumpUntil([] { return Tab().OcrTimeLabel->text() != "- s"; }));
    QCoreApplication::processEvents();
    const QString shown = Tab().OcrTimeLabel->text();
    EXPECT_TRUE(shown.endsWith(" s")) << shown.toStdString();
    EXPECT_GE(shown.chopped(2).toDouble(), 0.2) << shown.toStdString();
    EXPECT_EQ(Tab().IsrTimeLabel->text(), "- s");

    // A running clock ticks on the GUI thread's timer.
    Tab().StartStepTimer(StepKey::Rdr);
    ASSERT_TRUE(PumpUntil([] { return Tab().RdrTimeLabel->text() != "0.0 s"; }));
    Tab().StopStepTimer(StepKey::Rdr);
    EXPECT_TRUE(Tab().RdrTimeLabel->text().endsWith(" s"));
}

TEST_F(TransProcessTabTest, ClosingAsksOnlyWhileABatchRuns)
{
    Tab().ResetProgress(3);
    {
        BoxCatcher catcher(QStringLiteral("我点错了"));
        Tab().ClickCloseButton();
        ASSERT_EQ(catcher.Seen.size(), 1u);
        EXPECT_EQ(catcher.Seen[0].title, "停止翻译");
        EXPECT_EQ(catcher.Seen[0].text, "图片翻译进行中\n确定要中止操作吗     ");
        EXPECT_EQ(catcher.Seen[0].buttons, (QStringList{"中止", "我点错了"}));
    }
    EXPECT_TRUE(Tab().Window->isVisible());
    EXPECT_FALSE(Tab().StopSign);
    {
        BoxCatcher catcher(QStringLiteral("中止"));
        Tab().ClickCloseButton();
    }
    EXPECT_TRUE(Tab().StopSign);
    EXPECT_FALSE(Tab().Window->isVisible());

    // The batch ends after the page in progress; its tally goes into the hidden log, and closing
    // the idle panel no longer asks although the bar stayed below 100.
    RunBatch([] {
        Tab().SetMessageText("已中止: 1/3", "red");
        Tab().EndBatch();
    });
    EXPECT_TRUE(Tab().MessageText->toPlainText().contains("已中止"));
    Tab().Window->show();
    BoxCatcher catcher;
    Tab().ClickCloseButton();
    EXPECT_TRUE(catcher.Seen.empty());
    EXPECT_FALSE(Tab().Window->isVisible());

    // A new batch clears the stop flag at once, before its queued widget work runs.
    std::thread([] { Tab().ResetProgress(2); }).join();
    EXPECT_FALSE(Tab().StopSign);
}

} // namespace
} // namespace tolvi
