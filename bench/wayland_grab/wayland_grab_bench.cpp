// An 800x200 grab in a Wayland session against the X11 grab of the same range, in one run:
//   - (w) WaylandScreenGrabber::Grab with its stream held, on the headless GNOME desktop, over a
//     native game window;
//   - (x) the X11 grab of the same range of a plain Xvfb started beside it: the root window's
//     image through Xlib into a picture of the same format, which is what Qt's grab of the root
//     window does on X11 (the program's own Qt runs on Xwayland here, so it cannot open a second
//     display);
//   - the ratio w / x (goal <= 1.5);
//   - the first grab after the user's screen choice, from the click on the chooser's Share button
//     to the picture (goal <= 1 s), at a first start and again each time the kept token is
//     dropped (the chooser then asks anew); and the first grab of a second start with the kept
//     token, from the call to the picture.
// Runs itself inside the private namespaces of the test desktops (TOLVI_TEST_WAYLAND=gnome).

#include "app/start_up.h"
#include "core/config/local_yaml_config.h"
#include "fakes/private_display.h"
#include "fakes/wayland_desktop.h"
#include "ui/platform/screen_grabber.h"
#include "ui/platform/wayland_screen_grabber.h"

#include <QApplication>
#include <QImage>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// Xlib's macros clash with Qt's: included last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace tolvi;
using Clock = std::chrono::steady_clock;

namespace {

const QRect kRange(300, 400, 800, 200);
// How often the screen choice is asked and answered in one run.
constexpr int kChoiceRounds = 5;

std::shared_ptr<WaylandScreenGrabber> g_wayland;
::Display* g_xvfb = nullptr;

QImage XvfbGrab(const QRect& rect)
{
    XImage* image =
        XGetImage(g_xvfb, DefaultRootWindow(g_xvfb), rect.x(), rect.y(), static_cast<unsigned>(rect.width()),
                  static_cast<unsigned>(rect.height()), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return {};
    }
    const QImage view(reinterpret_cast<const uchar*>(image->data), image->width, image->height,
                      image->bytes_per_line, QImage::Format_RGB32);
    QImage out = view.copy();
    XDestroyImage(image);
    return out;
}

void BM_WaylandGrab(benchmark::State& state)
{
    for (auto _ : state) {
        const Result<QImage> grab = g_wayland->Grab(kRange);
        if (!grab.Ok()) {
            state.SkipWithError(grab.error.Text().c_str());
            return;
        }
        benchmark::DoNotOptimize(grab.value.constBits());
    }
}

void BM_X11Grab(benchmark::State& state)
{
    for (auto _ : state) {
        const QImage grab = XvfbGrab(kRange);
        if (grab.isNull()) {
            state.SkipWithError("no X11 grab");
            return;
        }
        benchmark::DoNotOptimize(grab.constBits());
    }
}

BENCHMARK(BM_X11Grab)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_WaylandGrab)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Keeps each benchmark's time per iteration for the ratio.
class Ratios : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.iterations > 0) {
                m_ns[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The time of the benchmark whose name starts with `name` (its arguments follow).
    double Of(const std::string& name) const
    {
        for (const auto& [run, ns] : m_ns) {
            if (run.rfind(name, 0) == 0) {
                return ns;
            }
        }
        return 0;
    }

private:
    std::map<std::string, double> m_ns;
};

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("TOLVI_TEST_WAYLAND") == nullptr) {
        // The desktop's namespaces are made before main when this is set: run again with it.
        setenv("TOLVI_TEST_WAYLAND", "gnome", 1);
        execv("/proc/self/exe", argv);
        return 1;
    }
    test::WaylandDesktop* desk = nullptr;
    if (test::UseTestWaylandDesktop() == nullptr || (desk = test::TestWaylandDesktop()) == nullptr) {
        return 1;
    }
    const test::PrivateDesktop xvfb(test::DesktopOptions{});
    if (!xvfb.Ready()) {
        std::fprintf(stderr, "no Xvfb: %s\n", xvfb.Problem().c_str());
        return 1;
    }
    g_xvfb = XOpenDisplay(xvfb.Display().c_str());
    std::string folder = (std::filesystem::temp_directory_path() / "tolvi-wayland-bench-XXXXXX").string();
    if (g_xvfb == nullptr || mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0) {
        return 1;
    }
    unsetenv("QT_QPA_PLATFORM");
    ChooseQtPlatform();
    SetQtAttributes();
    QApplication app(argc, argv);
    ReadLocalYamlConfig(kLocalYamlConfigPath);
    test::NativeGameWindow game(*desk, 1400, 900);

    // The first grab after the user's choice, timed from the click on Share.
    std::vector<double> firstGrabs;
    for (int round = 0; round < kChoiceRounds; ++round) {
        GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.ScreenCastRestoreToken.clear(); });
        if (g_wayland != nullptr) {
            g_wayland->Release();
        }
        g_wayland = std::make_shared<WaylandScreenGrabber>();
        std::future<bool> answered =
            std::async(std::launch::async, [desk] { return desk->AnswerScreenChoice(true); });
        const Result<QImage> first = g_wayland->Grab(kRange);
        const Clock::time_point firstDone = Clock::now();
        if (!answered.get() || !first.Ok() || first.value.isNull()) {
            std::fprintf(stderr, "no screen cast after the choice: %s\n%s\n",
                         first.Ok() ? "the chooser was not answered" : first.error.Text().c_str(),
                         desk->Log().c_str());
            return 1;
        }
        firstGrabs.push_back(Ms(firstDone - desk->ChoiceClickedAt()));
    }
    // A second start: a new grabber with the kept token.
    g_wayland->Release();
    g_wayland = std::make_shared<WaylandScreenGrabber>();
    const Clock::time_point secondStart = Clock::now();
    const Result<QImage> second = g_wayland->Grab(kRange);
    const Clock::time_point secondDone = Clock::now();

    benchmark::Initialize(&argc, argv);
    Ratios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double w = reporter.Of("BM_WaylandGrab");
    const double x = reporter.Of("BM_X11Grab");
    std::printf("\n(w/x) Wayland grab of 800x200, stream held, over the X11 grab: %.2f (goal <= 1.5)\n",
                x > 0 ? w / x : 0.0);
    std::string each;
    for (double ms : firstGrabs) {
        each += (each.empty() ? "" : ", ") + std::to_string(static_cast<int>(ms + 0.5));
    }
    std::vector<double> sorted = firstGrabs;
    std::sort(sorted.begin(), sorted.end());
    std::printf("first grab after the choice, from the click on Share to the picture: median %.0f ms, "
                "longest %.0f ms of %zu (%s ms) (goal <= 1000 ms)\n",
                sorted[sorted.size() / 2], sorted.back(), sorted.size(), each.c_str());
    std::printf("first grab of a second start (kept token): %.0f ms%s\n", Ms(secondDone - secondStart),
                second.Ok() ? "" : (" failed: " + second.error.Text()).c_str());
    g_wayland.reset();
    SetScreenGrabber(nullptr);
    XCloseDisplay(g_xvfb);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
