// The hotkeys and the program's windows in a Wayland session (GNOME Shell 43, sway 1.7), driven
// through the compositor's own input: a key pressed while a native window has the focus reaches
// the program only through the desktop, the hotkey page says how on each desktop, and the
// translation window and the range frame stand where the program puts them, above a full-screen
// native window too. With TOLVI_TEST_SHOTS set, the tests leave pictures of the screen there.

#include "core/config/dict_info_config.h"
#include "core/config/user_config.h"
#include "fakes/private_display.h"
#include "fakes/wayland_desktop.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/hotkeys/hotkey.h"
#include "ui/platform/desktop_session.h"
#include "ui/platform/desktop_shortcuts.h"
#include "ui/platform/global_hotkeys.h"
#include "ui/range/range_frame.h"
#include "ui/setting/setting.h"
#include "ui/translation/translation.h"
#include "ui/update/update_box.h"

#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QWidget>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

// Xlib's macros clash with the rest: included last.
#include <X11/keysym.h>

namespace tolvi {
namespace {

using namespace std::chrono_literals;
using test::PumpUntil;
using test::WaylandCompositor;

test::WaylandDesktop& Desk()
{
    return *test::TestWaylandDesktop();
}

void SaveScreen(const char* name)
{
    if (const char* folder = std::getenv("TOLVI_TEST_SHOTS")) {
        Desk().Screen().save(QString::fromUtf8(folder) + QLatin1Char('/') +
                             QString::fromUtf8(test::WaylandCompositorName(Desk().Compositor())) +
                             QLatin1Char('-') + QString::fromUtf8(name));
    }
}

// What a native window said, for a failure.
std::string Said(const test::NativeGameWindow& window)
{
    std::string said;
    for (const std::string& line : window.Lines()) {
        said += line + "; ";
    }
    return said;
}

// Whether the native window has the keyboard focus. On sway as its tree says: its headless seat
// has a keyboard only while wtype presses keys, and the window hears it leave after every key.
bool KeepsTheKeyboard(const test::NativeGameWindow& window)
{
    if (Desk().Compositor() != WaylandCompositor::Sway) {
        return window.Focused();
    }
    const nlohmann::json tree = nlohmann::json::parse(Desk().SwayMsg({"-t", "get_tree"}), nullptr, false);
    std::function<bool(const nlohmann::json&)> focused = [&](const nlohmann::json& node) {
        if (node.value("focused", false)) {
            return node.value("pid", -1) == window.Pid();
        }
        for (const char* children : {"nodes", "floating_nodes"}) {
            if (node.contains(children)) {
                for (const nlohmann::json& child : node[children]) {
                    if (focused(child)) {
                        return true;
                    }
                }
            }
        }
        return false;
    };
    return !tree.is_discarded() && focused(tree);
}

// Pumps the GUI thread a while, so that a stray callback would have arrived.
void Settle(std::chrono::milliseconds time = 1500ms)
{
    PumpUntil([] { return false; }, time);
}

// Presses Ctrl+D through the compositor every two seconds until `done` holds.
bool ChordUntil(const std::function<bool()>& done, std::chrono::seconds limit)
{
    auto next = std::chrono::steady_clock::now();
    return PumpUntil(
        [&] {
            if (std::chrono::steady_clock::now() >= next) {
                Desk().Chord({XK_Control_L, XK_d});
                next = std::chrono::steady_clock::now() + 2s;
            }
            return done();
        },
        limit);
}

// The tree sway manages, and whether an X11 window is one of its windows (tiled or floating).
bool SwayManages(unsigned long window)
{
    return Desk().SwayMsg({"-t", "get_tree"}).find("\"window\": " + std::to_string(window) + ",") !=
           std::string::npos;
}

TEST(WaylandHotkeys, AKeyOverANativeWindowStartsATranslationThroughTheDesktopsShortcut)
{
    test::NativeGameWindow game(Desk(), 800, 600);
    ASSERT_TRUE(game.Shown()) << Desk().Log();
    ASSERT_TRUE(PumpUntil([&] { return game.Focused(); }, 60s));

    // Grabbed on Xwayland's root, as in an X11 session, the key goes to the focused native window.
    std::atomic<int> grabbed{0};
    SetGlobalHotkeyService(MakeX11HotkeyService());
    ASSERT_FALSE(RegisterHotkey(
        "Ctrl", "D", [&] { ++grabbed; }, "translate"));
    const size_t before = game.Lines().size();
    // sway's virtual keyboards have been seen to lose a key: pressed again, as a user does.
    EXPECT_TRUE(ChordUntil([&] { return game.WaitForLine("key d", before, 0); }, 60s)) << Said(game);
    Settle();
    EXPECT_EQ(grabbed.load(), 0);
    ReleaseHotkeys();

    // The program's way there: the command of the hotkey as a custom shortcut of GNOME's, or as a
    // binding of sway's.
    ChooseGlobalHotkeyService();
    ASSERT_EQ(CurrentHotkeyDelivery(), HotkeyDelivery::DesktopCommand);
    std::atomic<int> translated{0};
    ASSERT_FALSE(RegisterHotkey(
        "Ctrl", "D", [&] { ++translated; }, "translate"));
    const std::string command = HotkeyActionCommand(TOLVI_BINARY_DIR "/bin/TolviTranslator", "translate");
    if (Desk().Compositor() == WaylandCompositor::Gnome) {
        ASSERT_FALSE(WriteGnomeCustomShortcut(
            "translate", {"Tolvi翻译器: 翻译", command, GnomeBinding(kHotkeyControl, XK_d)}));
    } else {
        // The line the hotkey page offers, given to sway as the user pastes it into its config.
        const std::string line = SwayBindsymLine(kHotkeyControl, XK_d, command);
        ASSERT_NE(Desk().SwayMsg({line}).find("\"success\": true"), std::string::npos) << line;
    }
    // GNOME's media-keys part takes the new shortcut on its own time: pressed until it runs. sway
    // runs the command as the user who runs it, whom the program takes.
    EXPECT_TRUE(ChordUntil([&] { return translated.load() > 0; }, 120s)) << Desk().Log();
    EXPECT_TRUE(KeepsTheKeyboard(game)) << Said(game);
    ReleaseHotkeys();
    SetGlobalHotkeyService(nullptr);
}

TEST(WaylandHotkeys, ThePageSaysTheKeysWorkOnlyThroughTheDesktop)
{
    ChooseGlobalHotkeyService();
    ASSERT_EQ(CurrentHotkeyDelivery(), HotkeyDelivery::DesktopCommand);
    UserConfig c;
    c.ShowHotKey1 = true;
    c.TranslateHotkeyValue1 = "Ctrl";
    c.TranslateHotkeyValue2 = "D";
    GlobalUserConfig.Set(c);
    InitSetting();
    SettingSetConfig();
    Setting& s = GlobalSetting();
    s.Window->move(400, 200);
    s.Window->show();
    ClickRealTimeMenu(QStringLiteral("功能设定"));
    s.FunctionTab->setCurrentWidget(s.ShortcutKeyTab);
    ASSERT_TRUE(PumpUntil([&] { return s.ShortcutKeyTab->isVisible(); }));
    ASSERT_FALSE(s.DesktopHotkeyNote.isNull());
    const QString expected = Desk().Compositor() == WaylandCompositor::Gnome
                                 ? QStringLiteral("快捷键只有添加到 GNOME 的键盘快捷键设置后才能生效")
                                 : QStringLiteral("快捷键只有写进 sway 的配置后才能生效");
    EXPECT_TRUE(s.DesktopHotkeyNote->text().contains(expected)) << s.DesktopHotkeyNote->text().toStdString();
    if (Desk().Compositor() == WaylandCompositor::Sway) {
        // The line to copy is one sway takes as it stands.
        ASSERT_FALSE(s.DesktopHotkeyLines.isNull());
        const std::string line = s.DesktopHotkeyLines->toPlainText().toStdString();
        EXPECT_EQ(line.rfind("bindsym Ctrl+d exec ", 0), 0u) << line;
        EXPECT_NE(Desk().SwayMsg({line}).find("\"success\": true"), std::string::npos) << line;
    }
    Settle();
    SaveScreen("hotkey-page.png");
    s.Window->hide();
    SetGlobalHotkeyService(nullptr);
}

TEST(WaylandWindows, TheTranslationWindowAndTheRangeFrameStandWhereTheProgramPutsThem)
{
    if (Desk().Compositor() != WaylandCompositor::Sway) {
        GTEST_SKIP() << "GNOME places Xwayland windows as on X11";
    }
    // A normal window, as the translation window was: sway tiles it over the screen.
    QWidget plain;
    plain.setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
    plain.setGeometry(300, 200, 500, 150);
    plain.show();
    const unsigned long plainId = plain.winId();
    ASSERT_TRUE(PumpUntil([&] { return SwayManages(plainId); }, 60s));
    EXPECT_NE(test::ServerPlace("", plainId), (test::WindowPlace{300, 200, 500, 150}));
    plain.hide();

    Translation& t = GlobalTranslation();
    t.UI();
    t.Window->move(300, 200);
    t.Window->show();
    RangeFrame& f = GlobalRangeFrame();
    f.RangeFrameUI();
    f.Window->setGeometry(700, 600, 600, 200);
    f.Window->show();
    const unsigned long translation = t.Window->winId();
    const unsigned long frame = f.Window->winId();
    ASSERT_TRUE(PumpUntil([&] { return test::ServerPlace("", translation).X == 300; }, 60s))
        << test::ServerPlace("", translation).X;
    ASSERT_TRUE(PumpUntil(
        [&] {
            return test::ServerPlace("", frame) == (test::WindowPlace{700, 600, 600, 200});
        },
        60s));
    // Dragged on: the frame lands where the drag ends.
    f.Window->move(900, 650);
    EXPECT_TRUE(PumpUntil(
        [&] {
            return test::ServerPlace("", frame) == (test::WindowPlace{900, 650, 600, 200});
        },
        60s));
    Settle();
    EXPECT_FALSE(SwayManages(translation));
    EXPECT_FALSE(SwayManages(frame));
    EXPECT_EQ(test::ServerPlace("", translation).Y, 200);
    SaveScreen("windows.png");
    f.Window->hide();
    t.Window->hide();
}

TEST(WaylandWindows, TheTranslationWindowShowsAboveAFullScreenNativeWindow)
{
    test::NativeGameWindow game(Desk(), 1920, 1080, {"--fullscreen"});
    ASSERT_TRUE(game.Shown()) << Desk().Log();
    Translation& t = GlobalTranslation();
    t.UI();
    t.Window->move(600, 100);
    t.Window->show();
    const unsigned long id = t.Window->winId();
    ASSERT_TRUE(PumpUntil([&] { return test::ServerPlace("", id).W > 0; }, 60s));
    const test::WindowPlace place = test::ServerPlace("", id);
    // Where the window stands the screen shows it, not the game's own picture.
    const auto covered = [&] {
        const QImage screen = Desk().Screen();
        if (screen.isNull()) {
            return false;
        }
        const int x = place.X + place.W / 2;
        const int y = place.Y + place.H / 2;
        return test::GameWindow::WhereFrom(screen.pixel(x, y) & 0xFFFFFF) !=
               std::make_pair(x - game.Place().X, y - game.Place().Y);
    };
    EXPECT_TRUE(PumpUntil(covered, 60s));
    SaveScreen("above-full-screen.png");
    t.Window->hide();
}

TEST(WaylandBoxes, TheUpdateOfferOpensAboveTheWindowShownJustBefore)
{
    if (Desk().Compositor() != WaylandCompositor::Gnome) {
        GTEST_SKIP() << "sway floats a box without a notification of its own";
    }
    GlobalDictInfoConfig.Update([](DictInfoConfig& c) {
        c.LatestVersionV2 = "99.0.0";
        c.UpdateVersionMessageV2 = "发现新版本";
    });
    // The program starts from another program's window (a terminal), which has the focus; the
    // login window shows, the offer right after it.
    test::NativeGameWindow terminal(Desk(), 1200, 800);
    ASSERT_TRUE(terminal.Shown()) << Desk().Log();
    ASSERT_TRUE(PumpUntil([&] { return terminal.Focused(); }, 60s));
    QWidget login;
    login.setAutoFillBackground(true);
    QPalette palette = login.palette();
    palette.setColor(QPalette::Window, QColor(0, 0, 255));
    login.setPalette(palette);
    login.setGeometry(560, 290, 800, 500);
    login.show();
    CreateUpdateMsgBox();
    UpdateVersion();
    QMessageBox* box = UpdateMsgBox();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(
        PumpUntil([&] { return box->isVisible() && test::ServerPlace("", box->winId()).W > 0; }, 60s));
    // Where the box stands the screen shows what the box draws there, not a window below it.
    const auto boxShown = [&] {
        const test::WindowPlace place = test::ServerPlace("", box->winId());
        const QImage screen = Desk().Screen();
        const QImage drawn = box->grab().toImage();
        if (screen.isNull() || place.W == 0 || drawn.isNull()) {
            return false;
        }
        const QPoint at(drawn.width() / 2, drawn.height() - 8);
        const QColor want = drawn.pixelColor(at);
        const QColor seen = screen.pixelColor(place.X + at.x(), place.Y + at.y());
        return std::abs(want.red() - seen.red()) + std::abs(want.green() - seen.green()) +
                   std::abs(want.blue() - seen.blue()) <
               30;
    };
    EXPECT_TRUE(PumpUntil(boxShown, 60s));
    SaveScreen("update-offer.png");
    box->hide();
}

} // namespace
} // namespace tolvi
