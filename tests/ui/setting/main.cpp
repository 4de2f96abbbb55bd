// One Qt application for the settings-window tests, prepared as start-up prepares it, in a
// private working folder (the window reads its pictures from ./config and saves there).

#include "core/http/http.h"
#include "ui/message/message.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    std::string folder = (std::filesystem::temp_directory_path() / "tolvi-setting-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0) {
        return 1;
    }
    tolvi::HttpGlobalInit();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    tolvi::InitStaticImages();
    tolvi::InitMessageBoxes();
    tolvi::CreateSignalObject();
    const int result = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return result;
}
