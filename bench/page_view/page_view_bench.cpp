// Zoom and scroll steps of a page view on a 4000 x 6000 page (a super-resolved comic page) against
// one plain fast scaling of the part of the page that the view shows. A step of the view re-places
// the picture and repaints what is visible; it should cost about one such scaling, never a
// rescale of the whole page.

#include "ui/manga/editor/render_text_block.h"
#include "ui/screen/screen.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <chrono>
#include <cstdio>

using namespace tolvi;
using namespace tolvi::manga;

namespace {

constexpr int kViewW = 900;
constexpr int kViewH = 800;

QImage Page()
{
    QImage page(4000, 6000, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    for (int i = 0; i < 40; ++i) {
        p.fillRect((i * 397) % 3600, (i * 613) % 5600, 400, 300, QColor::fromHsv((i * 37) % 360, 80, 230));
    }
    return page;
}

RenderTextBlock& View()
{
    static RenderTextBlock* view = [] {
        auto* v = new RenderTextBlock(QStringLiteral("/nonexistent/page.png"), false);
        v->UI();
        v->Image = Page();
        v->resize(kViewW, kViewH);
        v->show();
        v->FitToWindow();
        QCoreApplication::processEvents();
        return v;
    }();
    return *view;
}

// Runs what the event loop runs after a step: the layout takes the new picture size, and the
// window repaints what changed into its backing store (the whole view after a zoom, the strip
// that scrolled in after a scroll).
void Settle()
{
    QCoreApplication::sendPostedEvents();
}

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

double g_plain = 0;
double g_zoom = 0;
double g_scroll = 0;

// The baseline: the visible part of the page at about 100 %, scaled once with the fast transformation.
void BM_PlainScaleOfVisiblePart(benchmark::State& state)
{
    const QImage& page = View().Image;
    const QSize shown = View().ScrollArea->viewport()->size();
    const QRect source(1000, 1500, RoundHalfAway(shown.width() / 0.95), RoundHalfAway(shown.height() / 0.95));
    g_plain = TimeLoop(state, [&] {
        benchmark::DoNotOptimize(
            page.copy(source).scaled(shown, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    });
}

// One zoom step between 90 % and 100 % with the view scrolled into the page, laid out and painted.
void BM_ZoomStep(benchmark::State& state)
{
    RenderTextBlock& view = View();
    view.CustomScaled(QStringLiteral("100%"));
    QCoreApplication::processEvents();
    bool in = false;
    g_zoom = TimeLoop(state, [&] {
        view.WheelEvent(nullptr, in ? 1 : 0);
        in = !in;
        view.ScrollArea->horizontalScrollBar()->setValue(1000);
        view.ScrollArea->verticalScrollBar()->setValue(1500);
        Settle();
    });
}

// One drag-scroll step (15 pixels down and right) at 90 %, painted.
void BM_ScrollStep(benchmark::State& state)
{
    RenderTextBlock& view = View();
    view.CustomScaled(QStringLiteral("90%"));
    QCoreApplication::processEvents();
    QScrollBar* h = view.ScrollArea->horizontalScrollBar();
    QScrollBar* v = view.ScrollArea->verticalScrollBar();
    int step = 0;
    g_scroll = TimeLoop(state, [&] {
        step = (step + 15) % 1500;
        h->setValue(1000 + step);
        v->setValue(1500 + step);
        Settle();
    });
}

BENCHMARK(BM_PlainScaleOfVisiblePart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoomStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollStep)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::printf("page: 4000x6000 RGB32, view %dx%d\n", kViewW, kViewH);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nplain scaling of the visible part %.2f ms\n", g_plain * 1e3);
    std::printf("zoom step %.2f ms: zoom / plain = %.2f (goal <= 1.5)\n", g_zoom * 1e3, g_zoom / g_plain);
    std::printf("scroll step %.2f ms: scroll / plain = %.2f (goal <= 1.5)\n", g_scroll * 1e3,
                g_scroll / g_plain);
    return 0;
}
