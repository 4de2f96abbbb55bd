/*
 * Polls the foreground window from a timer on the GUI thread and keeps the program's windows over
 * a full-screen one. A tick reads its inputs afresh, lets NextTopStep choose a step from them and
 * m_holding, and carries that step out through WindowStacking. m_holding and m_keptAbove record
 * which of the two modes the windows are in, so that leaving a mode undoes it once.
 * WindowTopForLoop ties the loop to the real configuration and windows.
 */
#include "ui/window_top/window_top.h"

#include "core/config/user_config.h"
#include "core/model/flags.h"
#include "ui/desc/desc.h"
#include "ui/edit/edit.h"
#include "ui/history/history.h"
#include "ui/message/message.h"
#include "ui/range/multi_range.h"
#include "ui/range/range_frame.h"
#include "ui/setting/setting.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/text_lib/text_lib.h"
#include "ui/translation/translation.h"
#include "ui/windows/handoff.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <atomic>

namespace tolvi {

// Holding needs all three conditions at once. With all of them true, a loop not yet holding gets
// Hold and one already holding gets Raise; if setTop then turns false, the next call gives Release
// and the one after it Wait.
TopStep NextTopStep(bool holding, bool setTop, bool mangaHidden, bool topMostFullScreen)
{
    const bool hold = setTop && mangaHidden && topMostFullScreen;
    if (holding) {
        return hold ? TopStep::Raise : TopStep::Release;
    }
    return hold ? TopStep::Hold : TopStep::Wait;
}

WindowTopLoop::WindowTopLoop(std::unique_ptr<WindowStacking> stacking, Inputs inputs, QObject* parent)
    : QObject(parent), m_stacking(std::move(stacking)), m_inputs(std::move(inputs))
{
}

// A second call restarts the one timer with the new interval and adds no second connection. The
// first tick comes after a full interval, not at once.
void WindowTopLoop::Start(int intervalMs)
{
    if (m_timer == nullptr) {
        m_timer = new QTimer(this);
        connect(m_timer, &QTimer::timeout, this, &WindowTopLoop::Tick);
    }
    m_timer->start(intervalMs);
}

void WindowTopLoop::Tick()
{
    // Returns before any input is read or window touched, so a quit leaves the windows in the mode
    // they were in.
    if (IsQuitting.load()) {
        if (m_timer != nullptr) {
            m_timer->stop();
        }
        return;
    }
    const bool setTop = m_inputs.setTop();
    const bool mangaHidden = m_inputs.mangaHidden();
    // The window system is asked only when its answer matters.
    const ForegroundWindow foreground = mangaHidden ? m_stacking->Foreground() : ForegroundWindow{};
    const bool fullScreen = IsTopMostFullScreen(foreground);
    switch (NextTopStep(m_holding, setTop, mangaHidden, fullScreen)) {
    case TopStep::Wait:
        // With the workbench hidden, a full-screen window gets here only while SetTop is off; with
        // it on the step would have been Hold.
        KeepShownAbove(fullScreen ? foreground.id : 0);
        return;
    case TopStep::Hold:
        m_holding = true;
        // Cleared without LetGo, because holding takes over from the looser mode. A later
        // KeepShownAbove(0) then has nothing left to undo.
        m_keptAbove = false;
        // Windows that are built but hidden are marked as well; RaiseShown below skips them.
        for (QWidget* window : m_inputs.windows()) {
            m_stacking->SetHolding(window, true);
        }
        // The drag labels of the translation window and the range frame show no background
        // while held.
        for (QLabel* drag : {GlobalTranslation().DragLabel.data(), GlobalRangeFrame().DragLabel.data()}) {
            if (drag != nullptr) {
                drag->setStyleSheet(QStringLiteral("background-color:none"));
            }
        }
        // The windows come up above the game at once, not a tick later.
        RaiseShown(foreground.id);
        return;
    case TopStep::Raise:
        // Every tick, so that a window shown after holding began comes up too, and above the
        // game that is in front now.
        RaiseShown(foreground.id);
        return;
    case TopStep::Release:
        m_holding = false;
        // Let go while the windows still take no focus: those that come back from being minimised
        // with the game do not take it.
        m_stacking->LetGo();
        for (QWidget* window : m_inputs.windows()) {
            m_stacking->SetHolding(window, false);
        }
        // If SetTop was switched off during the game, the game's id is passed and the windows stay
        // above it without being held. With SetTop still on, or no full-screen window in front, 0
        // is passed.
        KeepShownAbove(setTop || !fullScreen ? 0 : foreground.id);
        return;
    }
}

void WindowTopLoop::KeepShownAbove(unsigned long over)
{
    // LetGo runs only on the change from kept to not kept, so idle ticks make no call to the
    // window system here.
    if (over == 0) {
        if (m_keptAbove) {
            m_keptAbove = false;
            m_stacking->LetGo();
        }
        return;
    }
    m_keptAbove = true;
    EachShown([this, over](QWidget* window) { m_stacking->KeepAbove(window, over); });
}

void WindowTopLoop::EachShown(const std::function<void(QWidget*)>& action)
{
    for (QWidget* window : m_inputs.windows()) {
        if (window->isVisible()) {
            action(window);
        }
    }
    // Calling an empty std::function throws, hence the test. The boxes come last and are not
    // filtered by visibility.
    if (m_inputs.above) {
        for (QWidget* window : m_inputs.above()) {
            action(window);
        }
    }
}

void WindowTopLoop::RaiseShown(unsigned long over)
{
    EachShown([this, over](QWidget* window) { m_stacking->Raise(window, over); });
}

bool NewCheckIsFull()
{
    return IsTopMostFullScreen(MakeX11WindowStacking()->Foreground());
}

std::vector<QWidget*> KeptOnTopWindows()
{
    QWidget* const candidates[] = {
        handoff::TranslationWindow(),  handoff::RangeFrameWindow(),      GlobalSetting().Window.data(),
        GlobalDesc().Window.data(),    GlobalMultiRange().Window.data(), GlobalEdit().Window.data(),
        GlobalTextLib().Window.data(), GlobalHistory().Window.data(),
    };
    std::vector<QWidget*> out;
    for (QWidget* w : candidates) {
        if (w != nullptr) {
            out.push_back(w);
        }
    }
    return out;
}

void WindowTopForLoop()
{
    static std::atomic<bool> started{false};
    QCoreApplication* app = QCoreApplication::instance();
    // The order of the two tests matters: a call made before the application object exists returns
    // without using up the single start.
    if (app == nullptr || started.exchange(true)) {
        return;
    }
    RunOnGui(app, [app] {
        WindowTopLoop::Inputs inputs;
        inputs.setTop = [] { return GlobalUserConfig.Read([](const UserConfig& c) { return c.SetTop; }); };
        inputs.mangaHidden = [] { return !handoff::IsMangaWindowVisible(); };
        inputs.windows = &KeptOnTopWindows;
        inputs.above = &OpenMessageBoxes;
        // Created inside the GUI call so that the timer belongs to that thread, and owned by the
        // application object, its parent.
        auto* loop = new WindowTopLoop(MakeX11WindowStacking(), std::move(inputs), app);
        loop->Start();
    });
}

} // namespace tolvi
