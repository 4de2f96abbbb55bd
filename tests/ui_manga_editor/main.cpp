// One Qt application for the editor tests; the built-in pictures are written first, as at
// start-up, and the workbench is built once with the editor wired in.

#include "ui/manga/manga.h"
#include "ui/manga/page_import.h"
#include "ui/manga/page_list_menu.h"
#include "ui/message/message.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"

#include <QApplication>
#include <gtest/gtest.h>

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
    return RUN_ALL_TESTS();
}
