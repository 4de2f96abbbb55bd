// The first-start tests under the window managers users run. Each test makes a desktop of its own
// (the manager named by TOLVI_TEST_WM) and runs the program's start in a child, this program
// started again as a scene (first_start_scenes.h), so that the window manager meets a program that
// has just started, as a user's first start is.

#include "first_start_scenes.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (tolvi::first_start_test::IsScene(argc, argv)) {
        return tolvi::first_start_test::RunScene(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
