// Program start to the login window on screen, with the service stand-in already up, against
// starting a bare Qt window the same way on the same private X server. Each start is timed from
// the spawn to the window's map on the X server; the medians of a few alternating starts are
// printed with the goal (the login window within 0.5 s).

#include "program_harness.h"
#include "standin.h"

#include <QApplication>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace tolvi::apptest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kLoginTitle = "栗糕翻译器";
constexpr const char* kBareTitle = "bare-window";
constexpr int kRounds = 5;

std::string WindowName(Display* display, Window window)
{
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        name.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return name;
}

// Seconds from the spawn of `run` to the map of a top-level window titled `title`, or -1.
double TimeToWindow(ProgramRun& run, const std::string& title)
{
    Display* display = XOpenDisplay(PrivateDisplay().c_str());
    if (display == nullptr) {
        return -1;
    }
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    const auto start = Clock::now();
    run.Start();
    double seconds = -1;
    // The name may be set just after the map: a mapped window is watched for its name too.
    std::vector<Window> mapped;
    while (Clock::now() - start < std::chrono::seconds(20) && seconds < 0) {
        while (XPending(display) > 0 && seconds < 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify) {
                mapped.push_back(event.xmap.window);
                XSelectInput(display, event.xmap.window, PropertyChangeMask);
            }
            for (Window w : mapped) {
                if (WindowName(display, w) == title) {
                    seconds = std::chrono::duration<double>(Clock::now() - start).count();
                    break;
                }
            }
        }
        if (seconds < 0) {
            XFlush(display);
            if (!run.Running()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    XCloseDisplay(display);
    run.Signal(SIGTERM);
    run.WaitExit(std::chrono::seconds(30));
    return seconds;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

int BareWindow(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QString::fromUtf8(kBareTitle));
    window.resize(400, 600);
    window.show();
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The baseline: this program again, started like the login window's, shows a bare window.
    if (std::getenv("TOLVI_BARE_WINDOW") != nullptr) {
        return BareWindow(argc, argv);
    }
    // A process table and loopback network of its own, as the program tests have.
    IsolateTestProgram();
    if (!Isolated()) {
        std::printf("start-up: needs root for a private network and process table; not measured\n");
        return 0;
    }
    if (PrivateDisplay().empty()) {
        std::printf("start-up: Xvfb did not start\n");
        return 1;
    }
    tolvi::standin::Options options;
    options.keepAlive = false;
    options.useTesseract = false;
    options.print = [](const std::string&) {};
    tolvi::standin::ZelquornStandin service(options);
    if (tolvi::Error err = service.Start()) {
        std::printf("start-up: the stand-in did not start: %s\n", err.Text().c_str());
        return 1;
    }
    const fs::path base = fs::temp_directory_path() / ("tolvi-startup-bench-" + std::to_string(getpid()));
    const fs::path self = fs::read_symlink("/proc/self/exe");
    std::vector<double> login, bare;
    for (int i = 0; i < kRounds; ++i) {
        const fs::path folder = base / ("run" + std::to_string(i));
        fs::create_directories(folder);
        std::ofstream(folder / "endpoints.yaml") << service.EndpointsYaml();
        ProgramRun program(folder, {{"TOLVI_ENDPOINTS_FILE", (folder / "endpoints.yaml").string()}});
        login.push_back(TimeToWindow(program, kLoginTitle));
        if (login.back() < 0) {
            std::printf("start-up: no login window; the program said:\n%s\n", program.Output().c_str());
        }
        ProgramRun plain(base / ("bare" + std::to_string(i)), {{"TOLVI_BARE_WINDOW", "1"}}, self);
        bare.push_back(TimeToWindow(plain, kBareTitle));
    }
    fs::remove_all(base);
    StopPrivateDisplay();
    for (int i = 0; i < kRounds; ++i) {
        std::printf("start %d: login window %.3f s, bare Qt window %.3f s\n", i + 1, login[i], bare[i]);
    }
    const double l = Median(login), b = Median(bare);
    std::printf("median: login window %.3f s (goal <= 0.5 s: %s), bare Qt window %.3f s, ratio %.2f\n", l,
                l >= 0 && l <= 0.5 ? "met" : "not met", b, b > 0 ? l / b : 0.0);
    return 0;
}
