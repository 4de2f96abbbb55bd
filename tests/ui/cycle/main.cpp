// One Qt application for the cycle tests, with a fresh translation store in the test folder.

#include "core/db/sqlite.h"
#include "core/http/http.h"
#include "ui/signal_hub/signal_hub.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    tolvi::HttpGlobalInit();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    tolvi::CreateSignalObject();
    for (const char* leftover :
         {"./db/translation.db", "./db/translation.db-wal", "./db/translation.db-shm"}) {
        std::remove(leftover);
    }
    tolvi::SqliteInit();
    return RUN_ALL_TESTS();
}
