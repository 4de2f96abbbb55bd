// The hotkey page in a Wayland session of a desktop that binds commands: it says that the keys
// work only through the desktop and how to bind them there, and on GNOME a row counts as set
// only while GNOME's own list holds its shortcut as the program wrote it.

#include "ui/foundation/gui_test_util.h"
#include "ui/hotkeys/hotkey_page.h"
#include "ui/hotkeys/private_bus.h"
#include "ui/platform/desktop_session.h"
#include "ui/platform/desktop_shortcuts.h"
#include "ui/platform/global_hotkeys.h"
#include "ui/setting/setting.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>


namespace tolvi::test {
extern const PrivateBus* g_bus;
}

namespace tolvi {
namespace {

std::string Gsettings(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("gsettings"), arguments);
    tool.waitForFinished(60000);
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed().toStdString();
}

Setting& ShownHotkeyPage()
{
    // As at start: the session bus is the test's, on which no shortcut service runs.
    ChooseGlobalHotkeyService();
    test::TwoHotkeysOn();
    return test::ShowHotkeyPage();
}

using test::SavePicture;

TEST(HotkeyPage, SaysTheKeysWorkOnlyThroughTheDesktopAndHowToBindThem)
{
    Setting& s = ShownHotkeyPage();
    if (!CurrentDesktopSession().Wayland) {
        // The key grabs of an X11 session fire wherever the focus is: nothing to bind.
        EXPECT_EQ(CurrentHotkeyDelivery(), HotkeyDelivery::Direct);
        EXPECT_TRUE(s.DesktopHotkeyNote.isNull());
        EXPECT_TRUE(s.DesktopHotkeyStates.empty());
        SavePicture(s.Window, "hotkey-page-x11.png");
        s.Window->hide();
        return;
    }
    ASSERT_EQ(CurrentHotkeyDelivery(), HotkeyDelivery::DesktopCommand);
    ASSERT_FALSE(s.DesktopHotkeyNote.isNull());
    ASSERT_EQ(s.DesktopHotkeyStates.size(), 5u);
    const std::string translate = HotkeyActionCommand(ProgramPath(), "translate");
    const std::string frame = HotkeyActionCommand(ProgramPath(), "show_range_frame");

    if (CurrentDesktopSession().Family == DesktopFamily::Gnome) {
        EXPECT_TRUE(s.DesktopHotkeyNote->text().contains(QStringLiteral("快捷键只有添加到 GNOME")));
        ASSERT_FALSE(s.AddGnomeShortcutsButton.isNull());
        EXPECT_TRUE(s.DesktopHotkeyStates[0]->text().contains(QStringLiteral("未添加到GNOME")));
        EXPECT_TRUE(s.DesktopHotkeyStates[1]->text().isEmpty()); // switched off
        SavePicture(s.Window, "hotkey-page-gnome-before.png");

        s.AddGnomeShortcutsButton->click();
        EXPECT_TRUE(s.DesktopHotkeyStates[0]->text().contains(QStringLiteral("已添加到GNOME")));
        EXPECT_TRUE(s.DesktopHotkeyStates[2]->text().contains(QStringLiteral("已添加到GNOME")));
        const QString entry =
            QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:"
                           "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/"
                           "tolvi-translate/");
        EXPECT_EQ(Gsettings({QStringLiteral("get"), entry, QStringLiteral("binding")}), "'<Control>d'");
        EXPECT_EQ(Gsettings({QStringLiteral("get"), entry, QStringLiteral("command")}),
                  "\"" + translate + "\"");
        SavePicture(s.Window, "hotkey-page-gnome-added.png");

        // Changed in GNOME's settings, the key is no longer the program's: the row says so again.
        QProcess::execute(QStringLiteral("gsettings"), {QStringLiteral("set"), entry,
                                                        QStringLiteral("binding"), QStringLiteral("<Alt>x")});
        RefreshDesktopHotkeyNote();
        EXPECT_TRUE(s.DesktopHotkeyStates[0]->text().contains(QStringLiteral("未添加到GNOME")));
        EXPECT_TRUE(s.DesktopHotkeyStates[2]->text().contains(QStringLiteral("已添加到GNOME")));
    } else {
        EXPECT_TRUE(
            s.DesktopHotkeyNote->text().contains(QStringLiteral("快捷键只有写进 sway 的配置后才能生效")));
        ASSERT_FALSE(s.DesktopHotkeyLines.isNull());
        EXPECT_TRUE(s.AddGnomeShortcutsButton.isNull());
        EXPECT_EQ(s.DesktopHotkeyLines->toPlainText().toStdString(),
                  "bindsym Ctrl+d exec " + translate + "\nbindsym Mod1+F2 exec " + frame);
        EXPECT_TRUE(s.DesktopHotkeyStates[0]->text().contains(QStringLiteral("需在桌面中绑定")));
        SavePicture(s.Window, "hotkey-page-sway.png");
    }
    s.Window->hide();
}

} // namespace
} // namespace tolvi
