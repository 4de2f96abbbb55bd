// One main for the hotkey and window tests in a Wayland session: the headless desktop of
// TOLVI_TEST_WAYLAND (GNOME Shell or sway) with the program on its Xwayland, as a user's program
// runs there, and a working folder of its own.

#include "fakes/scratch_folder.h"
#include "fakes/wayland_desktop.h"
#include "ui/message/message.h"
#include "ui/platform/global_hotkeys.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv)
{
    if (tolvi::test::UseTestWaylandDesktop() == nullptr) {
        return 1;
    }
    // The program's windows live on Xwayland in every Wayland session.
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int status = 1;
    {
        tolvi::testkit::ScratchFolder folder("tolvi-wayland-test");
        if (folder.Path().empty()) {
            return 1;
        }
        std::filesystem::current_path(folder.Path());
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        ::testing::InitGoogleTest(&argc, argv);
        tolvi::InitStaticImages();
        tolvi::InitMessageBoxes();
        tolvi::CreateSignalObject();
        status = RUN_ALL_TESTS();
        tolvi::SetGlobalHotkeyService(nullptr);
        std::filesystem::current_path("/");
        // GLib's connections to the session bus (dconf's among them) end their process with
        // SIGTERM when the bus goes, and the desktop's bus goes before the program does.
        std::signal(SIGTERM, SIG_IGN);
    }
    return status;
}
