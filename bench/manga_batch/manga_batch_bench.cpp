// The comic batch over 20 pages of 1200 x 1800 against loopback services that answer at once
// (recognition, erasing, translation) and a local renderer that copies the erased page.
//
// Prints, from one run, the time per page outside the service handlers and the renderer, against
// the time of decoding and encoding that page's image once (goal <= 2), and what the process
// holds after each of five batches in one session: of the pipeline alone, and of the workbench
// window running them (its page list, views and progress panel, renderer v2 on Chromium).

#include "api/zelquorn_manga.h"
#include "core/base64.h"
#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/db/sqlite.h"
#include "core/file_utils.h"
#include "core/platform/heap_policy.h"
#include "engines/offline.h"
#include "engines/rdr_v2.h"
#include "fakes/testkit.h"
#include "image/image_codec.h"
#include "ui/manga/batch/batch.h"
#include "ui/manga/manga.h"
#include "ui/manga/manga_handoff.h"
#include "ui/manga/page_import.h"
#include "ui/manga/page_list_menu.h"
#include "ui/manga/style/style_panels.h"
#include "ui/manga/style/text_block_tab.h"
#include "ui/message/message.h"
#include "ui/progress_bar/progress_bar.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <malloc.h>

using namespace tolvi;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Also the divisor that turns the time of one batch into time per page in BM_BatchPage, so the
// pages written and the pages divided by must both come from this constant.
constexpr int kPages = 20;
constexpr int kWidth = 1200;
constexpr int kHeight = 1800;
// BlockRect lays these out in rows of three, so 12 blocks make four rows. The last one, i = 11,
// spans x 820 to 940 and y 1340 to 1640, inside the 1200 x 1800 page; a fifth row would start at y
// 1760 and run off the bottom.
constexpr int kBlocks = 12;
// The session of several batches: pages a batch, batches.
constexpr int kBatchPages = 60;
constexpr int kBatches = 5;
// The workbench's batches: as many pages as a user's chapter, too many for the list's thumbnails.
constexpr int kWorkbenchPages = 120;

// Nanoseconds spent in service handlers and in the copying renderer. Atomic because the server
// answers on its own threads while the batch runs. BM_BatchPage zeroes it before a batch and
// subtracts it from the wall time afterwards.
std::atomic<int64_t> g_waitNs{0};

// Adds its own lifetime to g_waitNs when its scope ends. Declare it first in a handler: locals are
// destroyed in reverse order, so it then also covers their clean-up. A value computed in the
// return statement is counted too, as it is evaluated before the destructor runs.
struct Waited {
    Clock::time_point start = Clock::now();
    ~Waited()
    {
        g_waitNs += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    }
};

QByteArray Png(const QImage& image)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// Block i of the grid, with column i % 3 and row i / 3. Block 4 is column 1, row 1: x = 60 + 380 =
// 440, y = 80 + 420 = 500, 120 wide and 300 high. The page, the mask and the recognition reply all
// take their positions from here, so they agree.
QRect BlockRect(int i)
{
    return QRect(60 + (i % 3) * 380, 80 + (i / 3) * 420, 120, 300);
}

// The same seed gives the same picture, while different seeds shift the line colours and end
// points, so the pages differ in content but not in size or block positions. With seed 1 the line
// at y = 37 has red (259 + 1) % 200 = 60 and ends at y = (185 + 1) % 1800 = 186.
QImage PageImage(int seed)
{
    QImage page(kWidth, kHeight, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    for (int y = 0; y < kHeight; y += 37) {
        p.setPen(QColor((y * 7 + seed) % 200, (y * 3) % 200, 120));
        p.drawLine(0, y, kWidth, (y * 5 + seed) % kHeight);
    }
    for (int i = 0; i < kBlocks; ++i) {
        p.fillRect(BlockRect(i), Qt::black);
    }
    return page;
}

// QRect's right() and bottom() name the last pixel inside, so 1 is added to get the outer edge.
// Block 0 starts at x 60 and is 120 wide: right() is 179 and the corner is 180, which makes the
// corner distance equal the width.
json Corners(const QRect& r)
{
    return {{"upper_left", {r.left(), r.top()}},
            {"upper_right", {r.right() + 1, r.top()}},
            {"lower_right", {r.right() + 1, r.bottom() + 1}},
            {"lower_left", {r.left(), r.bottom() + 1}}};
}

struct Services {
    testkit::TestServer server;
    std::string ocrReply, iptReply;

    Services()
    {
        json blocks = json::array();
        // The mask has the size of the page, black with the text blocks in white, using the same
        // rectangles as the reply's coordinates.
        QImage mask(kWidth, kHeight, QImage::Format_RGB32);
        mask.fill(Qt::black);
        QPainter p(&mask);
        for (int i = 0; i < kBlocks; ++i) {
            const QRect r = BlockRect(i);
            p.fillRect(r, Qt::white);
            // Each block is reported as two lines, its upper and lower halves. The height of 300
            // halves evenly, so two times 150 covers the block with no row left over.
            const QRect line1(r.left(), r.top(), r.width(), r.height() / 2);
            const QRect line2(r.left(), r.top() + r.height() / 2, r.width(), r.height() / 2);
            blocks.push_back({{"block_coordinate", Corners(r)},
                              {"coordinate", {Corners(line1), Corners(line2)}},
                              {"is_vertical", true},
                              {"text_size", 30},
                              {"texts", {"LINE " + std::to_string(i), "MORE TEXT"}},
                              {"foreground_color", {0, 0, 0}},
                              {"background_color", {255, 255, 255}}});
        }
        // Without this the painter would stay active on the mask until the constructor returns,
        // while the mask is being encoded below.
        p.end();
        const QByteArray maskPng = Png(mask);
        // The PNG bytes go in with an explicit length because they contain zero bytes, at which a
        // plain C string would end.
        ocrReply = json{{"Code", 0},
                        {"Data",
                         {{"text_block", blocks},
                          {"mask", EncodeBase64(std::string_view(maskPng.constData(), maskPng.size()))}}}}
                       .dump();
        // Every page gets this same erased picture back, whatever was sent. Its seed lies outside
        // the seeds WritePages uses, which are below 120.
        const QByteArray erased = Png(PageImage(999));
        iptReply =
            json{{"Code", 0},
                 {"Data",
                  {{"inpainted_image", EncodeBase64(std::string_view(erased.constData(), erased.size()))}}}}
                .dump();
        server.Post("/ocr", [this](const httplib::Request&, httplib::Response& res) {
            Waited w;
            res.set_content(ocrReply, "application/json");
        });
        server.Post("/ipt", [this](const httplib::Request&, httplib::Response& res) {
            Waited w;
            res.set_content(iptReply, "application/json");
        });
        server.Post("/trans", [](const httplib::Request& req, httplib::Response& res) {
            Waited w;
            const json body = json::parse(req.body, nullptr, false);
            json texts = json::array();
            if (body.is_object() && body.contains("texts")) {
                for (const json& t : body["texts"]) {
                    texts.push_back("译" + t.get<std::string>());
                }
            }
            res.set_content(json{{"Code", 0}, {"Data", {{"texts", texts}}}}.dump(), "application/json");
        });
        // Started last, so that both replies and all three routes are in place before a request
        // can arrive.
        server.Start();
    }
};

// Points the process-wide settings at the given services and silences the batch's outputs. The
// settings outlive the Services object, so each benchmark that runs batches must call this again
// with its own. BM_WorkbenchBatches then replaces the sinks and, with Chromium, the renderer.
void Configure(const Services& s)
{
    DictInfoConfig dict;
    dict.MangaOcrV3 = s.server.Url("/ocr");
    dict.MangaIptV3 = s.server.Url("/ipt");
    dict.TolviTrans = s.server.Url("/trans");
    GlobalDictInfoConfig.Set(dict);
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.UserToken = "bench-token"; });
    UserConfig u;
    u.MangaTrans = "栗糕";
    u.MangaLanguage = "ENG";
    u.MangaTransLanguage = "CHS";
    u.MangaFilterCharUse = true;
    u.MangaFilterCharCount = 1;
    u.MangaShadowColorType = "自动识别";
    u.MangaFontType = "Noto_Sans_SC/NotoSansSC-Regular";
    GlobalUserConfig.Set(u);
    api::MangaOcrFormSpacer().SetClockForTest(nullptr, [](auto) {});
    manga_handoff::RdrV2Ready.Set([] { return true; });
    // Copies the erased page to the output path and ignores the request, so no text is drawn.
    // Waited makes the copy count as renderer time, outside the measured figure.
    manga_handoff::RdrV2.Set(
        [](const MangaRdrRequest&, const std::string& erased, const std::string& out, int) {
            Waited w;
            return CopyFile(erased, out);
        });
    // Sinks that discard what they are told, so no interface work enters the pipeline's figures.
    // StopRequested has to answer and says false, which lets a batch run through to its end.
    manga::BatchSinks sinks;
    sinks.Toast = [](const std::string&, const std::string&) {};
    sinks.PartStatus = [](const std::string&, bool) {};
    sinks.Log = [](const std::string&, const std::string&) {};
    sinks.ResetProgress = [](int) {};
    sinks.Progress = [](double, const std::string&) {};
    sinks.StepClock = [](StepKey, bool) {};
    sinks.StopRequested = [] { return false; };
    sinks.EndPicture = [] {};
    sinks.EndBatch = [] {};
    sinks.RunButtons = [](bool) {};
    sinks.PageChanged = [](const std::string&) {};
    sinks.PlaySound = [](const std::string&) {};
    sinks.MessageBox = [](const std::string&, const std::string&) {};
    manga::SetBatchSinks(std::move(sinks));
}

// `count` pages written into `folder`.
std::vector<std::string> WritePages(const fs::path& folder, int count)
{
    std::vector<std::string> pages;
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        const std::string path = (folder / ("p" + std::to_string(i) + ".png")).string();
        const QByteArray png = Png(PageImage(i));
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is handed on.
        std::ofstream(path, std::ios::binary).write(png.constData(), png.size());
        pages.push_back(path);
    }
    return pages;
}

// Results passed from the benchmarks to main, in seconds. They stay 0 when a command-line filter
// leaves their benchmark out, which main uses to decide whether to print the ratio.
double g_pageSeconds = 0;
double g_codecSeconds = 0;

void BM_BatchPage(benchmark::State& state)
{
    Services services;
    Configure(services);
    const fs::path folder = fs::temp_directory_path() / ("manga-batch-bench-" + std::to_string(::getpid()));
    const std::vector<std::string> pages = WritePages(folder, kPages);
    for (auto _ : state) {
        g_waitNs = 0;
        const auto start = Clock::now();
        manga::BatchTransProcess(pages, "全部重新翻译");
        const double total = std::chrono::duration<double>(Clock::now() - start).count();
        const double outside = total - static_cast<double>(g_waitNs.load()) / 1e9;
        state.SetIterationTime(outside);
        g_pageSeconds = outside / kPages;
    }
    fs::remove_all(folder);
}
// One iteration is one batch, so the row the library prints is the time of 20 pages, not of one.
// Manual time makes it report the value given to SetIterationTime instead of the wall time.
BENCHMARK(BM_BatchPage)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// What the process holds after each of several batches in one session: what a batch holds must
// be let go when it ends, so the figure after the fifth is about the one after the first.
std::vector<long> g_rssAfter;

// A field of a process's status or memory summary in kB ("VmRSS:" of "status", "Pss:" of
// "smaps_rollup"); 0 when it is not there.
long ProcKb(const std::string& pid, const char* file, const std::string& field)
{
    std::ifstream in("/proc/" + pid + "/" + file);
    for (std::string line; std::getline(in, line);) {
        // Matches only at the start of the line, and the colon in the field matters: "Pss:" passes
        // over "Pss_Anon:" and "SwapPss:". stol skips the blanks and stops at the unit, so "VmRSS:
        // 204800 kB" gives 204800.
        if (line.rfind(field, 0) == 0) {
            return std::stol(line.substr(field.size()));
        }
    }
    return 0;
}

long ResidentKb()
{
    return ProcKb("self", "status", "VmRSS:");
}

// Fills g_rssAfter with a baseline and then one figure per batch, six entries in all. The baseline
// is taken after the services are up and the pages written, so that set-up is not charged to the
// batches.
void BM_RepeatedBatches(benchmark::State& state)
{
    Services services;
    Configure(services);
    const fs::path folder = fs::temp_directory_path() / ("manga-batches-bench-" + std::to_string(::getpid()));
    const std::vector<std::string> pages = WritePages(folder, kBatchPages);
    g_rssAfter.clear();
    g_rssAfter.push_back(ResidentKb());
    for (auto _ : state) {
        for (int batch = 0; batch < kBatches; ++batch) {
            manga::BatchTransProcess(pages, "全部重新翻译");
            // Handles events the batch has left in the queue before the memory is read, so what
            // they hold is not counted as kept by the batch.
            QCoreApplication::processEvents();
            g_rssAfter.push_back(ResidentKb());
        }
    }
    fs::remove_all(folder);
}
// A second iteration would append five more figures, and the last entry, which main prints as the
// fifth, would then be the tenth.
BENCHMARK(BM_RepeatedBatches)->Iterations(1)->Unit(benchmark::kMillisecond);

// What the workbench holds after each of several batches driven through its own window, as a user
// runs them: import a chapter's folder into the page list, "一键翻译" over it, then
// look at every page in the views. Our process's resident size, the heap's part of it that is in
// use, and the processes we started (renderer v2's Chromium, with /usr/bin/chromium) as their
// summed proportional size, which counts their shared pages once.
struct Held {
    long own = 0;      // kB resident
    long heap = 0;     // kB of the C library's heaps in use
    long children = 0; // kB proportional, summed over every process we started
};

// Sums the descendants of `pid`, not `pid` itself. The kernel lists children per thread that
// started them, so every task has to be walked. Each child adds its own share and then, by
// recursion, that of its children: a child of 50 MB that started one of 30 MB gives 80 MB.
long ChildrenPssKb(const std::string& pid)
{
    long total = 0;
    std::error_code ec;
    // With the error code, a process that has already gone gives an empty listing and adds 0
    // instead of throwing.
    for (const auto& task : fs::directory_iterator("/proc/" + pid + "/task", ec)) {
        std::ifstream children(task.path() / "children");
        for (std::string child; children >> child;) {
            total += ProcKb(child, "smaps_rollup", "Pss:") + ChildrenPssKb(child);
        }
    }
    return total;
}

Held HeldNow()
{
    const struct mallinfo2 heap = mallinfo2();
    // Large blocks that the C library maps separately are counted in hblkhd and not in uordblks,
    // so page-sized image buffers would be missed without the second term. The values follow the
    // field order of Held.
    return {ResidentKb(), static_cast<long>((heap.uordblks + heap.hblkhd) / 1024),
            ChildrenPssKb(std::to_string(::getpid()))};
}

// Runs an event loop until `done` holds: the workbench deletes replaced views and overlays later,
// which a running loop does and a processEvents loop does not.
bool Pump(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(600))
{
    const auto until = Clock::now() + limit;
    QEventLoop loop;
    QTimer poll;
    // Checks every 5 ms, on the thread that runs the loop, so `done` must be quick and bear being
    // asked many times. After the limit the loop ends regardless, and the final call to `done`
    // tells the caller whether it was met or timed out.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || Clock::now() > until) {
            loop.quit();
        }
    });
    poll.start(5);
    loop.exec();
    return done();
}

// Keeps the event loop running for a fixed time, for work that has no end to wait for, such as
// painting and deferred deletion.
void Linger(std::chrono::milliseconds time)
{
    const auto until = Clock::now() + time;
    Pump([&] { return Clock::now() > until; });
}

// The workbench built as start-up builds it, in the working folder `root`, with renderer v2 on
// Chromium when the machine has it (else the copying renderer of Configure).
bool StartWorkbench(const fs::path& root)
{
    fs::current_path(root);
    GetScreenRate();
    GetCombinedScreenBounds();
    InitStaticImages();
    InitMessageBoxes();
    CreateSignalObject();
    SqliteInit();
    // No file dialog or file manager may open here, as nobody is there to answer it. The pages
    // reach the list through StartImport instead.
    manga::PickPaths = [](const manga::PathAsk&) { return QStringList(); };
    manga::RevealInFileManager = [](const QString&) {};
    GlobalProgressBar()->UI();
    manga::Init();
    manga::InitTextBlockPanel();
    manga::InitStylePanels();
    manga::InitBatch();
    std::error_code ec;
    // Returning here leaves the renderer that Configure set, so Configure has to run before this
    // function.
    if (!fs::exists("/usr/bin/chromium", ec)) {
        return false;
    }
    fs::create_directories(root / "engines/rdr/fonts/Sans");
    // The target must match the font name set below, "Sans/DejaVuSans" under the fonts folder.
    // This form of copy_file throws when the source is missing or the target exists, so the DejaVu
    // font has to be installed and `root` has to be fresh.
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                  root / "engines/rdr/fonts/Sans/DejaVuSans.ttf");
    offline::SetEngineRoot((root / "engines").string());
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.RdrV2CommandPath = "/usr/bin/chromium"; });
    GlobalUserConfig.Update([](UserConfig& c) { c.MangaFontType = "Sans/DejaVuSans"; });
    // A true result means the renderer did not start; the copying renderer then stays in place, as
    // the two Set calls below are not reached.
    if (offline::RunRdrV2()) {
        return false;
    }
    // Inside the lambda the name means the engine's own flag, not the handoff hook being set. It
    // is read at each call, so a later change of the flag is seen.
    manga_handoff::RdrV2Ready.Set([] { return RdrV2Ready.load(); });
    manga_handoff::RdrV2.Set(offline::RdrV2);
    return true;
}

std::vector<Held> g_workbenchAfter;
bool g_workbenchChromium = false;

// Each round writes a chapter, imports it, translates it, shows every page and then records a
// Held. Writing and waiting are part of the library's time for this row, so the counters and
// g_workbenchAfter are its results, not the duration.
void BM_WorkbenchBatches(benchmark::State& state)
{
    Services services;
    Configure(services);
    const fs::path before = fs::current_path();
    const fs::path root = fs::temp_directory_path() / ("manga-workbench-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    g_workbenchChromium = StartWorkbench(root);
    std::atomic<int> ends{0};
    manga::BatchSinks sinks = manga::WorkbenchSinks();
    sinks.PlaySound = [](const std::string&) {};
    // Wraps the workbench's own EndBatch, copied in the capture before the member is replaced. The
    // count goes up only after the original has returned, so a waiter that sees it knows that work
    // is done.
    sinks.EndBatch = [end = sinks.EndBatch, &ends] {
        end();
        ++ends;
    };
    manga::SetBatchSinks(std::move(sinks));
    manga::Manga& m = manga::GlobalManga();
    m.Window->resize(1600, 900);
    m.Window->show();
    manga::ResizeEvent();
    g_workbenchAfter.clear();
    for (auto _ : state) {
        for (int batch = 0; batch < kBatches; ++batch) {
            // Every batch gets a folder of its own, chapter0 to chapter4, so no page path comes
            // back in a later batch.
            QStringList paths;
            for (const std::string& p :
                 WritePages(root / ("chapter" + std::to_string(batch)), kWorkbenchPages)) {
                paths << QString::fromStdString(p);
            }
            manga::StartImport(QStringLiteral("导入文件夹"), paths);
            // The size must be exactly 120, so the import has to replace the previous chapter.
            // Were it to append, the second round would have 240 pages and wait out the 600 s
            // limit.
            Pump([&] {
                return !manga::ImportRunning.load() && manga::ImagePathList.size() == kWorkbenchPages;
            });
            // Read before the click, so that even a batch that ends at once is noticed. Comparing
            // with this value, not with 0, keeps the ends of earlier batches from counting.
            const int ended = ends.load();
            manga::ClickTransButton(QStringLiteral("全部重新翻译"));
            Pump([&] { return ends.load() > ended && !manga::BatchRunning(); });
            // Opens each page for at least 20 ms of running event loop, about 2.4 s for the 120
            // pages, so the views load and drop pictures as they do for a user.
            for (int row = 0; row < kWorkbenchPages; ++row) {
                m.ImageListWidget->setCurrentRow(row);
                Linger(std::chrono::milliseconds(20));
            }
            // Gives deferred deletions time to run before the reading, so that views already
            // replaced are not measured as held.
            Linger(std::chrono::seconds(1));
            g_workbenchAfter.push_back(HeldNow());
        }
    }
    const Held& first = g_workbenchAfter.front();
    const Held& fifth = g_workbenchAfter.back();
    state.counters["rss_batch1_MB"] = static_cast<double>(first.own) / 1024;
    state.counters["rss_batch5_MB"] = static_cast<double>(fifth.own) / 1024;
    state.counters["rss_5_over_1"] = static_cast<double>(fifth.own) / static_cast<double>(first.own);
    state.counters["children_batch1_MB"] = static_cast<double>(first.children) / 1024;
    state.counters["children_batch5_MB"] = static_cast<double>(fifth.children) / 1024;
    m.Window->close();
    offline::CloseRdrV2();
    // Leaves the working folder before it is deleted; otherwise the process would go on in a
    // folder that no longer exists, and later relative paths would fail.
    fs::current_path(before);
    fs::remove_all(root);
}
BENCHMARK(BM_WorkbenchBatches)->Iterations(1)->Unit(benchmark::kMillisecond);

// The yardstick for BM_BatchPage: a page of the same size and kind, decoded and encoded once. The
// source PNG is made outside the loop. g_codecSeconds keeps the last of the three runs, while the
// library's row shows their mean.
void BM_DecodeEncodeOnce(benchmark::State& state)
{
    const QByteArray png = Png(PageImage(1));
    for (auto _ : state) {
        const auto start = Clock::now();
        Result<QImage> image = DecodeImage(png);
        Result<QByteArray> again = EncodeImage(image.value, ImageFormat::Png, 100);
        benchmark::DoNotOptimize(again.value.size());
        g_codecSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(g_codecSeconds);
    }
}
BENCHMARK(BM_DecodeEncodeOnce)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Has to come before QApplication, which picks its platform plugin when constructed. Offscreen
    // lets the windows be laid out and painted without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the program does at start.
    UsePageSizedBufferHeap();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Skips the line when the codec benchmark was filtered out, which also avoids dividing by
    // zero.
    if (g_codecSeconds > 0) {
        std::printf("per page outside service and renderer waits: %.1f ms; decode+encode once: %.1f ms; "
                    "ratio %.2f (goal <= 2)\n",
                    g_pageSeconds * 1e3, g_codecSeconds * 1e3, g_pageSeconds / g_codecSeconds);
    }
    // Entry 0 is the baseline, so the list of batches starts at 1, and at least one batch must
    // have run for the comparison below.
    if (g_rssAfter.size() > 1) {
        std::printf("resident memory before the batches %ld MB, after each of %d batches of %d pages:",
                    g_rssAfter[0] / 1024, kBatches, kBatchPages);
        for (size_t i = 1; i < g_rssAfter.size(); ++i) {
            std::printf(" %ld", g_rssAfter[i] / 1024);
        }
        // The difference is taken in kB and then cut toward zero to whole MB, so growth of 900 kB
        // prints as +0.
        std::printf(" MB; the fifth holds %+ld MB more than the first (goal: within 10 %% of it)\n",
                    (g_rssAfter.back() - g_rssAfter[1]) / 1024);
    }
    if (!g_workbenchAfter.empty()) {
        std::printf("the workbench after each of %d batches of %d pages, each page then looked at:\n",
                    kBatches, kWorkbenchPages);
        // Pointers to the members of Held let one loop print the three rows, each with one column
        // per batch.
        const std::pair<const char*, long Held::*> rows[] = {{"  resident", &Held::own},
                                                             {"  heap in use", &Held::heap},
                                                             {"  started processes (PSS)", &Held::children}};
        for (const auto& [name, field] : rows) {
            std::printf("%s:", name);
            for (const Held& h : g_workbenchAfter) {
                std::printf(" %ld", h.*field / 1024);
            }
            std::printf(" MB\n");
        }
        std::printf("  the fifth's resident size is %.2f times the first's (goal <= 1.10)%s\n",
                    static_cast<double>(g_workbenchAfter.back().own) /
                        static_cast<double>(g_workbenchAfter.front().own),
                    g_workbenchChromium ? ""
                                        : "; without /usr/bin/chromium, renderer v2 copied the erased page");
    }
    return 0;
}
