// One Qt application for the editor tests driven by the X server's own pointer and keyboard: a
// desktop of the program's own (an X server, a session bus, openbox and a 40-px panel), the
// built-in pictures, and the workbench built once with the editor and the text-block panel wired
// in, as at start-up.

#include "editor_fixture.h"

#include "core/http/http.h"
#include "fakes/private_display.h"

#include <QApplication>
#include <gtest/gtest.h>


int main(int argc, char** argv)
{
    if (tolvi::test::UseTestDesktop(40, "1920x1080") == nullptr) {
        return 1;
    }
    tolvi::HttpGlobalInit();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    tolvi::manga::fixture::StartWorkbench();
    return RUN_ALL_TESTS();
}
