// The hotkey, keep-on-top and word-table tests run against an X server of their own: key grabs,
// lock keys and root-window properties must not reach the tests that share the run's server.

#include "fakes/private_display.h"
#include "ui/message/message.h"
#include "ui/platform/global_hotkeys.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    const std::string& display = tolvi::test::PrivateDisplay("1920x1080x24");
    if (display.empty()) {
        fprintf(stderr, "no private X server (Xvfb)\n");
        return 1;
    }
    setenv("DISPLAY", display.c_str(), 1);
    qputenv("QT_QPA_PLATFORM", "xcb");
    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        ::testing::InitGoogleTest(&argc, argv);
        tolvi::InitStaticImages();
        tolvi::InitMessageBoxes();
        tolvi::CreateSignalObject();
        status = RUN_ALL_TESTS();
    }
    // The hotkey thread's connection goes before the server does.
    tolvi::SetGlobalHotkeyService(nullptr);
    tolvi::test::StopPrivateDisplay();
    return status;
}
