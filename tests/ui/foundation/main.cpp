// One Qt application for every GUI test; the built-in pictures are written into this test's
// working directory first, as at start-up.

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
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    tolvi::InitStaticImages();
    tolvi::InitMessageBoxes();
    tolvi::CreateSignalObject();
    return RUN_ALL_TESTS();
}
