/*
 * Starts one browser-backed renderer and a fork of it on first demand and hands the same pair to
 * each caller, so the tests share one launch. Warm() fills a font folder, picks a port, creates
 * the main renderer and then forks it; a global test environment terminates the main one after the
 * last test. Since the pair is shared, a test must leave both renderers free for the next. The
 * other helpers build plain pages and text blocks.
 */
#include "engines/renderer/renderer_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvi::rdrv2::testing {

namespace fs = std::filesystem;

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back. The socket is
// closed again because the web server has to bind that port itself.
int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The warm browser ends with the program, and its profile with it.
class EndWarmRenderer : public ::testing::Environment {
public:
    void TearDown() override;
};

// TearDown reads this pointer instead of calling Warm(), so a run that never used the renderer
// does not start a browser just to end it.
WarmRenderer* g_warm = nullptr;

WarmRenderer& Warm()
{
    static WarmRenderer* warm = g_warm = [] {
        auto* w = new WarmRenderer();
        w->FontDir = (fs::current_path() / "fonts").string();
        fs::create_directories(w->FontDir + "/Sans");
        fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", w->FontDir + "/Sans/DejaVuSans.ttf",
                      fs::copy_options::overwrite_existing);
        std::ofstream(w->FontDir + "/bad.ttf") << "this is not a font at all, only some text bytes";
        w->Port = FreePort();
        CreateRendererOptions opts;
        opts.WebServerOptions.ListenPort = w->Port;
        opts.WebServerOptions.FontDir = w->FontDir;
        opts.BrowserOptions.ExecPath = "/usr/bin/chromium";
        opts.StartWhileCreated = true;
        // TOLVI_RDR_DEBUG=1 shows the page's console and the renderer's steps.
        if (std::getenv("TOLVI_RDR_DEBUG") != nullptr) {
            opts.Debug = true;
            opts.BrowserOptions.Debug = true;
            opts.BrowserOptions.Log = [](LogLevel, const std::string& line) {
                std::fprintf(stderr, "[page] %s\n", line.c_str());
            };
        }
        opts.CaptureBehavior = 1;
        // Room for a first page on a busy machine; the stuck-script test waits it out once.
        opts.JavaScriptExecutionTimeout = std::chrono::milliseconds(10000);
        opts.CallMargin = std::chrono::milliseconds(1000);
        auto made = Renderer::NewRenderer(opts);
        EXPECT_TRUE(made.Ok()) << made.error.Text();
        w->Main = made.value;
        if (made.Ok()) {
            auto fork = made.value->Fork();
            EXPECT_TRUE(fork.Ok()) << fork.error.Text();
            w->Forked = fork.value;
        }
        return w;
    }();
    // A failed start leaves Forked null, whatever Main holds. The static above is set by then, so
    // later calls throw here too and do not launch again.
    if (!warm->Main || !warm->Forked) {
        // Each test fails on its own instead of the program ending at a null renderer.
        throw std::runtime_error("the warm renderer did not start");
    }
    return *warm;
}

void EndWarmRenderer::TearDown()
{
    if (g_warm != nullptr && g_warm->Main) {
        g_warm->Main->Terminate();
    }
}

const auto* const kEndWarmRenderer = ::testing::AddGlobalTestEnvironment(new EndWarmRenderer);

QImage PlainPage(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

webserver::TextBlock Block(int x, int y, int w, int h, bool vertical, double textSize)
{
    webserver::TextBlock b;
    // The corners go clockwise from the top left: Block(20, 20, 240, 120, ...) gives (20, 20),
    // (260, 20), (260, 140), (20, 140).
    b.BlockCoordinate = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    b.IsVertical = vertical;
    b.TextSize = textSize;
    b.ForegroundColor = {0, 0, 0};
    b.BackgroundColor = {255, 255, 255};
    webserver::ApplyTextBlockDefaults(b);
    return b;
}

} // namespace tolvi::rdrv2::testing
