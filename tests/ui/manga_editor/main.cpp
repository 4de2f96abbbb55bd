// One Qt application for the editor tests; the built-in pictures are written first, as at
// start-up, and the workbench is built once with the editor and the text-block panel wired in.

#include "editor_fixture.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    tolvi::manga::fixture::StartWorkbench();
    return RUN_ALL_TESTS();
}
