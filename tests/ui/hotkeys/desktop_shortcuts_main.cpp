// GNOME's custom shortcuts written into a real dconf: the settings daemon of a bus of this
// program's own, in a home of its own, set up before GLib's settings are first used (it keeps
// its backend for the whole process). The program runs as in a Wayland session of the desktop
// TOLVI_TEST_DESKTOP names ("GNOME", "sway"; "X11" for an X11 session), with the settings window on the
// offscreen platform in a working folder of its own.

#include "fakes/scratch_folder.h"
#include "ui/hotkeys/private_bus.h"
#include "ui/message/message.h"
#include "ui/platform/global_hotkeys.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tolvi::test {
// The bus of the program, for the tests' own services on it.
const PrivateBus* g_bus = nullptr;
} // namespace tolvi::test

int main(int argc, char** argv)
{
    const char* desktop = std::getenv("TOLVI_TEST_DESKTOP");
    ::setenv("XDG_CURRENT_DESKTOP", desktop != nullptr ? desktop : "GNOME", 1);
    // "X11": an X11 session of GNOME's, whose hotkeys are the program's own key grabs.
    const bool x11 = desktop != nullptr && std::string(desktop) == "X11";
    ::setenv("XDG_SESSION_TYPE", x11 ? "x11" : "wayland", 1);
    if (x11) {
        ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    int status = 1;
    {
        tolvi::testkit::ScratchFolder home("tolvi-gnome-home");
        tolvi::test::PrivateBus bus;
        if (home.Path().empty() || !bus.Ready()) {
            std::fprintf(stderr, "no private home or bus\n");
            return 1;
        }
        const std::string h = home.Path().string();
        std::filesystem::create_directories(h + "/run");
        ::chmod((h + "/run").c_str(), 0700);
        const std::vector<std::string> env{"HOME=" + h, "XDG_CONFIG_HOME=" + h + "/.config",
                                           "XDG_RUNTIME_DIR=" + h + "/run", "GSETTINGS_BACKEND=dconf"};
        for (const std::string& entry : env) {
            const size_t equals = entry.find('=');
            ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
        if (!bus.Start(QStringLiteral("/usr/libexec/dconf-service"), {}, env) ||
            !bus.WaitForName(QStringLiteral("ca.desrt.dconf"))) {
            std::fprintf(stderr, "dconf-service did not start\n");
            return 1;
        }
        tolvi::test::g_bus = &bus;
        std::filesystem::create_directories(h + "/work");
        std::filesystem::current_path(h + "/work");
        ::testing::InitGoogleTest(&argc, argv);
        tolvi::InitStaticImages();
        tolvi::InitMessageBoxes();
        tolvi::CreateSignalObject();
        status = RUN_ALL_TESTS();
        tolvi::SetGlobalHotkeyService(nullptr);
        std::filesystem::current_path("/");
        // GLib's connections to the session bus (dconf's among them) end their process with
        // SIGTERM when the bus goes, and this bus goes before the program does.
        std::signal(SIGTERM, SIG_IGN);
    }
    return status;
}
