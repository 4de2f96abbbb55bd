#pragma once

// The update offer ("检查版本更新") and the start of the updater Kestrune. The box is built once
// after the configuration is loaded; start-up shows it when the config centre names a newer
// version, and the settings window's account page shows it on request:
//
//   CreateUpdateMsgBox();
//   UpdateVersion();                       // offers the update when LatestVersionV2 is newer
//   ShowMessageBox(UpdateMsgBox());        // the account page, whatever the versions
//
// "更新" starts the updater and ends this program at once with status 0: the updater refuses to
// work while this program still runs, and nothing is saved or stopped first.

#include "core/result.h"

#include <string>
#include <string_view>
#include <vector>

class QMessageBox;

namespace tolvi {

// The one update box; null before CreateUpdateMsgBox.
QMessageBox* UpdateMsgBox();

// Builds the box with the config centre's update message (GUI thread, once).
void CreateUpdateMsgBox();

// Whether `latest` is newer than this program's version (numeric compare; empty is never newer).
bool ShouldOfferUpdate(std::string_view latest);

// Shows the box without waiting when LatestVersionV2 of the config-centre table is newer; it comes
// up without the keyboard (ShowMessageBoxWithoutFocus), and its default button is "忽略".
void UpdateVersion();

// The terminal emulator the console updater is shown in: "x-terminal-emulator" from PATH, or ""
// when there is none.
std::string FindTerminalEmulator();

// The argument list that starts the updater of `installFolder` ("Kestrune.exe", that is the
// program "Kestrune" beside this one), inside `terminal` ("<terminal> -e <updater>") unless it is
// empty. An xterm (the terminal, or what its name links to) is told to use UTF-8 and a CJK font,
// since its own bitmap fonts show the Chinese messages as blanks. Element 0 is the file to
// execute; no shell reads any of it.
std::vector<std::string> UpdaterCommand(const std::string& installFolder, const std::string& terminal);

// Starts the updater as a detached process in this program's working directory (the updater reads
// ./config from there), with no arguments of its own and, without a terminal, standard input on
// /dev/null so that its closing "press a key" prompt ends at once. Not waited for.
Error StartUpdater(const std::string& installFolder, const std::string& terminal);

// The "更新" button: StartUpdater from the installation folder (a failure is only logged), then
// the process ends with status 0.
[[noreturn]] void ClickUpdateButton();

} // namespace tolvi
