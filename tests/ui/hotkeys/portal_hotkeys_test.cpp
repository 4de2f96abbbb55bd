// The hotkeys in a Wayland session whose desktop portal offers global shortcuts, with a portal
// of the tests (tolvi-fake-portal) on the program's bus for the whole run: the keys are bound
// there and its Activated signal runs the action with no window of the program focused, and the
// hotkey page shows the key the desktop gave each hotkey, or says plainly that the desktop
// cancelled, refused or gave none and offers the desktop's commands instead.

#include "fakes/scratch_folder.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/hotkeys/hotkey.h"
#include "ui/hotkeys/hotkey_page.h"
#include "ui/hotkeys/private_bus.h"
#include "ui/platform/desktop_session.h"
#include "ui/platform/desktop_shortcuts.h"
#include "ui/platform/global_hotkeys.h"
#include "ui/setting/setting.h"
#include "ui/shortcut_key/hotkey_wiring.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace tolvi::test {
extern const PrivateBus* g_bus;
}

namespace tolvi {
namespace {

using namespace std::chrono_literals;
using test::PumpUntil;

using Triggers = QMap<QString, QString>;

// The portal of the tests, started once on the program's bus, and its steering interface.
class FakePortal {
public:
    FakePortal()
    {
        m_process.setProcessEnvironment(test::g_bus->Environment());
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(QStringLiteral(TOLVI_BINARY_DIR "/bin/tolvi-fake-portal"), QStringList());
        m_ready = m_process.waitForStarted(30000) &&
                  test::g_bus->WaitForName(QStringLiteral("org.freedesktop.portal.Desktop"));
        m_bus = std::make_unique<QDBusConnection>(test::g_bus->Connect(QStringLiteral("portal-control")));
        qDBusRegisterMetaType<Triggers>();
    }
    ~FakePortal()
    {
        m_process.terminate();
        m_process.waitForFinished(10000);
    }

    bool Ready() const { return m_ready; }

    QDBusMessage Call(const QString& method, const QList<QVariant>& arguments = {}) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/tolvi/test/FakePortal"),
            QStringLiteral("org.tolvi.test.FakePortal"), method);
        call.setArguments(arguments);
        return m_bus->call(call, QDBus::Block, 10000);
    }
    void Answer(uint code, const Triggers& triggers = {}) const
    {
        Call(QStringLiteral("Answer"), {code, QVariant::fromValue(triggers)});
    }
    QStringList List(const QString& method) const
    {
        const QDBusMessage reply = Call(method);
        return reply.arguments().isEmpty() ? QStringList() : reply.arguments().first().toStringList();
    }
    uint Sessions() const
    {
        const QDBusMessage reply = Call(QStringLiteral("Sessions"));
        return reply.arguments().isEmpty() ? 99 : reply.arguments().first().toUInt();
    }
    bool Activate(const QString& id) const
    {
        const QDBusMessage reply = Call(QStringLiteral("Activate"), {id});
        return !reply.arguments().isEmpty() && reply.arguments().first().toBool();
    }

private:
    QProcess m_process;
    bool m_ready = false;
    std::unique_ptr<QDBusConnection> m_bus;
};

FakePortal& Portal()
{
    static FakePortal portal;
    return portal;
}

class PortalHotkeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Portal().Ready());
        // As at start: among others, the words the desktop shows for each action.
        WireHotkeys();
        Portal().Answer(0);
        ChooseGlobalHotkeyService();
        ASSERT_EQ(CurrentHotkeyDelivery(), HotkeyDelivery::DesktopPortal);
    }
    void TearDown() override
    {
        ReleaseHotkeys();
        // Every call the program made was one the portal takes.
        EXPECT_EQ(Portal().List(QStringLiteral("Refusals")), QStringList());
        EXPECT_TRUE(PumpUntil([] { return Portal().Sessions() == 0; }, 60s));
        SetGlobalHotkeyService(nullptr);
    }

    static HotkeyBindingState StateOf(const std::string& action)
    {
        const std::optional<HotkeyBinding> binding = CurrentHotkeyBinding(action);
        return binding ? binding->State : HotkeyBindingState::Waiting;
    }
    static bool Answered(const std::string& action)
    {
        const std::optional<HotkeyBinding> binding = CurrentHotkeyBinding(action);
        return binding && binding->State != HotkeyBindingState::Waiting;
    }
};

TEST_F(PortalHotkeys, TheKeysAreBoundThereAndItsActivationRunsTheActionWithNoWindowOfOursFocused)
{
    std::atomic<int> translated{0};
    std::atomic<int> framed{0};
    ASSERT_FALSE(RegisterHotkey(
        "Ctrl", "D", [&] { ++translated; }, "translate"));
    ASSERT_FALSE(RegisterHotkey(
        "Alt", "F2", [&] { ++framed; }, "show_range_frame"));
    ASSERT_TRUE(PumpUntil([] { return Answered("translate") && Answered("show_range_frame"); }, 60s));
    EXPECT_EQ(CurrentHotkeyBinding("translate")->Trigger, "Ctrl+D");
    EXPECT_EQ(CurrentHotkeyBinding("show_range_frame")->Trigger, "Alt+F2");
    // Both keys of the one go in one session, under the portal's names for them.
    EXPECT_EQ(Portal().Sessions(), 1u);
    EXPECT_EQ(Portal().List(QStringLiteral("Bound")),
              (QStringList{QStringLiteral("show_range_frame\tTolvi翻译器: 显示/隐藏范围框快捷键\tALT+F2"),
                           QStringLiteral("translate\tTolvi翻译器: 翻译快捷键\tCTRL+d")}));

    ASSERT_EQ(QGuiApplication::focusWindow(), nullptr);
    ASSERT_TRUE(Portal().Activate(QStringLiteral("translate")));
    EXPECT_TRUE(PumpUntil([&] { return translated.load() == 1; }, 60s));
    EXPECT_EQ(framed.load(), 0);

    // A hotkey let go binds the rest again in a new session; the old one is closed.
    UnRegisterHotkey("Alt", "F2");
    EXPECT_FALSE(CurrentHotkeyBinding("show_range_frame").has_value());
    ASSERT_TRUE(PumpUntil(
        [] {
            return Portal().List(QStringLiteral("Bound")) ==
                       QStringList{QStringLiteral("translate\tTolvi翻译器: 翻译快捷键\tCTRL+d")} &&
                   Portal().Sessions() == 1 && StateOf("translate") == HotkeyBindingState::Bound;
        },
        60s));
    EXPECT_FALSE(Portal().Activate(QStringLiteral("show_range_frame")));
    ASSERT_TRUE(Portal().Activate(QStringLiteral("translate")));
    EXPECT_TRUE(PumpUntil([&] { return translated.load() == 2; }, 60s));

    // The desktop ends the session: the key no longer counts as bound.
    Portal().Call(QStringLiteral("EndSessions"));
    EXPECT_TRUE(PumpUntil([] { return StateOf("translate") == HotkeyBindingState::Ended; }, 60s));
    EXPECT_EQ(framed.load(), 0);
}

// The settings of a user with two hotkeys on, registered as at a login, and the hotkey page.
Setting& ShownPortalPage()
{
    test::TwoHotkeysOn();
    EXPECT_FALSE(RegisterHotkey(
        "Ctrl", "D", [] {}, "translate"));
    EXPECT_FALSE(RegisterHotkey(
        "Alt", "F2", [] {}, "show_range_frame"));
    return test::ShowHotkeyPage();
}

using test::SavePicture;

std::string Family()
{
    return CurrentDesktopSession().Family == DesktopFamily::Gnome ? "gnome" : "sway";
}

// The fallback's widget for the family: GNOME's button, or the lines to bind elsewhere.
QWidget* Fallback(const Setting& s)
{
    return s.AddGnomeShortcutsButton.isNull() ? static_cast<QWidget*>(s.DesktopHotkeyLines.data())
                                              : static_cast<QWidget*>(s.AddGnomeShortcutsButton.data());
}

TEST_F(PortalHotkeys, ThePageShowsTheKeyTheDesktopGaveEachHotkey)
{
    // The user picked another key for translating in the desktop's dialog.
    Portal().Call(QStringLiteral("Hold"), {true});
    Portal().Answer(0, {{QStringLiteral("translate"), QStringLiteral("Ctrl+Shift+<T>")}});
    Setting& s = ShownPortalPage();
    ASSERT_FALSE(s.DesktopHotkeyNote.isNull());
    ASSERT_EQ(s.DesktopHotkeyStates.size(), 5u);
    ASSERT_NE(Fallback(s), nullptr);
    // While the desktop has not answered, no key counts as working.
    EXPECT_TRUE(
        PumpUntil([&] { return s.DesktopHotkeyStates[0]->text().contains(QStringLiteral("等待桌面确认")); }));
    EXPECT_FALSE(s.DesktopHotkeyStates[0]->text().contains(QStringLiteral("00AA00")));

    Portal().Call(QStringLiteral("Hold"), {false});
    // The desktop's words, shown as text.
    EXPECT_TRUE(PumpUntil(
        [&] {
            return s.DesktopHotkeyStates[0]->text().contains(
                QStringLiteral("桌面键位: Ctrl+Shift+&lt;T&gt;"));
        },
        60s))
        << s.DesktopHotkeyStates[0]->text().toStdString();
    EXPECT_TRUE(s.DesktopHotkeyStates[2]->text().contains(QStringLiteral("桌面键位: Alt+F2")));
    EXPECT_TRUE(s.DesktopHotkeyStates[1]->text().isEmpty()); // switched off
    EXPECT_TRUE(s.DesktopHotkeyNote->text().contains(QStringLiteral("桌面实际分配的键位")));
    EXPECT_FALSE(s.DesktopHotkeyNote->text().contains(QStringLiteral("red")));
    EXPECT_FALSE(Fallback(s)->isVisible());
    PumpUntil([] { return false; }, 300ms);
    SavePicture(s.Window, "hotkey-page-portal-" + Family() + ".png");
    s.Window->hide();
}

// The command the desktop runs for a hotkey's shortcut, as it runs it.
int RunActionCommand(const QString& action)
{
    testkit::ScratchFolder folder("tolvi-portal-action");
    QProcess program;
    program.setProcessEnvironment(test::g_bus->Environment());
    program.setWorkingDirectory(QString::fromStdString(folder.Path().string()));
    program.start(QStringLiteral(TOLVI_BINARY_DIR "/bin/TolviTranslator"),
                  {QStringLiteral("--action"), action});
    // Its reply comes from the GUI thread of this process: the loop keeps turning meanwhile.
    if (!PumpUntil([&] { return program.state() == QProcess::NotRunning; }, 60s)) {
        program.kill();
        program.waitForFinished();
        return -1;
    }
    return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
}

TEST_F(PortalHotkeys, AKeyTheDesktopDidNotBindIsToldSoAndTheCommandsAreOffered)
{
    struct Case {
        const char* name;
        uint code;
        Triggers triggers;
        const char* row;  // the translate row's words
        const char* note; // the note's
    };
    const Case cases[] = {
        {"cancelled", 1, {}, "已取消绑定", "桌面询问快捷键时被取消了"},
        {"refused", 2, {}, "桌面拒绝了", "桌面的全局快捷键接口拒绝了程序的快捷键"},
        {"unassigned",
         0,
         {{QStringLiteral("translate"), QString()}},
         "桌面未分配键位",
         "桌面没有为标红的快捷键分配键位"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // GNOME's list as a user has it before: no shortcut of the program's.
        QProcess::execute(QStringLiteral("gsettings"),
                          {QStringLiteral("set"),
                           QStringLiteral("org.gnome.settings-daemon.plugins.media-keys"),
                           QStringLiteral("custom-keybindings"), QStringLiteral("[]")});
        Portal().Answer(c.code, c.triggers);
        Setting& s = ShownPortalPage();
        ASSERT_FALSE(s.DesktopHotkeyNote.isNull());
        EXPECT_TRUE(PumpUntil(
            [&] { return s.DesktopHotkeyStates[0]->text().contains(QString::fromUtf8(c.row)); }, 60s))
            << s.DesktopHotkeyStates[0]->text().toStdString();
        EXPECT_FALSE(s.DesktopHotkeyStates[0]->text().contains(QStringLiteral("00AA00")));
        EXPECT_TRUE(s.DesktopHotkeyNote->text().contains(QString::fromUtf8(c.note)))
            << s.DesktopHotkeyNote->text().toStdString();
        ASSERT_TRUE(Fallback(s)->isVisible());
        const std::string translate = HotkeyActionCommand(ProgramPath(), "translate");
        if (c.code == 2) {
            PumpUntil([] { return false; }, 300ms);
            SavePicture(s.Window, "hotkey-page-portal-refused-" + Family() + ".png");
        }
        if (c.code == 0) {
            // Only the key the desktop left out falls back.
            EXPECT_TRUE(s.DesktopHotkeyStates[2]->text().contains(QStringLiteral("桌面键位: Alt+F2")));
        }
        if (!s.AddGnomeShortcutsButton.isNull()) {
            s.AddGnomeShortcutsButton->click();
            EXPECT_TRUE(s.DesktopHotkeyStates[0]->text().contains(QStringLiteral("已添加到GNOME")));
            EXPECT_EQ(ReadGnomeCustomShortcut("translate")->Command, translate);
            // A key the portal holds is not given to GNOME as well.
            EXPECT_EQ(ReadGnomeCustomShortcut("show_range_frame").has_value(), c.code != 0);
        } else {
            const QString lines = s.DesktopHotkeyLines->toPlainText();
            EXPECT_TRUE(lines.contains(QString::fromStdString("bindsym Ctrl+d exec " + translate)))
                << lines.toStdString();
            EXPECT_EQ(lines.contains(QStringLiteral("Mod1+F2")), c.code != 0) << lines.toStdString();
        }
        // The command offered reaches the program and runs the hotkey's action.
        EXPECT_EQ(RunActionCommand(QStringLiteral("translate")), 0);
        s.Window->hide();
        ReleaseHotkeys();
        EXPECT_TRUE(PumpUntil([] { return Portal().Sessions() == 0; }, 60s));
    }
}

} // namespace
} // namespace tolvi
