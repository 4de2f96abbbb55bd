// The program in a Wayland session without Xwayland, on the headless GNOME and sway desktops
// started without it (tests/fakes/wayland_desktop.h), run as a user starts it: the box that says
// why it cannot run there shows on the compositor, waits for the user, and once answered through
// the compositor's input the program ends with status 1; where Qt can start no platform either,
// a desktop notification reaches the notification server of the session bus, and the program ends
// with status 1 instead of Qt's abort. With TOLVI_TEST_SHOTS set, the box's picture is left there.

// GLib before Qt: Qt's keyword macros ("signals") break GLib's headers.
#include <gio/gio.h>

#include "fakes/wayland_desktop.h"
#include "ui/platform/desktop_session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QImage>
#include <QPoint>
#include <QRect>

extern char** environ;

namespace tolvi {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::WaylandCompositor;
using test::WaylandDesktop;

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= until) {
            return false;
        }
        ::poll(nullptr, 0, 100);
    }
    return true;
}

// TolviTranslator started as a user of the session starts it, in a working folder of its own, with
// the session's environment and `changes` over it ("NAME=value"; "NAME=" removes NAME).
class Program {
public:
    Program(const fs::path& folder, std::vector<std::string> changes) : m_folder(folder)
    {
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        std::map<std::string, std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const size_t equals = text.find('=');
            env[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
        }
        changes.insert(changes.begin(), "LC_ALL=C.UTF-8");
        for (const std::string& change : changes) {
            const size_t equals = change.find('=');
            const std::string name = change.substr(0, equals);
            const std::string value = change.substr(equals + 1);
            // The program is not one of the session's own: its end is its own.
            if (value.empty() || name == "TOLVI_WAYLAND_SESSION") {
                env.erase(name);
            } else {
                env[name] = value;
            }
        }
        std::vector<std::string> envText;
        for (const auto& [name, value] : env) {
            envText.push_back(name + "=" + value);
        }
        std::vector<char*> envp;
        for (std::string& entry : envText) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        std::string binary = TOLVI_BINARY_DIR "/bin/TolviTranslator";
        char* argv[] = {binary.data(), nullptr};
        const std::string folderText = m_folder.string();
        const std::string output = (m_folder / "output.txt").string();
        m_pid = ::fork();
        if (m_pid == 0) {
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            const int null = ::open("/dev/null", O_RDONLY);
            if (::chdir(folderText.c_str()) != 0 || out < 0 || null < 0) {
                ::_exit(126);
            }
            ::dup2(null, STDIN_FILENO);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
    }
    ~Program()
    {
        if (!Ended()) {
            ::kill(m_pid, SIGKILL);
            WaitExit(std::chrono::seconds(30));
        }
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Ended()
    {
        if (m_status || m_pid <= 0) {
            return true;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        }
        return m_status.has_value();
    }
    // Its exit status (a signal that ended it as its negative), nullopt while it still runs.
    std::optional<int> WaitExit(std::chrono::seconds limit)
    {
        WaitFor([&] { return Ended(); }, limit);
        return m_status;
    }
    pid_t Pid() const { return m_pid; }
    // What it printed, and its main log.
    std::string Said() const
    {
        std::string text = ReadAll(m_folder / "output.txt");
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(m_folder / "logs", ec)) {
            if (entry.is_regular_file()) {
                text += "\n[" + entry.path().filename().string() + "]\n" + ReadAll(entry.path());
            }
        }
        return text;
    }

private:
    fs::path m_folder;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

std::string Status(const std::optional<int>& status)
{
    return status ? "ended with " + std::to_string(*status) : std::string("still runs");
}

// A session bus of the test's own with a notification server on it, as a desktop's: it owns
// org.freedesktop.Notifications and answers Notify with the notification's number, keeping what it
// was sent.
class NotificationServer {
public:
    struct Notification {
        std::string App;
        std::string Summary;
        std::string Body;
        int Urgency = -1;
    };

    explicit NotificationServer(const fs::path& folder) : m_folder(folder)
    {
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        m_address = "unix:path=" + (m_folder / "bus").string();
        const std::string address = "--address=" + m_address;
        m_bus = ::fork();
        if (m_bus == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", address.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        m_thread = std::thread([this] { Serve(); });
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_owned || !m_problem.empty(); });
        if (!m_owned && m_problem.empty()) {
            m_problem = "the notification server did not come up within 60 s";
        }
    }
    ~NotificationServer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        if (m_context != nullptr) {
            g_main_context_wakeup(m_context);
        }
        m_thread.join();
        if (m_bus > 0) {
            ::kill(m_bus, SIGTERM);
            ::waitpid(m_bus, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }

    // Empty when it owns the name.
    std::string Problem()
    {
        std::lock_guard lock(m_mutex);
        return m_problem;
    }
    const std::string& Address() const { return m_address; }
    std::vector<Notification> Received()
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        auto* server = static_cast<NotificationServer*>(self);
        if (g_strcmp0(method, "GetServerInformation") == 0) {
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(ssss)", "tolvi-test", "tolvi", "1", "1.2"));
            return;
        }
        if (g_strcmp0(method, "GetCapabilities") == 0) {
            const gchar* none[] = {"body", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", none));
            return;
        }
        Notification received;
        const gchar* app = nullptr;
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        GVariant* hints = nullptr;
        g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, nullptr, nullptr, &summary, &body, nullptr,
                      &hints, nullptr);
        received.App = app;
        received.Summary = summary;
        received.Body = body;
        guchar urgency = 0;
        if (g_variant_lookup(hints, "urgency", "y", &urgency)) {
            received.Urgency = urgency;
        }
        g_variant_unref(hints);
        guint32 id = 0;
        {
            std::lock_guard lock(server->m_mutex);
            server->m_received.push_back(received);
            id = static_cast<guint32>(server->m_received.size());
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    }

    void Fail(const std::string& problem)
    {
        std::lock_guard lock(m_mutex);
        m_problem = problem;
        m_changed.notify_all();
    }

    void Serve()
    {
        static const char* kInterface =
            "<node><interface name='org.freedesktop.Notifications'>"
            "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
            "<arg type='u' direction='out'/></method>"
            "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
            "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' "
            "direction='out'/>"
            "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
            "</interface></node>";
        m_context = g_main_context_new();
        g_main_context_push_thread_default(m_context);
        GDBusConnection* bus = nullptr;
        const bool up = WaitFor(
            [&] {
                if (!fs::exists(m_folder / "bus")) {
                    return false;
                }
                bus = g_dbus_connection_new_for_address_sync(
                    m_address.c_str(),
                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                    nullptr, nullptr, nullptr);
                return bus != nullptr;
            },
            std::chrono::seconds(60));
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        const GDBusInterfaceVTable vtable{&NotificationServer::OnCall, nullptr, nullptr, {}};
        if (!up) {
            Fail("no session bus of the test's own (dbus-daemon)");
        } else if (g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                                     node->interfaces[0], &vtable, this, nullptr,
                                                     nullptr) == 0) {
            Fail("cannot serve /org/freedesktop/Notifications");
        } else {
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 4U), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
            guint32 answer = 0;
            if (reply != nullptr) {
                g_variant_get(reply, "(u)", &answer);
                g_variant_unref(reply);
            }
            if (answer != 1) {
                Fail("org.freedesktop.Notifications was not given to the test's server");
            } else {
                std::lock_guard lock(m_mutex);
                m_owned = true;
                m_changed.notify_all();
            }
        }
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_stop) {
                    break;
                }
            }
            g_main_context_iteration(m_context, TRUE);
        }
        if (bus != nullptr) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(m_context);
    }

    fs::path m_folder;
    std::string m_address;
    pid_t m_bus = -1;
    std::thread m_thread;
    GMainContext* m_context = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_owned = false;
    bool m_stop = false;
    std::string m_problem;
    std::vector<Notification> m_received;
};

// Where `now` differs from `before`, below GNOME's top bar (its clock changes by itself); empty
// when nowhere.
QRect Changed(const QImage& before, const QImage& now)
{
    QRect changed;
    if (before.size() != now.size()) {
        return changed;
    }
    for (int y = 40; y < now.height(); y += 2) {
        for (int x = 0; x < now.width(); x += 2) {
            if ((before.pixel(x, y) & 0xFFFFFF) != (now.pixel(x, y) & 0xFFFFFF)) {
                changed |= QRect(x, y, 2, 2);
            }
        }
    }
    return changed;
}

// On sway, where the window titled `title` stands (the tree's rectangle), empty when it is not there.
QRect SwayWindow(WaylandDesktop& desk, const std::string& title)
{
    const nlohmann::json tree = nlohmann::json::parse(desk.SwayMsg({"-t", "get_tree"}), nullptr, false);
    std::function<QRect(const nlohmann::json&)> find = [&](const nlohmann::json& node) -> QRect {
        if (!node.is_object()) {
            return {};
        }
        if (node.value("name", nlohmann::json()).is_string() && node.value("name", std::string()) == title &&
            node.contains("rect")) {
            const nlohmann::json& r = node["rect"];
            return QRect(r.value("x", 0), r.value("y", 0), r.value("width", 0), r.value("height", 0));
        }
        for (const char* kind : {"nodes", "floating_nodes"}) {
            if (node.contains(kind)) {
                for (const nlohmann::json& child : node[kind]) {
                    if (QRect found = find(child); !found.isEmpty()) {
                        return found;
                    }
                }
            }
        }
        return {};
    };
    return find(tree);
}

// The middle of the lowest thing drawn in `box` of `screen` (a message box's OK button): the
// lowest rows that differ from the box's own background, up to the first row that does not.
QPoint LowestThing(const QImage& screen, const QRect& box)
{
    constexpr int kInset = 6;
    const QRect inside = box.adjusted(kInset, kInset, -kInset, -kInset) & screen.rect();
    if (inside.isEmpty()) {
        return {};
    }
    const QRgb background = screen.pixel(inside.left(), inside.bottom());
    auto differs = [&](int x, int y) {
        const QRgb pixel = screen.pixel(x, y);
        return std::abs(qRed(pixel) - qRed(background)) + std::abs(qGreen(pixel) - qGreen(background)) +
                   std::abs(qBlue(pixel) - qBlue(background)) >
               48;
    };
    QRect thing;
    for (int y = inside.bottom(); y >= inside.top(); --y) {
        QRect row;
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (differs(x, y)) {
                row |= QRect(x, y, 1, 1);
            }
        }
        if (row.isNull() && !thing.isNull()) {
            break;
        }
        thing |= row;
    }
    return thing.isNull() ? QPoint() : thing.center();
}

void SaveShot(const QImage& screen, const WaylandDesktop& desk, const char* name)
{
    if (const char* folder = std::getenv("TOLVI_TEST_SHOTS")) {
        screen.save(QString::fromUtf8(folder) + QLatin1Char('/') +
                    QString::fromUtf8(test::WaylandCompositorName(desk.Compositor())) + QLatin1Char('-') +
                    QString::fromUtf8(name));
    }
}

class NoXwayland : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_desk = std::make_unique<WaylandDesktop>(test::TestWaylandCompositor(), false).release();
    }
    static void TearDownTestSuite()
    {
        delete s_desk;
        s_desk = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_desk->Ready()) << s_desk->Problem();
        for (const std::string& entry : s_desk->Environment()) {
            ASSERT_NE(entry.rfind("DISPLAY=:", 0), 0u) << "the session has Xwayland: " << entry;
        }
    }
    void TearDown() override
    {
        if (HasFailure()) {
            std::fprintf(stderr, "the session's log:\n%s\n", s_desk->Log().c_str());
        }
    }
    static WaylandDesktop* s_desk;
};

WaylandDesktop* NoXwayland::s_desk = nullptr;

TEST_F(NoXwayland, TheBoxSaysWhyOnTheCompositorAndTheProgramEndsWithOneOnceItIsClosed)
{
    WaylandDesktop& desk = *s_desk;
    const bool sway = desk.Compositor() == WaylandCompositor::Sway;
    QImage before;
    ASSERT_TRUE(WaitFor(
        [&] {
            before = desk.Screen();
            return !before.isNull();
        },
        std::chrono::seconds(60)))
        << "no picture of the screen";

    Program program(fs::current_path() / "box-run", desk.Environment());
    // The box is on the compositor: a window of a box's size came on the screen (on sway the tree
    // holds it by its title) and stays there while the program waits for the user.
    QRect box;
    QImage shown;
    const bool came = WaitFor(
        [&] {
            if (program.Ended()) {
                return true;
            }
            const QRect window = sway ? SwayWindow(desk, kNoXwaylandTitle) : QRect();
            if (sway && window.isEmpty()) {
                return false;
            }
            shown = desk.Screen();
            const QRect changed = Changed(before, shown);
            if (changed.width() < 200 || changed.height() < 80 || (sway && !changed.intersects(window))) {
                return false;
            }
            // Drawn whole: the next picture shows the same.
            const QImage again = desk.Screen();
            if (again.isNull() || Changed(shown, again).isValid()) {
                return false;
            }
            box = sway ? window : changed;
            return true;
        },
        std::chrono::seconds(120));
    ASSERT_TRUE(came) << "no box came on the screen\n" << program.Said();
    ASSERT_FALSE(program.Ended()) << "the program did not wait for the box: "
                                  << Status(program.WaitExit(std::chrono::seconds(0))) << "\n"
                                  << program.Said();
    SaveShot(shown, desk, "no-xwayland-box.png");
    EXPECT_NE(program.Said().find(kNoXwaylandText), std::string::npos) << program.Said();

    // Answered as a user does, through the compositor: on GNOME a click on its OK button; on sway
    // closed with sway's own command for closing a window (what a sway user's close key runs): the
    // headless seat's cursor commands were seen to reach no native window, and wtype's keys were
    // seen lost.
    const QPoint ok = LowestThing(shown, box);
    ASSERT_TRUE(sway || !ok.isNull()) << "no button found in the box at " << box.x() << "," << box.y() << " "
                                      << box.width() << "x" << box.height();
    std::optional<int> status;
    const auto until = Clock::now() + std::chrono::seconds(120);
    while (!status && Clock::now() < until) {
        if (sway) {
            desk.SwayMsg({"[pid=" + std::to_string(program.Pid()) + "]", "kill"});
        } else {
            ASSERT_TRUE(desk.Click(ok.x(), ok.y()));
        }
        status = program.WaitExit(std::chrono::seconds(10));
    }
    EXPECT_EQ(status, std::optional<int>(1)) << Status(status) << "\n" << program.Said();
}

// Without a Qt platform that can start (the Qt Wayland plugin missing, or no compositor it can
// reach), Qt would abort before any window: the desktop's notifications tell the user instead.
TEST_F(NoXwayland, WithoutAnyQtPlatformANotificationSaysWhyAndTheProgramEndsWithOne)
{
    NotificationServer server(fs::current_path() / "notifications");
    ASSERT_EQ(server.Problem(), "");
    const struct {
        const char* name;
        std::vector<std::string> env;
    } cases[] = {
        {"no Qt platform plugin of the name", {"QT_QPA_PLATFORM=none-such"}},
        {"the Wayland plugin reaches no compositor", {"WAYLAND_DISPLAY=wayland-gone"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = server.Received().size();
        std::vector<std::string> env = s_desk->Environment();
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + server.Address());
        env.insert(env.end(), c.env.begin(), c.env.end());
        Program program(fs::current_path() / "no-platform-run", env);
        const std::optional<int> status = program.WaitExit(std::chrono::seconds(120));
        EXPECT_EQ(status, std::optional<int>(1)) << Status(status) << "\n" << program.Said();
        const std::vector<NotificationServer::Notification> received = server.Received();
        ASSERT_EQ(received.size(), before + 1) << program.Said();
        EXPECT_EQ(received.back().App, "TolviTranslator");
        EXPECT_EQ(received.back().Summary, kNoXwaylandTitle);
        EXPECT_EQ(received.back().Body, kNoXwaylandText);
        EXPECT_EQ(received.back().Urgency, 2);
        // The terminal and the log say it too.
        const std::string said = program.Said();
        EXPECT_NE(said.find(kNoXwaylandText), std::string::npos) << said;
        EXPECT_NE(said.find("Qt cannot start here"), std::string::npos) << said;
    }
}

} // namespace
} // namespace tolvi
