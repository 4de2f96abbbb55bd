// Dialogs and boxes on a desktop scaled to 150 % with a top panel, under each window manager: the
// chat-model dialog that grows with its advanced options stays inside the available area and
// scrolls where it cannot fit, its last buttons reached by a real click; a box about the
// translation window opens over that window and clear of its tool row; the engine-log window
// names no tray on a desktop without one. With TOLVI_SHOT_DIR set, the tests leave pictures of
// the desktop there.

#include "core/db/sqlite.h"
#include "core/failure_notice.h"
#include "core/model/flags.h"
#include "desktop_shot.h"
#include "fakes/private_display.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/key/chatgpt/chatgpt_key.h"
#include "ui/login/login.h"
#include "ui/message/failure_notice_box.h"
#include "ui/message/message.h"
#include "ui/mode/mode.h"
#include "ui/offline_model/offline_model.h"
#include "ui/range/range_frame.h"
#include "ui/range/range_wiring.h"
#include "ui/screen/placement.h"
#include "ui/screen/screen.h"
#include "ui/translation/translation.h"
#include "ui/windows/handoff.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QWindow>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

// Xlib's macros (None, Bool, Status, ...) clash with the test framework and Qt: included last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tolvi {
namespace {

using namespace std::chrono_literals;
using test::PumpUntil;

using test::Describe;

// What Qt and the server hold of a window, for a failure's message.
std::string Where(const QWidget* window)
{
    const test::WindowPlace p = test::ServerPlace({}, window->winId());
    return "Qt " + Describe(window->geometry()) + " frame " + Describe(window->frameGeometry()) +
           ", server " + Describe(QRect(p.X, p.Y, p.W, p.H)) + (window->isVisible() ? "" : ", hidden");
}

// Shown, the window manager has done with it and Qt's idea of the window is where the server has
// it (kwin here frames no window: Qt's frame is the window).
bool Settled(const QWidget* window)
{
    if (window == nullptr || !window->isVisible() || window->windowHandle() == nullptr ||
        !window->windowHandle()->isExposed()) {
        return false;
    }
    const test::WindowPlace p = test::ServerPlace({}, window->winId());
    return test::WindowManagerCaughtUp() && QRect(p.X, p.Y, p.W, p.H) == window->geometry();
}

using test::Shot;

// A left click with the real pointer, as the server delivers it to whatever window is there.
void ClickAt(QPoint at, const std::function<bool()>& pressed)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // A window manager busy with a window that just showed can take a click for itself (xfwm4
    // under load): a user clicks again.
    bool seen = false;
    for (int attempt = 0; attempt < 6 && !seen; ++attempt) {
        XTestFakeMotionEvent(display, -1, at.x(), at.y(), CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XSync(display, False);
        seen = PumpUntil(pressed, 10s);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
    }
    EXPECT_TRUE(seen) << "no press at " << at.x() << "," << at.y();
    XCloseDisplay(display);
}

// Whether a mouse button press reached `window` or a widget in it since it was made.
class PressesInto : public QObject {
public:
    explicit PressesInto(QWidget* window) : m_window(window) { qApp->installEventFilter(this); }
    ~PressesInto() override { qApp->removeEventFilter(this); }
    PressesInto(const PressesInto&) = delete;
    PressesInto& operator=(const PressesInto&) = delete;
    bool Seen() const { return m_seen; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == m_window) {
            m_seen = true;
        }
        return false;
    }

private:
    QWidget* m_window;
    bool m_seen = false;
};

QRect Area()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// At 1.5 the dialog with its advanced options is 900 x 1020, more than the 1040 px below the
// panel hold with a title bar: it stays inside the area, as tall as it, and the page scrolls to
// the parse-format choice and the last row of buttons, which a real click reaches.
TEST(ScaledDesktop, TheChatModelDialogGrownByItsAdvancedOptionsStaysInsideTheAreaAndScrolls)
{
    ASSERT_DOUBLE_EQ(ScreenRate.load(), 1.5);
    const QRect area = Area();
    ASSERT_EQ(area, QRect(0, 40, 1920, 1040));
    BuildChatGPTKeyDialogs();
    ChatGPTTransKey* dialog = ChatGPTKeyDialog("chatgpt");
    ASSERT_NE(dialog, nullptr);
    QWidget* window = dialog->Window;
    ASSERT_TRUE(OpenChatGPTKeyDialog("chatgpt"));
    ASSERT_TRUE(PumpUntil([&] { return Settled(window); }, 60s)) << Where(window);
    ASSERT_FALSE(dialog->AdvancedOptions);

    for (const bool advanced : {true, false, true}) {
        SCOPED_TRACE(advanced);
        dialog->AdvancedOptionsButton->click();
        ASSERT_EQ(dialog->AdvancedOptions, advanced);
        EXPECT_TRUE(PumpUntil([&] { return Settled(window) && area.contains(SeenFrame(window)); }, 60s))
            << Where(window) << " in " << Describe(area);
        const QSize page = CustomResize(600, advanced ? 680 : 320);
        const QRect frame = SeenFrame(window);
        if (page.height() + frame.height() - window->height() <= area.height()) {
            EXPECT_EQ(window->size(), page);
        } else {
            // As tall as the area, frame included; the page scrolls.
            EXPECT_EQ(frame.height(), area.height());
            EXPECT_LT(window->height(), page.height());
        }
    }
    Shot("chatgpt-advanced-top");

    auto* scroll = window->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    for (QWidget* control :
         {static_cast<QWidget*>(dialog->ParseFormatJsonButton), static_cast<QWidget*>(dialog->ResetButton)}) {
        scroll->ensureWidgetVisible(control);
        QCoreApplication::processEvents();
        const QRect shown(control->mapToGlobal(QPoint(0, 0)), control->size());
        EXPECT_TRUE(area.contains(shown)) << Describe(shown);
        EXPECT_TRUE(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()).contains(shown))
            << Describe(shown);
    }
    Shot("chatgpt-advanced-scrolled");
    QMessageBox* reset = dialog->ResetBox;
    ClickAt(QRect(dialog->ResetButton->mapToGlobal(QPoint(0, 0)), dialog->ResetButton->size()).center(),
            [&] { return dialog->ResetButton->isDown(); });
    EXPECT_TRUE(PumpUntil([&] { return reset->isVisible(); }, 60s));
    ClickMessageBoxButton(reset, QStringLiteral("取消"));
    dialog->AdvancedOptionsButton->click();
    window->hide();
}

// The translation window as the login shows it, at `at`.
QWidget* TranslationAt(QPoint at)
{
    Translation& t = GlobalTranslation();
    if (t.Window == nullptr) {
        GlobalLogin().UI();
        WireRangeWindows();
        handoff::BuildRangeFrame();
        t.UI();
        handoff::TranslationWindow.Set([]() -> QWidget* { return GlobalTranslation().Window; });
        handoff::TranslationFrameRect.Set(&TranslationFrameRect);
        handoff::ShowTranslationWindow.Set(&ShowTranslationWindow);
        handoff::HideTranslationWindow.Set([] { GlobalTranslation().Window->hide(); });
    }
    ShowTranslationWindow();
    EXPECT_TRUE(PumpUntil([&] { return Settled(t.Window); }, 60s));
    MoveThroughWindowSystem(t.Window, at);
    EXPECT_TRUE(PumpUntil([&] { return Settled(t.Window) && t.Window->pos() == at; }, 60s))
        << Describe(t.Window->frameGeometry());
    return t.Window;
}

// A box about the translation window opens over it, not in the middle of the screen, and never
// over its tool row, whose buttons the user goes on using: the quit box of its close button with
// the window at the left edge, and the notice that the disk takes no translations with the
// window's tool row across the middle of the screen, where the box used to open.
TEST(ScaledDesktop, ABoxAboutTheTranslationWindowOpensOverItClearOfItsToolRow)
{
    const QString diskFull =
        QStringLiteral("翻译记录写不进 ./db/translation.db: 磁盘已满\n现在有3条翻译记录在内存中"
                       "等待, 磁盘腾出空间后会自动写入. 最多等待1000条, 更早的会被丢弃. "
                       "翻译照常进行");
    const struct {
        const char* name;
        QPoint at;
        std::function<QMessageBox*()> open;
    } cases[] = {
        {"quit box",
         {0, 205},
         [] {
             GlobalTranslation().QuitButton->click();
             return GlobalTranslation().TransQuitBox.data();
         }},
        {"disk full",
         {360, 520},
         [&] {
             ResetFailureNotices();
             InstallFailureNoticeBoxes();
             RaiseFailureNotice({kStoreSaveNoticeKey, "翻译记录暂时无法保存", diskFull.toStdString()});
             QMessageBox* box = nullptr;
             PumpUntil([&] { return (box = FailureNoticeBox(kStoreSaveNoticeKey)) != nullptr; }, 60s);
             return box;
         }},
    };
    const QRect area = Area();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* translation = TranslationAt(c.at);
        QMessageBox* box = c.open();
        ASSERT_NE(box, nullptr);
        const QRect over = SeenFrame(translation);
        const QRect row = ToolRowRect(translation->width(), ScreenRate.load())
                              .translated(translation->geometry().topLeft());
        const QRect top(over.topLeft(), QPoint(over.right(), row.bottom()));
        // A window manager that puts a new window a place of its own has the box moved once it
        // shows.
        EXPECT_TRUE(PumpUntil(
            [&] {
                return Settled(box) && SeenFrame(box).intersects(over) && !SeenFrame(box).intersects(top);
            },
            60s))
            << Where(box);
        const QRect frame = SeenFrame(box);
        EXPECT_TRUE(frame.intersects(over)) << Describe(frame) << " beside " << Describe(over);
        EXPECT_TRUE(over.left() <= frame.center().x() && frame.center().x() <= over.right())
            << Describe(frame);
        EXPECT_FALSE(frame.intersects(top)) << Describe(frame) << " over the tool row " << Describe(top);
        EXPECT_TRUE(area.contains(frame)) << Describe(frame);
        Shot(c.name);
        box->hide();
        translation->hide();
    }
    ResetFailureNotices();
}

// A real key, as the server delivers it to the window that has the keyboard.
void PressKey(KeySym sym)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const KeyCode code = XKeysymToKeycode(display, sym);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

// Whether the X server gives the keys to `window`.
bool HasTheKeyboard(const QWidget* window)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    XCloseDisplay(display);
    return focus == window->winId();
}

// The quit boxes end the session only on a click or a key aimed at 退出 or 登出: Return and
// Escape pressed at the box, opened as the user opens it, cancel, whichever button the desktop's
// order puts first.
TEST(ScaledDesktop, TheQuitBoxesCancelOnReturnAndEscape)
{
    const auto centre = [](const QWidget* widget) {
        return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()).center();
    };
    const struct {
        const char* name;
        std::function<QWidget*()> window; // the window the box is about, shown
        // The user's way to the box, with real clicks, which make the program the active one.
        std::function<QMessageBox*(QWidget*)> open;
    } boxes[] = {
        {"translation",
         [] {
             return TranslationAt({300, 300});
         },
         [&](QWidget*) {
             QPushButton* close = GlobalTranslation().QuitButton;
             ClickAt(centre(close), [&] { return close->isDown(); });
             return GlobalTranslation().TransQuitBox.data();
         }},
        {"mode",
         [] {
             Mode& mode = GlobalMode();
             if (mode.Window == nullptr) {
                 mode.UI();
             }
             mode.Window->show();
             EXPECT_TRUE(PumpUntil([&] { return Settled(mode.Window); }, 60s)) << Where(mode.Window);
             return static_cast<QWidget*>(mode.Window);
         },
         [&](QWidget* window) {
             // The user clicks into the window before closing it. Whether a busy xfwm4 makes it
             // active then is the manager's affair: the box below is made active on its own.
             const PressesInto presses(window);
             ClickAt(centre(window) + QPoint(0, window->height() / 4),
                     [&] { return presses.Seen() || window->isActiveWindow(); });
             window->close();
             return GlobalMode().QuitMsgBox.data();
         }},
    };
    for (const auto& b : boxes) {
        for (const KeySym key : {XK_Return, XK_Escape}) {
            SCOPED_TRACE(std::string(b.name) + (key == XK_Return ? " Return" : " Escape"));
            QWidget* window = b.window();
            QMessageBox* box = b.open(window);
            ASSERT_NE(box, nullptr);
            ASSERT_TRUE(PumpUntil([&] { return Settled(box); }, 60s)) << Where(box);
            // A manager that kept the keyboard where it was gives it to the box at a click on its
            // text, as the user would click before pressing a key.
            if (!box->isActiveWindow() || !HasTheKeyboard(box)) {
                ClickAt(centre(box) - QPoint(0, box->height() / 4), [&] { return box->isActiveWindow(); });
            }
            ASSERT_TRUE(
                PumpUntil([&] { return Settled(box) && box->isActiveWindow() && HasTheKeyboard(box); }, 60s))
                << Where(box) << ", active " << box->isActiveWindow();
            PressKey(key);
            EXPECT_TRUE(PumpUntil([&] { return !box->isVisible(); }, 60s)) << "the box stays";
            ASSERT_NE(box->clickedButton(), nullptr);
            EXPECT_EQ(box->clickedButton()->text(), QStringLiteral("取消"));
            EXPECT_TRUE(window->isVisible()) << "the window the box was about went";
            box->hide();
            window->hide();
        }
    }
}

// No tray on this desktop (as on GNOME): the engine-log window says where it is found again
// instead of a tray that is not there.
TEST(ScaledDesktop, TheEngineLogWindowNamesNoTrayWhereTheDesktopHasNone)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    OfflineModel& model = GlobalOfflineModel();
    model.UI();
    model.Window->show();
    ASSERT_TRUE(PumpUntil([&] { return Settled(model.Window); }, 60s)) << Where(model.Window);
    EXPECT_FALSE(model.Window->windowTitle().contains(QStringLiteral("托盘")));
    EXPECT_TRUE(model.Window->windowTitle().contains(QStringLiteral("运行日志")));
    Shot("engine-log");
    model.Window->hide();
}

} // namespace
} // namespace tolvi
