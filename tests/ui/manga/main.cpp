// One Qt application for every workbench test; the built-in pictures are written into this
// test's working directory first, as at start-up, and the workbench is built once, hidden.

#include "ui/guide/guide_manga.h"
#include "ui/manga/manga.h"
#include "ui/manga/page_export.h"
#include "ui/manga/page_import.h"
#include "ui/manga/page_list_menu.h"
#include "ui/manga/style/style_panels.h"
#include "ui/message/message.h"
#include "ui/progress_bar/progress_bar.h"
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
    // No dialog or file manager ever opens in a test: each test that needs a choice sets it.
    tolvi::manga::PickPaths = [](const tolvi::manga::PathAsk&) { return QStringList(); };
    tolvi::manga::PickExportFolder = [](const QString&, const QString&) { return QString(); };
    tolvi::manga::RevealInFileManager = [](const QString&) {};
    tolvi::GlobalProgressBar()->UI();
    tolvi::manga::Init();
    tolvi::manga::InitStylePanels();
    tolvi::MangaUI();
    return RUN_ALL_TESTS();
}
