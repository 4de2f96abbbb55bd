// The texts GNOME and sway bind a hotkey by, and GNOME's custom shortcuts as the program adds
// them: read back by GNOME's own `gsettings` from the dconf they were written into.

#include "ui/platform/desktop_shortcuts.h"
#include "ui/platform/global_hotkeys.h"

#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cstdlib>
#include <filesystem>

namespace tolvi {
namespace {

constexpr const char* kList = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kUserEntry =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";
constexpr const char* kOurEntry =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/tolvi-translate/";

// GNOME's own command line tool on the same settings.
std::string Gsettings(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("gsettings"), arguments);
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0) {
        return "(gsettings failed: " + QString::fromUtf8(tool.readAllStandardError()).toStdString() + ")";
    }
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed().toStdString();
}

std::string EntryKey(const char* key)
{
    return Gsettings({QStringLiteral("get"),
                      QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:") +
                          QString::fromUtf8(kOurEntry),
                      QString::fromUtf8(key)});
}

TEST(DesktopShortcutTexts, EachDesktopNamesTheKeyAndRunsTheQuotedProgram)
{
    struct Case {
        unsigned modifiers;
        unsigned long keysym;
        const char* gnome;
        const char* sway;
    };
    const Case cases[] = {
        {kHotkeyControl, XK_d, "<Control>d", "Ctrl+d"},
        {kHotkeyAlt, XK_F5, "<Alt>F5", "Mod1+F5"},
        {kHotkeyShift, XK_grave, "<Shift>grave", "Shift+grave"},
        {kHotkeyWin, XK_bracketleft, "<Super>bracketleft", "Mod4+bracketleft"},
        {0, XK_F12, "F12", "F12"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GnomeBinding(c.modifiers, c.keysym), c.gnome);
        EXPECT_EQ(SwayBinding(c.modifiers, c.keysym), c.sway);
    }
    // A folder name with a space or a quote stays one word for the shell both desktops use.
    EXPECT_EQ(HotkeyActionCommand("/opt/tolvi/TolviTranslator", "translate"),
              "'/opt/tolvi/TolviTranslator' --action translate");
    EXPECT_EQ(HotkeyActionCommand("/home/a b/it's/TolviTranslator", "tts"),
              "'/home/a b/it'\\''s/TolviTranslator' --action tts");
    EXPECT_EQ(SwayBindsymLine(kHotkeyControl, XK_d, "'/opt/TolviTranslator' --action translate"),
              "bindsym Ctrl+d exec '/opt/TolviTranslator' --action translate");
}

TEST(GnomeCustomShortcuts, AddedToGnomesListBesideTheUsersOwnAndReadBack)
{
    ASSERT_TRUE(GnomeCustomShortcutsAvailable());
    const std::string userList = std::string("['") + kUserEntry + "']";
    ASSERT_EQ(Gsettings({QStringLiteral("set"), QString::fromUtf8(kList),
                         QStringLiteral("custom-keybindings"), QString::fromStdString(userList)}),
              "");
    EXPECT_EQ(ReadGnomeCustomShortcut("translate"), std::nullopt);

    const GnomeCustomShortcut first{
        "Tolvi翻译器: 翻译", "'/opt/Tolvi Translator/TolviTranslator' --action translate", "<Control>d"};
    ASSERT_FALSE(WriteGnomeCustomShortcut("translate", first));
    // Written again with another key: the same entry, listed once.
    GnomeCustomShortcut second = first;
    second.Binding = "<Alt>F5";
    ASSERT_FALSE(WriteGnomeCustomShortcut("translate", second));

    EXPECT_EQ(
        Gsettings({QStringLiteral("get"), QString::fromUtf8(kList), QStringLiteral("custom-keybindings")}),
        std::string("['") + kUserEntry + "', '" + kOurEntry + "']");
    EXPECT_EQ(EntryKey("binding"), "'<Alt>F5'");
    EXPECT_EQ(EntryKey("command"), "\"'/opt/Tolvi Translator/TolviTranslator' --action translate\"");
    EXPECT_EQ(EntryKey("name"), "'Tolvi翻译器: 翻译'");
    EXPECT_EQ(ReadGnomeCustomShortcut("translate"), second);
    // In dconf's own database, where GNOME's settings daemon reads it.
    EXPECT_TRUE(std::filesystem::exists(std::string(std::getenv("XDG_CONFIG_HOME")) + "/dconf/user"));

    // Taken out of GNOME's list by the user, the shortcut no longer counts as added.
    ASSERT_EQ(Gsettings({QStringLiteral("set"), QString::fromUtf8(kList),
                         QStringLiteral("custom-keybindings"), QString::fromStdString(userList)}),
              "");
    EXPECT_EQ(ReadGnomeCustomShortcut("translate"), std::nullopt);
}

} // namespace
} // namespace tolvi
