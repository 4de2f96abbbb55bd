// The batch over seeded page folders: which steps each run mode runs, the skipping rules, the
// translation retries, a failing erase, a stop, a page without text, a read-only folder, the
// renderer chain and a second start while a batch runs.

#include "batch_fixture.h"
#include "core/atomic_file.h"

#include "core/atomic_file.h"
#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/file_utils.h"
#include "core/model/flags.h"
#include "engines/engine_flags.h"
#include "engines/offline.h"
#include "ui/guide/guide_manga.h"
#include "ui/manga/batch/batch.h"
#include "ui/manga/manga.h"
#include "ui/manga/manga_handoff.h"
#include "ui/manga/page_lock.h"
#include "ui/manga/page_store.h"
#include "ui/manga/trans_process_tab.h"
#include "ui/message/message.h"
#include "ui/progress_bar/progress_bar.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"

#include <QCoreApplication>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace tolvi;
using namespace tolvi::batchtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// TakeRoutes sorts, so the expected lists below follow the alphabet and not the run order: render,
// ipt, ocr, then translate.
const std::string kOcr = "/manga/v3/ocr";
const std::string kIpt = "/manga/v3/ipt";
const std::string kNlp = "/tolvi_trans/translate";
const std::string kRdr = "/manga/render";

const std::vector<std::pair<QRect, std::string>> kTwoBlocks = {{{20, 20, 60, 150}, "HELLO"},
                                                               {{200, 20, 60, 150}, "WORLD"}};

// The batch runs on the calling thread and is over when this returns, so a test can check the
// results on the next line. A test that needs two at once starts its own thread.
void RunBatch(const std::vector<std::string>& pages, const std::string& mode)
{
    manga::BatchTransProcess(pages, mode);
}

// The suite name becomes part of the page folder, as in
// pages/Batch/AFailedErasingFailsThePageWithoutTypesetting.
class Batch : public BatchBench {};

TEST_F(Batch, EachRunModeRunsItsStepsAndSkipsWhatIsDone)
{
    const std::string page = AddPage("p01.png", kTwoBlocks);
    RunBatch({page}, "全部重新翻译");
    // A full run asks the service once for each of the four steps. The two blocks are translated
    // in one request, since the route appears once.
    EXPECT_EQ(TakeRoutes(), (std::vector<std::string>{kRdr, kIpt, kOcr, kNlp}));
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"1. 翻译成功", " ", "成功1张, 失败0张, 翻译结束"}));
    const MangaJsonData store = ReadJsonData(page).value;
    EXPECT_EQ(store.TranslatedText, (std::vector<std::string>{"〔CHS〕HELLO", "〔CHS〕WORLD"}));
    EXPECT_TRUE(fs::exists(GetRdrImagePath(page)));
    EXPECT_TRUE(fs::exists(GetIptImagePath(page)));

    struct Case {
        const char* mode;
        std::vector<std::string> routes;
        bool logged;
    };
    // The cases share one page and run over the store and pictures that the full run left, so that
    // run has to come first. The skipping mode finds everything done: it requests nothing and logs
    // no page line, yet the page still counts as a success in the closing tally.
    const Case cases[] = {
        {"跳过已翻译的", {}, false},
        {"只重新翻译和渲染", {kRdr, kNlp}, true},
        {"只重新消除和渲染", {kRdr, kIpt}, true},
        {"只重新渲染", {kRdr}, true},
        {"一键翻译", {kRdr}, true}, // any other text: typeset again
    };
    for (const Case& c : cases) {
        ClearSeen();
        RunBatch({page}, c.mode);
        EXPECT_EQ(TakeRoutes(), c.routes) << c.mode;
        const std::vector<std::string> expected =
            c.logged ? std::vector<std::string>{"1. 翻译成功", " ", "成功1张, 失败0张, 翻译结束"}
                     : std::vector<std::string>{" ", "成功1张, 失败0张, 翻译结束"};
        EXPECT_EQ(LogTexts(), expected) << c.mode;
    }

    // Only the rendered page gone: the next skipping run typesets it again and nothing else.
    fs::remove(GetRdrImagePath(page));
    // The record is cleared before each further run, as logs and toasts otherwise pile up across
    // runs; the routes need no clearing because TakeRoutes empties them.
    ClearSeen();
    RunBatch({page}, "跳过已翻译的");
    EXPECT_EQ(TakeRoutes(), (std::vector<std::string>{kRdr}));
    EXPECT_EQ(LogTexts().front(), "1. 翻译成功");
}

TEST_F(Batch, TranslationRetriesWithToastsAndTheErasingStillRuns)
{
    testkit::TestServer llama;
    llama.Post("/v1/chat/completions", testkit::Reply(500, R"({"error":"down"})"));
    llama.Start();
    // Zero retries still means one attempt, so the server sees 1 request in the first round and 4
    // in the second.
    for (int retries : {0, 3}) {
        GlobalUserConfig.Update([&](UserConfig& u) {
            u.MangaTrans = "llama";
            u.LlamaApiAddr = llama.Url("/v1/chat/completions");
            u.MangaTransRetryCount = retries;
        });
        // Each round gets a page of its own, so the second does not start from the store the first
        // one wrote.
        const std::string page = AddPage("r" + std::to_string(retries) + ".png", kTwoBlocks);
        llama.ClearRequests();
        ClearSeen();
        RunBatch({page}, "全部重新翻译");
        EXPECT_EQ(llama.RequestCount(), static_cast<size_t>(retries + 1));
        std::vector<std::string> expected;
        // A toast announces each repeat and not the first attempt: none for 0 retries, numbers 1
        // to 3 for 3.
        for (int i = 1; i <= retries; ++i) {
            expected.push_back("翻译环节失败, 第" + std::to_string(i) + "次重试...");
        }
        EXPECT_EQ(ToastsContaining("次重试"), expected);
        // Erased, translated nothing, typeset nothing.
        EXPECT_EQ(TakeRoutes(), (std::vector<std::string>{kIpt, kOcr}));
        const std::vector<std::string> logs = LogTexts();
        // rfind with position 0 tests for a prefix. The text after it carries the error detail,
        // which is not pinned down here.
        EXPECT_EQ(logs.front().rfind("1. 翻译失败: llama翻译失败", 0), 0u) << logs.front();
        EXPECT_EQ(logs.back(), "成功0张, 失败1张, 翻译结束");
    }
}

TEST_F(Batch, AFailedErasingFailsThePageWithoutTypesetting)
{
    testkit::TestServer ipt;
    ipt.Post("/ipt", testkit::Reply(502, "bad gateway", "text/plain"));
    ipt.Start();
    // Only the erasing address moves to the failing server, so the bench's service sees no erase
    // request, while recognition and translation still reach it.
    GlobalDictInfoConfig.Update([&](DictInfoConfig& d) { d.MangaIptV3 = ipt.Url("/ipt"); });
    const std::string page = AddPage("e.png", kTwoBlocks);
    RunBatch({page}, "全部重新翻译");
    EXPECT_EQ(TakeRoutes(), (std::vector<std::string>{kOcr, kNlp}));
    EXPECT_EQ(LogTexts().front().rfind("1. 翻译失败: Manga文字消除失败", 0), 0u) << LogTexts().front();
    // The translations are stored although the page failed, so a later run can build on them.
    EXPECT_EQ(ReadJsonData(page).value.TranslatedText.size(), 2u);
    EXPECT_FALSE(fs::exists(GetRdrImagePath(page)));
    const auto parts = Seen().parts;
    // The two steps are searched for and not compared by position, so the test does not fix which
    // of them reports first.
    EXPECT_NE(std::find(parts.begin(), parts.end(), std::pair<std::string, bool>{"ipt", false}), parts.end());
    EXPECT_NE(std::find(parts.begin(), parts.end(), std::pair<std::string, bool>{"nlp", true}), parts.end());
}

TEST_F(Batch, AStopAfterPageKCountsThePagesNeverStartedAsFailures)
{
    std::vector<std::string> pages;
    for (int i = 0; i < 3; ++i) {
        // Shifting the block down by i gives the three pages different pixels and so different
        // bytes, and each page has its own recognition fixture.
        pages.push_back(AddPage("s" + std::to_string(i) + ".png", {{{20, 20 + i, 60, 150}, "HELLO"}}));
    }
    // The stop is requested once two pages have reported progress, which lets both finish and
    // keeps the third from starting.
    m_stopAfterPages = 2;
    RunBatch(pages, "全部重新翻译");
    const Recorded seen = Seen();
    ASSERT_EQ(seen.progress.size(), 2u);
    // Two of three pages is 66.67 percent, reported as the whole number 67.
    EXPECT_EQ(seen.progress.back(), (std::pair<double, std::string>{67, "2/3"}));
    EXPECT_EQ(LogTexts().back(), "成功2张, 失败1张, 翻译结束");
    // The absent store file shows that the third page was not begun, although the tally counts it
    // as failed.
    EXPECT_FALSE(fs::exists(GetJsonFilePath(pages[2])));
    // A stopped batch still signals its end once, as the progress panel relies on that to become
    // idle.
    EXPECT_EQ(seen.ends, 1);
}

TEST_F(Batch, APageWithoutTextGetsCopiesAndAllDotsDone)
{
    // No blocks means a page without ink and a fixture without boxes, so recognition succeeds with
    // an empty result.
    const std::string page = AddPage("blank.png", {});
    RunBatch({page}, "全部重新翻译");
    // Recognition is the only request, so the erased and rendered pictures checked next were made
    // locally.
    EXPECT_EQ(TakeRoutes(), (std::vector<std::string>{kOcr}));
    EXPECT_TRUE(fs::exists(GetIptImagePath(page)));
    EXPECT_TRUE(fs::exists(GetRdrImagePath(page)));
    const auto parts = Seen().parts;
    // Five step reports arrive although a single step was requested, so no dot of the panel is
    // left waiting.
    ASSERT_EQ(parts.size(), 5u);
    for (const auto& [key, ok] : parts) {
        EXPECT_TRUE(ok) << key;
    }
    EXPECT_EQ(LogTexts().front(), "1. 翻译成功");
    // The blocks were never filled (null); the translations were filled with nothing ([]).
    EXPECT_EQ(ReadWholeFile(GetJsonFilePath(page)).value,
              "{\n    \"text_block\": null,\n    \"translated_text\": []\n}");

    // Translation and typesetting of a store without blocks write nothing.
    const auto before = fs::last_write_time(GetJsonFilePath(page));
    ClearSeen();
    RunBatch({page}, "只重新翻译和渲染");
    EXPECT_EQ(TakeRoutes(), std::vector<std::string>{});
    // An unchanged write time shows that the store was not even rewritten with the same content.
    EXPECT_EQ(fs::last_write_time(GetJsonFilePath(page)), before);
}

TEST_F(Batch, AnUnwritablePageFolderFailsThePageWithTheWriteError)
{
    // A folder where the mask goes cannot be replaced by a file, whoever runs the test.
    const std::string page = AddPage("ro.png", kTwoBlocks);
    fs::create_directories(GetMaskImagePath(page));
    RunBatch({page}, "全部重新翻译");
    EXPECT_EQ(LogTexts().front().rfind("1. 翻译失败: 保存遮罩失败", 0), 0u) << LogTexts().front();
    // The mask is saved before the later steps begin and before the store is written, so its
    // failure leaves recognition as the sole request and no store behind.
    EXPECT_EQ(TakeRoutes(), (std::vector<std::string>{kOcr}));
    EXPECT_FALSE(HasJsonData(page));
    // Root ignores permission bits, so this half would prove nothing there.
    if (::geteuid() != 0) {
        // A read-only work folder fails the same way.
        fs::remove(GetMaskImagePath(page));
        // Read and execute allow listing and entering the folder but not creating files in it. The
        // blocking mask folder has to go first, or it would cause the same failure again. The
        // bench's destructor gives the write bit back.
        fs::permissions(GetTmpPath(page), fs::perms::owner_read | fs::perms::owner_exec);
        ClearSeen();
        RunBatch({page}, "全部重新翻译");
        EXPECT_EQ(LogTexts().front().rfind("1. 翻译失败: 保存遮罩失败", 0), 0u) << LogTexts().front();
    }
}

TEST_F(Batch, TheRendererChainFallsFromV2ToV1ToTheOnlineRender)
{
    const std::string page = AddPage("chain.png", kTwoBlocks);
    GlobalUserConfig.Update([](UserConfig& u) {
        u.MangaShadowColorType = "字体色极端色";
        u.MangaFontColorUse = true;
        // The yellow font colour with this shadow type has to reach the renderers as a black
        // background, {0, 0, 0}, which is checked on the first block below.
        u.MangaFontColor = "#FFFF00";
    });
    std::vector<MangaTextBlock> seenByV2;
    manga_handoff::RdrV2Ready.Set([] { return true; });
    manga_handoff::RdrV2.Set([&](const MangaRdrRequest& r, const std::string&, const std::string&, int slot) {
        // The blocks are copied out because they are compared with the store after the batch has
        // ended.
        seenByV2 = r.TextBlock;
        EXPECT_EQ(slot, 1);
        // An error from this handler does not end the page: its text is logged together with the
        // name of the next renderer, and the chain goes on.
        return Error("渲染v2失败: 页面未加载");
    });
    // v1 claims to be ready but no program answers.
    RDRRunning = true;
    RDRReady = true;
    RunBatch({page}, "全部重新翻译");
    // Both flags are global and are reset before the first ASSERT, which leaves the function on
    // failure and would carry them into later tests.
    RDRRunning = false;
    RDRReady = false;
    const std::vector<std::string> logs = LogTexts();
    // The size is asserted before indexing; further entries, such as the tally, may follow the
    // first three.
    ASSERT_GE(logs.size(), 3u);
    EXPECT_EQ(logs[0], "渲染v2失败: 页面未加载, 转为调用本地文字渲染v1");
    EXPECT_EQ(logs[1].rfind("本地RDR失败: ", 0), 0u);
    EXPECT_NE(logs[1].find(", 转为调用在线文字渲染"), std::string::npos);
    EXPECT_EQ(logs[2], "1. 翻译成功");
    ASSERT_EQ(seenByV2.size(), 2u);
    EXPECT_EQ(seenByV2[0].BackgroundColor, (std::vector<int>{0, 0, 0}));
    // The store holds the styled blocks the renderers were given.
    EXPECT_EQ(ReadJsonData(page).value.TextBlock, seenByV2);

    // v2 that renders ends the chain.
    manga_handoff::RdrV2.Set([](const MangaRdrRequest&, const std::string& erased, const std::string& out,
                                int) { return CopyFile(erased, out); });
    // Drops the routes of the first run, so that the empty list below speaks for the second run
    // alone.
    TakeRoutes();
    ClearSeen();
    RunBatch({page}, "只重新渲染");
    EXPECT_EQ(TakeRoutes(), std::vector<std::string>{});
    EXPECT_EQ(LogTexts().front(), "1. 翻译成功");
}

// A render reply that does not decode as an image fails the page and writes no rendered page.
TEST_F(Batch, AnOnlineRenderThatIsNoImageWritesNoRenderedPage)
{
    testkit::TestServer render;
    render.Post("/manga_text_render", [](const httplib::Request& req, httplib::Response& res) {
        // Parsing with exceptions off yields a discarded value for broken JSON. It has to be
        // tested before value(), which throws on anything but an object.
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        // The erased picture must be part of the request. Without this check the test could pass
        // on a request that no renderer could use.
        if (body.is_discarded() || body.value("inpainted_image", "").empty()) {
            res.set_content(R"({"Code":400,"Message":"bad request","Data":{}})", "application/json");
            return;
        }
        // "<html>" in base64: a proxy's page where the picture should be.
        res.set_content(R"({"Code":0,"Message":"","Data":{"rendered_image":"PGh0bWw+"}})",
                        "application/json");
    });
    render.Start();
    GlobalDictInfoConfig.Update(
        [&](DictInfoConfig& d) { d.MangaTextRender = render.Url("/manga_text_render"); });
    const std::string page = AddPage("noimage.png", kTwoBlocks);
    RunBatch({page}, "全部重新翻译");
    // The prefix names the saving step, so the reply with Code 0 was accepted and the page failed
    // only when its picture was to be written.
    EXPECT_EQ(LogTexts().front().rfind("1. 翻译失败: 保存渲染结果失败", 0), 0u) << LogTexts().front();
    EXPECT_FALSE(fs::exists(GetRdrImagePath(page)));
    // A bad picture is not asked for a second time.
    EXPECT_EQ(render.Requests().size(), 1u);
}

TEST_F(Batch, TheRunMenuRefusesAnEmptyListAndSuperResolutionWhenOff)
{
    // The list belongs to the workbench and outlives the test, so it is emptied here and again at
    // the end.
    manga::ImagePathList.clear();
    manga::ClickTransButton(QStringLiteral("全部重新翻译"));
    EXPECT_EQ(MessageBoxTitle(), QStringLiteral("翻译失败"));
    EXPECT_EQ(MessageBoxText(), QStringLiteral("请先导入要翻译的图片"));
    // With one page in the list the first refusal no longer applies, and the super-resolution
    // check is reached; the bench has switched that feature off.
    manga::ImagePathList = QStringList{QString::fromStdString(AddPage("menu.png", kTwoBlocks))};
    manga::ClickTransButton(QStringLiteral("只进行原图超分"));
    EXPECT_EQ(MessageBoxText(), QStringLiteral("请先于漫画翻译高级设置中启用超分辨率功能"));
    manga::ImagePathList.clear();
    // Both clicks were refused before a batch was started, so nothing runs in the background and
    // no request was made.
    EXPECT_FALSE(manga::BatchRunning());
    EXPECT_EQ(TakeRoutes(), std::vector<std::string>{});
}

// The older renderer program (the fake engine): an answer without an image is no success.
TEST_F(Batch, RendererV1CountsOnlyWhenItWroteThePage)
{
    const std::string root = m_folder + "/engines";
    const std::string program = root + "/rdr/startRDR.exe";
    fs::create_directories(root + "/rdr");
    // The fake program is copied to the path where the engine root expects the renderer, inside
    // this test's own folder.
    fs::copy_file(std::string(TOLVI_BINARY_DIR) + "/bin/tolvi-fake-engine", program);
    offline::SetEngineRoot(root);
    offline::EngineTimings t = offline::Timings();
    t.CloseWait = 3s;
    offline::SetTimings(t);
    const std::string page = AddPage("v1.png", kTwoBlocks);
    // This run supplies the store and the erased page, so the render-only runs below have all they
    // need.
    RunBatch({page}, "全部重新翻译");
    TakeRoutes();

    for (const bool writes : {true, false}) {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the program starts. The first round leaves it empty, the second tells the program
        // to write no picture.
        std::ofstream(root + "/rdr/fake-engine.env") << (writes ? "" : "RDR_NO_OUTPUT=1\n");
        ASSERT_FALSE(offline::RunRDR());
        const auto until = std::chrono::steady_clock::now() + 10s;
        // The flags are set elsewhere once the program has started and answered, so they are
        // polled, for 10 seconds at most. The ASSERT after the loop turns a timeout into a
        // failure.
        while (!(RDRRunning.load() && RDRReady.load()) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(RDRReady.load());
        ClearSeen();
        RunBatch({page}, "只重新渲染");
        IsQuitting = true;
        offline::CloseRDR();
        IsQuitting = false;
        RDRReady = false;
        if (writes) {
            EXPECT_EQ(TakeRoutes(), std::vector<std::string>{});
            EXPECT_EQ(LogTexts().front(), "1. 翻译成功");
            EXPECT_EQ(fs::file_size(GetRdrImagePath(page)), 69u); // the fake's 1x1 picture
        } else {
            EXPECT_EQ(TakeRoutes(), (std::vector<std::string>{kRdr}));
            EXPECT_EQ(LogTexts().front(), "本地RDR失败: 渲染程序没有写出图片, 转为调用在线文字渲染");
            // The first round left the 69-byte picture in place, so a larger file shows that the
            // online render replaced it.
            EXPECT_GT(fs::file_size(GetRdrImagePath(page)), 69u);
        }
    }
    offline::SetEngineRoot({});
}

// The batch's render step writes the rendered page only when a renderer succeeded: renderer v2
// that wrote half a picture and the online render answering 500 leave the earlier page whole.
TEST_F(Batch, ARenderThatFailsEverywhereKeepsTheRenderedPage)
{
    const std::string page = AddPage("keep.png", kTwoBlocks);
    RunBatch({page}, "全部重新翻译");
    const std::string rendered = GetRdrImagePath(page);
    const std::string before = ReadWholeFile(rendered).value;
    // An empty file would make the comparison at the end pass without proving anything.
    ASSERT_FALSE(before.empty());
    // Comparing the folder listing before and after the failed run also catches a temporary or
    // half-written file left beside the rendered page.
    const auto files = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(fs::path(rendered).parent_path())) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> listed = files();

    testkit::TestServer down;
    down.Post(kRdr, testkit::Reply(500, "down"));
    down.Start();
    // Only the render address changes, and the render-only mode asks for no other step.
    GlobalDictInfoConfig.Update([&](DictInfoConfig& d) { d.MangaTextRender = down.Url(kRdr); });
    manga_handoff::RdrV2Ready.Set([] { return true; });
    manga_handoff::RdrV2.Set([](MangaRdrRequest&, const std::string&, const std::string& out, int) {
        // The handler writes to its output path first and then fails, so the pipeline has to
        // discard a file that exists but is not a usable picture.
        std::ofstream(out, std::ios::binary) << "\x89PNG half a picture";
        return Error("渲染v2失败: 页面未加载");
    });
    ClearSeen();
    RunBatch({page}, "只重新渲染");
    EXPECT_EQ(LogTexts().back(), "成功0张, 失败1张, 翻译结束");
    EXPECT_EQ(ReadWholeFile(rendered).value, before);
    EXPECT_EQ(files(), listed);
}

TEST_F(Batch, ASecondBatchIsRefusedWhileOneRuns)
{
    const std::string page = AddPage("busy.png", kTwoBlocks);
    std::thread first;
    {
        // Holding the page's lock keeps the first batch waiting inside its page, so it is certain
        // to be running when the second one is tried.
        PageLock held = LockPage(page);
        first = std::thread([&] { RunBatch({page}, "全部重新翻译"); });
        // Without this wait the second call could start first and be the one that is accepted.
        while (!manga::BatchRunning()) {
            std::this_thread::sleep_for(1ms);
        }
        // The refusal must come before any page lock is taken, as this thread holds the lock and
        // would otherwise wait for itself.
        RunBatch({page}, "全部重新翻译");
        EXPECT_EQ(ToastsContaining("翻译失败/"),
                  (std::vector<std::string>{"翻译失败/已有翻译任务正在进行, 请等待当前任务结束后再试"}));
    }
    // The lock was released at the end of the block above; joining while it was held would wait
    // forever.
    first.join();
    EXPECT_EQ(LogTexts().back(), "成功1张, 失败0张, 翻译结束");
    EXPECT_FALSE(manga::BatchRunning());
}

TEST_F(Batch, AutoExportNamesByPositionIntoEachFoldersTarget)
{
    const std::string a = AddPage("a.png", kTwoBlocks);
    fs::create_directories(m_folder + "/second");
    // The second page lies in a folder of its own, so the batch covers two source folders.
    const std::string b = AddPage("second/b.png", {{{30, 30, 60, 150}, "AGAIN"}});
    GlobalUserConfig.Update([](UserConfig& u) {
        u.AutoOutputUse = true;
        u.MangaOutputRenameUse = true;
        u.OutputExt = ".jpeg";
        u.OutputQuality = 80;
    });
    RunBatch({a, b}, "全部重新翻译");
    const fs::path folder(m_folder);
    // The target folder sits beside the source folder and is named after it with a prefix. The
    // numbers follow the position in the whole list, so the page from the second folder becomes
    // 2.jpeg although it is the first one there.
    EXPECT_TRUE(fs::exists(folder.parent_path() / ("tolvi_" + folder.filename().string()) / "1.jpeg"));
    EXPECT_TRUE(fs::exists(folder / "tolvi_second" / "2.jpeg"));
}

TEST_F(Batch, SuperResolutionOnlyRunsTheProgramWithAbsolutePaths)
{
    const fs::path programs = fs::path(m_folder) / "isr";
    fs::create_directories(programs);
    fs::copy_file(std::string(TOLVI_BINARY_DIR) + "/bin/tolvi-fake-engine", programs / "startISR");
    GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) {
        c.ISRUse = true;
        c.ISRCommandPath = (programs / "startISR").string();
        c.ISRLevel = 2;
        c.ISRDeviceID = -1;
    });
    // A bare name starting with a dash could be taken for an option by the program; a full path
    // starts with a slash.
    const std::string page = AddPage("-x.png", kTwoBlocks);
    RunBatch({page}, "只进行原图超分");
    // Switched off right after the run, before the checks.
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.ISRUse = false; });
    // This mode works without the service: only the local program runs.
    EXPECT_EQ(TakeRoutes(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(GetIsrImagePath(page)));
    EXPECT_EQ(LogTexts().front(), "1. 翻译成功");

    // A failing program inside recognition only marks its step: the page goes on with the page.
    GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) {
        c.ISRUse = true;
        // No program exists at this path, so starting it fails.
        c.ISRCommandPath = (programs / "missingISR").string();
    });
    const std::string other = AddPage("other.png", kTwoBlocks);
    ClearSeen();
    RunBatch({other}, "全部重新翻译");
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.ISRUse = false; });
    const auto parts = Seen().parts;
    ASSERT_FALSE(parts.empty());
    // Super-resolution reports before the other steps, and here it reports a failure. One toast
    // tells the user, while the page is recognised, translated and counted as a success.
    EXPECT_EQ(parts.front(), (std::pair<std::string, bool>{"isr", false}));
    EXPECT_EQ(Seen().toasts.size(), 1u);
    EXPECT_EQ(LogTexts().front(), "1. 翻译成功");
    EXPECT_EQ(ReadJsonData(other).value.TranslatedText.size(), 2u);
}

} // namespace

// A picture of the workbench after a batch, for a person to look at; not part of the test run:
//   TOLVI_SHOT_DIR=/tmp/shots build/tests/ui/manga_batch/test_manga_batch
//       --gtest_also_run_disabled_tests --gtest_filter='*Screenshot*'
namespace tolvi::manga {
namespace {

class BatchShot : public BatchBench {};

TEST_F(BatchShot, DISABLED_Screenshot)
{
    const QString folder = qEnvironmentVariable("TOLVI_SHOT_DIR");
    if (folder.isEmpty()) {
        GTEST_SKIP();
    }
    GetScreenRate();
    GetCombinedScreenBounds();
    InitStaticImages();
    InitMessageBoxes();
    CreateSignalObject();
    GlobalProgressBar()->UI();
    Init();
    MangaUI();
    InitBatch();
    // Replaces the recording sinks from the bench's constructor, so the batch drives the real
    // widgets and Seen() records nothing in this test.
    SetBatchSinks(WorkbenchSinks());
    Manga& m = GlobalManga();
    m.Window->resize(1600, 900);
    m.Window->show();
    ResizeEvent();
    const std::string a = AddPage("p01.png", kTwoBlocks, 600, 850);
    const std::string b = AddPage("p02.png", {{{300, 300, 80, 200}, "AGAIN"}}, 600, 850);
    // The third page is a strip the recognition refuses.
    const std::string c = AddPage("p03.png", {{{100, 5, 80, 10}, "THIRD"}}, 2000, 20);
    for (const std::string& p : {a, b, c}) {
        ImageListWidgetAddItem(QString::fromStdString(fs::path(p).filename().string()),
                               QString::fromStdString(p));
    }
    QCoreApplication::processEvents();
    ClickTransButton(QStringLiteral("全部重新翻译"));
    const auto until = std::chrono::steady_clock::now() + 20s;
    // The click returns while the batch is still to run, so events are pumped here to carry out
    // its queued widget calls. The panel's visibility is part of the condition because
    // BatchRunning() may still be false just after the click. The wait ends after 20 seconds at
    // the latest.
    while ((BatchRunning() || !GlobalTransProcessTab().Window->isVisible()) &&
           std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Widget calls queued by the end of the batch may still be waiting, and the grab should show
    // their effect.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(m.Window->grab().save(folder + "/batch_workbench.png"));
    CopyFile(GetRdrImagePath(a), (folder + "/batch_rendered.png").toStdString());
    CopyFile(GetIptImagePath(a), (folder + "/batch_erased.png").toStdString());
    // Leaves no sinks behind that point at the workbench widgets.
    SetBatchSinks({});
}

} // namespace
} // namespace tolvi::manga
