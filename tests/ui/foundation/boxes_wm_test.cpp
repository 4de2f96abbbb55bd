// Boxes among the program's windows under openbox: whatever opens later, whatever the program
// shows or raises again (the range frame after each cover-mode grab, the keep-on-top loop every
// 500 ms), each open box stays in sight and the one to answer on top. In sight means what the
// window manager stacks and what the screen shows: no window above a box covers any part of it,
// and the screen shows the box as the box draws itself.

#include "core/config/local_yaml_config.h"
#include "core/failure_notice.h"
#include "fakes/private_display.h"
#include "gui_test_util.h"
#include "ui/message/failure_notice_box.h"
#include "ui/message/message.h"
#include "ui/mode/mode.h"
#include "ui/range/range_frame.h"
#include "ui/screen/placement.h"
#include "ui/window_top/window_top.h"

#include <QApplication>
#include <QBitmap>
#include <QImage>
#include <QMessageBox>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>

namespace tolvi {
namespace {

using test::PumpUntil;

// Where the window manager stacks `window`, counted from the bottom; -1 while it does not manage it.
int StackingIndex(const std::vector<unsigned long>& stacking, const QWidget* window)
{
    const auto it = std::find(stacking.begin(), stacking.end(), window->winId());
    return window->isVisible() && it != stacking.end() ? static_cast<int>(it - stacking.begin()) : -1;
}

// What of `window` covers the screen: its frame, or where it is masked, the mask.
QRegion Cover(const QWidget* window)
{
    const QRegion mask = window->mask();
    return mask.isEmpty() ? QRegion(SeenFrame(window)) : mask.translated(window->geometry().topLeft());
}

// A window as a failure names it: title (or kind) and frame.
std::string Describe(const QWidget* window)
{
    const QRect f = window->frameGeometry();
    const QString name =
        window->windowTitle().isEmpty() ? window->metaObject()->className() : window->windowTitle();
    return QStringLiteral("%1 at %2,%3 %4x%5")
        .arg(name)
        .arg(f.x())
        .arg(f.y())
        .arg(f.width())
        .arg(f.height())
        .toStdString();
}

// Why `box` is not in sight, or empty when it is: the windows stacked above it that cover part of
// its frame, then whether the screen shows the box's own pixels.
std::string NotInSight(QMessageBox* box)
{
    const std::vector<unsigned long> stacking = test::ManagedStacking();
    const int at = StackingIndex(stacking, box);
    if (at < 0) {
        return Describe(box) + " not shown";
    }
    if (!FrameKnown(box)) {
        return Describe(box) + " not framed yet";
    }
    for (QWidget* other : QApplication::topLevelWidgets()) {
        if (other != box && StackingIndex(stacking, other) > at &&
            Cover(other).intersects(box->frameGeometry())) {
            return Describe(box) + " under " + Describe(other);
        }
    }
    const QImage own = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect inside = box->geometry();
    const QImage shown = QGuiApplication::primaryScreen()
                             ->grabWindow(0, inside.x(), inside.y(), inside.width(), inside.height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    return own == shown ? std::string() : Describe(box) + ": the screen shows other pixels";
}

// Waits until every box is in sight, from when the window manager has done what it was asked so
// far; the reasons of those that are not, after a generous limit.
std::string WaitInSight(std::initializer_list<QMessageBox*> boxes)
{
    // A grab waits for the server's answer, so every request the toolkit holds has gone out.
    QCoreApplication::processEvents();
    QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 1, 1);
    if (!test::WindowManagerCaughtUp()) {
        return "the window manager does not answer";
    }
    std::string why;
    PumpUntil([&] {
        why.clear();
        for (QMessageBox* box : boxes) {
            const std::string one = NotInSight(box);
            why += one.empty() ? "" : one + "; ";
        }
        return why.empty();
    });
    return why;
}

bool OnTop(const QMessageBox* box)
{
    const std::vector<unsigned long> stacking = test::ManagedStacking();
    return !stacking.empty() && stacking.back() == box->winId();
}

// Run with TOLVI_SHOT_DIR set, the screen is saved under `name`.
void Shot(const char* name)
{
    const QString shots = qEnvironmentVariable("TOLVI_SHOT_DIR");
    if (!shots.isEmpty()) {
        QGuiApplication::primaryScreen()->grabWindow(0).save(shots + "/" + name + ".png");
    }
}

// A game in front that the keep-on-top loop holds the program's windows above; they are held and
// raised on the real display.
class GameInFront : public WindowStacking {
public:
    ForegroundWindow Foreground() override
    {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        return {true, false, false, screen, screen, 0};
    }
    void SetHolding(QWidget* window, bool on) override { m_x11->SetHolding(window, on); }
    void Raise(QWidget* window, unsigned long over) override { m_x11->Raise(window, over); }
    void KeepAbove(QWidget* window, unsigned long over) override { m_x11->KeepAbove(window, over); }
    void LetGo() override { m_x11->LetGo(); }

private:
    std::unique_ptr<WindowStacking> m_x11 = MakeX11WindowStacking();
};

QMessageBox* WaitForNotice(const FailureNotice& notice)
{
    EXPECT_TRUE(RaiseFailureNotice(notice));
    QMessageBox* box = nullptr;
    PumpUntil([&] {
        box = FailureNoticeBox(notice.key.c_str());
        return box != nullptr && StackingIndex(test::ManagedStacking(), box) >= 0;
    });
    return box;
}

TEST(BoxesUnderAWindowManager, TheBoxToAnswerIsOnTopAndEveryBoxInSight)
{
    ResetFailureNotices();
    InstallFailureNoticeBoxes();
    // The range frame's dashed border runs through the middle of the screen, where boxes open.
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) {
        c.RangeIndex = 1;
        c.Range1 = Range{360, 500, 760, 300};
    });
    RangeFrame& frame = GlobalRangeFrame();
    frame.RangeFrameUI();
    UpdateRangeFrame();
    ASSERT_TRUE(PumpUntil([&] { return StackingIndex(test::ManagedStacking(), frame.Window) >= 0; }));

    QMessageBox* folder = WaitForNotice(
        {"run-folder", "无法保存",
         "程序文件夹 /home/tester/tolvi 无法写入: 磁盘只读\n设置、日志、图片和翻译记录都无法保存. "
         "已有的文件保持原样, 程序照常使用, 本次的改动在退出后不会保留"});
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(WaitInSight({folder}), "");

    // The quit box the user asked for opens beside the notice, on top; a notice that comes later
    // opens beside both and leaves the quit box where it is.
    Mode& mode = GlobalMode();
    mode.UI();
    ShowMessageBox(mode.QuitMsgBox);
    EXPECT_EQ(WaitInSight({folder, mode.QuitMsgBox}), "");
    EXPECT_TRUE(OnTop(mode.QuitMsgBox));
    const QRect quitAt = mode.QuitMsgBox->frameGeometry();
    QMessageBox* store =
        WaitForNotice({"store", "翻译记录暂时无法保存",
                       "翻译记录写入失败: 磁盘已满\n有12条翻译记录在内存中等待, 磁盘有空间后自动写入"});
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(WaitInSight({folder, mode.QuitMsgBox, store}), "");
    EXPECT_EQ(mode.QuitMsgBox->frameGeometry(), quitAt);
    Shot("boxes-open");

    // Each cover-mode grab hides the range frame and shows it again.
    HideRangeFrame();
    ASSERT_TRUE(PumpUntil([&] { return StackingIndex(test::ManagedStacking(), frame.Window) < 0; }));
    ShowRangeFrame();
    ASSERT_TRUE(PumpUntil([&] { return StackingIndex(test::ManagedStacking(), frame.Window) >= 0; }));
    EXPECT_EQ(WaitInSight({folder, mode.QuitMsgBox, store}), "") << "after the range frame came back";

    // The keep-on-top loop holds the frame above a game and raises it every tick.
    WindowTopLoop::Inputs inputs;
    inputs.setTop = [] { return true; };
    inputs.mangaHidden = [] { return true; };
    inputs.windows = [&] { return std::vector<QWidget*>{frame.Window}; };
    inputs.above = &OpenMessageBoxes;
    WindowTopLoop loop(std::make_unique<GameInFront>(), std::move(inputs));
    loop.Tick();
    ASSERT_TRUE(loop.Holding());
    ASSERT_TRUE(PumpUntil([&] { return StackingIndex(test::ManagedStacking(), frame.Window) >= 0; }));
    loop.Tick();
    EXPECT_EQ(WaitInSight({folder, mode.QuitMsgBox, store}), "")
        << "after the keep-on-top loop raised the frame";
    Shot("boxes-over-range-frame");

    // A modal box (the one at a quit that tells what was not saved) opens clear of them all and
    // stays on top while it runs.
    std::string modalWhy = "not shown";
    bool modalOnTop = false;
    SetMessageBoxShownHook([&](QMessageBox* box) {
        if (box != SharedExecMessageBox()) {
            return;
        }
        modalWhy = WaitInSight({box, folder, mode.QuitMsgBox, store});
        modalOnTop = OnTop(box);
        Shot("boxes-modal");
        ClickMessageBoxButton(box, QStringLiteral("OK"));
    });
    ExecMessageBox("翻译记录没有保存",
                   "有12条翻译记录没能写入 ./db/translation.db: 磁盘已满\n"
                   "它们只在内存中, 程序退出后不再保留. 腾出磁盘空间后, 下次运行的翻译记录会照常保存");
    SetMessageBoxShownHook({});
    EXPECT_EQ(modalWhy, "");
    EXPECT_TRUE(modalOnTop);

    for (QMessageBox* box : {folder, store}) {
        box->close();
    }
    mode.QuitMsgBox->hide();
    HideRangeFrame();
    ResetFailureNotices();
}

} // namespace
} // namespace tolvi
