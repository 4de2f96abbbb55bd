// Pictures of the workbench for a person to look at; not part of the test run. Run with
//   TOLVI_SHOT_DIR=/tmp/shots build/tests/ui/manga/test_ui_manga
//       --gtest_also_run_disabled_tests --gtest_filter='*Screenshots*'
// It writes the empty workbench, a filled one with the progress panel, the collapsed panel and
// the guide's second step.

#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "ui/guide/guide_manga.h"
#include "ui/manga/manga.h"
#include "ui/manga/trans_process_tab.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <gtest/gtest.h>

namespace tolvi::manga {
namespace {

// Handles the pending events, then grabs the widget into an image file in the TOLVI_SHOT_DIR
// folder. The folder must exist already: saving does not create it, and a failed save fails the
// test. The ASSERT leaves only this helper, so the caller goes on to its next picture.
void Save(QWidget* widget, const QString& name)
{
    QCoreApplication::processEvents();
    const QString folder = qEnvironmentVariable("TOLVI_SHOT_DIR");
    ASSERT_TRUE(widget->grab().save(folder + "/" + name));
}

// Paints a page in memory, so the pictures need no image file on disk. Three tinted panels leave
// gutters (the lower two span x 40 to 290 and 310 to 560), and the text is centred in the first of
// the two balloons.
QPixmap FakePage(const QString& text, const QColor& tint)
{
    QPixmap page(600, 850);
    page.fill(Qt::white);
    QPainter p(&page);
    p.fillRect(40, 40, 520, 330, tint.lighter(170));
    p.fillRect(40, 400, 250, 410, tint.lighter(150));
    p.fillRect(310, 400, 250, 410, tint.lighter(160));
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawEllipse(80, 80, 200, 120);
    p.drawEllipse(340, 460, 180, 140);
    p.setFont(QFont(QStringLiteral("Noto Sans CJK SC"), 16));
    p.drawText(QRect(80, 80, 200, 120), Qt::AlignCenter, text);
    return page;
}

TEST(MangaScreenshots, DISABLED_Screenshots)
{
    // Without a folder the path would come out as "/" plus the name, at the root of the file
    // system.
    if (qEnvironmentVariableIsEmpty("TOLVI_SHOT_DIR")) {
        GTEST_SKIP();
    }
    Manga& m = GlobalManga();
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.User = "tester"; });
    GlobalUserConfig.Update([](UserConfig& c) { c.MangaTrans = "微软"; });
    SetConfig();
    m.Window->resize(1600, 900);
    m.Window->show();
    ResizeEvent();
    Save(m.Window, "workbench_empty.png");

    // Filled: three pages, the views showing a page, a running batch and a toast.
    for (int i = 1; i <= 3; ++i) {
        // arg() replaces both %1 in the label, so i = 2 gives "2. p02.jpg" with the path
        // /tmp/p02.jpg. The icon is painted here and does not come from that path.
        ImageListWidgetAddItem(QStringLiteral("%1. p0%1.jpg").arg(i), QStringLiteral("/tmp/p0%1.jpg").arg(i),
                               QIcon(FakePage("p", Qt::gray).scaled(140, 200)));
    }
    m.ImageListWidget->setCurrentRow(1);
    for (auto [area, text, tint] : {std::tuple{m.ShowSrcImageScrollArea.data(), "原文", QColor(Qt::blue)},
                                    std::tuple{m.ShowTgtImageScrollArea.data(), "译文", QColor(Qt::red)}}) {
        // The scroll area takes ownership of the label in setWidget(), so nothing deletes it here.
        // The page is scaled to 10 pixels less than the area's height.
        auto* label = new QLabel;
        label->setAlignment(Qt::AlignCenter);
        label->setPixmap(FakePage(QString::fromUtf8(text), tint).scaledToHeight(area->height() - 10));
        area->setWidget(label);
    }
    TransProcessTab& tab = GlobalTransProcessTab();
    tab.ResetProgress(3);
    tab.SetPartStatus("isr", true);
    tab.SetPartStatus("ocr", true);
    tab.SetPartStatus("ipt", false);
    tab.StartStepTimer(StepKey::Nlp);
    tab.SetMessageText("p01.jpg 翻译成功", "green");
    // The failure text carries markup, so the picture also shows how the panel displays it.
    tab.SetMessageText("p02.jpg 擦除失败: Manga文字消除失败: <b>503</b>", "red");
    tab.ProgressLabel->setText("1/3");
    tab.Window->show();
    ShowToast("识别失败: 调用超时", kToastError, true);
    Save(m.Window, "workbench_filled.png");
    Save(tab.Window, "progress_panel.png");

    m.ToastButton->hide();
    // One page of three is 33 percent.
    tab.SetProgress(33, "1/3");
    tab.ClickResizeButton();
    Save(m.Window, "progress_collapsed.png");
    tab.ClickResizeButton();
    tab.StopStepTimer(StepKey::Nlp);
    tab.EndBatch();
    tab.Window->hide();
    m.ToastButton->hide();

    ShowMangaGuide();
    ChangeMangaGuideContent(1);
    Save(m.Window, "guide_step2.png");
    ChangeMangaGuideContent(2);
    Save(m.Window, "guide_step4.png");
    // The window and its panels are shared by the whole process, so the guide, the list and the
    // window are put away for whatever runs next.
    ClickMangaGuideSkipButton();
    ClearImageListWidget();
    m.Window->hide();
}

} // namespace
} // namespace tolvi::manga
