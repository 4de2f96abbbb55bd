// One Qt application for the editor tests; the built-in pictures are written first, as at
// start-up, and the workbench is built once with the editor and the text-block panel wired in.

#include "core/db/sqlite.h"
#include "ui/manga/manga.h"
#include "ui/manga/page_import.h"
#include "ui/manga/page_list_menu.h"
#include "ui/manga/style/text_block_tab.h"
#include "ui/message/message.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <filesystem>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    tolvi::GetScreenRate();
    tolvi::GetCombinedScreenBounds();
    tolvi::InitStaticImages();
    tolvi::InitMessageBoxes();
    tolvi::CreateSignalObject();
    tolvi::manga::PickPaths = [](const tolvi::manga::PathAsk&) { return QStringList(); };
    tolvi::manga::RevealInFileManager = [](const QString&) {};
    tolvi::manga::Init();
    tolvi::manga::InitTextBlockPanel();
    // A fresh translation store in the test's working folder.
    std::filesystem::remove_all("db");
    tolvi::SqliteInit();
    return RUN_ALL_TESTS();
}
