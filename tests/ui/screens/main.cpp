// The desktop tests: the test program starts desktops of one or more screens and, for each start
// of the windows, itself again as a scene on one of them (a Qt application keeps the screens it
// starts with, and a restart is what a user with an unplugged monitor does).

#include "fakes/private_display.h"
#include "scenes.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (tolvi::screens_test::IsScene(argc, argv)) {
        return tolvi::screens_test::RunScene(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    tolvi::test::StopPrivateDisplay();
    return status;
}
