/*
 * Tests the window where the user picks a mode and the four-step guide shown over the translation
 * window. Both are reached through global objects that outlive a single test, so the fixtures put
 * shared state (stored config, screen rate, checked buttons, window place) back to known values
 * before each test. Where the program would open another window or hide the range frame, the
 * fixtures install handoff callbacks that only count or record the call. The tests then press
 * buttons or call the step functions, and read back the widgets, the callbacks' records and the
 * stored config.
 */
#include "core/config/local_yaml_config.h"
#include "core/model/flags.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/guide/guide.h"
#include "ui/login/login.h"
#include "ui/mode/mode.h"
#include "ui/realtime/realtime_state.h"
#include "ui/screen/placement.h"
#include "ui/translation/translation.h"
#include "ui/windows/handoff.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace tolvi {
namespace {

using test::BoxCatcher;
using test::PumpUntil;

class ModeWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The path is relative to the working directory. Clearing it means a config.yaml read back
        // later in a test was written by that same test.
        std::filesystem::remove_all("config");
        GlobalLocalYamlConfig.Set(LocalYamlConfig{});
        ScreenRate.store(1.0);
        Mode& m = GlobalMode();
        m.UI();
        m.RememberModeChoice = false;
        m.RememberBox->setChecked(false);
        // An exclusive QButtonGroup does not let its checked button be unchecked, so exclusivity
        // is lifted while both buttons are cleared. Without this, a choice made in one test would
        // still be checked in the next, and the no-choice test would fail.
        m.ChangeModeGroup->setExclusive(false);
        m.RealTimeButton->setChecked(false);
        m.MangaButton->setChecked(false);
        m.ChangeModeGroup->setExclusive(true);
        handoff::ShowTranslationWindow.Set([this] { ++translationShown; });
        handoff::ShowMangaWindow.Set([this] { ++mangaShown; });
        m.Window->show();
    }
    void TearDown() override
    {
        // The callbacks capture this fixture, which is destroyed after the test. They must be
        // cleared here, or a later call would write through a dangling pointer.
        handoff::ShowTranslationWindow.Set({});
        handoff::ShowMangaWindow.Set({});
        GlobalMode().Window->hide();
    }

    // GoogleTest builds a new fixture for each test, so both counters start at 0 without a reset
    // in SetUp.
    int translationShown = 0;
    int mangaShown = 0;
};

TEST_F(ModeWindowTest, LaysOutTheTwoPicturesAndTheConfirmRow)
{
    Mode& m = GlobalMode();
    EXPECT_EQ(m.Window->size(), QSize(700, 450));
    // Equal minimum and maximum sizes mean the user cannot resize the window, which the fixed
    // button positions below rely on.
    EXPECT_EQ(m.Window->minimumSize(), m.Window->maximumSize());
    EXPECT_EQ(m.Window->windowTitle(), "选择要使用的模式（后续可通过设置修改）");
    EXPECT_EQ(m.RealTimeButton->geometry(), QRect(50, 30, 250, 250));
    EXPECT_EQ(m.MangaButton->geometry(), QRect(400, 30, 250, 250));
    EXPECT_EQ(m.RememberBox->geometry(), QRect(30, 410, 100, 30));
    EXPECT_EQ(m.ConfirmButton->geometry(), QRect(570, 410, 100, 30));
    EXPECT_EQ(m.ChangeModeGroup->id(m.RealTimeButton), 1);
    EXPECT_EQ(m.ChangeModeGroup->id(m.MangaButton), 2);
}

TEST_F(ModeWindowTest, NoChoiceIsRefused)
{
    BoxCatcher boxes("OK");
    ClickConfirmButton();
    // There is no pumping before this check: the message box has to be shown and answered before
    // ClickConfirmButton returns.
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_EQ(boxes.Seen[0].title, "操作失败");
    EXPECT_TRUE(boxes.Seen[0].text.contains("请先选择要使用的模式"));
    EXPECT_TRUE(GlobalMode().Window->isVisible());
    EXPECT_EQ(translationShown + mangaShown, 0);
}

TEST_F(ModeWindowTest, ConfirmingWithoutRememberKeepsTheStoredMode)
{
    Mode& m = GlobalMode();
    QTest::mouseClick(m.RealTimeButton, Qt::LeftButton);
    EXPECT_EQ(m.RealTimeButton->styleSheet(), "border: 5px solid #FF7875");
    m.ConfirmButton->click();
    EXPECT_EQ(translationShown, 1);
    EXPECT_FALSE(m.Window->isVisible());
    // SetUp stored a default config, so a value here could only come from the confirm click.
    EXPECT_TRUE(GlobalLocalYamlConfig.Snapshot().ModeKeepChoose.empty());
}

TEST_F(ModeWindowTest, OnlyTheLastPressedPictureCountsAndARememberedChoiceIsSaved)
{
    Mode& m = GlobalMode();
    QTest::mouseClick(m.RealTimeButton, Qt::LeftButton);
    QTest::mouseClick(m.MangaButton, Qt::LeftButton);
    EXPECT_EQ(m.RealTimeButton->styleSheet(), "border: none");
    EXPECT_EQ(m.MangaButton->styleSheet(), "border: 5px solid #FF7875");
    m.RememberBox->click();
    EXPECT_TRUE(m.RememberModeChoice);
    m.ConfirmButton->click();
    EXPECT_EQ(mangaShown, 1);
    EXPECT_EQ(translationShown, 0);
    EXPECT_EQ(GlobalLocalYamlConfig.Snapshot().ModeKeepChoose, "manga");
    // The check above sees only the copy in memory. Loading the file replaces that copy, so the
    // repeated check below proves that the choice also reached the disk. The result is false when
    // the load succeeds.
    ASSERT_FALSE(ReadLocalYamlConfig("config/config.yaml"));
    EXPECT_EQ(GlobalLocalYamlConfig.Snapshot().ModeKeepChoose, "manga");
}

TEST_F(ModeWindowTest, ClosingAsksAndCancelKeepsTheWindow)
{
    Mode& m = GlobalMode();
    BoxCatcher boxes("取消");
    // QWidget::close() returns false when the close event is refused. The question may appear only
    // after that, hence the wait on the next line.
    EXPECT_FALSE(m.Window->close());
    ASSERT_TRUE(PumpUntil([&] { return !boxes.Seen.empty(); }));
    EXPECT_EQ(boxes.Seen[0].title, "退出程序");
    EXPECT_TRUE(boxes.Seen[0].text.contains("      真的要关闭栗糕吗? QAQ      "));
    EXPECT_EQ(boxes.Seen[0].buttons, (QStringList{"退出", "取消"}));
    EXPECT_TRUE(m.Window->isVisible());
}

class RealTimeGuideTest : public ::testing::Test {
protected:
    // Where a bubble goes: `at`, moved into the screen's available area.
    static QPoint Placed(QPoint at, const QWidget* bubble)
    {
        // Expected positions pass through the clamp too, so the position checks also hold on a
        // screen too small for the unclamped place.
        return ClampIntoArea(QRect(at, bubble->size()), bubble->screen()->availableGeometry());
    }

    void SetUp() override
    {
        ScreenRate.store(1.0);
        RealTime.Reset();
        Translation& t = GlobalTranslation();
        // The translation window is built once and reused by later tests; the login UI is created
        // before it.
        if (t.Window == nullptr) {
            GlobalLogin().UI();
            t.UI();
        }
        InitGuide();
        t.Window->resize(800, 130);
        LayoutTranslation();
        // The position checks repeat these numbers: 400 is added to a button's x and 300 to its y
        // to get screen coordinates.
        t.Window->move(400, 300);
        t.Window->show();
        handoff::HideRangeFrame.Set([this] { frameShown = false; });
        handoff::ShowRangeFrame.Set([this] { frameShown = true; });
    }
    void TearDown() override
    {
        // The rate is global, so the 1.5 set by one test must not reach the next.
        ScreenRate.store(1.0);
        handoff::HideRangeFrame.Set({});
        handoff::ShowRangeFrame.Set({});
        GlobalTranslation().Window->hide();
    }

    // Starts as true, so a false value during the guide proves that the hide callback ran, and
    // true at the end that the show callback ran.
    bool frameShown = true;
};

TEST_F(RealTimeGuideTest, WalksFourStepsAndRestoresTheWindow)
{
    Translation& t = GlobalTranslation();
    GuideRealTime& g = GlobalGuideRealTime();
    ShowRealTimeGuide();
    EXPECT_EQ(RealTimeGuideStep(), 1);
    EXPECT_FALSE(t.Window->isEnabled());
    EXPECT_FALSE(frameShown);
    // This connection is what hides the tool bar when the pointer leaves. The guide drops it, so
    // the MouseLeft emitted below changes nothing; once the guide ends it is connected again and
    // the same signal hides QuitButton.
    EXPECT_FALSE(static_cast<bool>(t.LeaveConnection));
    EXPECT_TRUE(g.Left.Widget->isVisible());
    EXPECT_TRUE(g.Left.Label->text().contains("1/4"));
    // Below the tool row, so the button the bubble names stays in sight.
    const int below = 300 + t.TransButton->y() + t.TransButton->height();
    // The x of step 1 is measured from TransButton, although the corner test checks this bubble
    // against SettingButton. With TransButton at x = 200, the bubble would start at 400 + 200 -
    // 129 = 471 before clamping.
    EXPECT_EQ(g.Left.Widget->pos(), Placed(QPoint(400 + t.TransButton->x() - 129, below), g.Left.Widget));

    // The tool bar stays while the guide runs.
    emit t.Window->MouseLeft();
    EXPECT_TRUE(t.QuitButton->isVisible());

    // Going back from the first step stays on it; the step does not drop to 0 and the guide does
    // not close.
    g.Left.BackButton->click();
    EXPECT_EQ(RealTimeGuideStep(), 1);
    EXPECT_TRUE(g.Left.Widget->isVisible());

    g.Left.NextButton->click();
    g.Left.NextButton->click();
    // Two clicks lead from step 1 to step 3, the one step shown in the Right bubble; the others
    // use Left.
    EXPECT_EQ(RealTimeGuideStep(), 3);
    EXPECT_TRUE(g.Right.Widget->isVisible());
    EXPECT_FALSE(g.Left.Widget->isVisible());
    EXPECT_EQ(g.Right.Widget->pos(), Placed(QPoint(400 + t.TransButton->x() - 9, below), g.Right.Widget));
    EXPECT_TRUE(g.Right.Label->text().contains("【翻译】"));

    g.Right.NextButton->click();
    EXPECT_EQ(RealTimeGuideStep(), 4);
    EXPECT_EQ(g.Left.Widget->pos(),
              Placed(QPoint(400 + t.ImageTransButton->x() - 209, below), g.Left.Widget));
    // Next on the last step ends the guide, which must undo everything it changed on opening.
    g.Left.NextButton->click();
    EXPECT_FALSE(g.Left.Widget->isVisible());
    EXPECT_FALSE(g.Right.Widget->isVisible());
    EXPECT_TRUE(t.Window->isEnabled());
    EXPECT_TRUE(frameShown);
    EXPECT_TRUE(static_cast<bool>(t.LeaveConnection));
    emit t.Window->MouseLeft();
    EXPECT_FALSE(t.QuitButton->isVisible());
}

TEST_F(RealTimeGuideTest, PlacesTheSecondStepAtScreenRateOnePointFive)
{
    Translation& t = GlobalTranslation();
    GuideRealTime& g = GlobalGuideRealTime();
    ShowRealTimeGuide();
    // The rate changes after the window was laid out at 1.0, so the button keeps its place and the
    // offset of 313 is the one for rate 1.5.
    ScreenRate.store(1.5);
    ChangeRealTimeGuideContent(1);
    EXPECT_EQ(RealTimeGuideStep(), 2);
    EXPECT_EQ(g.Left.Widget->pos(), Placed(QPoint(400 + t.RangeButton->x() - 313,
                                                  300 + t.RangeButton->y() + t.RangeButton->height()),
                                           g.Left.Widget));
    ScreenRate.store(1.0);
    // Skipping halfway must enable the window again, just as finishing does.
    g.Left.SkipButton->click();
    EXPECT_TRUE(t.Window->isEnabled());
}

// At each corner of the screen every bubble stays on it and off the button it names.
TEST_F(RealTimeGuideTest, BubblesStayOnTheScreenAndOffTheirButtonWhereverTheWindowSits)
{
    Translation& t = GlobalTranslation();
    GuideRealTime& g = GlobalGuideRealTime();
    const QRect area = t.Window->screen()->availableGeometry();
    // Indexed by step - 1, so the order must follow the guide's steps.
    QPushButton* const targets[] = {t.SettingButton, t.RangeButton, t.TransButton, t.ImageTransButton};
    const struct {
        const char* name;
        // The window's top-left corner. QRect::right() is left + width - 1, so the entries below
        // add 1: in an area 1920 wide starting at 0, a window 800 wide goes to 1919 + 1 - 800 =
        // 1120 and touches the edge.
        QPoint at;
    } corners[] = {
        {"top-left", area.topLeft()},
        {"top-right", QPoint(area.right() + 1 - t.Window->width(), area.top())},
        {"bottom-left", QPoint(area.left(), area.bottom() + 1 - t.Window->height())},
        {"bottom-right", area.bottomRight() + QPoint(1, 1) - QPoint(t.Window->width(), t.Window->height())},
    };
    for (const auto& corner : corners) {
        t.Window->move(corner.at);
        ShowRealTimeGuide();
        for (int step = 1; step <= 4; ++step) {
            SCOPED_TRACE(std::string(corner.name) + " step " + std::to_string(step));
            ASSERT_EQ(RealTimeGuideStep(), step);
            QWidget* shown = (step == 3 ? g.Right : g.Left).Widget;
            ASSERT_TRUE(test::PumpUntil([&] { return shown->isVisible(); }));
            EXPECT_TRUE(area.contains(shown->frameGeometry())) << shown->frameGeometry().x();
            const QPushButton* target = targets[step - 1];
            // A child's pos() is relative to its parent, so this sum is the button's screen place
            // only while the buttons are direct children of a window without a frame.
            const QRect button(t.Window->pos() + target->pos(), target->size());
            EXPECT_FALSE(shown->frameGeometry().intersects(button));
            // On an X server with TOLVI_SHOT_DIR set, each step's screen is saved.
            if (const QString shots = qEnvironmentVariable("TOLVI_SHOT_DIR");
                !shots.isEmpty() && QGuiApplication::platformName() == "xcb") {
                QTest::qWait(300);
                QGuiApplication::primaryScreen()->grabWindow(0).save(
                    shots +
                    QStringLiteral("/guide-%1-%2.png").arg(QString::fromLatin1(corner.name)).arg(step));
            }
            // After step 4 this call moves past the end and closes the guide, so the window is
            // enabled again and the next corner starts at step 1.
            ChangeRealTimeGuideContent(1);
        }
        EXPECT_TRUE(t.Window->isEnabled());
    }
}

TEST_F(RealTimeGuideTest, StepTextsAreRichWithBlueNames)
{
    EXPECT_TRUE(RealTimeGuideText(1).contains("&nbsp;识别设定&nbsp;"));
    EXPECT_TRUE(RealTimeGuideText(1).contains("color:#1E90FF"));
    // The text carries its own step counter as the last line, after a blank one.
    EXPECT_TRUE(RealTimeGuideText(2).endsWith("<br><br>2/4"));
    EXPECT_TRUE(RealTimeGuideText(4).contains("【图片翻译】"));
}

} // namespace
} // namespace tolvi
