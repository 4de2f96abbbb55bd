// One main for the GUI tests that need a window manager: a private X server with openbox, so that
// what the manager does to windows, stacking and focus never reaches the tests on the run's server.

#include "core/http/http.h"
#include "fakes/private_display.h"
#include "ui/message/message.h"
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
    if (!tolvi::test::UsePrivateDesktop("1920x1080x24")) {
        return 1;
    }
    std::string folder = (std::filesystem::temp_directory_path() / "tolvi-wm-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0) {
        return 1;
    }
    tolvi::HttpGlobalInit();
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
    tolvi::test::StopPrivateDisplay();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return status;
}
