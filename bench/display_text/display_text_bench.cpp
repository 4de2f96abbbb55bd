// One result taken into the translation window's text box in the outlined form (the display's
// SetOutlineFont path), timed on the window's thread from the call until the box is laid out and
// painted. A result of the display's bound (kMaxShownChars) against one of a typical cut
// translation (the bound's floor) and against a text eight times the bound, as the display took
// before it had one.
//
// Prints, from one run, the times and the goal: a result of the bound within one frame (16.7 ms)
// of the window's thread.

#include "api/translation_bound.h"
#include "core/config/user_config.h"
#include "ui/display/display.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/translation/translation.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextBrowser>

#include <cstdio>
#include <ctime>
#include <string>

using namespace tolvi;

namespace {

constexpr double kFrameSeconds = 1.0 / 60;

double ThreadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CJK and ASCII words of a translation that runs on.
std::string TextOf(size_t characters)
{
    static const char* const pieces[] = {"这是一段很长的译文，", "the river runs on ", "城堡里的灯还亮着。",
                                         "OK! "};
    std::string out;
    size_t n = 0;
    for (size_t i = 0; n < characters; ++i) {
        const std::string piece = pieces[i % 4];
        out += piece;
        n += QString::fromStdString(piece).size();
    }
    return out;
}

double g_seconds[3];

void BM_TakeResult(benchmark::State& state)
{
    const std::string text = TextOf(static_cast<size_t>(state.range(0)));
    Translation& t = GlobalTranslation();
    double total = 0;
    int n = 0;
    for (auto _ : state) {
        t.TranslateText->clear();
        QCoreApplication::processEvents();
        const double start = ThreadSeconds();
        // DisplayText cuts at the bound; the text of "before" goes in as the display took it then.
        if (state.range(1) == 0) {
            DisplayText(text, "tolvi");
        } else {
            SetOutlineFont(t.TranslateText, t.TextFormat, QString::fromStdString(text),
                           QStringLiteral("#FFFFFF"), QStringLiteral("#5B8FF9"), 1.0, false);
        }
        QCoreApplication::processEvents();
        t.Window->repaint();
        const double spent = ThreadSeconds() - start;
        state.SetIterationTime(spent);
        total += spent;
        ++n;
    }
    g_seconds[state.range(2)] = total / n;
}

BENCHMARK(BM_TakeResult)
    ->Args({static_cast<int64_t>(api::kTranslationMinChars), 0, 0})
    ->Args({static_cast<int64_t>(kMaxShownChars), 0, 1})
    ->Args({static_cast<int64_t>(kMaxShownChars) * 8, 1, 2})
    ->UseManualTime()
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    GetScreenRate();
    CreateSignalObject();
    GlobalUserConfig.Update([](UserConfig& c) { c.ShowColorType = false; });
    Translation& t = GlobalTranslation();
    t.UI();
    t.Window->show();
    QCoreApplication::processEvents();

    benchmark::Initialize(&argc, argv);
    std::printf("window %dx%d, text box %dx%d\n", t.Window->width(), t.Window->height(),
                t.TranslateText->width(), t.TranslateText->height());
    std::fflush(stdout);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf(
        "\na cut translation (%zu characters) %.1f ms, a result of the bound (%zu) %.1f ms, eight times the "
        "bound unbounded %.1f ms of the window's thread: bound / unbounded = %.2f\n",
        api::kTranslationMinChars, g_seconds[0] * 1e3, kMaxShownChars, g_seconds[1] * 1e3, g_seconds[2] * 1e3,
        g_seconds[1] / g_seconds[2]);
    std::printf("goal: a result of the bound within one frame (%.1f ms) of the window's thread: %s\n",
                kFrameSeconds * 1e3, g_seconds[1] <= kFrameSeconds ? "met" : "not met");
    return 0;
}
