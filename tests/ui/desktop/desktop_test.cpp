// The test desktops themselves, under each window manager: the manager runs (and composites where
// it does), the panel keeps other windows below it, the game stand-in shows a picture that tells
// where a grab was taken and gets the keyboard focus, a desktop ends with every process it
// started and leaves no file behind, and one whose start fails is started again or says why not.

#include "fakes/private_display.h"
#include "ui/foundation/gui_test_util.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <unistd.h>

// Xlib's macros clash with the test framework's: included last.
#include <X11/Xlib.h>

using namespace tolvi;
using test::PumpUntil;

namespace {

using namespace std::chrono_literals;

// The parent of `pid`, 0 once it is gone.
int ParentOf(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name = line.rfind(')');
    if (name == std::string::npos || line.size() < name + 4) {
        return 0;
    }
    // ") S 1234 ...": state, then the parent.
    return std::atoi(line.c_str() + name + 4);
}

bool DescendsFromUs(int pid)
{
    for (int at = pid, steps = 0; at > 1 && steps < 64; at = ParentOf(at), ++steps) {
        if (at == ::getpid()) {
            return true;
        }
    }
    return false;
}

// The processes that run with `entry` ("NAME=value") in their environment.
std::set<int> ProcessesWith(const std::string& entry)
{
    std::set<int> out;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return out;
    }
    while (const dirent* e = ::readdir(proc)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) {
            continue;
        }
        std::ifstream file("/proc/" + std::string(e->d_name) + "/environ", std::ios::binary);
        const std::string environ((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (environ.find(std::string(1, '\0') + entry + '\0') != std::string::npos ||
            environ.rfind(entry + '\0', 0) == 0) {
            out.insert(pid);
        }
    }
    ::closedir(proc);
    return out;
}

bool OwnsSelection(const char* name)
{
    Display* x = XOpenDisplay(nullptr);
    if (x == nullptr) {
        return false;
    }
    const bool owned = XGetSelectionOwner(x, XInternAtom(x, name, False)) != 0;
    XCloseDisplay(x);
    return owned;
}

} // namespace

TEST(Desktop, TheManagerRunsAndKeepsWindowsOutOfThePanel)
{
    const test::WindowManager wm = test::TestWindowManager();
    EXPECT_EQ(OwnsSelection("_NET_WM_CM_S0"), test::Composites(wm)) << test::WindowManagerName(wm);
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->geometry(), QRect(0, 0, 1920, 1080));
    EXPECT_TRUE(PumpUntil([&] { return screen->availableGeometry() == QRect(0, 40, 1920, 1040); }, 60s))
        << "available: " << screen->availableGeometry().y();

    // A window asked for the top-left corner goes below the panel.
    QWidget window;
    window.setGeometry(0, 0, 300, 200);
    window.show();
    ASSERT_TRUE(PumpUntil(
        [&] { return window.windowHandle() != nullptr && window.windowHandle()->isExposed(); }, 60s));
    // Where the manager put it (it may frame it, and move it, after the first exposure).
    EXPECT_TRUE(PumpUntil([&] { return test::ServerPlace({}, window.winId()).Y >= 40; }, 60s))
        << test::WindowManagerName(wm) << " left it at y " << test::ServerPlace({}, window.winId()).Y;
}

TEST(Desktop, TheGameShowsWhereEachPixelLiesAndTakesTheKeyboard)
{
    test::GameWindow game({0, 0, 1920, 1080}, {"--fullscreen"});
    ASSERT_TRUE(game.Shown());
    // Full-screen: over the panel, every pixel its own place.
    QImage grab;
    ASSERT_TRUE(PumpUntil(
        [&] {
            grab = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 1920, 1080).toImage();
            for (const QPoint p : {QPoint(5, 5), QPoint(300, 20), QPoint(1000, 700), QPoint(1919, 1079)}) {
                if (test::GameWindow::WhereFrom(grab.pixel(p) & 0xFFFFFF) != std::pair(p.x(), p.y())) {
                    return false;
                }
            }
            return true;
        },
        60s))
        << "the picture is not on the screen whole";
    EXPECT_TRUE(PumpUntil([&] { return game.Focused(); }, 60s));
}

TEST(Desktop, EndsWithEverythingItStartedAndLeavesNoFile)
{
    std::set<int> started;
    std::string folder;
    {
        test::PrivateDesktop desk({.Wm = test::TestWindowManager(), .Panel = 40});
        ASSERT_TRUE(desk.Ready()) << desk.Problem();
        folder = desk.Folder();
        EXPECT_TRUE(std::filesystem::exists(folder));
        // A display number is free again once its server ends, so another test's leftover child may
        // carry the same DISPLAY: only what this test started counts there. The bus address is a
        // folder of this desktop's own.
        for (const int pid : ProcessesWith("DISPLAY=" + desk.Display())) {
            if (DescendsFromUs(pid)) {
                started.insert(pid);
            }
        }
        const std::set<int> onBus = ProcessesWith("DBUS_SESSION_BUS_ADDRESS=" + desk.Bus());
        started.insert(onBus.begin(), onBus.end());
        // The window manager and the panel at least.
        EXPECT_GE(started.size(), 2u);
    }
    for (const int pid : started) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // A process that has ended but that its parent has not reaped yet is no longer running.
        const size_t state = line.rfind(')');
        const bool running = !line.empty() && state != std::string::npos && line.size() > state + 2 &&
                             line[state + 2] != 'Z' && line[state + 2] != 'X';
        EXPECT_FALSE(running) << "process " << line << " is left";
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
}

namespace {

// A folder put first on PATH for as long as the object lives, holding stand-ins of the programs
// a desktop starts, each a shell script.
class StandIns {
public:
    StandIns()
    {
        std::string base = (std::filesystem::temp_directory_path() / "tolvi-stand-ins-XXXXXX").string();
        if (::mkdtemp(base.data()) != nullptr) {
            m_folder = base;
        }
        const char* path = std::getenv("PATH");
        m_path = path != nullptr ? path : "/usr/bin:/bin";
        ::setenv("PATH", (m_folder + ":" + m_path).c_str(), 1);
    }
    ~StandIns()
    {
        ::setenv("PATH", m_path.c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;

    // The program `name` becomes `script`, which finds the real one as $REAL and counts its starts
    // in $COUNT.
    void Put(const std::string& name, const std::string& script)
    {
        const std::string file = m_folder + "/" + name;
        std::ofstream(file) << "#!/bin/sh\nREAL=" << RealProgram(name) << "\nCOUNT=" << m_folder << "/"
                            << name << ".count\necho x >> \"$COUNT\"\n"
                            << script << "\n";
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }
    // How often the stand-in of `name` was started.
    int Starts(const std::string& name) const
    {
        std::ifstream count(m_folder + "/" + name + ".count");
        int n = 0;
        for (std::string line; std::getline(count, line);) {
            ++n;
        }
        return n;
    }

private:
    std::string RealProgram(const std::string& name) const
    {
        std::string rest = m_path;
        for (size_t at = 0; at <= rest.size();) {
            const size_t end = std::min(rest.find(':', at), rest.size());
            const std::string candidate = rest.substr(at, end - at) + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
            at = end + 1;
        }
        return name;
    }

    std::string m_folder;
    std::string m_path;
};

} // namespace

// A desktop whose program fails says which one, how it ended and what it said last; one that fails
// for a moment (as on a loaded machine) is started again and comes up, on a display number other
// than the failed try's.
TEST(Desktop, AStartThatFailsIsTriedAgainAndOneThatKeepsFailingSaysWhy)
{
    {
        StandIns programs;
        programs.Put("dbus-daemon",
                     "echo 'dbus-daemon[1]: Failed to start message bus: no memory' >&2\nexit 3");
        test::PrivateDesktop desk({.Wm = test::TestWindowManager(), .Panel = 40});
        ASSERT_FALSE(desk.Ready());
        EXPECT_EQ(programs.Starts("dbus-daemon"), 3);
        const std::string& why = desk.Problem();
        EXPECT_NE(why.find("try 3: the session bus (dbus-daemon) did not start: it exited with status 3"),
                  std::string::npos)
            << why;
        EXPECT_NE(why.find("| dbus-daemon[1]: Failed to start message bus: no memory"), std::string::npos)
            << why;
    }
    // A program that fails at its first start only: the desktop comes up at the second try.
    const std::string manager = test::TestWindowManager() == test::WindowManager::Kwin
                                    ? "kwin_x11"
                                    : test::WindowManagerName(test::TestWindowManager());
    const struct {
        std::string program;
        const char* failure;
    } once[] = {
        {"Xvfb", "echo '(EE) Fatal server error: no screens found' >&2\n  exit 1"},
        {manager, "echo 'cannot open the display' >&2\n  kill -SEGV $$"},
    };
    for (const auto& c : once) {
        SCOPED_TRACE(c.program);
        StandIns programs;
        programs.Put(c.program, std::string("if [ \"$(wc -l < \"$COUNT\")\" -eq 1 ]; then\n  ") + c.failure +
                                    "\nfi\nexec \"$REAL\" \"$@\"");
        test::PrivateDesktop desk({.Wm = test::TestWindowManager(), .Panel = 40});
        ASSERT_TRUE(desk.Ready()) << desk.Problem();
        EXPECT_EQ(programs.Starts(c.program), 2);
    }
}
