// One main for the tests of the program's windows on the desktops users run: a desktop of the
// test's own (its X server, session bus, the window manager named by TOLVI_TEST_WM and a 40-px top
// panel, and the Xft.dpi of TOLVI_DESKTOP_DPI where that is set), so that what a manager does to
// windows, stacking and focus never reaches other tests, and a working folder of its own, removed
// at the end.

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

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* dpi = std::getenv("TOLVI_DESKTOP_DPI");
    const std::string resources = dpi != nullptr ? std::string("Xft.dpi:\t") + dpi + "\n" : std::string();
    if (tolvi::test::UseTestDesktop(40, "1920x1080", resources) == nullptr) {
        return 1;
    }
    std::string folder = (std::filesystem::temp_directory_path() / "tolvi-desktop-test-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0) {
        return 1;
    }
    tolvi::HttpGlobalInit();
    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        ::testing::InitGoogleTest(&argc, argv);
        // The scale of the desktop's Xft.dpi (or TOLVI_SCREEN_RATE), before the pictures are sized.
        tolvi::GetScreenRate();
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
