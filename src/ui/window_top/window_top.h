#pragma once

// Keeping the real-time windows above a full-screen game. With the setting SetTop on and the
// comic workbench hidden, a loop on the GUI thread looks at the foreground window every 500 ms;
// while it is a full-screen window of another program, the program's windows are held: kept
// above it (and the open message boxes above them) and unable to take the keyboard focus from it.
// When that ends they are let go. Without SetTop the shown windows are still kept above such a
// window, and take the focus as ever: every window manager keeps the windows kept above others
// over a full-screen window but kwin and openbox, which stack an active full-screen window above
// them, and the user would see no translation there at all.
//
//   WindowTopForLoop();   // once per process after the first login; any thread

#include "ui/platform/window_stacking.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QTimer;
class QWidget;

namespace tolvi {

// What one tick does, from whether the windows are held now and what it sees.
enum class TopStep { Wait, Hold, Raise, Release };
TopStep NextTopStep(bool holding, bool setTop, bool mangaHidden, bool topMostFullScreen);

// The loop; the window list is asked at every tick (windows built later join).
class WindowTopLoop : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(WindowTopLoop)

public:
    struct Inputs {
        std::function<bool()> setTop;      // the user's SetTop
        std::function<bool()> mangaHidden; // the workbench is hidden
        std::function<std::vector<QWidget*>()> windows;
        // Raised after the windows whenever they are, bottom to top: the open boxes, which stay
        // above every window of the program. May be empty.
        std::function<std::vector<QWidget*>()> above;
    };
    WindowTopLoop(std::unique_ptr<WindowStacking> stacking, Inputs inputs, QObject* parent = nullptr);

    // Starts the 500 ms timer (GUI thread).
    void Start(int intervalMs = 500);
    // One tick; the timer runs it, tests call it.
    void Tick();
    bool Holding() const { return m_holding; }

private:
    // Does `action` to the shown windows, then to the open boxes.
    void EachShown(const std::function<void(QWidget*)>& action);
    // Raises the shown windows, then the open boxes, above the foreground window `over`.
    void RaiseShown(unsigned long over);
    // Keeps the shown windows, then the open boxes, above the foreground window `over` without
    // holding them; none (0) ends it.
    void KeepShownAbove(unsigned long over);

    std::unique_ptr<WindowStacking> m_stacking;
    Inputs m_inputs;
    QTimer* m_timer = nullptr;
    bool m_holding = false;
    bool m_keptAbove = false; // without holding
};

// Whether the foreground window is a top-most full-screen window (the X display's).
bool NewCheckIsFull();
// The eight windows in their fixed order: translation, range frame, settings, help popup,
// multi-range, edit-original, word table, history; the ones not built are left out.
std::vector<QWidget*> KeptOnTopWindows();
// Starts the program's loop once on the GUI thread and returns.
void WindowTopForLoop();

} // namespace tolvi
