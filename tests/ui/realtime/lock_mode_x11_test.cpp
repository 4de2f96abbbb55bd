// Lock mode on a real X server: a click on the locked window reaches the window below it, and the
// lock button takes clicks again within the hover poll. Driven with XTest, as a user would.

#include "core/config/local_yaml_config.h"
#include "core/model/flags.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/login/login.h"
#include "ui/realtime/realtime_state.h"
#include "ui/translation/translation.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

// Xlib's macros (None, Bool, ...) would clash with the test framework and Qt: included last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace tolvi {
namespace {

using test::PumpUntil;

// A plain window that counts the presses it receives.
class LowerWindow : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        QWidget::mousePressEvent(event);
    }
};

class Pointer {
public:
    Pointer() : m_display(XOpenDisplay(nullptr)) {}
    ~Pointer()
    {
        if (m_display != nullptr) {
            XCloseDisplay(m_display);
        }
    }
    bool Ok() const { return m_display != nullptr; }

    void MoveTo(QPoint at)
    {
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
        XFlush(m_display);
    }
    void Click(QPoint at)
    {
        MoveTo(at);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XFlush(m_display);
    }

private:
    Display* m_display;
};

// Lets the window system settle: a few rounds of events.
void Settle(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(LockModeX11, ClicksPassThroughAndTheLockButtonComesBack)
{
    if (QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "needs an X server";
    }
    Pointer pointer;
    ASSERT_TRUE(pointer.Ok());
    ScreenRate.store(1.0);

    LowerWindow below;
    below.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    below.setGeometry(100, 100, 800, 200);
    below.show();
    Settle(200);

    GlobalLogin().UI();
    Translation& t = GlobalTranslation();
    t.UI();
    t.Window->resize(800, 130);
    t.Window->move(100, 100);
    t.Window->show();
    t.Window->raise();
    ASSERT_TRUE(PumpUntil([&] { return t.Window->isVisible() && t.Window->windowHandle()->isExposed(); }));
    Settle(200);

    // Unlocked, the window takes the click itself.
    const QPoint text = t.Window->mapToGlobal(QPoint(400, 90));
    pointer.Click(text);
    Settle(200);
    EXPECT_EQ(below.presses, 0);

    ClickLockButton();
    ASSERT_TRUE(RealTime.IsLockMode());
    pointer.Click(text);
    ASSERT_TRUE(PumpUntil([&] { return below.presses == 1; }));
    EXPECT_TRUE(t.Window->isVisible());

    // Over the lock button the window takes input again within the poll.
    const QPoint lock = t.Window->mapToGlobal(t.LockButton->geometry().center());
    pointer.MoveTo(lock);
    ASSERT_TRUE(PumpUntil([&] { return !IsTransparentForInput() && t.LockButton->isVisible(); }));
    Settle(50);
    pointer.Click(lock);
    ASSERT_TRUE(PumpUntil([&] { return !RealTime.IsLockMode(); }));
    EXPECT_EQ(below.presses, 1);
    EXPECT_TRUE(t.Window->isVisible());
    t.Window->hide();
}

} // namespace
} // namespace tolvi
