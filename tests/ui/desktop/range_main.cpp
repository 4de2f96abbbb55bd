// The main of the range tests on the desktops users run: one screen (1920 x 1080), or with
// TOLVI_RANGE_SCREENS=two a second screen right of it and Xft.dpi 144 (Xephyr with Xinerama), each
// with the manager named by TOLVI_TEST_WM and a 40-px panel on the first screen. Qt is started as
// the program starts it (its scale factors kept out), in a working folder of the test's own.

#include "app/start_up.h"
#include "core/db/sqlite.h"
#include "core/http/http.h"
#include "fakes/private_display.h"
#include "ui/message/message.h"
#include "ui/platform/screen_grabber.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

int main(int argc, char** argv)
{
    using tolvi::test::DesktopOptions;
    const char* screens = std::getenv("TOLVI_RANGE_SCREENS");
    const bool two = screens != nullptr && std::strcmp(screens, "two") == 0;
    DesktopOptions options{.Wm = tolvi::test::TestWindowManager(), .Panel = 40};
    if (two) {
        options.Heads = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
        options.Resources = "Xft.dpi:\t144\n";
    }
    const tolvi::test::PrivateDesktop desk(options);
    if (!desk.Ready()) {
        std::fprintf(stderr, "no desktop: %s\n", desk.Problem().c_str());
        return 1;
    }
    desk.Use();
    std::string folder = (std::filesystem::temp_directory_path() / "tolvi-range-desktop-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0) {
        return 1;
    }
    tolvi::HttpGlobalInit();
    tolvi::SetQtAttributes();
    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        ::testing::InitGoogleTest(&argc, argv);
        tolvi::GetScreenRate();
        tolvi::GetCombinedScreenBounds();
        tolvi::InitStaticImages();
        tolvi::InitMessageBoxes();
        tolvi::CreateSignalObject();
        tolvi::SqliteInit();
        status = RUN_ALL_TESTS();
        // The grabber's own connection goes before the server does.
        tolvi::SetScreenGrabber(nullptr);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return status;
}
