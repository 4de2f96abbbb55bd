// Windows on desktops of several screens and at several scales, each start of the windows a scene
// of its own (scenes.cpp) on a private desktop: where the translation window comes back after a
// restart, with a monitor unplugged in between or the desktop scale changed, where a first start
// puts it, where a drag may take it, where the workbench and its boxes open, and that the screens
// are measured again when one changes. Run with TOLVI_SHOT_DIR set, the scenes leave pictures of the desktop
// there.

#include "core/platform/child_process.h"
#include "fakes/private_display.h"

#include <QRect>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <vector>

// Xlib's macros (None, Bool, ...) clash with the test framework: included last, and its Status
// would hide the line reader's.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace tolvi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Head;
using test::PrivateScreens;

// What one start of the windows printed.
struct Scene {
    int status = -1;
    std::map<std::string, std::vector<int>> values;
    std::string output;

    // The numbers of `name`; none when it printed none.
    std::vector<int> Numbers(const std::string& name) const
    {
        const auto it = values.find(name);
        return it != values.end() ? it->second : std::vector<int>();
    }
    // The four numbers of `name` as a rectangle; empty when it printed none.
    QRect Rect(const std::string& name) const
    {
        const std::vector<int> n = Numbers(name);
        return n.size() == 4 ? QRect(n[0], n[1], n[2], n[3]) : QRect();
    }
    // Where the translation window `name` stood and how wide it was: x, y and width (its height
    // follows its text).
    std::vector<int> Place(const std::string& name) const
    {
        const QRect r = Rect(name);
        return {r.x(), r.y(), r.width()};
    }
};

// Starts this test program again as `args` (a scene) on `display`, in `folder`, and collects the
// lines it prints. A scene that hangs is ended after two minutes.
Scene RunScene(const std::string& display, const fs::path& folder, std::vector<std::string> args)
{
    Scene scene;
    ::setenv("DISPLAY", display.c_str(), 1);
    args.insert(args.begin(), fs::read_symlink("/proc/self/exe").string());
    ChildOptions options;
    options.WorkingFolder = folder.string();
    auto started = ChildProcess::Start(args, options);
    if (!started.Ok()) {
        scene.output = started.error.Text();
        return scene;
    }
    const std::shared_ptr<ChildProcess> child = started.value;
    std::thread watchdog([child] {
        if (!child->WaitFor(120s)) {
            child->Kill();
        }
    });
    OutputLineReader reader(child->OutputFd());
    std::string line;
    while (reader.Next(line) == OutputLineReader::Status::Line) {
        scene.output += line + "\n";
        if (line.rfind("= ", 0) != 0) {
            continue;
        }
        std::istringstream words(line.substr(2));
        std::string name;
        words >> name;
        std::vector<int>& numbers = scene.values[name];
        for (int n = 0; words >> n;) {
            numbers.push_back(n);
        }
    }
    watchdog.join();
    const int status = child->Wait();
    scene.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Every window shown stood where Qt took it to stand.
    for (const int settled : scene.Numbers("settled")) {
        EXPECT_EQ(settled, 1) << "Qt and the X server disagree on the window's place:\n" << scene.output;
    }
    return scene;
}

// A fresh run folder named after the test, with the program's settings folder in it.
fs::path RunFolder(const std::string& suffix = {})
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path folder = fs::current_path() / (std::string(info->name()) + suffix);
    fs::remove_all(folder);
    fs::create_directories(folder / "config");
    fs::permissions(folder / "config", fs::perms::owner_all);
    return folder;
}

// Sets the desktop's scale as a desktop session does: Xft.dpi in the root window's resources
// (0: none).
void SetXftDpi(const std::string& display, int dpi)
{
    Display* x = XOpenDisplay(display.c_str());
    ASSERT_NE(x, nullptr);
    if (dpi == 0) {
        XDeleteProperty(x, DefaultRootWindow(x), XA_RESOURCE_MANAGER);
    } else {
        const std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
        XChangeProperty(x, DefaultRootWindow(x), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(resources.data()),
                        static_cast<int>(resources.size()));
    }
    XCloseDisplay(x);
}

std::string Describe(const Scene& scene)
{
    return "exit " + std::to_string(scene.status) + ", output:\n" + scene.output;
}

const std::vector<Head> kSideBySide{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
// The primary screen right of a taller one, so that it does not start at 0,0.
const std::vector<Head> kTallerLeft{{1920, 0, 1920, 1080}, {0, 0, 1920, 1440}};

// Where the window stood in for the place on the unplugged screen is not stored over it: with the
// screen back, so is the window.
TEST(Screens, TheTranslationWindowComesBackOnTheSecondScreenOntoTheOtherOneWhileItIsUnpluggedAndBackOnIt)
{
    const fs::path folder = RunFolder();
    {
        PrivateScreens desk(kSideBySide, true);
        ASSERT_FALSE(desk.Display().empty()) << "Xephyr with openbox did not start: " << desk.Problem();
        const Scene left = RunScene(desk.Display(), folder, {"--scene=translation", "--drag=2560,515"});
        ASSERT_EQ(left.status, 0) << Describe(left);
        ASSERT_EQ(left.Place("dragged"), (std::vector<int>{2560, 515, 800})) << Describe(left);

        const Scene back = RunScene(desk.Display(), folder, {"--scene=translation"});
        ASSERT_EQ(back.status, 0) << Describe(back);
        EXPECT_EQ(back.Place("restored"), (std::vector<int>{2560, 515, 800})) << Describe(back);
    }
    {
        // The second monitor is unplugged before the next start.
        PrivateScreens one({{0, 0, 1920, 1080}}, true);
        ASSERT_FALSE(one.Display().empty());
        const Scene unplugged = RunScene(one.Display(), folder, {"--scene=translation"});
        ASSERT_EQ(unplugged.status, 0) << Describe(unplugged);
        EXPECT_EQ(unplugged.Place("restored"), (std::vector<int>{1920 - 800, 515, 800}))
            << Describe(unplugged);
    }
    // And plugged in again.
    PrivateScreens again(kSideBySide, true);
    ASSERT_FALSE(again.Display().empty()) << "Xephyr with openbox did not start: " << again.Problem();
    const Scene plugged = RunScene(again.Display(), folder, {"--scene=translation"});
    ASSERT_EQ(plugged.status, 0) << Describe(plugged);
    EXPECT_EQ(plugged.Place("restored"), (std::vector<int>{2560, 515, 800})) << Describe(plugged);
}

// Without a window manager, which might pull a window back onto a monitor by a rule of its own.
TEST(Screens, APrimaryRightOfATallerScreenKeepsPlacesOnBothAndADragNeverEndsWhereNoScreenIs)
{
    const fs::path folder = RunFolder();
    PrivateScreens desk(kTallerLeft);
    ASSERT_FALSE(desk.Display().empty()) << "Xephyr did not start: " << desk.Problem();
    const Scene first = RunScene(desk.Display(), folder, {"--scene=translation", "--drag=2500,300"});
    ASSERT_EQ(first.status, 0) << Describe(first);
    ASSERT_EQ(first.Place("dragged"), (std::vector<int>{2500, 300, 800})) << Describe(first);

    // Right of the login screen's width, then below its height: both on a screen.
    const Scene second = RunScene(desk.Display(), folder, {"--scene=translation", "--drag=1000,1300"});
    ASSERT_EQ(second.status, 0) << Describe(second);
    EXPECT_EQ(second.Place("restored"), (std::vector<int>{2500, 300, 800})) << Describe(second);
    ASSERT_EQ(second.Place("dragged"), (std::vector<int>{1000, 1300, 800})) << Describe(second);

    // Below the primary, beside the taller screen: the window stays on the primary, its bottom
    // edge on the primary's.
    const Scene third = RunScene(desk.Display(), folder, {"--scene=translation", "--drag=2500,1300"});
    ASSERT_EQ(third.status, 0) << Describe(third);
    EXPECT_EQ(third.Place("restored"), (std::vector<int>{1000, 1300, 800})) << Describe(third);
    EXPECT_EQ(third.Place("dragged"), (std::vector<int>{2500, 1080 - 130, 800})) << Describe(third);
}

// A portrait screen left of a landscape primary: a drag down the portrait screen leaves the whole
// tool row on it and the text no lower than its bottom edge, also at the next start.
TEST(Screens, ADragDownAPortraitScreenKeepsTheWholeToolRowOnIt)
{
    const fs::path folder = RunFolder();
    PrivateScreens desk({{1200, 0, 1920, 1080}, {0, 0, 1200, 1920}}, true);
    ASSERT_FALSE(desk.Display().empty()) << "Xephyr with openbox did not start: " << desk.Problem();
    const QRect portrait(0, 0, 1200, 1920);
    const Scene first = RunScene(desk.Display(), folder,
                                 {"--scene=translation", "--drag=544,1890", "--shot=translation-portrait"});
    ASSERT_EQ(first.status, 0) << Describe(first);
    const QRect dragged = first.Rect("dragged");
    // The row from 65 to 735 of the 800-px window, 30 px high.
    EXPECT_TRUE(portrait.contains(QRect(dragged.x() + 65, dragged.y(), 670, 30))) << Describe(first);
    EXPECT_EQ(dragged.bottom(), portrait.bottom()) << Describe(first);
    EXPECT_EQ(first.Place("dragged"), (std::vector<int>{1200 - 735, 1920 - 130, 800})) << Describe(first);

    const Scene second = RunScene(desk.Display(), folder, {"--scene=translation"});
    ASSERT_EQ(second.status, 0) << Describe(second);
    EXPECT_EQ(second.Place("restored"), first.Place("dragged")) << Describe(second);
}

// A first start at 1366 x 768 and Xft.dpi 120 puts the window (1000 x 163, then as high as its
// text) across the middle of the screen a quarter down it, not against a corner, and the next start
// brings it back there.
TEST(Screens, AFirstStartPutsTheTranslationWindowInTheUpperMiddleOfASmallScreen)
{
    const fs::path folder = RunFolder();
    PrivateScreens desk({{0, 0, 1366, 768}}, true);
    ASSERT_FALSE(desk.Display().empty()) << "Xephyr with openbox did not start: " << desk.Problem();
    SetXftDpi(desk.Display(), 120);
    const Scene first = RunScene(desk.Display(), folder, {"--scene=translation", "--shot=translation-1366"});
    ASSERT_EQ(first.status, 0) << Describe(first);
    EXPECT_EQ(first.Place("restored"), (std::vector<int>{183, 192 - 81, 1000})) << Describe(first);
    const Scene second = RunScene(desk.Display(), folder, {"--scene=translation"});
    ASSERT_EQ(second.status, 0) << Describe(second);
    EXPECT_EQ(second.Place("restored"), first.Place("restored")) << Describe(second);
    SetXftDpi(desk.Display(), 0);
}

// A width kept at 96 dpi is narrower than the tool row at 144 and 192: the window grows to it.
TEST(Screens, AfterTheDesktopScaleGrowsTheWholeToolRowShows)
{
    const fs::path at96 = RunFolder();
    PrivateScreens desk({{0, 0, 2560, 1440}}, true);
    ASSERT_FALSE(desk.Display().empty()) << "Xephyr with openbox did not start: " << desk.Problem();
    const Scene first = RunScene(desk.Display(), at96, {"--scene=translation", "--drag=200,200"});
    ASSERT_EQ(first.status, 0) << Describe(first);
    ASSERT_EQ(first.Place("dragged"), (std::vector<int>{200, 200, 800})) << Describe(first);

    // The width is what the tool row needs.
    for (const auto& [dpi, width] : {std::pair{144, 1021}, std::pair{192, 1360}}) {
        const std::string name = "translation-" + std::to_string(dpi);
        const fs::path folder = RunFolder("-" + std::to_string(dpi));
        fs::copy_file(at96 / "config" / "config.yaml", folder / "config" / "config.yaml");
        SetXftDpi(desk.Display(), dpi);
        const Scene scaled = RunScene(desk.Display(), folder, {"--scene=translation", "--shot=" + name});
        ASSERT_EQ(scaled.status, 0) << Describe(scaled);
        EXPECT_EQ(scaled.Place("restored"), (std::vector<int>{200, 200, width})) << Describe(scaled);
        const std::vector<int> row = scaled.Numbers("row");
        ASSERT_EQ(row.size(), 3u) << Describe(scaled);
        EXPECT_GE(row[0], 0) << dpi;
        EXPECT_LT(row[1], row[2]) << dpi << ": the last button ends inside the window";
    }
    SetXftDpi(desk.Display(), 0);
}

// Opened from the translation window on the second screen, the workbench opens there, sized for
// that screen; a box a background task raises then opens over it, not on the screen under the
// pointer.
TEST(Screens, TheWorkbenchOpensOnTheScreenOfItsOpenerAndItsBoxesFollowIt)
{
    const fs::path folder = RunFolder();
    PrivateScreens desk(kSideBySide, true);
    ASSERT_FALSE(desk.Display().empty()) << "Xephyr with openbox did not start: " << desk.Problem();
    const Scene scene = RunScene(
        desk.Display(), folder,
        {"--scene=manga", "--drag=2600,300", "--pointer=300,300", "--shot=workbench-from-second-screen"});
    ASSERT_EQ(scene.status, 0) << Describe(scene);
    const QRect second(1920, 0, 2560, 1440);
    ASSERT_TRUE(second.contains(scene.Rect("opener"))) << Describe(scene);
    const QRect workbench = scene.Rect("workbench");
    EXPECT_TRUE(second.contains(workbench)) << Describe(scene);
    // The inset of 100 px on either side of the second screen, not the first screen's width.
    EXPECT_GE(workbench.width(), 2560 - 200) << Describe(scene);
    EXPECT_TRUE(second.contains(scene.Rect("box").center())) << Describe(scene);
}

// A box that comes while no window is active yet opens over the window that shows (the login window
// on the second screen), not on the screen under the pointer.
TEST(Screens, ABoxBeforeAnyWindowIsActiveOpensOnTheScreenOfTheWindowThatShows)
{
    const fs::path folder = RunFolder();
    PrivateScreens desk(kSideBySide, true);
    ASSERT_FALSE(desk.Display().empty()) << "Xephyr with openbox did not start: " << desk.Problem();
    const Scene scene =
        RunScene(desk.Display(), folder, {"--scene=startbox", "--at=2800,400", "--pointer=300,300"});
    ASSERT_EQ(scene.status, 0) << Describe(scene);
    const QRect second(1920, 0, 2560, 1440);
    ASSERT_TRUE(second.contains(scene.Rect("window"))) << Describe(scene);
    EXPECT_TRUE(second.contains(scene.Rect("box").center())) << Describe(scene);
}

// At start the login window opens on the primary screen, here right of a screen that holds 0,0,
// and the update box that follows it at once opens over it, wherever the pointer is.
TEST(Screens, TheLoginWindowAndTheBoxAfterItOpenOnThePrimaryScreen)
{
    const fs::path folder = RunFolder();
    PrivateScreens desk(kTallerLeft, true);
    ASSERT_FALSE(desk.Display().empty()) << "Xephyr with openbox did not start: " << desk.Problem();
    const Scene scene = RunScene(desk.Display(), folder, {"--scene=loginbox", "--pointer=300,300"});
    ASSERT_EQ(scene.status, 0) << Describe(scene);
    const QRect primary(1920, 0, 1920, 1080);
    EXPECT_EQ(scene.Rect("window").center(), primary.center()) << Describe(scene);
    EXPECT_TRUE(primary.contains(scene.Rect("box").center())) << Describe(scene);
}

// The one screen of a virtual server changes its mode: the screens are measured again, and a drag
// is kept on the new size.
TEST(Screens, TheScreensAreMeasuredAgainWhenOneChanges)
{
    const std::string& display = test::PrivateDisplay("1920x1080x24");
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    const Scene scene = RunScene(display, RunFolder(), {"--scene=follow", "--mode=1600x900"});
    ASSERT_EQ(scene.status, 0) << Describe(scene);
    EXPECT_EQ(scene.Numbers("before"), (std::vector<int>{0, 0, 1919, 1079})) << Describe(scene);
    EXPECT_EQ(scene.Numbers("after"), (std::vector<int>{0, 0, 1599, 899})) << Describe(scene);
    EXPECT_EQ(scene.Rect("moved").topLeft(), QPoint(1599 - 200, 899)) << Describe(scene);
}

} // namespace
} // namespace tolvi
