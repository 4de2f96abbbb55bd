// Filling the history window's table with one page of 100 rows shaped like a real history
// (sources and translations of CJK, ASCII and mixed lines of 8 to 120 bytes, one row in five
// several such lines that wrap, engines' names), in the real window shown at its normal size.
// A fill is timed on the window's thread from the answer's arrival until the table is filled,
// laid out and painted, so work that the table leaves to its next layout or paint pass counts
// too.
//
// Prints, from one run, the fill the window did before (every cell set into a cleared table, then
// the view's own per-cell height measure over the whole table) against the window's fill now,
// and the goal: one page within 50 ms of the window's thread.

#include "ui/history/history.h"
#include "ui/history/history_export.h"
#include "ui/screen/screen.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QTableWidget>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

using namespace tolvi;

namespace {

constexpr int kPages = 8;
constexpr double kGoalSeconds = 0.050;

// A CJK, ASCII or mixed line of 8 to 120 bytes.
std::string Line(std::mt19937_64& rng)
{
    static const char* const words[] = {"lantern", "river", "castle", "dragon", "night", "sword",
                                        "quiet",   "storm", "window", "letter", "tower", "OK!"};
    const size_t length = 8 + rng() % 113;
    const unsigned kind = rng() % 3;
    std::string out;
    while (out.size() < length) {
        if (kind == 0 || (kind == 2 && rng() % 4 == 0)) {
            if (out.size() + 8 > length) {
                break;
            }
            out += words[rng() % 12];
            out += ' ';
        } else {
            if (out.size() + 3 > length) {
                break;
            }
            const unsigned cp = 0x4E00 + rng() % 3000;
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    while (out.size() < 8) {
        out += '.';
    }
    return out;
}

std::string Text(std::mt19937_64& rng, bool longText)
{
    const int lines = longText ? 3 + static_cast<int>(rng() % 4) : 1 + static_cast<int>(rng() % 2);
    std::string out;
    for (int i = 0; i < lines; ++i) {
        if (i > 0) {
            out += '\n';
        }
        out += Line(rng);
    }
    return out;
}

std::vector<TranslationsPage> Pages()
{
    static const char* const engines[] = {"baidu", "tolvi", "caiyun", "chatgpt", "general_llm_1", "youdao"};
    std::mt19937_64 rng(7);
    std::vector<TranslationsPage> pages(kPages);
    int64_t id = 1'000'000;
    for (TranslationsPage& page : pages) {
        page.Total = 1'000'000;
        for (int i = 0; i < HistoryPageSize; ++i) {
            Translations t;
            t.ID = id--;
            t.TransType = engines[rng() % 6];
            const bool longText = rng() % 5 == 0;
            t.Src = Text(rng, longText);
            t.Tgt = Text(rng, longText);
            page.Rows.push_back(std::move(t));
        }
    }
    return pages;
}

const std::vector<TranslationsPage>& TestPages()
{
    static const std::vector<TranslationsPage> pages = Pages();
    return pages;
}

double ThreadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// What the event loop runs after a fill: the delayed layouts of the view and its headers, then a
// paint of the window into its backing store.
void Settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    GlobalHistory().Window->repaint();
}

// The window's fill as it was, on the same table: every cell set into the cleared table, then the
// view's own height measure of every row through the delegate.
void FillAsBefore(const TranslationsPage& page)
{
    QTableWidget* table = GlobalHistory().TableWidget;
    table->setCurrentIndex(QModelIndex());
    const QSignalBlocker blocker(table);
    table->clearContents();
    table->setRowCount(static_cast<int>(page.Rows.size()));
    auto cell = [](const QString& text, bool editable) {
        auto* item = new QTableWidgetItem(text);
        item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        item->setData(Qt::UserRole + 1, text);
        if (!editable) {
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        }
        return item;
    };
    int row = 0;
    for (const Translations& t : page.Rows) {
        table->setItem(row, 0, cell(QString::number(t.ID), false));
        table->setItem(row, 1, cell(QString::fromStdString(EngineDisplayName(t.TransType)), false));
        table->setItem(row, 2, cell(QString::fromStdString(t.Src), true));
        table->setItem(row, 3, cell(QString::fromStdString(t.Tgt), true));
        ++row;
    }
    table->resizeRowsToContents();
}

// The window's own fill: a load whose store read answers at once with the next page.
void FillNow(const TranslationsPage& page)
{
    SetHistoryQuery([&page](const std::string&, const std::string&, int64_t, int64_t) { return page; });
    RefreshWindow();
    while (HistoryLoadPending()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// Seconds per fill on the window's thread, and of wall-clock time (the thread's time plus what
// the machine's load took from it and the store read's hop to its task and back).
struct FillTimes {
    double thread = 0;
    double wall = 0;
};

template <typename Fill> FillTimes TimeFills(benchmark::State& state, Fill&& fill)
{
    FillTimes total;
    int n = 0;
    for (auto _ : state) {
        const TranslationsPage& page = TestPages()[static_cast<size_t>(n % kPages)];
        const auto wallStart = std::chrono::steady_clock::now();
        const double start = ThreadSeconds();
        fill(page);
        Settle();
        const double spent = ThreadSeconds() - start;
        state.SetIterationTime(spent);
        total.thread += spent;
        total.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        ++n;
    }
    total.thread /= n;
    total.wall /= n;
    state.counters["wall_ms"] = total.wall * 1e3;
    return total;
}

FillTimes g_before;
FillTimes g_now;

void BM_FillAsBefore(benchmark::State& state)
{
    g_before = TimeFills(state, FillAsBefore);
}

void BM_FillNow(benchmark::State& state)
{
    g_now = TimeFills(state, FillNow);
}

BENCHMARK(BM_FillAsBefore)->UseManualTime()->Iterations(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillNow)->UseManualTime()->Iterations(16)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // The program's font when no font of its own is installed.
    QFont font(QStringLiteral("微软雅黑"));
    font.setHintingPreference(QFont::PreferNoHinting);
    QApplication::setFont(font);
    GetScreenRate();
    History& h = GlobalHistory();
    h.UI();
    h.Window->show();
    QCoreApplication::processEvents();

    benchmark::Initialize(&argc, argv);
    std::printf("window %dx%d, table %dx%d, pages of %d rows\n", h.Window->width(), h.Window->height(),
                h.TableWidget->width(), h.TableWidget->height(), HistoryPageSize);
    std::fflush(stdout);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SetHistoryQuery({});
    std::printf(
        "\nfill as before %.1f ms, fill now %.1f ms of the window's thread per page (wall %.1f / %.1f ms): "
        "now / before = %.2f\n",
        g_before.thread * 1e3, g_now.thread * 1e3, g_before.wall * 1e3, g_now.wall * 1e3,
        g_now.thread / g_before.thread);
    std::printf("goal: <= %.0f ms of the window's thread per page of %d rows: %s\n", kGoalSeconds * 1e3,
                HistoryPageSize, g_now.thread <= kGoalSeconds ? "met" : "not met");
    return 0;
}
