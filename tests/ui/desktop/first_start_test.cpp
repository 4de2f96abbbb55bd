// The first start under each window manager, as a user meets it: the login window, and the update
// offer ("检查版本更新") that opens right after it. The offer never takes the keys typed into the
// login window: Return there logs in, and nothing a user types without aiming at the offer starts
// the updater; after "忽略" the caret is where the user was typing. The offer and the login window
// are drawn before the program builds its other windows, and with auto-login on the offer opens
// over the window the login opens, on its screen. Keys and clicks are real ones (XTest), and the
// installation the start runs from holds a stand-in updater that notes every start of it.
//
// Run with TOLVI_SHOT_DIR set, the scenes leave pictures of the desktop there.

#include "core/platform/child_process.h"
#include "fakes/eventually.h"
#include "fakes/private_display.h"

#include <QRect>
#include <gtest/gtest.h>

#include <cstdio>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

// Xlib's macros clash with the test framework's: included last, and its Status would hide the line
// reader's.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace tolvi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder of its own under the system temp folder, removed with the object: the installation
// (this program and a stand-in updater) and the working folder of a start.
class StartFolders {
public:
    StartFolders()
    {
        std::string base = (fs::temp_directory_path() / "tolvi-first-start-XXXXXX").string();
        if (::mkdtemp(base.data()) != nullptr) {
            m_base = base;
        }
    }
    ~StartFolders()
    {
        std::error_code ec;
        fs::remove_all(m_base, ec);
    }
    StartFolders(const StartFolders&) = delete;
    StartFolders& operator=(const StartFolders&) = delete;

    // Lays out the installation: this program under another name (a link, where the file system
    // allows it) and the stand-in updater "Kestrune", which writes a line into Marker() at each
    // start. Then the empty working folder with its private settings folder.
    bool Lay()
    {
        std::error_code ec;
        fs::create_directories(m_base / "install", ec);
        fs::create_directories(m_base / "run" / "config", ec);
        fs::permissions(m_base / "run" / "config", fs::perms::owner_all, ec);
        const fs::path self = fs::read_symlink("/proc/self/exe", ec);
        fs::create_hard_link(self, Program(), ec);
        if (ec) {
            fs::copy_file(self, Program(), ec);
        }
        std::ofstream(m_base / "install" / "Kestrune")
            << "#!/bin/sh\necho started >> '" << Marker().string() << "'\n";
        fs::permissions(m_base / "install" / "Kestrune", fs::perms::owner_all, ec);
        return !ec && fs::exists(Program());
    }

    fs::path Program() const { return m_base / "install" / "first-start-scene"; }
    fs::path Run() const { return m_base / "run"; }
    fs::path Marker() const { return m_base / "updater-started"; }
    bool UpdaterStarted() const { return fs::exists(Marker()); }

private:
    fs::path m_base;
};

// One line "= state name=value ..." as a table.
using State = std::map<std::string, std::string>;

QPoint PointOf(const std::string& text)
{
    int x = -1, y = -1;
    std::sscanf(text.c_str(), "%d,%d", &x, &y);
    return {x, y};
}

// A start of the program in a child on the desktop this process points at. It quits when its
// input closes, with the object.
class Start {
public:
    Start(const StartFolders& folders, std::vector<std::string> options)
    {
        options.insert(options.begin(), {folders.Program().string(), "--scene=start"});
        ChildOptions child;
        child.WorkingFolder = folders.Run().string();
        child.InputPipe = true;
        auto started = ChildProcess::Start(options, child);
        if (!started.Ok()) {
            m_output = started.error.Text();
            return;
        }
        m_child = started.value;
        m_reader = std::thread([this] {
            OutputLineReader reader(m_child->OutputFd());
            std::string line;
            while (reader.Next(line) == OutputLineReader::Status::Line) {
                std::lock_guard lock(m_mutex);
                m_output += line + "\n";
                if (line.rfind("= ", 0) == 0) {
                    m_lines.push_back(line.substr(2));
                }
                m_changed.notify_all();
            }
            std::lock_guard lock(m_mutex);
            m_ended = true;
            m_changed.notify_all();
        });
    }
    ~Start()
    {
        if (m_child) {
            (void)m_child->WriteInput("quit\n");
            if (!m_child->WaitFor(60s)) {
                m_child->Kill();
            }
            m_reader.join();
        }
    }
    Start(const Start&) = delete;
    Start& operator=(const Start&) = delete;

    // Waits for a line that starts with `head` after the first `from` lines; the line, or empty
    // after a generous limit or when the child ended first.
    std::string WaitLine(const std::string& head, size_t from = 0)
    {
        std::unique_lock lock(m_mutex);
        std::string found;
        m_changed.wait_for(lock, 90s, [&] {
            for (size_t i = from; i < m_lines.size(); ++i) {
                if (m_lines[i].rfind(head, 0) == 0) {
                    found = m_lines[i];
                    return true;
                }
            }
            return m_ended;
        });
        return found;
    }
    size_t Lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines.size();
    }
    bool Running() { return m_child && !m_child->WaitFor(0ms); }

    // The child's word on its windows.
    State Ask()
    {
        const size_t from = Lines();
        if (!m_child || m_child->WriteInput("state\n")) {
            return {};
        }
        std::istringstream words(WaitLine("state ", from));
        State state;
        for (std::string word; words >> word;) {
            const size_t equals = word.find('=');
            if (equals != std::string::npos) {
                state[word.substr(0, equals)] = word.substr(equals + 1);
            }
        }
        return state;
    }
    // Asks until `holds` is true of the state (a generous limit); the last state.
    State AskUntil(const std::function<bool(const State&)>& holds)
    {
        State state;
        testkit::Eventually(
            [&] {
                state = Ask();
                if (state.empty() || holds(state)) {
                    return true;
                }
                std::this_thread::sleep_for(50ms);
                return false;
            },
            60s);
        return state;
    }
    void Shot(const std::string& name)
    {
        const size_t from = Lines();
        if (m_child && !m_child->WriteInput("shot " + name + "\n")) {
            WaitLine("shot " + name, from);
        }
    }

    std::string Output()
    {
        std::lock_guard lock(m_mutex);
        return m_output;
    }

private:
    std::shared_ptr<ChildProcess> m_child;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::string m_output;
    bool m_ended = false;
};

// The user's keyboard and mouse, as the X server gets them from a device.
class User {
public:
    User() : m_display(XOpenDisplay(nullptr)) {}
    ~User()
    {
        if (m_display != nullptr) {
            XCloseDisplay(m_display);
        }
    }
    User(const User&) = delete;
    User& operator=(const User&) = delete;

    void Key(KeySym sym)
    {
        const KeyCode code = XKeysymToKeycode(m_display, sym);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        XSync(m_display, False);
        // A typist's pace: a window manager handles what reaches it in the order it comes, and a
        // press and release in one go may reach a toolkit as one.
        std::this_thread::sleep_for(30ms);
    }
    // Lower-case letters, digits and Tab/Return written as "\t" and "\n".
    void Type(const std::string& text)
    {
        for (const char c : text) {
            Key(c == '\t' ? XK_Tab : c == '\n' ? XK_Return : static_cast<KeySym>(c));
        }
    }
    // The pointer goes there, then the button is pressed and let go, each at a hand's pace: a
    // window manager that gives a window the focus on a click lets the press through only after
    // it has seen it.
    void Click(QPoint at)
    {
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
        XSync(m_display, False);
        std::this_thread::sleep_for(100ms);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XSync(m_display, False);
        std::this_thread::sleep_for(100ms);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XSync(m_display, False);
    }
    // The top-level window under the pointer (the window manager's frame, where it frames one).
    unsigned long UnderPointer()
    {
        ::Window root = 0;
        ::Window child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &x, &y, &wx, &wy, &mask);
        return child;
    }
    // The top-level window that holds `window` (its frame, where a window manager frames it).
    unsigned long TopLevelOf(unsigned long window)
    {
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int n = 0;
        for (::Window w = window; XQueryTree(m_display, w, &root, &parent, &children, &n) != 0; w = parent) {
            XFree(children);
            if (parent == root || parent == 0) {
                return w;
            }
        }
        return 0;
    }
    // Whether the server shows `window` (mapped, with every ancestor mapped).
    bool Viewable(unsigned long window)
    {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(m_display, window, &attributes) != 0 &&
               attributes.map_state == IsViewable;
    }
    // The window that has the keyboard focus.
    unsigned long Focus()
    {
        ::Window window = 0;
        int revert = 0;
        XGetInputFocus(m_display, &window, &revert);
        return window;
    }

private:
    ::Display* m_display;
};

std::string Manager()
{
    return test::WindowManagerName(test::TestWindowManager());
}

// A desktop of `heads` under the test's window manager, this process pointed at it.
std::unique_ptr<test::PrivateDesktop> Desktop(std::vector<test::Head> heads = {{0, 0, 1920, 1080}})
{
    auto desk = std::make_unique<test::PrivateDesktop>(
        test::DesktopOptions{.Heads = std::move(heads), .Wm = test::TestWindowManager(), .Panel = 40});
    if (desk->Ready()) {
        desk->Use();
    }
    return desk;
}

// Where the X server holds the window `id` (a number as the scene prints it).
QRect ServerRect(const std::string& id)
{
    const test::WindowPlace p = test::ServerPlace({}, std::stoul(id));
    return {p.X, p.Y, p.W, p.H};
}

bool Shown(const State& s, const char* window)
{
    return s.count(window) != 0 && s.at(window) != "0";
}

// Waits until the login window and the offer show and the login window has the keyboard, as the
// user expects of a program that has just opened its window; the state then.
State WaitForLoginWithOffer(Start& start, User& user)
{
    State state = start.AskUntil(
        [](const State& s) { return Shown(s, "login") && Shown(s, "box") && s.at("active") == "login"; });
    if (!state.empty()) {
        EXPECT_TRUE(
            testkit::Eventually([&] { return std::to_string(user.Focus()) == state.at("login"); }, 60s))
            << "the X server gives the keys to window " << user.Focus() << ", not the login window "
            << state.at("login");
    }
    return state;
}

TEST(FirstStart, ReturnInTheLoginWindowLogsInAndNoKeyStartsTheUpdater)
{
    // The caret starts in the first empty field: the account, or the password of a kept account.
    const struct {
        const char* what;
        std::vector<std::string> saved;
        const char* caret;
        const char* keys;
    } cases[] = {
        {"a saved account", {"--user=tester", "--password=secret"}, "account", "\n"},
        {"an account typed in", {}, "account", "tester\tsecret\n"},
        {"a kept account without its password", {"--user=tester"}, "password", "secret\n"},
    };
    const auto desk = Desktop();
    ASSERT_TRUE(desk->Ready()) << desk->Problem();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartFolders folders;
        ASSERT_TRUE(folders.Lay());
        Start start(folders, c.saved);
        User user;
        const State state = WaitForLoginWithOffer(start, user);
        ASSERT_TRUE(Shown(state, "box")) << Manager() << "\n" << start.Output();
        // The user types whatever window has the keys.
        EXPECT_EQ(state.at("active"), "login") << Manager() << ": the offer took the keyboard";
        EXPECT_EQ(state.at("focus"), c.caret) << Manager();
        start.Shot("first-start-" + Manager() + "-" + std::to_string(++n));

        const size_t from = start.Lines();
        user.Type(c.keys);
        EXPECT_EQ(start.WaitLine("login ", from), "login user=tester password=secret") << Manager() << "\n"
                                                                                       << start.Output();
        if (!start.Running()) {
            ADD_FAILURE() << Manager() << ": the program ended\n" << start.Output();
            // What "更新" does: the updater starts, detached, as this program ends.
            testkit::Eventually([&] { return folders.UpdaterStarted(); }, 30s);
        }
        EXPECT_FALSE(folders.UpdaterStarted()) << Manager() << ": the updater was started";
        // The offer stays for a click of its own.
        EXPECT_TRUE(Shown(start.Ask(), "box")) << Manager();
    }
}

// A login that succeeds, with the offer still open: the window the login opens has the keyboard
// (the offer the program opened by itself does not take it when the login window goes), and the
// splash shown while the login ran leaves with the login window.
TEST(FirstStart, TheWindowALoginOpensHasTheKeysAndTheSplashIsGone)
{
    const auto desk = Desktop();
    ASSERT_TRUE(desk->Ready()) << desk->Problem();
    StartFolders folders;
    ASSERT_TRUE(folders.Lay());
    Start start(folders, {"--user=tester", "--password=secret", "--service"});
    User user;
    const State state = WaitForLoginWithOffer(start, user);
    ASSERT_TRUE(Shown(state, "box")) << Manager() << "\n" << start.Output();
    start.WaitLine("build ");
    user.Type("\n");
    const State after = start.AskUntil([&](const State& s) {
        return Shown(s, "translation") && s.at("login") == "0" && s.count("splash") != 0 &&
               s.at("active") == "translation";
    });
    ASSERT_TRUE(Shown(after, "translation")) << Manager() << "\n" << start.Output();
    EXPECT_TRUE(Shown(after, "box")) << Manager() << ": the offer stays for a click of its own";
    EXPECT_EQ(after.at("active"), "translation") << Manager();
    EXPECT_TRUE(
        testkit::Eventually([&] { return std::to_string(user.Focus()) == after.at("translationwin"); }, 60s))
        << Manager() << ": the keys go to window " << user.Focus() << ", not the translation window "
        << after.at("translationwin");
    ASSERT_EQ(after.count("splash"), 1u) << Manager() << ": no splash was shown";
    const unsigned long splash = std::stoul(after.at("splash"));
    EXPECT_TRUE(testkit::Eventually([&] { return !user.Viewable(splash); }, 60s))
        << Manager() << ": the splash stays on the screen";
    start.Shot("after-login-" + Manager());
    EXPECT_FALSE(folders.UpdaterStarted());
}

TEST(FirstStart, AfterIgnoreTheCaretIsWhereTheUserWasTyping)
{
    const auto desk = Desktop();
    ASSERT_TRUE(desk->Ready()) << desk->Problem();
    StartFolders folders;
    ASSERT_TRUE(folders.Lay());
    Start start(folders, {});
    User user;
    const State state = WaitForLoginWithOffer(start, user);
    ASSERT_TRUE(Shown(state, "box") && state.at("active") == "login") << Manager() << "\n" << start.Output();

    // The click comes once the start has built its other windows: mutter loses a click that
    // reaches a program too busy to take the focus it hands over with it (the press never reaches
    // the program), which the first start's build is for a second or more.
    start.WaitLine("build ");
    ASSERT_FALSE(start.Ask().empty());
    user.Type("tes");
    // Where the X server shows the button, once the window manager has done with the box: mutter
    // may move a box it kept from the keyboard off the window that has it, after it is shown.
    // The program places a box once more when it is on the screen: the click waits for that too,
    // the place the server has being the one the program asked for.
    QRect box;
    ASSERT_TRUE(testkit::Eventually(
        [&] {
            const QRect before = ServerRect(state.at("box"));
            box = test::WindowManagerCaughtUp() ? ServerRect(state.at("box")) : QRect();
            const State now = start.Ask();
            if (box != before || now.count("boxat") == 0) {
                return false;
            }
            int x = 0;
            int y = 0;
            return std::sscanf(now.at("boxat").c_str(), "%d,%d", &x, &y) == 2 &&
                   box.topLeft() == QPoint(x, y);
        },
        60s));
    const QPoint ignore = box.topLeft() + PointOf(state.at("ignore"));
    user.Click(ignore);
    const unsigned long under = user.UnderPointer();
    EXPECT_EQ(under, user.TopLevelOf(std::stoul(state.at("box"))))
        << Manager() << ": at " << ignore.x() << "," << ignore.y() << " the pointer is over window " << under
        << ", the box " << state.at("box") << " stands at " << ServerRect(state.at("box")).y() << " in "
        << user.TopLevelOf(std::stoul(state.at("box")));
    const State after =
        start.AskUntil([](const State& s) { return !Shown(s, "box") && s.at("active") == "login"; });
    ASSERT_FALSE(Shown(after, "box")) << Manager() << "\n" << start.Output();
    EXPECT_EQ(after.at("active"), "login") << Manager();
    EXPECT_EQ(after.at("focus"), "account") << Manager();
    ASSERT_TRUE(testkit::Eventually([&] { return std::to_string(user.Focus()) == state.at("login"); }, 60s))
        << Manager() << ": the keys go to window " << user.Focus();

    const size_t from = start.Lines();
    user.Type("ter\tsecret\n");
    EXPECT_EQ(start.WaitLine("login ", from), "login user=tester password=secret") << Manager() << "\n"
                                                                                   << start.Output();
    EXPECT_FALSE(folders.UpdaterStarted()) << Manager();
}

// The build takes a second and more on a first start; a window shown with the login window and
// painted only after it would stand unpainted on the screen meanwhile (black under a compositor).
TEST(FirstStart, TheLoginWindowAndTheOfferAreDrawnBeforeTheOtherWindowsAreBuilt)
{
    const auto desk = Desktop();
    ASSERT_TRUE(desk->Ready()) << desk->Problem();
    StartFolders folders;
    ASSERT_TRUE(folders.Lay());
    Start start(folders, {});
    EXPECT_EQ(start.WaitLine("build "), "build painted=1") << Manager() << "\n" << start.Output();
}

// Auto-login hides the login window at once and opens the translation window where it was left,
// here on the second screen, beside or (portrait) above the first: the offer opens over it there.
TEST(FirstStart, WithAutoLoginTheOfferOpensOverTheWindowTheLoginOpens)
{
    const struct {
        const char* what;
        std::vector<test::Head> heads;
        const char* translation;
    } layouts[] = {
        {"side by side", {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}, "--translation=2400,500"},
        {"portrait second screen", {{0, 0, 1920, 1080}, {1920, 0, 1080, 1920}}, "--translation=2000,1200"},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.what);
        const auto desk = Desktop(layout.heads);
        ASSERT_TRUE(desk->Ready()) << desk->Problem();
        StartFolders folders;
        ASSERT_TRUE(folders.Lay());
        Start start(folders, {"--autologin", layout.translation});
        const State state =
            start.AskUntil([](const State& s) { return Shown(s, "translation") && Shown(s, "box"); });
        ASSERT_TRUE(Shown(state, "translation") && Shown(state, "box")) << Manager() << "\n"
                                                                        << start.Output();
        // Where the X server has them once the window manager has put them up.
        const QRect second(layout.heads[1].X, layout.heads[1].Y, layout.heads[1].W, layout.heads[1].H);
        QRect translation;
        QRect box;
        EXPECT_TRUE(testkit::Eventually(
            [&] {
                translation = ServerRect(state.at("translationwin"));
                box = ServerRect(state.at("box"));
                return second.contains(translation) && second.contains(box.center());
            },
            60s))
            << Manager() << ": the translation window at " << translation.x() << "," << translation.y()
            << ", the offer at " << box.x() << "," << box.y() << "\n"
            << start.Output();
        EXPECT_NE(state.at("active"), "box") << Manager();
        start.Shot(std::string("auto-login-") + (layout.heads[1].W < layout.heads[1].H ? "portrait-" : "") +
                   Manager());
        EXPECT_FALSE(folders.UpdaterStarted());
    }
}

// Left to itself each window manager puts the mode choice a place of its own (mutter at the top
// left); it opens in the middle of the screen the login window was on.
TEST(FirstStart, TheModeChoiceOpensInTheMiddleOfTheLoginWindowsScreen)
{
    const auto desk = Desktop();
    ASSERT_TRUE(desk->Ready()) << desk->Problem();
    StartFolders folders;
    ASSERT_TRUE(folders.Lay());
    Start start(folders, {"--autologin", "--choose"});
    const State state = start.AskUntil([](const State& s) { return s.count("modewin") != 0; });
    ASSERT_EQ(state.count("modewin"), 1u) << Manager() << "\n" << start.Output();
    // Where the window manager put it (it may frame it, and move it, after the first exposure):
    // its middle, less half a title bar, in the middle of the area below the panel.
    const QPoint screen = QRect(0, 40, 1920, 1040).center();
    QRect place;
    EXPECT_TRUE(testkit::Eventually(
        [&] {
            place = ServerRect(state.at("modewin"));
            return (place.center() - screen).manhattanLength() <= 40;
        },
        60s))
        << Manager() << " put it at " << place.x() << "," << place.y();
    start.Shot("mode-choice-" + Manager());
}

} // namespace
} // namespace tolvi
