#pragma once

// The hotkey page of the settings window as the tests of a Wayland session's hotkeys show it:
// the settings of a user with two hotkeys on, the page built once per program and brought up,
// and a picture of it for a person to look at.

#include "core/config/user_config.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/setting/setting.h"

#include <QTabWidget>
#include <QWidget>

#include <cstdlib>
#include <string>

namespace tolvi::test {

// Translate on Ctrl+D, the range frame on Alt+F2.
inline void TwoHotkeysOn()
{
    UserConfig c;
    c.ShowHotKey1 = true;
    c.TranslateHotkeyValue1 = "Ctrl";
    c.TranslateHotkeyValue2 = "D";
    c.ShowHotKey3 = true;
    c.HideRangeHotkeyValue1 = "Alt";
    c.HideRangeHotkeyValue2 = "F2";
    GlobalUserConfig.Set(c);
}

// The page with the current settings, shown (the window is built on the first call).
inline Setting& ShowHotkeyPage()
{
    static bool built = false;
    if (!built) {
        InitSetting();
        built = true;
    }
    SettingSetConfig();
    Setting& s = GlobalSetting();
    s.Window->show();
    ClickRealTimeMenu(QStringLiteral("功能设定"));
    s.FunctionTab->setCurrentWidget(s.ShortcutKeyTab);
    PumpUntil([&] { return s.ShortcutKeyTab->isVisible(); });
    return s;
}

// Saved as `name` when TOLVI_TEST_SHOTS names a folder.
inline void SavePicture(QWidget* window, const std::string& name)
{
    if (const char* folder = std::getenv("TOLVI_TEST_SHOTS")) {
        window->grab().save(QString::fromUtf8(folder) + QLatin1Char('/') + QString::fromStdString(name));
    }
}

} // namespace tolvi::test
