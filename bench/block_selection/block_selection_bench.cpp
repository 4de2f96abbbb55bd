// Selecting a text block (a click, or Tab to the next block) on translated pages of 10, 100 and
// 1000 blocks, laid out and painted. Only the block that lost the selection and the block that
// gained it change, so a selection should cost about the same on any page.

#include "ui/manga/editor/editor_geometry.h"
#include "ui/manga/editor/render_text_block.h"
#include "ui/manga/editor/text_block_button.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <map>

using namespace tolvi;
using namespace tolvi::manga;

namespace {

std::map<int, double> g_seconds; // per block count

// A shown view of a 4000 x 4000 page with `blocks` overlays in a grid.
RenderTextBlock* Page(int blocks)
{
    auto* view = new RenderTextBlock(QStringLiteral("/nonexistent/page.png"), true);
    view->UI();
    view->Image = QImage(4000, 4000, QImage::Format_RGB32);
    view->Image.fill(Qt::white);
    view->resize(900, 800);
    view->show();
    view->FitToWindow();
    for (int i = 0; i < blocks; ++i) {
        TextBlockData data;
        data.ImagePath = view->ImagePath;
        data.Index = i;
        data.Rect = QRect((i % 32) * 120, (i / 32) * 120, 100, 100);
        auto* button = new TextBlockButton(data, view->ImageLabel);
        button->setGeometry(ImageRectToView(data.Rect, view->RateW, view->RateH));
        button->show();
        view->TextBlockButtonMap[i] = button;
    }
    TgtRenderTextBlock = view;
    QCoreApplication::processEvents();
    return view;
}

void BM_SelectNextBlock(benchmark::State& state)
{
    const int blocks = static_cast<int>(state.range(0));
    RenderTextBlock* view = Page(blocks);
    int next = 0;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        view->TextBlockButtonMap[next]->ConnectClicked();
        // What the event loop runs next: the restyled blocks are polished and repainted.
        QCoreApplication::sendPostedEvents();
        view->repaint();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        next = (next + 1) % blocks;
    }
    g_seconds[blocks] = total / static_cast<double>(state.iterations());
    delete view;
}

BENCHMARK(BM_SelectNextBlock)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n");
    for (const auto& [blocks, seconds] : g_seconds) {
        std::printf("%4d blocks: %.3f ms per selection\n", blocks, seconds * 1e3);
    }
    if (g_seconds.count(10) && g_seconds.count(1000)) {
        std::printf("1000 blocks / 10 blocks = %.2f (goal <= 2)\n", g_seconds[1000] / g_seconds[10]);
    }
    return 0;
}
