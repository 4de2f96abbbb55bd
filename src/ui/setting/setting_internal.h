#pragma once

// Helpers the settings window's page files share; not for use outside src/ui/setting.

#include "core/config/user_config.h"

#include <QString>

#include <functional>
#include <string>

class QDoubleSpinBox;
class QMessageBox;
class QPushButton;
class QWidget;

namespace tolvi {

class SwitchButton;

// Runs `onShow` and `onHide` on the widget's show and hide events.
void OnShowHide(QWidget* widget, std::function<void()> onShow, std::function<void()> onHide);

// A switch handler that runs `handler` on the GUI thread, in press order (switch handlers start
// on background tasks).
std::function<void(bool)> OnGuiThread(std::function<void(bool)> handler);

// A page button of the left column at `place` (0 at the top) that runs `click`.
QPushButton* CreatePageButton(const QString& text, const QString& icon, int place, void (*click)());

// A transparent palette button that runs ChangeColor with `key` and the stored colour.
QPushButton* CreateColorButton(QWidget* page, double x, double y, const char* key,
                               std::string (*stored)(const UserConfig&));

// After the settings window closed and showed the translation window again: when a preview of
// this opening moved it, asks the window system once more to put it where it stood, so that Qt
// and the window manager agree on its place.
void SettleTranslationWindowAfterPreview();

// Stops the status loops of the local OCR and read-aloud pages.
void StopStatusTimers();

// The local OCR page's and the read-aloud page's status loops: started when the page shows
// (never twice), stopped when it hides.
void CheckOCRRunningForLoop();
void CheckTTSRunningForLoop();

// Glides a switch to `checked` without running its handler (a refused change turned back).
void AnimateSwitchTo(SwitchButton& sw, bool checked);

// A decimal spin box in the C locale that ignores the wheel.
QDoubleSpinBox* CreateDecimalBox(QWidget* parent, double x, double y, double min, double max, double step,
                                 int decimals);
// A message box made once with a confirming and a cancelling button; `onYes` runs on the first.
QMessageBox* CreateChoiceBox(const QString& title, const QString& text, const QString& yes, const QString& no,
                             std::function<void()> onYes);
// A rich status line: the base text in #595959 and the state in `colour`, three blanks between.
QString StatusLine(const char* base, const QString& colour, const QString& state);
// Whether a documented program file exists (".exe" optional).
bool ProgramFileExists(const std::string& path);

// Writes a switch's new state into a field of the user settings.
template <typename Field> std::function<void(bool)> WriteUserFlag(Field field)
{
    return [field](bool on) { GlobalUserConfig.Update([&](UserConfig& c) { field(c) = on; }); };
}

// The program's first show from the translation window is counted once per run; tests start
// a fresh run with this.
void ResetSettingFirstShow();

} // namespace tolvi
