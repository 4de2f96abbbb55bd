// One Qt application for the login and log-window tests, prepared as start-up prepares it.

#include "core/http/http.h"
#include "ui/message/message.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    tolvi::HttpGlobalInit();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    tolvi::InitStaticImages();
    tolvi::InitMessageBoxes();
    tolvi::CreateSignalObject();
    return RUN_ALL_TESTS();
}
