// The main of the desktop tests at a scale: a desktop of the test's own as in main.cpp (its X
// server, session bus, the window manager named by TOLVI_TEST_WM and a 40-px top panel), whose
// resource database holds Xft.dpi 144 as a desktop scaled to 150 % has it, so the program reads a
// scale of 1.5 there; and a working folder of its own, removed at the end.

#include "core/db/sqlite.h"
#include "core/http/http.h"
#include "fakes/private_display.h"
#include "ui/message/failure_notice_box.h"
#include "ui/message/message.h"
#include "ui/platform/screen_grabber.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

int main(int argc, char** argv)
{
    tolvi::test::PrivateDesktop desk(
        {.Wm = tolvi::test::TestWindowManager(), .Panel = 40, .Resources = "Xft.dpi:\t144\n"});
    if (!desk.Ready()) {
        std::fprintf(stderr, "no desktop: %s\n", desk.Problem().c_str());
        return 1;
    }
    desk.Use();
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
        tolvi::GetScreenRate();
        tolvi::InitStaticImages();
        tolvi::InitMessageBoxes();
        tolvi::InstallFailureNoticeBoxes();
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
