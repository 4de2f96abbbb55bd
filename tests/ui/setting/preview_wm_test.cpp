// The display preview under openbox: after a preview the translation window comes back where it
// was, also for the window manager's later moves and resizes, and Alt+F4 during a preview closes
// the settings window, which keeps the focus.

#include "../foundation/gui_test_util.h"
#include "ui/setting/setting.h"
#include "ui/windows/handoff.h"

#include <QCursor>
#include <QFontComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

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
        const auto id = static_cast<::Window>(window.winId());
        ::Window root = 0;
        ::Window child = 0;
        int x = 0;
        int y = 0;
        unsigned width = 0;
        unsigned height = 0;
        unsigned border = 0;
        unsigned depth = 0;
        XGetGeometry(m_display, id, &root, &x, &y, &width, &height, &border, &depth);
        XTranslateCoordinates(m_display, id, root, 0, 0, &x, &y, &child);
        return {x, y, static_cast<int>(width), static_cast<int>(height)};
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
    handoff::TranslationWindow.Set([&] { return &translation; });
    handoff::ShowTranslationWindow.Set([&] { translation.show(); });

    const struct {
        const char* name;
        bool altF4; // else the pointer leaves first, then the window manager's close
    } cases[] = {{"close", false}, {"alt-f4", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QCursor::setPos(1900, 1060);
        s.Window->move(300, 450);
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
        ASSERT_TRUE(PumpUntil([&] { return Exposed(translation); })) << "the preview runs";
        const QRect preview = server.Geometry(translation);
        EXPECT_FALSE(preview.intersects(s.Window->frameGeometry()));
        Shot(QStringLiteral("wm-preview-%1").arg(QString::fromLatin1(c.name)));

        if (c.altF4) {
            server.AltF4();
        } else {
            QCursor::setPos(s.Window->frameGeometry().topLeft() + QPoint(40, 60));
            ASSERT_TRUE(PumpUntil([&] { return !translation.isVisible(); })) << "the preview ends";
            server.Close(*s.Window);
        }
        ASSERT_TRUE(PumpUntil([&] { return !s.Window->isVisible(); })) << "the settings window closes";
        ASSERT_TRUE(PumpUntil([&] { return Exposed(translation); })) << "the translation window is back";
        // A resize (the window's own layout makes them) is made from where Qt believes it is.
        translation.resize(home.width(), home.height() + 1);
        ASSERT_TRUE(PumpUntil([&] { return server.Geometry(translation).height() == home.height() + 1; }));
        EXPECT_EQ(server.Geometry(translation).topLeft(), home.topLeft());
        EXPECT_EQ(translation.pos(), home.topLeft());
        Shot(QStringLiteral("wm-after-%1").arg(QString::fromLatin1(c.name)));
        translation.setGeometry(home);
        ASSERT_TRUE(PumpUntil([&] { return server.Geometry(translation) == home; }));
    }

    handoff::TranslationWindow.Set({});
    handoff::ShowTranslationWindow.Set({});
}

} // namespace
} // namespace tolvi
