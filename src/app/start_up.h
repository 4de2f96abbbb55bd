#pragma once

// The steps of start-up and shut-down that main runs in order (see main.cpp).

#include "core/result.h"

#include <QString>

#include <functional>

class QWidget;

namespace tolvi {

// Before the Qt application exists: the "vovev" marker, the logs, the rollback of an update that
// was cut short (core/update_journal.h), the private temp folder, and the network hooks (libcurl,
// DNS-over-HTTPS, the trust-store probe).
void PrepareBeforeGui();

// The Qt attributes, set before the application object exists: with the "vovev" marker Qt's
// automatic screen scale is switched off through its environment variable, without it high-DPI
// scaling is disabled; Qt's scale-factor variables are ignored either way (the program scales by
// ScreenRate itself); high-DPI pixmaps are always on. Widgets draw on plain raster surfaces: no
// window of the program uses OpenGL, and a surface that could would load the GL driver when the
// first window is created (about a fifth of a second here, before the login window could show).
void SetQtAttributes();

// Before the Qt application exists: logs the desktop session, and in a Wayland session with
// Xwayland has Qt run on its xcb platform unless the user chose one with QT_QPA_PLATFORM (the
// windows' places, stacking and masks need X11; only the screen's pixels come from the
// compositor). In a Wayland session without Xwayland it says why the program cannot run there in
// the log and on stderr, and should Qt start no platform at all (no Qt Wayland plugin), in a
// desktop notification too, ending the process with status 1.
void ChooseQtPlatform();
// In a Wayland session without Xwayland, shows the box that says the windows cannot work there
// and what to do, and returns true once it is closed: the program then ends with status 1.
bool RefuseDesktopWithoutX11();

// Adds every entry of `folder` whose name contains ".otf" to the application's fonts; returns how
// many Qt accepted.
int AddConfigFonts(const QString& folder);
// The application font family: "思源黑体" (or "Source Han Sans SC" outside a Chinese locale) when
// fonts were added, else "微软雅黑".
QString AppFontFamilyFor(int fontsAdded);
// AddConfigFonts of "config", then the application font of that family without hinting.
void LoadFonts();
// Installs Qt's own Simplified Chinese translations (Debian's qttranslations5-l10n) on the
// application, so that Qt's dialogs speak the program's language; false when none was found.
bool LoadQtTranslations();

// A second running TolviTranslator shows "重复运行提醒" and ends this process with status 0.
void CheckMultiProcess();

// The text of the "加载配置中心失败" box for a failed configuration load; `localSettings` when
// reading the local settings file failed, not the config centre.
QString ConfigFailureText(const Error& error, bool localSettings = false);
// Loads the local settings and the config-centre table; on failure shows the box and ends the
// process with status 0.
void LoadConfiguration();

// Stamps the program version into the local settings, copies MangaDebug and saves (a failed save
// is only logged). After a rolled-back update the version is left as it is: the files are the
// older release's, and the update must be offered again.
void StampVersion();

// Builds what the login window does not need: the rest of the built-in pictures (InitStaticImages),
// then every other window (CreateUI). On the GUI thread it builds them at once; from another
// thread the GUI thread builds them while the caller waits (until the program quits). Once they
// are built a call changes nothing. It is the function of handoff::EnsureWindowsBuilt.
void BuildLaterWindows();
// Queues `run` on the GUI thread for right after the first paint of `first` and of every other
// window shown by then that has not painted yet (normal windows and dialogs: the boxes); never
// when `first` hides or is destroyed before that.
void RunOnceShownWindowsPainted(QWidget* first, std::function<void()> run);
// RunOnceShownWindowsPainted(login, BuildLaterWindows), so that the login window and the boxes
// shown with it are on screen, drawn, before the other windows are built; a second after the call
// at the latest.
void BuildLaterWindowsOnceShown(QWidget* login);

// Shut-down after the event loop: sets IsQuitting, runs the six stop tasks in parallel and waits
// for all of them.
void QuitTodo();

// Writes the history and closes its store; translations that could not be written (a full disk)
// are told in a box unless `quietly` (a quit asked for by a signal, with nobody to click it). The
// box's count follows the translations that end while it is open, whose rows are lost too.
void CloseHistory(bool quietly);
// The text of that box, for `lost` rows that failed with `reason`.
QString UnsavedHistoryText(size_t lost, const std::string& reason);

} // namespace tolvi
