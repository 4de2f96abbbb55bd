// The headless Wayland desktops the Wayland tests run on: each session starts and ends leaving
// nothing behind, the pictures of the screen show native and Xwayland windows where they stand,
// keys reach a native window through the compositor, and the portal's screen choice is answered as
// a user answers it, and not asked again with the kept token.

// GLib before Qt: Qt's keyword macros ("signals") break GLib's headers.
#include <gio/gio.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "fakes/private_display.h"
#include "fakes/wayland_desktop.h"

// Xlib's macros clash with the rest: included last.
#include <X11/keysym.h>

namespace tolvi::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The processes of this namespace that carry the session mark of `folder`.
int MarkedProcesses(const std::string& folder)
{
    const std::string mark = "TOLVI_WAYLAND_SESSION=" + folder;
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        for (std::string item; std::getline(in, item, '\0');) {
            if (item == mark) {
                ++count;
                break;
            }
        }
    }
    return count;
}

// Whether every pixel of a grid over `place` in `screen` tells its own place in the game's picture.
::testing::AssertionResult ShowsGame(const QImage& screen, const WindowPlace& place)
{
    if (screen.isNull()) {
        return ::testing::AssertionFailure() << "no picture of the screen";
    }
    for (int y = 0; y < place.H; y += 37) {
        for (int x = 0; x < place.W; x += 41) {
            const unsigned long rgb = screen.pixel(place.X + x, place.Y + y) & 0xFFFFFF;
            if (GameWindow::WhereFrom(rgb) != std::make_pair(x, y)) {
                return ::testing::AssertionFailure()
                       << "at " << x << "," << y << " of the window the screen shows the game's "
                       << GameWindow::WhereFrom(rgb).first << "," << GameWindow::WhereFrom(rgb).second;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

std::string Said(const std::vector<std::string>& lines)
{
    std::string text = "the window said:";
    for (const std::string& line : lines) {
        text += " [" + line + "]";
    }
    return text;
}

class WaylandDesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_desk = TestWaylandDesktop();
        ASSERT_NE(m_desk, nullptr) << "the Wayland desktop did not start (see above)";
    }
    void TearDown() override
    {
        if (HasFailure() && m_desk != nullptr) {
            std::fprintf(stderr, "the session's log:\n%s\n", m_desk->Log().c_str());
        }
    }
    WaylandDesktop* m_desk = nullptr;
};

// First: a session of its own, before the shared one starts.
TEST(WaylandSession, StartsAndEndsLeavingNothingBehind)
{
    ASSERT_TRUE(InWaylandNamespace());
    std::string folder;
    std::vector<std::string> env;
    {
        WaylandDesktop desk;
        ASSERT_TRUE(desk.Ready()) << desk.Problem();
        folder = desk.Folder();
        env = desk.Environment();
        EXPECT_TRUE(fs::exists(folder + "/run"));
        EXPECT_GT(MarkedProcesses(folder), 3);
        struct stat run {};
        ASSERT_EQ(::stat((folder + "/run").c_str(), &run), 0);
        EXPECT_EQ(run.st_mode & 0777, 0700u);
        const std::string desktop = desk.Compositor() == WaylandCompositor::Sway ? "sway" : "GNOME";
        for (const std::string& entry :
             {std::string("XDG_SESSION_TYPE=wayland"), "XDG_CURRENT_DESKTOP=" + desktop}) {
            EXPECT_NE(std::find(env.begin(), env.end(), entry), env.end()) << entry;
        }
        for (const char* name : {"WAYLAND_DISPLAY=", "DISPLAY=:", "DBUS_SESSION_BUS_ADDRESS=unix:path="}) {
            EXPECT_TRUE(std::any_of(env.begin(), env.end(), [&](const std::string& e) {
                return e.rfind(name, 0) == 0 && e.size() > std::strlen(name);
            })) << name;
        }
    }
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(MarkedProcesses(folder), 0);
    // Xwayland took its socket with it.
    for (const std::string& entry : env) {
        if (entry.rfind("DISPLAY=:", 0) == 0) {
            EXPECT_FALSE(fs::exists("/tmp/.X11-unix/X" + entry.substr(9))) << entry;
        }
    }
}

TEST_F(WaylandDesktopTest, ShowsANativeWindowWhereItStands)
{
    NativeGameWindow game(*m_desk, 640, 480);
    ASSERT_TRUE(game.Shown()) << "lines: " << game.Lines().size();
    const WindowPlace place = game.Place();
    EXPECT_EQ(place.W, 640);
    EXPECT_EQ(place.H, 480);
    const QImage screen = m_desk->Screen();
    ASSERT_EQ(screen.size(), QSize(WaylandDesktop::Width, WaylandDesktop::Height));
    EXPECT_TRUE(ShowsGame(screen, place));
    EXPECT_EQ(FindGamePicture(screen, place.W, place.H), place);
    screen.save("native-game.png");
}

TEST_F(WaylandDesktopTest, ShowsAnXwaylandWindow)
{
    GameWindow game({200, 150, 500, 400});
    ASSERT_TRUE(game.Shown());
    // Its place is the compositor's, which may not be the one asked for.
    WindowPlace place;
    const auto until = Clock::now() + std::chrono::seconds(60);
    QImage screen;
    while (place.W == 0 && Clock::now() < until) {
        screen = m_desk->Screen();
        place = FindGamePicture(screen, 500, 400);
    }
    ASSERT_EQ(place.W, 500) << "the X11 window is not in the picture";
    EXPECT_TRUE(ShowsGame(screen, place));
    screen.save("xwayland-game.png");
}

TEST_F(WaylandDesktopTest, ChordReachesTheFocusedNativeWindow)
{
    NativeGameWindow game(*m_desk, 400, 300);
    ASSERT_TRUE(game.Shown());
    // A click on it gives it the focus, as a user's would.
    ASSERT_TRUE(m_desk->Click(game.Place().X + 200, game.Place().Y + 150));
    ASSERT_TRUE(game.WaitForLine("focus in")) << game.Lines().size();
    const size_t from = game.Lines().size();
    ASSERT_TRUE(m_desk->Chord({XK_Control_L, XK_d}));
    EXPECT_TRUE(game.WaitForLine("key d", from)) << Said(game.Lines());
}

// ---- The portal's screen cast, asked the way a program asks it

// A client of org.freedesktop.portal.ScreenCast on the session bus of the desktop.
class ScreenCastClient {
public:
    ScreenCastClient()
    {
        GError* error = nullptr;
        m_bus = g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_clear_error(&error);
        m_context = g_main_context_new();
        if (m_bus != nullptr) {
            std::string sender = g_dbus_connection_get_unique_name(m_bus) + 1;
            std::replace(sender.begin(), sender.end(), '.', '_');
            m_sender = sender;
        }
    }
    ~ScreenCastClient()
    {
        if (m_bus != nullptr) {
            g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
            g_object_unref(m_bus);
        }
        g_main_context_unref(m_context);
    }

    struct Answer {
        guint32 Code = 99; // 0 granted, 1 cancelled by the user, 2 otherwise ended; 99: no answer
        std::string SessionHandle;
        std::string RestoreToken;
        int Streams = 0;
    };

    // Sends the request `method` with the options `options` (a handle token added) and returns its
    // token, so that Await can wait for its response. `before` is a session handle to pass first.
    std::string Ask(const char* method, const std::string& session, GVariantBuilder* options)
    {
        const std::string token = "tolvi" + std::to_string(++m_count);
        g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        const std::string path = "/org/freedesktop/portal/desktop/request/" + m_sender + "/" + token;
        g_main_context_push_thread_default(m_context);
        m_subscription = g_dbus_connection_signal_subscribe(
            m_bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request", "Response",
            path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &ScreenCastClient::OnResponse, this, nullptr);
        g_main_context_pop_thread_default(m_context);
        m_answered = false;
        m_answer = {};
        GVariant* parameters = nullptr;
        if (std::string(method) == "CreateSession") {
            parameters = g_variant_new("(a{sv})", options);
        } else if (std::string(method) == "Start") {
            parameters = g_variant_new("(osa{sv})", session.c_str(), "", options);
        } else {
            parameters = g_variant_new("(oa{sv})", session.c_str(), options);
        }
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            m_bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
            "org.freedesktop.portal.ScreenCast", method, parameters, G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &error);
        if (reply == nullptr) {
            ADD_FAILURE() << method << ": " << error->message;
            g_clear_error(&error);
            return {};
        }
        g_variant_unref(reply);
        return token;
    }

    Answer Await(int seconds = 120)
    {
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (!m_answered && Clock::now() < until) {
            if (!g_main_context_iteration(m_context, FALSE)) {
                ::usleep(5000);
            }
        }
        g_dbus_connection_signal_unsubscribe(m_bus, m_subscription);
        return m_answer;
    }

    // CreateSession then SelectSources of one monitor, kept (persist_mode 2), with `restore`; the
    // session's handle, and in `selected` the answer to SelectSources.
    std::string Session(const std::string& restore, guint32& selected)
    {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "session_handle_token",
                              g_variant_new_string(("s" + std::to_string(m_count)).c_str()));
        if (Ask("CreateSession", {}, &options).empty()) {
            return {};
        }
        const Answer created = Await();
        EXPECT_EQ(created.Code, 0u) << "CreateSession";
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(1));
        g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
        g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(2));
        if (!restore.empty()) {
            g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(restore.c_str()));
        }
        if (Ask("SelectSources", created.SessionHandle, &options).empty()) {
            return {};
        }
        selected = Await().Code;
        return created.SessionHandle;
    }

    // Starts the session's cast; its answer comes to Await.
    bool Start(const std::string& session)
    {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        return !Ask("Start", session, &options).empty();
    }

    void Close(const std::string& session)
    {
        GVariant* reply = g_dbus_connection_call_sync(
            m_bus, "org.freedesktop.portal.Desktop", session.c_str(), "org.freedesktop.portal.Session",
            "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
        if (reply != nullptr) {
            g_variant_unref(reply);
        }
    }

    bool Connected() const { return m_bus != nullptr; }

private:
    static void OnResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data)
    {
        auto* self = static_cast<ScreenCastClient*>(data);
        GVariant* results = nullptr;
        g_variant_get(parameters, "(u@a{sv})", &self->m_answer.Code, &results);
        const gchar* text = nullptr;
        if (g_variant_lookup(results, "session_handle", "&s", &text)) {
            self->m_answer.SessionHandle = text;
        }
        if (g_variant_lookup(results, "restore_token", "&s", &text)) {
            self->m_answer.RestoreToken = text;
        }
        if (GVariant* streams = g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})"))) {
            self->m_answer.Streams = static_cast<int>(g_variant_n_children(streams));
            g_variant_unref(streams);
        }
        g_variant_unref(results);
        self->m_answered = true;
    }

    GDBusConnection* m_bus = nullptr;
    GMainContext* m_context = nullptr;
    std::string m_sender;
    int m_count = 0;
    guint m_subscription = 0;
    bool m_answered = false;
    Answer m_answer;
};

// The choice is asked at Start on GNOME and at SelectSources on sway: answered meanwhile, as a user
// answers whatever shows.
ScreenCastClient::Answer Cast(WaylandDesktop& desk, ScreenCastClient& client, const std::string& restore,
                              std::optional<bool> answer)
{
    std::future<bool> answered;
    if (answer) {
        answered = std::async(std::launch::async,
                              [&desk, share = *answer] { return desk.AnswerScreenChoice(share); });
    }
    ScreenCastClient::Answer result;
    const std::string session = client.Session(restore, result.Code);
    if (!session.empty() && result.Code == 0 && client.Start(session)) {
        result = client.Await();
    }
    if (answer) {
        EXPECT_TRUE(answered.get()) << "the choice was not answered";
    }
    client.Close(session);
    return result;
}

TEST_F(WaylandDesktopTest, AnswersTheScreenChoiceAndTheTokenSkipsIt)
{
    ScreenCastClient client;
    ASSERT_TRUE(client.Connected());
    // Declined: the request ends as the user cancelled it.
    EXPECT_NE(Cast(*m_desk, client, {}, false).Code, 0u);

    // Shared and remembered: a token comes back with the stream.
    const ScreenCastClient::Answer shared = Cast(*m_desk, client, {}, true);
    if (m_desk->Compositor() == WaylandCompositor::Sway) {
        // xdg-desktop-portal-wlr takes the answer ("output chooser selects HEADLESS-1") but starts no
        // stream on sway's software renderer here ("unable to receive a valid format from
        // wlr_screencopy"): the choice is all there is to answer.
        std::fprintf(stderr, "sway: the portal's cast ended with %u after the choice\n", shared.Code);
        EXPECT_TRUE(m_desk->Log().find("output chooser selects HEADLESS-1") != std::string::npos);
        return;
    }
    EXPECT_EQ(shared.Code, 0u);
    EXPECT_EQ(shared.Streams, 1);
    ASSERT_FALSE(shared.RestoreToken.empty());

    // With the token the cast starts with nobody asked.
    const ScreenCastClient::Answer restored = Cast(*m_desk, client, shared.RestoreToken, std::nullopt);
    EXPECT_EQ(restored.Code, 0u);
    EXPECT_EQ(restored.Streams, 1);
}

} // namespace
} // namespace tolvi::test
