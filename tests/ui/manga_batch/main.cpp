// One Qt application for the pipeline tests, with a fresh translation store in this test's
// working folder.

#include "core/db/sqlite.h"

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
    std::filesystem::remove_all("db");
    tolvi::SqliteInit();
    return RUN_ALL_TESTS();
}
