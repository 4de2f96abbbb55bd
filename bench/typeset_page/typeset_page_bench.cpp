// A 1200 x 1800 comic page with 12 text blocks (vertical CJK and horizontal Latin) typeset by a
// warm renderer, against Chromium's own screenshot of the same finished page through the same
// connection. Then pages per second of one renderer set on 1 and on 3 instances at once.

#include "engines/renderer/renderer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace tolvi::rdrv2;
namespace fs = std::filesystem;

namespace {

// Slot 0 holds the renderer made by NewRenderer, slots 1 and 2 its forks. main fills the list
// before anything is measured, and PagesPerSecond indexes it by worker number, so its `n` must not
// exceed the size.
std::vector<std::shared_ptr<Renderer>> g_instances;
// Both are mean seconds per iteration. The library may call a benchmark several times with
// different iteration counts; each call overwrites the value, so main prints the last one. A
// benchmark filtered out on the command line leaves its 0.
double g_typeset = 0;
double g_screenshot = 0;

// The corners run clockwise from the top left, so (40, 40, 150, 380) gives (40,40), (190,40),
// (190,420), (40,420).
webserver::TextBlock Block(int x, int y, int w, int h, bool vertical)
{
    webserver::TextBlock b;
    b.BlockCoordinate = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    b.IsVertical = vertical;
    b.TextSize = 34;
    b.ForegroundColor = {10, 10, 10};
    b.BackgroundColor = {255, 255, 255};
    b.ShadowSize = 2;
    webserver::ApplyTextBlockDefaults(b);
    return b;
}

RenderOptions Page()
{
    webserver::RenderInputDict d;
    std::vector<webserver::TextBlock> blocks;
    std::vector<std::string> texts;
    d.FontSelector = webserver::OrderedJson::array();
    for (int i = 0; i < 12; ++i) {
        const bool vertical = i % 2 == 0;
        // Three columns 380 apart and four rows 430 apart, which keeps the blocks from overlapping
        // and inside the page. Block 10 is vertical at (420, 1330) and ends at y 1710; block 11 is
        // horizontal at (800, 1330) and ends at x 1140.
        const int x = 40 + (i % 3) * 380, y = 40 + (i / 3) * 430;
        blocks.push_back(vertical ? Block(x, y, 150, 380, true) : Block(x, y, 340, 200, false));
        texts.push_back(vertical ? "ここは縦書きの吹き出しです。少し長めの台詞を入れてみる。"
                                 : "A horizontal caption with a few words that has to wrap.");
        // One entry per block, pushed in the same order as the blocks and texts, so the three
        // lists stay aligned by index. Each entry is an object with the font as its key and null
        // as its value. The DejaVu path is relative to the font folder that main prepares.
        d.FontSelector.push_back(webserver::OrderedJson{
            {vertical ? "Noto Sans CJK JP.localFont" : "Sans/DejaVuSans.ttf", nullptr}});
    }
    d.TextBlockList = std::move(blocks);
    d.TranslatedText = std::move(texts);
    RenderOptions opts;
    opts.InputDict = std::move(d);
    opts.InpaintedImage = QImage(1200, 1800, QImage::Format_ARGB32);
    // A QImage made from a size alone has undefined pixels, so it is filled before use.
    opts.InpaintedImage.fill(Qt::white);
    return opts;
}

// Returns the mean seconds per iteration. The clock is read right around `body`, so the ratio main
// prints rests on the same kind of measurement for both benchmarks.
template <typename Body> double TimeLoop(benchmark::State& state, Body&& body)
{
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return total / static_cast<double>(state.iterations());
}

void BM_TypesetPage(benchmark::State& state)
{
    // Built once outside the loop, so that the time covers Render and not the making of the input.
    const RenderOptions opts = Page();
    g_typeset = TimeLoop(state, [&] {
        auto out = g_instances[0]->Render(opts);
        if (!out.Ok()) {
            state.SkipWithError(out.error.Text().c_str());
        }
    });
}

void BM_ScreenshotOfTheFinishedPage(benchmark::State& state)
{
    // The page is loaded before the loop starts, so typesetting it is not part of the screenshot's
    // time. LoadHelper's result tests true on failure.
    auto task = g_instances[0]->CreateRenderTask(Page());
    if (!task.Ok() || task.value->LoadHelper()) {
        state.SkipWithError("the page did not load");
        return;
    }
    auto tab = g_instances[0]->Tab();
    g_screenshot = TimeLoop(state, [&] {
        benchmark::DoNotOptimize(tab->ScreenshotScale("#source", 1, std::chrono::seconds(20)));
    });
}

BENCHMARK(BM_TypesetPage)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ScreenshotOfTheFinishedPage)->Unit(benchmark::kMillisecond)->MinTime(2);

// Pages per second with `n` instances rendering at once for about `seconds`.
double PagesPerSecond(size_t n, double seconds)
{
    // Both are shared by the workers and the calling thread, hence atomic.
    std::atomic<int> pages{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < n; ++i) {
        workers.emplace_back([&, i] {
            // Each worker builds its own input and uses only the renderer at its own index, so the
            // threads share neither.
            const RenderOptions opts = Page();
            // The flag is read only between pages: a page under way when it is set is still
            // finished and counted. Failed renders are not counted.
            while (!stop.load()) {
                if (g_instances[i]->Render(opts).Ok()) {
                    ++pages;
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop.store(true);
    for (auto& w : workers) {
        w.join();
    }
    // Taken after the joins, so the time of those last pages is included. If 5 s were asked and
    // the last page ends at 5.3 s, the count is divided by 5.3.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return pages.load() / elapsed;
}

} // namespace

// The order matters: the font folder is filled before the renderer is created, the forks are made
// from the running first instance, and the throughput runs start only after the benchmarks, so
// they do not compete for the processor.
int main(int argc, char** argv)
{
    const std::string fonts = (fs::temp_directory_path() / "tolvi-bench-fonts").string();
    fs::create_directories(fonts + "/Sans");
    // The folder stays behind after a run; without overwrite_existing the next run's copy would
    // throw because the file is already there.
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", fonts + "/Sans/DejaVuSans.ttf",
                  fs::copy_options::overwrite_existing);
    CreateRendererOptions opts;
    // The clock picks a port from 20000 to 49999, so runs close together seldom ask for the same
    // one. A remainder of 12345 gives port 32345.
    opts.WebServerOptions.ListenPort =
        20000 + static_cast<int>(std::chrono::steady_clock::now().time_since_epoch().count() % 30000);
    opts.WebServerOptions.FontDir = fonts;
    opts.BrowserOptions.ExecPath = "/usr/bin/chromium";
    opts.StartWhileCreated = true;
    opts.CaptureBehavior = 1;
    // TOLVI_RDR_DEBUG=1 prints the renderer's steps and the page's console (its layout time).
    if (std::getenv("TOLVI_RDR_DEBUG") != nullptr) {
        opts.Debug = true;
        opts.BrowserOptions.Debug = true;
        opts.BrowserOptions.Log = [](tolvi::LogLevel, const std::string& line) {
            std::fprintf(stderr, "[page] %s\n", line.c_str());
        };
    }
    auto first = Renderer::NewRenderer(opts);
    if (!first.Ok()) {
        std::fprintf(stderr, "renderer: %s\n", first.error.Text().c_str());
        return 1;
    }
    g_instances.push_back(first.value);
    // Two forks and the first instance make the three that PagesPerSecond(3, 5) needs.
    for (int i = 0; i < 2; ++i) {
        auto fork = first.value->Fork();
        if (!fork.Ok()) {
            std::fprintf(stderr, "fork: %s\n", fork.error.Text().c_str());
            return 1;
        }
        g_instances.push_back(fork.value);
    }
    // One page first, so the fonts are loaded and the tabs warm.
    for (auto& r : g_instances) {
        r->Render(Page());
    }
    benchmark::Initialize(&argc, argv);
    std::printf("page: 1200x1800, 12 blocks (6 vertical CJK, 6 horizontal Latin)\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\ntypeset %.1f ms, screenshot of the finished page %.1f ms: typeset / screenshot = %.2f "
                "(goal <= 1.5)\n",
                g_typeset * 1e3, g_screenshot * 1e3, g_screenshot > 0 ? g_typeset / g_screenshot : 0.0);
    // Perfect scaling would print x3.00; 4 pages per second alone and 10 with three instances
    // print x2.50.
    const double one = PagesPerSecond(1, 5);
    const double three = PagesPerSecond(3, 5);
    std::printf("pages per second: 1 instance %.2f, 3 instances %.2f (x%.2f)\n", one, three,
                one > 0 ? three / one : 0.0);
    first.value->Terminate();
    return 0;
}
