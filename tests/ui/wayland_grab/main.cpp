// The main of the grab tests on a headless Wayland desktop: the desktop starts first and the
// program is pointed at it as a program started in the session, then Qt starts the way the
// program starts it (on Xwayland), in a working folder of the test's own (the kept token goes
// into its ./config).

#include "app/start_up.h"
#include "core/config/local_yaml_config.h"
#include "core/db/sqlite.h"
#include "core/http/http.h"
#include "fakes/wayland_desktop.h"
#include "ui/message/message.h"
#include "ui/platform/screen_grabber.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

int main(int argc, char** argv)
{
    const tolvi::test::WaylandDesktop* desk = tolvi::test::UseTestWaylandDesktop();
    if (desk == nullptr) {
        return 1;
    }
    std::string folder = (std::filesystem::temp_directory_path() / "tolvi-wayland-grab-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0) {
        return 1;
    }
    unsetenv("QT_QPA_PLATFORM");
    tolvi::HttpGlobalInit();
    tolvi::ChooseQtPlatform();
    tolvi::SetQtAttributes();
    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        ::testing::InitGoogleTest(&argc, argv);
        tolvi::ReadLocalYamlConfig(tolvi::kLocalYamlConfigPath);
        tolvi::GetScreenRate();
        tolvi::GetCombinedScreenBounds();
        tolvi::InitStaticImages();
        tolvi::InitMessageBoxes();
        tolvi::CreateSignalObject();
        // The cover cycles keep their translations in the store, under the working folder.
        tolvi::SqliteInit();
        status = RUN_ALL_TESTS();
        tolvi::SetScreenGrabber(nullptr);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return status;
}
