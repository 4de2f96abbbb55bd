// The cover-mode tests run on an X server of their own with a window manager, as a desktop has
// one: the windows they stack and the grabs they read must not meet the tests that share the
// run's server.

#include "core/db/sqlite.h"
#include "core/http/http.h"
#include "fakes/private_display.h"
#include "ui/platform/screen_grabber.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (!tolvi::test::UsePrivateDesktop("1280x800x24")) {
        return 1;
    }
    tolvi::HttpGlobalInit();
    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        ::testing::InitGoogleTest(&argc, argv);
        tolvi::InitStaticImages();
        tolvi::CreateSignalObject();
        for (const char* leftover :
             {"./db/translation.db", "./db/translation.db-wal", "./db/translation.db-shm"}) {
            std::remove(leftover);
        }
        tolvi::SqliteInit();
        status = RUN_ALL_TESTS();
        // The grabber's own connection goes before the server does.
        tolvi::SetScreenGrabber(nullptr);
    }
    tolvi::test::StopPrivateDisplay();
    return status;
}
