// TolviTranslator: start-up, the event loop and shut-down.
//
// The program takes one argument of its own, `--action <name>`: the command a desktop that binds
// commands to its shortcuts runs for a hotkey, which hands the action to the running program and
// ends, touching nothing of the installation. Otherwise Qt's arguments are passed on, and the
// program works in its working directory: ./config, ./logs, ./db and the engine folders live there.

#include "quit_signals.h"
#include "start_up.h"
#include "test_probe.h"
#include "wiring.h"

#include "core/config/local_yaml_config.h"
#include "core/logger/logger.h"
#include "ui/login/login.h"
#include "ui/login/session.h"
#include "ui/message/failure_notice_box.h"
#include "ui/message/message.h"
#include "ui/platform/global_hotkeys.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"
#include "ui/update/update_box.h"
#include "ui/windows/end_process.h"
#include "ui/windows/handoff.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstring>
#include <string>

using namespace tolvi;

int main(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--action") == 0) {
            const std::string action = argv[i + 1];
            QCoreApplication app(argc, argv);
            return HandHotkeyActionToRunningProgram(action);
        }
    }
    PrepareBeforeGui();
    ChooseQtPlatform();
    SetQtAttributes();

    QApplication app(argc, argv);
    // Windows are hidden and shown for the whole run; only the quit paths end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QuitSignals quitSignals;

    GetScreenRate();
    GetCombinedScreenBounds();
    LoadFonts();
    LoadQtTranslations();
    // Only the pictures of the login window and of the boxes it may show; the others and the
    // other windows follow once it is on screen.
    InitBaseImages();
    InitMessageBoxes();
    if (RefuseDesktopWithoutX11()) {
        EndProcessNow(1);
    }
    // Before the notice boxes: the notices raised so far show as soon as those are installed.
    InstallTestProbe();
    InstallFailureNoticeBoxes();
    CreateSignalObject();

    CheckMultiProcess();
    ChooseGlobalHotkeyService();
    LoadConfiguration();
    StampVersion();
    WireModules();

    CreateUpdateMsgBox();
    GlobalLogin().UI();
    ShowLoginWindowAtStart();
    BuildLaterWindowsOnceShown(GlobalLogin().Window);
    if (GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.AutoLogin; })) {
        // The login window hides at once: the offer waits for the window the login opens, or a
        // user working there (on another screen, say) would not see it.
        StartAutoLogin(&UpdateVersion);
    } else {
        UpdateVersion();
    }

    if (!QuitSignals::Requested()) {
        LogInfo("event loop started");
        QApplication::exec();
    }
    if (QuitSignals::Requested()) {
        // A logout or a kill: what the user's quit keeps is kept here too.
        handoff::KeepForNextStart();
    }
    QuitTodo();
    CloseHistory(QuitSignals::Requested());
    EndProcessNow(0);
}
