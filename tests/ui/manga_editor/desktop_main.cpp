// One Qt application for the editor tests driven by the X server's own pointer and keyboard: a
// desktop of the program's own (an X server, a session bus, openbox and a 40-px panel), the
// built-in pictures, and the workbench built once with the editor and the text-block panel wired
// in, as at start-up.

#include "core/db/sqlite.h"
#include "core/http/http.h"
#include "fakes/private_display.h"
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
    if (tolvi::test::UseTestDesktop(40, "1920x1080") == nullptr) {
        return 1;
    }
    tolvi::HttpGlobalInit();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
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
    std::filesystem::remove_all("db");
    tolvi::SqliteInit();
    return RUN_ALL_TESTS();
}
