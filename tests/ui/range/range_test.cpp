// The range frame, the multi-range window's exclusive switches and the range selection, driven
// with mouse events as a user would drive them.

#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/model/flags.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/range/multi_range.h"
#include "ui/range/range_frame.h"
#include "ui/range/range_wiring.h"
#include "ui/range/screenshot.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/windows/handoff.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSizeGrip>
#include <QStatusBar>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace tolvi {
namespace {

using test::PumpUntil;

// Sends one mouse event; `global` defaults to where `local` lies now.
void Send(QWidget* widget, QEvent::Type type, QPointF local, Qt::MouseButton button,
          std::optional<QPointF> global = std::nullopt)
{
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(button);
    QMouseEvent event(type, local, global.value_or(QPointF(widget->mapToGlobal(local.toPoint()))),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A left drag on `widget` from `from` to `to` in its coordinates at the start (a dragged window
// moves under the pointer), through one middle point.
void Drag(QWidget* widget, QPointF from, QPointF to, bool release = true)
{
    const QPointF origin = widget->mapToGlobal(QPoint(0, 0));
    const QPointF middle = (from + to) / 2;
    Send(widget, QEvent::MouseButtonPress, from, Qt::LeftButton, origin + from);
    Send(widget, QEvent::MouseMove, middle, Qt::LeftButton, origin + middle);
    Send(widget, QEvent::MouseMove, to, Qt::LeftButton, origin + to);
    if (release) {
        Send(widget, QEvent::MouseButtonRelease, to, Qt::LeftButton, origin + to);
    }
}

Range R(int x, int y, int w, int h)
{
    return Range{h, w, x, y};
}

class RangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ScreenRate.store(1.0);
        IsCoverMode.store(false);
        LocalYamlConfig c;
        c.Range1 = R(10, 20, 300, 100);
        c.Range2 = R(400, 300, 200, 150);
        c.Range3 = R(50, 60, 70, 80);
        c.Range4 = R(0, 0, 0, 0);
        c.RangeIndex = 1;
        GlobalLocalYamlConfig.Set(c);
        UserConfig u;
        u.ChoiceRangeHotkeyValue = "Ctrl";
        GlobalUserConfig.Set(u);
        handoff::StartProcess.Set([this] { ++processes; });
        handoff::RegisterChoiceRangeHotkey.Set([this](const std::string& m) { hotkeys.push_back("+" + m); });
        handoff::UnRegisterChoiceRangeHotkey.Set(
            [this](const std::string& m) { hotkeys.push_back("-" + m); });
        handoff::HideTranslationWindow.Set({});
        handoff::ShowTranslationWindow.Set([this] { ++translationShown; });

        GlobalRangeFrame().RangeFrameUI();
        GlobalMultiRange().MultiRangeUI();
        BuildScreenshotOverlay();
        ResetSwitchesTo(1);
        UpdateRangeFrame();
        ASSERT_TRUE(PumpUntil([] { return GlobalRangeFrame().Window->isVisible(); }));
    }
    void TearDown() override
    {
        if (GlobalScreenshot().ScreenshotOpen) {
            GlobalScreenshot().ScreenshotOverlay->close();
        }
        GlobalMultiRange().Window->hide();
        HideRangeFrame();
        handoff::StartProcess.Set({});
        handoff::RegisterChoiceRangeHotkey.Set({});
        handoff::UnRegisterChoiceRangeHotkey.Set({});
        handoff::ShowTranslationWindow.Set({});
    }

    // Puts the switches in the state of a fresh start with range n active, without handlers.
    static void ResetSwitchesTo(int n)
    {
        for (int i = 1; i <= 4; ++i) {
            SwitchButton* sw = GlobalMultiRange().Switch(i);
            sw->Checked = i == n;
        }
    }

    static bool OnlySwitchOn(int n)
    {
        for (int i = 1; i <= 4; ++i) {
            if (GlobalMultiRange().Switch(i)->Checked != (i == n)) {
                return false;
            }
        }
        return true;
    }

    // The range the frame shows (its window reaches a ring further).
    static QRect FrameRect() { return RangeOfFrameWindow(GlobalRangeFrame().Window->geometry()); }
    static QRect AsRect(const Range& r)
    {
        return {static_cast<int>(r.X), static_cast<int>(r.Y), static_cast<int>(r.W), static_cast<int>(r.H)};
    }

    std::atomic<int> processes{0};
    std::vector<std::string> hotkeys;
    int translationShown = 0;
};

TEST_F(RangeTest, GetRangeIsTheSameForEveryDragDirection)
{
    const QRect expected(100, 50, 200, 80);
    const struct {
        QPointF start, end;
    } cases[] = {
        {{100.7, 50.2}, {300.9, 130.4}}, // top-left to bottom-right, fractions cut off
        {{300.9, 130.4}, {100.7, 50.2}}, // bottom-right to top-left
        {{100.7, 130.4}, {300.9, 50.2}}, // bottom-left to top-right
        {{300.9, 50.2}, {100.7, 130.4}}, // top-right to bottom-left
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetRange(c.start, c.end), expected) << c.start.x() << "," << c.start.y();
    }
    EXPECT_EQ(GetRange({5, 5}, {5, 5}), QRect(5, 5, 0, 0));
}

TEST_F(RangeTest, SelectingTheActiveRangeMovesTheFrameLiveStoresAndStartsACycle)
{
    ScreenshotState& s = GlobalScreenshot();
    Screenshot(1);
    ASSERT_TRUE(s.ScreenshotOpen);
    ASSERT_TRUE(s.ScreenshotOverlay->isVisible());
    const QPoint origin = s.ScreenshotOverlay->geometry().topLeft();

    // Bottom right to top left; the frame follows before the release.
    Drag(s.ScreenshotOverlay, QPointF(420, 330), QPointF(120, 130), false);
    EXPECT_EQ(FrameRect(), QRect(origin + QPoint(120, 130), QSize(300, 200)));
    EXPECT_TRUE(s.ScreenshotRectLabel->isHidden());
    // The hole takes the whole rectangle, so the frame's border shows through it.
    EXPECT_FALSE(s.ScreenshotOverlay->mask().contains(QPoint(120, 130)));
    EXPECT_TRUE(s.ScreenshotOverlay->mask().contains(QPoint(119, 129)));
    EXPECT_EQ(processes.load(), 0);

    Send(s.ScreenshotOverlay, QEvent::MouseButtonRelease, QPointF(120, 130), Qt::LeftButton);
    EXPECT_EQ(AsRect(StoredRange(1)), QRect(origin + QPoint(120, 130), QSize(300, 200)));
    EXPECT_EQ(processes.load(), 1);
    EXPECT_FALSE(s.ScreenshotOpen);
    EXPECT_TRUE(PumpUntil([&] { return !s.ScreenshotOverlay->isVisible(); }));
    EXPECT_EQ(GlobalMultiRange().Label1->text(),
              QStringLiteral("区域一 (x:%1 y:%2 w:300 h:200)").arg(origin.x() + 120).arg(origin.y() + 130));
}

TEST_F(RangeTest, SelectingAnInactiveRangeMovesOnlyTheDashedLabel)
{
    ScreenshotState& s = GlobalScreenshot();
    const QRect frameBefore = FrameRect();
    Screenshot(3);
    EXPECT_TRUE(s.ScreenshotRectLabel->isVisible());
    const QPoint origin = s.ScreenshotOverlay->geometry().topLeft();

    Drag(s.ScreenshotOverlay, QPointF(30, 40), QPointF(230, 140), false);
    EXPECT_EQ(s.ScreenshotRectLabel->geometry(), QRect(30, 40, 200, 100));
    // The hole leaves the dashed edge of the label on the overlay.
    EXPECT_FALSE(s.ScreenshotOverlay->mask().contains(QPoint(130, 90)));
    EXPECT_TRUE(s.ScreenshotOverlay->mask().contains(QPoint(31, 41)));
    EXPECT_TRUE(s.ScreenshotOverlay->mask().contains(QPoint(500, 500)));

    Send(s.ScreenshotOverlay, QEvent::MouseButtonRelease, QPointF(230, 140), Qt::LeftButton);
    EXPECT_EQ(AsRect(StoredRange(3)), QRect(origin + QPoint(30, 40), QSize(200, 100)));
    EXPECT_EQ(AsRect(StoredRange(1)), QRect(10, 20, 300, 100));
    EXPECT_EQ(FrameRect(), frameBefore);
    EXPECT_EQ(processes.load(), 0);
    EXPECT_EQ(GlobalMultiRange().Label3->text(),
              QStringLiteral("区域三 (x:%1 y:%2 w:200 h:100)").arg(origin.x() + 30).arg(origin.y() + 40));
}

TEST_F(RangeTest, RightPressCancels)
{
    ScreenshotState& s = GlobalScreenshot();
    // An inactive range stays as it was.
    Screenshot(2);
    Drag(s.ScreenshotOverlay, QPointF(0, 0), QPointF(50, 50), false);
    Send(s.ScreenshotOverlay, QEvent::MouseButtonPress, QPointF(50, 50), Qt::RightButton);
    EXPECT_FALSE(s.ScreenshotOpen);
    EXPECT_EQ(AsRect(StoredRange(2)), QRect(400, 300, 200, 150));
    EXPECT_EQ(processes.load(), 0);

    // For the active range the frame stays where the drag left it, and its resize stored it.
    Screenshot(1);
    ASSERT_TRUE(s.ScreenshotOpen);
    const QPoint origin = s.ScreenshotOverlay->geometry().topLeft();
    Drag(s.ScreenshotOverlay, QPointF(200, 200), QPointF(260, 290), false);
    Send(s.ScreenshotOverlay, QEvent::MouseButtonPress, QPointF(260, 290), Qt::RightButton);
    EXPECT_FALSE(s.ScreenshotOpen);
    const QRect dragged(origin + QPoint(200, 200), QSize(60, 90));
    EXPECT_EQ(FrameRect(), dragged);
    EXPECT_EQ(AsRect(StoredRange(1)), dragged);
    EXPECT_EQ(processes.load(), 0);
}

TEST_F(RangeTest, OpeningWhileOpenDoesNothing)
{
    ScreenshotState& s = GlobalScreenshot();
    Screenshot(2);
    Screenshot(1);
    EXPECT_EQ(s.ScreenshotRangeIndex, 2);
    Screenshot(7); // not a range either
    EXPECT_EQ(s.ScreenshotRangeIndex, 2);
}

TEST_F(RangeTest, OverlayCoversTheUnionOfTheScreens)
{
    QRect all;
    for (const QScreen* screen : QGuiApplication::screens()) {
        all |= screen->geometry();
    }
    Screenshot(2);
    EXPECT_EQ(GlobalScreenshot().ScreenshotOverlay->geometry(), all);
}

TEST_F(RangeTest, SwitchesAreExclusiveAndTheLastOneFallsBackToRangeOne)
{
    MultiRange& m = GlobalMultiRange();
    // Switch 2 on: range 2 becomes active, switch 1 turns off, the frame moves.
    m.Switch2->Press();
    ASSERT_TRUE(PumpUntil([&] { return ActiveRangeIndex() == 2 && OnlySwitchOn(2); }));
    EXPECT_TRUE(PumpUntil([&] { return FrameRect() == QRect(400, 300, 200, 150); }));

    // Switch 2 off again, the only one on: switch 1 comes back with range 1.
    m.Switch2->Press();
    ASSERT_TRUE(PumpUntil([&] { return ActiveRangeIndex() == 1 && OnlySwitchOn(1); }));
    EXPECT_TRUE(PumpUntil([&] { return FrameRect() == QRect(10, 20, 300, 100); }));

    // The hotkey's press: only a switch that is off is pressed.
    SwitchRange(3);
    ASSERT_TRUE(PumpUntil([&] { return ActiveRangeIndex() == 3 && OnlySwitchOn(3); }));
    SwitchRange(3);
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_TRUE(OnlySwitchOn(3));
    EXPECT_EQ(ActiveRangeIndex(), 3);

    // An empty range stays empty when the frame goes to it, and there is nothing to grab.
    SwitchRange(4);
    ASSERT_TRUE(PumpUntil([&] { return ActiveRangeIndex() == 4 && OnlySwitchOn(4); }));
    EXPECT_TRUE(PumpUntil([&] { return FrameRect().topLeft() == QPoint(0, 0); }));
    EXPECT_EQ(AsRect(StoredRange(4)), QRect(0, 0, 0, 0));
    EXPECT_TRUE(RangeFrameGrabRect().isEmpty());
    // Nor is its frame shown: it would be a sliver of border at the screen's corner.
    EXPECT_TRUE(PumpUntil([&] { return GlobalRangeFrame().Window->isHidden(); }));
    ShowRangeFrame();
    EXPECT_TRUE(GlobalRangeFrame().Window->isHidden());
    // A chosen range brings it back.
    SwitchRange(2);
    EXPECT_TRUE(PumpUntil([&] { return GlobalRangeFrame().Window->isVisible(); }));
}

TEST_F(RangeTest, MovingAndResizingTheFrameStoresTheActiveRange)
{
    RangeFrame& f = GlobalRangeFrame();
    GlobalMultiRange().Window->show();
    // A drag by the border.
    Drag(f.Window, QPointF(1, 1), QPointF(41, 31));
    EXPECT_EQ(AsRect(StoredRange(1)), QRect(50, 50, 300, 100));
    EXPECT_EQ(GlobalMultiRange().Label1->text(), QStringLiteral("区域一 (x:50 y:50 w:300 h:100)"));

    // A resize (the size grip's); larger than the screen is cut back to it.
    const QSize screen = GlobalRangeFrame().Window->screen()->geometry().size();
    const QRect window = FrameWindowGeometry(QRect(50, 50, 320, 110));
    f.Window->resize(window.size());
    ASSERT_TRUE(PumpUntil([&] { return StoredRange(1).W == 320; }));
    EXPECT_EQ(StoredRange(1).H, 110);
    EXPECT_EQ(f.FrameLabel->geometry(), QRect(QPoint(50, 50) - window.topLeft(), QSize(320, 110)));
    EXPECT_EQ(f.HideButton->size(), QSize(40, 30));
    EXPECT_FALSE(f.HideButton->geometry().translated(f.Window->pos()).intersects(RangeFrameGrabRect()));
    EXPECT_EQ(GlobalMultiRange().Label1->text(), QStringLiteral("区域一 (x:50 y:50 w:320 h:110)"));
    f.Window->resize(screen.width() + 500, screen.height() + 500);
    ASSERT_TRUE(PumpUntil([&] { return FrameRect().size() == screen; }));
    EXPECT_EQ(StoredRange(1).W, screen.width());
    EXPECT_EQ(StoredRange(1).H, screen.height());
    // Range 2 was never touched.
    EXPECT_EQ(AsRect(StoredRange(2)), QRect(400, 300, 200, 150));
}

TEST_F(RangeTest, FrameIsSeeThroughInsideItsBorderAndTheGrabExcludesIt)
{
    RangeFrame& f = GlobalRangeFrame();
    // In screen coordinates: range 1 is (10, 20, 300, 100), its grab area the inside of the border.
    const auto taken = [&](QPoint global) { return f.Window->mask().contains(global - f.Window->pos()); };
    EXPECT_EQ(RangeFrameGrabRect(), QRect(12, 22, 296, 96));
    const struct {
        QPoint at;
        bool taken;
    } points[] = {
        {{12, 50}, false},  {{150, 60}, false},  {{307, 117}, false}, // the grab area
        {{11, 50}, true},   {{4, 50}, true},     {{3, 50}, false},    // left: a ring of 8 px
        {{315, 60}, true},  {{316, 60}, false},                       // right
        {{150, 14}, true},  {{150, 13}, false},                       // top
        {{150, 125}, true}, {{150, 126}, false},                      // bottom
        {{4, 14}, true},    {{315, 125}, true},                       // corners
    };
    for (const auto& p : points) {
        EXPECT_EQ(taken(p.at), p.taken) << p.at.x() << "," << p.at.y();
    }

    // Hovering shows the hide button and the size grip, outside the grab area, and the mask takes
    // them in; leaving takes them out again.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(f.Window, &enter);
    EXPECT_TRUE(f.HideButton->isVisible());
    const QRect button = f.HideButton->geometry().translated(f.Window->pos());
    EXPECT_TRUE(taken(button.center()));
    EXPECT_FALSE(button.intersects(RangeFrameGrabRect()));
    const QSizeGrip* grip = f.StatusBar->findChild<QSizeGrip*>();
    ASSERT_NE(grip, nullptr);
    const QRect gripRect(grip->mapToGlobal(QPoint(0, 0)) - f.Window->mapToGlobal(QPoint(0, 0)) +
                             f.Window->pos(),
                         grip->size());
    EXPECT_TRUE(taken(gripRect.center()));
    EXPECT_FALSE(gripRect.intersects(RangeFrameGrabRect()));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(f.Window, &leave);
    EXPECT_TRUE(f.HideButton->isHidden());
    EXPECT_FALSE(taken(button.center()));

    // The hide button hides the frame.
    QApplication::sendEvent(f.Window, &enter);
    f.HideButton->click();
    EXPECT_TRUE(IsRangeFrameHidden());
}

TEST_F(RangeTest, ChoiceHotkeysFollowTheModifierMenuAndTheSwitch)
{
    MultiRange& m = GlobalMultiRange();
    ClickMultiRangeButton();
    ASSERT_NE(m.ChoiceRangeHotKeyUseSwitchButton->Window, nullptr);
    EXPECT_EQ(m.HotkeyButton->text(), QStringLiteral("Ctrl + F1-F4"));

    // Off: only the text and the setting change.
    ModifyHotkey("Alt");
    EXPECT_TRUE(hotkeys.empty());
    EXPECT_EQ(m.HotkeyButton->text(), QStringLiteral("Alt + F1-F4"));

    m.ChoiceRangeHotKeyUseSwitchButton->Press();
    ASSERT_TRUE(PumpUntil([&] { return hotkeys.size() == 1; }));
    EXPECT_EQ(hotkeys[0], "+Alt");
    ModifyHotkey("Alt"); // the same modifier: nothing
    ModifyHotkey("Shift");
    EXPECT_EQ(hotkeys, (std::vector<std::string>{"+Alt", "-Alt", "+Shift"}));
    EXPECT_EQ(GlobalUserConfig.Read([](const UserConfig& c) { return c.ChoiceRangeHotkeyValue; }), "Shift");

    // Closing the window brings the translation window back.
    m.Window->close();
    EXPECT_EQ(translationShown, 1);
}

TEST_F(RangeTest, TheRangeButtonsSignalOpensTheSelectionForTheActiveRange)
{
    WireRangeWindows();
    handoff::BuildScreenshot(); // built already: connects the hub only
    SetActiveRangeIndex(2);
    RaiseScreenshot();
    ASSERT_TRUE(PumpUntil([] { return GlobalScreenshot().ScreenshotOpen; }));
    EXPECT_EQ(GlobalScreenshot().ScreenshotRangeIndex, 2);
    EXPECT_EQ(handoff::RangeFrameGrabRect(), RangeFrameGrabRect());
    EXPECT_EQ(handoff::RangeFrameWindow(), GlobalRangeFrame().Window.data());
}

// Where the frame stands for a stored range, against layouts of screens: a range the screens show
// at least half of stays where it is, one on a screen that is gone is cut to and moved onto the
// nearest screen.
TEST(RangeStandIn, OnlyARangeMostlyOffTheScreensIsMovedOntoTheNearestOne)
{
    const std::vector<QRect> one{{0, 0, 1920, 1080}};
    const std::vector<QRect> two{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
    const std::vector<QRect> tallLeft{{0, 0, 1920, 1080}, {-1200, -300, 1200, 1920}};
    const struct {
        const char* name;
        std::vector<QRect> screens;
        QRect range;
        std::optional<QRect> standIn;
    } cases[] = {
        {"on the second screen", two, {2500, 400, 620, 160}, std::nullopt},
        {"across both screens", two, {1800, 100, 300, 100}, std::nullopt},
        {"the second screen unplugged", one, {2500, 400, 620, 160}, QRect(1300, 400, 620, 160)},
        {"more than half on the screen", one, {1700, 100, 400, 100}, std::nullopt},
        {"less than half on the screen", one, {1800, 100, 400, 100}, QRect(1520, 100, 400, 100)},
        {"below the primary on the taller left screen", tallLeft, {-1000, 1200, 500, 200}, std::nullopt},
        {"the taller left screen unplugged", one, {-1000, 1200, 500, 200}, QRect(0, 880, 500, 200)},
        {"where no screen of the layout shows", tallLeft, {100, -250, 300, 100}, QRect(-300, -250, 300, 100)},
        {"larger than the screen left", {{0, 0, 1280, 800}}, {1500, 0, 2000, 1200}, QRect(0, 0, 1280, 800)},
        {"nearer the second of two screens left",
         {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}},
         {3400, 2000, 200, 100},
         QRect(3000, 924, 200, 100)},
        {"no range yet", one, {0, 0, 0, 0}, std::nullopt},
        {"no screens", {}, {2500, 400, 620, 160}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RangeStandIn(c.range, c.screens), c.standIn) << c.name;
    }
    // The frame's ring, hide button and size grip around the range stay on the screen too.
    const QMargins around(6, 30, 6, 16);
    EXPECT_EQ(RangeStandIn({2500, 400, 620, 160}, one, around), QRect(1294, 400, 620, 160));
    EXPECT_EQ(RangeStandIn({2500, 1000, 620, 160}, one, around), QRect(1294, 904, 620, 160));
    EXPECT_EQ(RangeStandIn({1500, 0, 2000, 1200}, {{0, 0, 1280, 800}}, around), QRect(6, 30, 1268, 754));
}

// A range chosen on a screen that is gone (stored right of the one screen): the frame stands in
// for it on the screen, the status bar asks once for a new selection, cycles are refused, and the
// stored range is kept (its screen may come back) until the user moves the frame.
TEST_F(RangeTest, ARangeOnAScreenThatIsGoneIsToldAndTheFrameStandsInOnTheScreen)
{
    std::vector<QString> status;
    QObject context;
    QObject::connect(
        Hub(), &SignalHub::StatusBarSignal, &context, [&](const QString& text) { status.push_back(text); },
        Qt::DirectConnection);
    RangeFrame& f = GlobalRangeFrame();
    const QRect screen = f.Window->screen()->geometry();
    const QRect away(screen.right() + 400, 200, 320, 120);
    // Its whole window (the ring, the hide button and the size grip) on the screen.
    const QRect standIn(screen.right() + 1 - 320 - (FrameWindowGeometry(away).right() - away.right()), 200,
                        320, 120);
    const QString told = QString::fromUtf8(handoff::kRangeOffScreen);

    StoreRange(1, R(away.x(), away.y(), away.width(), away.height()));
    UpdateRangeFrame();
    EXPECT_EQ(FrameRect(), standIn);
    EXPECT_TRUE(f.Window->isVisible());
    EXPECT_EQ(AsRect(StoredRange(1)), away) << "the program's move is not the user's choice";
    EXPECT_TRUE(RangeFrameOffScreen());
    EXPECT_EQ(status, std::vector<QString>{told});
    UpdateRangeFrame();
    KeepRangeFrameOnScreens();
    EXPECT_EQ(FrameRect(), standIn);
    EXPECT_EQ(status.size(), 1u) << "told once";

    // Dragged by its border, the frame marks the range the user chose.
    Drag(f.Window, QPointF(1, 1), QPointF(-99, 11));
    const QRect chosen = standIn.translated(-100, 10);
    EXPECT_EQ(AsRect(StoredRange(1)), chosen);
    EXPECT_FALSE(RangeFrameOffScreen());
    KeepRangeFrameOnScreens();
    EXPECT_EQ(FrameRect(), chosen) << "a frame on a screen stays when screens change";

    // The screen under a frame goes away while it shows: the frame comes onto a screen.
    StoreRange(1, R(away.x(), away.y(), away.width(), away.height()));
    f.Window->move(FrameWindowGeometry(away).topLeft());
    EXPECT_TRUE(RangeFrameOffScreen());
    KeepRangeFrameOnScreens();
    EXPECT_EQ(FrameRect(), standIn);
    EXPECT_EQ(status.size(), 2u);
    EXPECT_EQ(AsRect(StoredRange(1)), away);
}

} // namespace
} // namespace tolvi
