// The display preview under openbox: after a preview the translation window comes back where it
// was, also for the window manager's later moves and resizes, and Alt+F4 during a preview closes
// the settings window, which keeps the focus. Qt takes every configure notification for where a
// window stands, also the window manager's late answers to older moves: two cases send such
// answers themselves, at the moments a busy window manager's would come.

#include "../foundation/gui_test_util.h"
#include "fakes/private_display.h"
#include "ui/setting/setting.h"
#include "ui/windows/handoff.h"

#include <QCursor>
#include <QEvent>
#include <QFontComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>

namespace {
// Named before Xlib's Expose macro hides Qt's name.
constexpr QEvent::Type kExposeEvent = QEvent::Expose;
} // namespace

// Xlib's macros (None, Bool, ...) clash with the test framework and Qt: included last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tolvi {
namespace {

using test::PumpUntil;

// A connection of its own: what the X server and the window manager hold, whatever Qt believes.
class Server {
public:
    Server() : m_display(XOpenDisplay(nullptr)) {}
    ~Server()
    {
        if (m_display != nullptr) {
            XCloseDisplay(m_display);
        }
    }
    bool Ok() const { return m_display != nullptr; }

    QRect Geometry(const QWidget& window)
    {
        const test::WindowPlace p = test::ServerPlace({}, window.winId());
        return {p.X, p.Y, p.W, p.H};
    }

    // The window manager's close, as its title-bar button gives it.
    void Close(const QWidget& window)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = static_cast<::Window>(window.winId());
        e.xclient.message_type = XInternAtom(m_display, "_NET_CLOSE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = CurrentTime;
        e.xclient.data.l[1] = 2; // from a pager or the user
        XSendEvent(m_display, DefaultRootWindow(m_display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XFlush(m_display);
    }

    bool Viewable(const QWidget& window)
    {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(m_display, static_cast<::Window>(window.winId()), &attributes) != 0 &&
               attributes.map_state == IsViewable;
    }

    // A window manager's answer to a move, as it sends one: a synthetic notification in root
    // coordinates, which Qt takes as it is.
    void Answer(const QWidget& window, const QRect& at)
    {
        const auto id = static_cast<::Window>(window.winId());
        XEvent e{};
        e.xconfigure.type = ConfigureNotify;
        e.xconfigure.event = id;
        e.xconfigure.window = id;
        e.xconfigure.x = at.x();
        e.xconfigure.y = at.y();
        e.xconfigure.width = at.width();
        e.xconfigure.height = at.height();
        XSendEvent(m_display, id, False, StructureNotifyMask, &e);
        XSync(m_display, False);
    }

    void AltF4()
    {
        const KeyCode alt = XKeysymToKeycode(m_display, XK_Alt_L);
        const KeyCode f4 = XKeysymToKeycode(m_display, XK_F4);
        XTestFakeKeyEvent(m_display, alt, True, CurrentTime);
        XTestFakeKeyEvent(m_display, f4, True, CurrentTime);
        XTestFakeKeyEvent(m_display, f4, False, CurrentTime);
        XTestFakeKeyEvent(m_display, alt, False, CurrentTime);
        XSync(m_display, False);
    }

private:
    Display* m_display;
};

bool Exposed(const QWidget& window)
{
    return window.isVisible() && window.windowHandle() != nullptr && window.windowHandle()->isExposed();
}

// Counts the times the window system withdrew a window, as Qt learns them. Qt still takes a window
// that was hidden and shown again at once for exposed until it learns of the withdrawal: a window
// is back only when it is exposed after a withdrawal.
class Withdrawals : public QObject {
public:
    explicit Withdrawals(QWindow* window) : m_window(window) { window->installEventFilter(this); }
    int Count() const { return m_count; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == kExposeEvent && !m_window->isExposed()) {
            ++m_count;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWindow* m_window;
    int m_count = 0;
};

// Run with TOLVI_SHOT_DIR set, the screen is saved under `name`.
void Shot(const QString& name)
{
    const QString shots = qEnvironmentVariable("TOLVI_SHOT_DIR");
    if (shots.isEmpty()) {
        return;
    }
    PumpUntil([until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300)] {
        return std::chrono::steady_clock::now() > until;
    });
    QGuiApplication::primaryScreen()->grabWindow(0).save(shots + "/" + name + ".png");
}

TEST(PreviewUnderWindowManager, TheTranslationWindowComesBackWhereItWasAndAltF4ClosesTheSettingsWindow)
{
    Server server;
    ASSERT_TRUE(server.Ok());
    InitSetting();
    Setting& s = GlobalSetting();
    // Frameless and kept on top, as the real one.
    QWidget translation;
    translation.setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
    translation.setStyleSheet(QStringLiteral("background: #FF69B4;"));
    const QRect home(560, 113, 800, 316);
    translation.setGeometry(home);
    translation.show();
    ASSERT_TRUE(PumpUntil([&] { return Exposed(translation) && server.Geometry(translation) == home; }));
    const Withdrawals withdrawals(translation.windowHandle());
    handoff::TranslationWindow.Set([&] { return &translation; });
    handoff::ShowTranslationWindow.Set([&] { translation.show(); });

    enum class End {
        Close,      // the pointer leaves, then the window manager's close
        AltF4,      // during the preview
        LateAnswer, // an answer that puts the window home comes while the preview shows it, then
                    // the pointer leaves and the window manager closes: as when the pointer goes
                    // straight on to the next control, whose preview begins before that answer
        LateOrigin, // the pointer leaves; after the close has shown the window again comes a
                    // notification that puts it at (0, 0): what Qt reads for a window moved while
                    // the window manager did not manage it, when the manager puts it into a new frame
    };
    const struct {
        const char* name;
        End end;
    } cases[] = {
        {"close", End::Close},
        {"alt-f4", End::AltF4},
        {"late-answer", End::LateAnswer},
        {"late-origin", End::LateOrigin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QCursor::setPos(1900, 1060);
        s.Window->move(300, 450);
        const int before = withdrawals.Count();
        s.Window->show();
        ASSERT_TRUE(PumpUntil([&] {
            return Exposed(*s.Window) && QGuiApplication::focusWindow() == s.Window->windowHandle();
        }));
        EXPECT_FALSE(translation.isVisible());
        ClickRealTimeMenu(QStringLiteral("显示设定"));
        QWidget* control = s.FontTypeComboBox;
        for (QWidget* page = control->parentWidget(); page != s.Window; page = page->parentWidget()) {
            if (auto* tabs = qobject_cast<QTabWidget*>(page)) {
                tabs->setCurrentWidget(control->parentWidget());
            }
        }
        ASSERT_TRUE(PumpUntil([&] { return control->isVisible(); }));

        QCursor::setPos(control->mapToGlobal(control->rect().center()));
        ASSERT_TRUE(PumpUntil([&] {
            return withdrawals.Count() > before && Exposed(translation) && server.Viewable(translation) &&
                   server.Geometry(translation).topLeft() == translation.pos();
        })) << "the preview runs";
        const int previewed = withdrawals.Count();
        const QRect preview = server.Geometry(translation);
        EXPECT_FALSE(preview.intersects(s.Window->frameGeometry()));
        Shot(QStringLiteral("wm-preview-%1").arg(QString::fromLatin1(c.name)));

        const auto leave = [&] {
            QCursor::setPos(s.Window->frameGeometry().topLeft() + QPoint(40, 60));
            ASSERT_TRUE(PumpUntil([&] { return !translation.isVisible(); })) << "the preview ends";
        };
        switch (c.end) {
        case End::Close:
            leave();
            server.Close(*s.Window);
            break;
        case End::AltF4:
            server.AltF4();
            break;
        case End::LateAnswer:
            server.Answer(translation, QRect(home.topLeft(), preview.size()));
            ASSERT_TRUE(PumpUntil([&] { return translation.pos() == home.topLeft(); }));
            leave();
            ASSERT_TRUE(PumpUntil([&] { return server.Geometry(translation).topLeft() == home.topLeft(); }))
                << "the withdrawn window stands home";
            server.Close(*s.Window);
            break;
        case End::LateOrigin:
            leave();
            ASSERT_TRUE(PumpUntil([&] {
                return !server.Viewable(translation) &&
                       server.Geometry(translation).topLeft() == home.topLeft();
            }));
            // Handled only once the close below has shown the window again.
            server.Answer(translation, QRect(QPoint(0, 0), preview.size()));
            s.Window->close();
            break;
        }
        ASSERT_TRUE(PumpUntil([&] { return !s.Window->isVisible(); })) << "the settings window closes";
        ASSERT_TRUE(PumpUntil([&] {
            return withdrawals.Count() > previewed && Exposed(translation) && server.Viewable(translation) &&
                   server.Geometry(translation).topLeft() == translation.pos();
        })) << "the translation window is back, and Qt knows where";
        // A resize (the window's own layout makes them) is made from where Qt believes it is; to a
        // height neither Qt nor the server holds, so that it is asked for and carried out.
        const int taller = std::max(translation.height(), server.Geometry(translation).height()) + 1;
        translation.resize(home.width(), taller);
        ASSERT_TRUE(PumpUntil([&] { return server.Geometry(translation).height() == taller; }));
        EXPECT_EQ(server.Geometry(translation).topLeft(), home.topLeft());
        EXPECT_EQ(translation.pos(), home.topLeft());
        Shot(QStringLiteral("wm-after-%1").arg(QString::fromLatin1(c.name)));
    }

    handoff::TranslationWindow.Set({});
    handoff::ShowTranslationWindow.Set({});
}

} // namespace
} // namespace tolvi
