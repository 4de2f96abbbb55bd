/*
 * Drives the progress window as a user and a running job would: through close events, and through
 * Start, Update and Finish called from another thread. A close request leads to a question chosen
 * by the bar's Type, which BoxCatcher answers with a given button. A confirmed stop then reaches
 * the job through its ProgressWriter or through the global MangaStopSign. Calls made on a worker
 * thread show in the window only after the GUI event loop has been pumped.
 */
#include "core/http/progress_writer.h"
#include "gui_test_util.h"
#include "ui/progress_bar/progress_bar.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tolvi {
namespace {

using test::BoxCatcher;
using test::PumpUntil;

// Each test gets a new bar, already built and visible; UI() has to run before Window can be used.
class ProgressBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bar.UI();
        bar.Window->show();
    }

    // What the window manager's close button does.
    bool Close()
    {
        // A close event starts out accepted, so a false result means that the window refused it.
        // sendEvent returns only after the event is handled, and the tests check the box and its
        // answer right after it without pumping.
        QCloseEvent event;
        QCoreApplication::sendEvent(bar.Window, &event);
        return event.isAccepted();
    }

    ProgressBar bar;
};

TEST_F(ProgressBarTest, ItIsASmallFixedWindowThatStartsEmpty)
{
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(bar.Window->size(), QSize(300, 60));
    EXPECT_EQ(bar.Window->minimumSize(), QSize(300, 60));
    EXPECT_EQ(bar.Window->maximumSize(), QSize(300, 60));
    EXPECT_TRUE(bar.Window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(bar.Window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(bar.Bar->value(), 0);
    EXPECT_FALSE(bar.Bar->isTextVisible());
    EXPECT_EQ(bar.FileSizeLabel->text(), "0/0");
    EXPECT_EQ(bar.ProgressLabel->text(), "0%");
    EXPECT_TRUE(bar.Type.isEmpty());
}

TEST_F(ProgressBarTest, CloseIsAlwaysRefusedAndAsksAccordingToTheJob)
{
    struct Case {
        QString type;
        QString box; // expected box title, empty for none
    };
    // An empty or unknown type is refused without a question. The four install types share one
    // title and the two manga types another.
    for (const Case& c : {Case{"", ""}, Case{"unknown", ""}, Case{"ocr", "停止安装"}, Case{"tts", "停止安装"},
                          Case{"ppc", "停止安装"}, Case{"rdr_v2", "停止安装"},
                          Case{"manga_input_image", "停止操作"}, Case{"manga_output_image", "停止操作"}}) {
        SCOPED_TRACE(c.type.toStdString());
        bar.Type = c.type;
        // A new catcher for each case starts with an empty list, and this answer leaves the job
        // running.
        BoxCatcher catcher(QStringLiteral("我点错了"));
        EXPECT_FALSE(Close());
        EXPECT_TRUE(bar.Window->isVisible());
        if (c.box.isEmpty()) {
            EXPECT_TRUE(catcher.Seen.empty());
            continue;
        }
        ASSERT_EQ(catcher.Seen.size(), 1u);
        EXPECT_EQ(catcher.Seen[0].title, c.box);
        // The five trailing spaces are added by the message layer, as to every text it shows.
        EXPECT_EQ(catcher.Seen[0].text, c.box == "停止安装" ? "安装进行中\n确定要中止操作吗     "
                                                            : "操作进行中\n确定要中止操作吗     ");
        EXPECT_EQ(catcher.Seen[0].buttons, QStringList({"中止", "我点错了"}));
    }
}

TEST_F(ProgressBarTest, StoppingAnInstallCancelsItsDownloadOnce)
{
    auto writer = std::make_shared<ProgressWriter>();
    std::atomic<int> cancels{0};
    writer->Ctx()->OnCancel([&] { ++cancels; });
    bar.Type = "ocr";
    bar.ProgressWriter = writer;
    {
        // The block ends this catcher before the next one is made, because its destructor clears
        // the one shared hook.
        BoxCatcher catcher(QStringLiteral("我点错了"));
        Close();
    }
    EXPECT_FALSE(writer->IsCancelled()) << "\"我点错了\" leaves the job running";
    EXPECT_TRUE(bar.Window->isVisible());
    {
        BoxCatcher catcher(QStringLiteral("中止"));
        Close();
    }
    EXPECT_TRUE(writer->IsCancelled());
    EXPECT_EQ(cancels.load(), 1);
    EXPECT_FALSE(bar.Window->isVisible());

    // A stop after the download ended (the job is unpacking): the writer is cancelled again
    // harmlessly and the window hides; the job's own end hides it once more.
    writer->SetEnded();
    // The confirmed stop above hid the window, so it is shown again to let the second stop prove
    // that it hides it.
    bar.Window->show();
    {
        BoxCatcher catcher(QStringLiteral("中止"));
        Close();
    }
    EXPECT_EQ(cancels.load(), 1);
    EXPECT_FALSE(bar.Window->isVisible());
    bar.Finish();
    EXPECT_FALSE(bar.Window->isVisible());
}

TEST_F(ProgressBarTest, StoppingAWorkbenchJobSetsItsStopSign)
{
    // The flag is global: it is cleared first so that only this stop can set it, and again at the
    // end so that later tests don't see a stop.
    MangaStopSign = false;
    bar.Type = "manga_output_image";
    BoxCatcher catcher(QStringLiteral("中止"));
    Close();
    EXPECT_TRUE(MangaStopSign.load());
    EXPECT_FALSE(bar.Window->isVisible());
    MangaStopSign = false;
}

TEST_F(ProgressBarTest, AJobDrivesTheWindowFromItsOwnThread)
{
    // SetUp has shown the window; hiding it lets the later check prove that Start shows it.
    bar.Window->hide();
    auto writer = std::make_shared<ProgressWriter>();
    std::thread job([&] {
        bar.Start("下载OCR", "ocr", writer);
        bar.Update(40, "12.00/30.00MB", "40.00%");
        bar.Update(100, "30.00/30.00MB", "100.00%");
    });
    // The GUI thread waits here without running its event loop, so Start and Update must not wait
    // for that thread, or both would hang.
    job.join();
    // 100 comes from the job's last request, so the title, type and labels are checked only after
    // that one has arrived.
    ASSERT_TRUE(PumpUntil([&] { return bar.Bar->value() == 100; }));
    EXPECT_TRUE(bar.Window->isVisible());
    EXPECT_EQ(bar.Window->windowTitle(), "下载OCR");
    EXPECT_EQ(bar.Type, "ocr");
    EXPECT_EQ(bar.ProgressWriter, writer);
    EXPECT_EQ(bar.FileSizeLabel->text(), "30.00/30.00MB");
    EXPECT_EQ(bar.ProgressLabel->text(), "100.00%");
    std::thread([&] { bar.Finish(); }).join();
    ASSERT_TRUE(PumpUntil([&] { return !bar.Window->isVisible(); }));

    // Runs only when the variable names a folder for the picture; nothing is asserted here.
    if (const QByteArray dir = qgetenv("TOLVI_GRAB_DIR"); !dir.isEmpty()) {
        bar.Start("下载本地OCR", "ocr", writer);
        bar.Update(64, "19.20/30.00MB", "64.00%");
        bar.Window->grab().save(QString::fromLocal8Bit(dir) + "/progress.png");
        bar.Window->hide();
    }
}

} // namespace
} // namespace tolvi
