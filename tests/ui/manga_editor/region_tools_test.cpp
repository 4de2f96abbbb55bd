// The region tools against the service stand-in (recognition, erasing, translation and the online
// render on loopback), on pages whose rendered and erased images are unique per pixel, so that a
// region pasted at a wrong offset, grown past the page or cut from the wrong source shows up as a
// wrong pixel. The manual erase is driven through the workbench's "擦除" button.

#include "editor_fixture.h"

#include "../foundation/gui_test_util.h"
#include "api/local_engines.h"
#include "api/zelquorn/test_pages.h"
#include "api/zelquorn_manga.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/platform/temp_folder.h"
#include "engines/engine_flags.h"
#include "fakes/manga_user.h"
#include "standin.h"
#include "ui/manga/editor/edit_state.h"
#include "ui/manga/editor/region_tools.h"
#include "ui/manga/editor/render_text_block.h"
#include "ui/manga/manga.h"
#include "ui/manga/page_lock.h"

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tolvi::manga {
namespace {

using fixture::EditorPage;
using fixture::PixelOf;
using tolvi::test::PumpUntil;
namespace fs = std::filesystem;

// Starts from the shared test user and turns translation retries off, so a failing engine ends an
// operation after one attempt. A test that counts retries sets MangaTransRetryCount again through
// SetUser.
UserConfig RegionUser(const std::string& language)
{
    UserConfig u = testkit::MangaTestUser(language);
    u.MangaTransRetryCount = 0;
    return u;
}

// `view` is in shown pixels and `size` is the full page in page pixels. One rate serves both axes,
// and a page coordinate is the shown one divided by it: 50 at rate 0.5 is page column 100. Nothing
// is clipped here, so a test can pass a rectangle that leaves the page. Shown keeps its default,
// and a test for a hidden view clears it afterwards.
manga_handoff::EditRegion RegionOf(const EditorPage& page, const QRect& view, QSize size, double rate = 1)
{
    manga_handoff::EditRegion r;
    r.Page = page.Path();
    r.View = view;
    r.RateW = rate;
    r.RateH = rate;
    r.ImageWidth = size.width();
    r.ImageHeight = size.height();
    return r;
}

// One request as the service received it. A form body does not parse as JSON and leaves a
// discarded value in `body`, so such entries can be counted by path but their fields must not be
// read.
struct Seen {
    std::string path;
    nlohmann::json body; // JSON requests only
};

// Each test gets a running service on loopback, a signed-in user and empty records of requests and
// toasts. The region tools read process-wide settings and hooks, so the constructor sets the ones
// they depend on, and the destructor clears those that point into the fixture or would change a
// later test.
class RegionTools : public ::testing::Test {
protected:
    RegionTools() : m_standin(Options(this))
    {
        // An Error converts to true when it holds a failure, so EXPECT_FALSE means success here
        // and throughout these tests. The URL table and the token are taken from the service once
        // it has started.
        EXPECT_FALSE(m_standin.Start());
        GlobalDictInfoConfig.Set(m_standin.Table());
        const std::string token = m_standin.IssueTokenFor("tester");
        GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) {
            c.UserToken = token;
            c.SimilarScore = 100;
        });
        GlobalUserConfig.Set(RegionUser("ENG"));
        // The second function does nothing, so form requests that would be spaced out in time do
        // not slow the tests. The destructor passes nulls to put the spacer's own functions back.
        api::MangaOcrFormSpacer().SetClockForTest(nullptr, [](auto) {});
        // Both flags are globals that an earlier test may have left set. With them off,
        // recognition goes to the service and typesetting to its online render, which is where the
        // tests count requests.
        RDRReady = false;
        PPCRunning = false;
        // A toast is flattened to one string so that a test compares text, stickiness and kind at
        // once: a sticky one reads "text|sticky|error", a passing one "text|error". The lock is
        // needed because an operation may raise toasts away from the test's thread.
        RegionToast = [this](const std::string& text, const std::string& kind, bool sticky) {
            std::lock_guard lock(m_mutex);
            m_toasts.push_back(text + (sticky ? "|sticky|" : "|") + kind);
        };
    }
    ~RegionTools() override
    {
        // The hook captures this fixture, so it has to go before the members it writes to. The
        // service is stopped in this body for the same reason: its request callback uses the mutex
        // and the request list.
        RegionToast = nullptr;
        PPCRunning = false;
        api::PPCMangaOcrURL.Set({});
        api::MangaOcrFormSpacer().SetClockForTest(nullptr, nullptr);
        m_standin.Stop();
    }

    // Static and given the fixture by pointer because it runs in the initializer list, before
    // m_standin exists. The callback only stores the pointer's use for later, when requests
    // arrive.
    static standin::Options Options(RegionTools* self)
    {
        standin::Options o;
        o.print = [](const std::string&) {};
        o.keepAlive = false;
        o.useTesseract = false;
        o.onRequest = [self](const std::string& path, const std::string& body) {
            std::lock_guard lock(self->m_mutex);
            // Parsing with exceptions off matters here: a form body would otherwise throw inside
            // the service's callback. Every request is recorded, whether or not it is JSON.
            self->m_requests.push_back({path, nlohmann::json::parse(body, nullptr, false)});
        };
        return o;
    }
    // Returns copies in order of arrival, so index 0 is the first attempt and index 1 its retry.
    // The copies stay valid while the service goes on recording.
    std::vector<Seen> Requests(const std::string& path)
    {
        std::lock_guard lock(m_mutex);
        std::vector<Seen> out;
        for (const Seen& s : m_requests) {
            if (s.path == path) {
                out.push_back(s);
            }
        }
        return out;
    }
    std::vector<std::string> Toasts()
    {
        std::lock_guard lock(m_mutex);
        return m_toasts;
    }
    static void SetUser(const std::function<void(UserConfig&)>& change) { GlobalUserConfig.Update(change); }

    testkit::LoopbackNet m_net;
    std::mutex m_mutex;
    std::vector<Seen> m_requests;
    std::vector<std::string> m_toasts;
    // Declared last on purpose: members are built in order and destroyed in reverse, so the mutex
    // and the lists that the request callback touches exist before the service and outlive it.
    standin::ZelquornStandin m_standin;
};

// Only the part of the region inside the page changes, in both images, from the page's pixels.
TEST_F(RegionTools, AreaRecoverCopiesOnlyThePartInsideThePage)
{
    // `inside` is `view` divided by the rate, then cut to the 120x80 page. For the first case the
    // columns -20 to 29 leave 0 to 29. For the second, 50,30 with size 25x25 at rate 0.5 becomes
    // 100,60 with size 50x50, of which 20x20 lies on the page.
    struct Case {
        QRect view;
        double rate;
        QRect inside; // page pixels
    };
    const Case cases[] = {
        {QRect(-20, -10, 50, 40), 1, QRect(0, 0, 30, 30)},    // above and left of the page
        {QRect(50, 30, 25, 25), 0.5, QRect(100, 60, 20, 20)}, // beyond right and bottom, zoomed out
        {QRect(10, 10, 20, 20), 1, QRect(10, 10, 20, 20)},    // wholly inside
    };
    for (const Case& c : cases) {
        // A fresh page for each case, since the check below expects every pixel outside the region
        // to hold its starting value.
        EditorPage page(120, 80);
        ASSERT_FALSE(AreaRecover(RegionOf(page, c.view, QSize(120, 80), c.rate))) << c.inside.x();
        const QImage rdr(page.Rdr());
        const QImage ipt(page.Ipt());
        ASSERT_EQ(rdr.size(), QSize(120, 80));
        for (int y = 0; y < 80; ++y) {
            for (int x = 0; x < 120; ++x) {
                // The third colour channel tells which picture a pixel came from: 7 is the source
                // page, 100 the rendered image and 150 the erased one. Red and green give the
                // position, so a shifted paste fails even with the right source.
                const bool in = c.inside.contains(x, y);
                ASSERT_EQ(rdr.pixel(x, y), PixelOf(QPoint(x, y), in ? 7 : 100)) << x << "," << y;
                ASSERT_EQ(ipt.pixel(x, y), PixelOf(QPoint(x, y), in ? 7 : 150)) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(Toasts().front(), "区域还原处理中...|sticky|normal");
}

// The super-resolved picture may serve as the source only if its size equals that of the rendered
// page, because the region is cut at page coordinates. The same pixel is restored twice: first it
// takes 7 from the source page, then 33 once the super-resolved picture has the matching size.
TEST_F(RegionTools, AreaRecoverTakesTheSuperResolvedPageOnlyAtTheRenderedSize)
{
    EditorPage page(120, 80);
    const QString isr = QString::fromStdString(GetIsrImagePath(page.Path()));
    // Made after the page was processed: twice the size, so not the source.
    ASSERT_TRUE(fixture::Gradient(240, 160, 33).save(isr, "PNG"));
    ASSERT_FALSE(AreaRecover(RegionOf(page, QRect(0, 0, 10, 10), QSize(120, 80))));
    EXPECT_EQ(QImage(page.Rdr()).pixel(5, 5), PixelOf(QPoint(5, 5), 7));
    // At the rendered size it is the page's working picture.
    ASSERT_TRUE(fixture::Gradient(120, 80, 33).save(isr, "PNG"));
    ASSERT_FALSE(AreaRecover(RegionOf(page, QRect(0, 0, 10, 10), QSize(120, 80))));
    EXPECT_EQ(QImage(page.Rdr()).pixel(5, 5), PixelOf(QPoint(5, 5), 33));
    EXPECT_EQ(QImage(page.Ipt()).pixel(5, 5), PixelOf(QPoint(5, 5), 33));

    // Nothing to work on: the failures the release handler shows.
    EXPECT_EQ(AreaRecover(RegionOf(page, QRect(0, 0, 10, 10), QSize(0, 0))).Text(),
              "ShowImageWidget空指针错误, 请尝试重试");
    EXPECT_EQ(AreaRecover(RegionOf(page, QRect(), QSize(120, 80))).Text(),
              "ShowTgtImageWidget.PaintButton空指针错误, 请尝试重试");
    manga_handoff::EditRegion hidden = RegionOf(page, QRect(0, 0, 10, 10), QSize(120, 80));
    hidden.Shown = false;
    EXPECT_EQ(AreaRecover(hidden).Text(),
              "ShowTgtImageWidget.PaintButton.Window.IsVisible()空指针错误, 请尝试重试");
    // The page is 120 wide, so a region starting at column 130 has no part on it. An empty
    // intersection is an error and not a silent success.
    EXPECT_TRUE(AreaRecover(RegionOf(page, QRect(130, 0, 10, 10), QSize(120, 80))));
}

// Recognised, erased, translated and typeset: the blocks land in page coordinates after the old
// ones (whose missing translations are padded first), the typeset region only inside the page.
TEST_F(RegionTools, ManualOcrOfARegionPartlyOffThePage)
{
    // The bars are the ink the service recognises. Both are drawn on every page, but each case's
    // region reaches only one of them, so exactly one block must be added.
    const QRect bars[] = {QRect(150, 100, 30, 12), QRect(10, 8, 30, 12)};
    struct Case {
        QRect view;
        QRect inside;
        QRect bar;
    };
    const Case cases[] = {
        {QRect(140, 90, 100, 100), QRect(140, 90, 60, 60), bars[0]},
        {QRect(-30, -20, 80, 50), QRect(0, 0, 50, 30), bars[1]},
    };
    for (const Case& c : cases) {
        EditorPage page(200, 150);
        ASSERT_TRUE(testpages::Page(200, 150, {bars[0], bars[1]}).save(page.Page(), "PNG"));
        // The store begins with one block and no translation. Blocks and translations are paired
        // by index, so the tool has to put an empty entry at 0 before adding its own at 1;
        // otherwise the new text would belong to the old block.
        MangaTextBlock old = fixture::Box(60, 60, 20, 20);
        page.WriteStore({old}, {});
        const Error err = ManualOCR(RegionOf(page, c.view, QSize(200, 150)));
        ASSERT_FALSE(err) << err.Text();

        const MangaJsonData store = ReadJsonData(page.Path()).value;
        ASSERT_EQ(store.TextBlock.size(), 2u);
        ASSERT_EQ(store.TranslatedText.size(), 2u);
        EXPECT_EQ(store.TextBlock[0], old);
        EXPECT_EQ(store.TranslatedText[0], "");
        EXPECT_EQ(store.TranslatedText[1], "〔CHS〕Text 1");
        const MangaTextBlock& added = store.TextBlock[1];
        QRect box(added.BlockCoordinate.UpperLeft[0], added.BlockCoordinate.UpperLeft[1], 0, 0);
        // Block corners name the edge after the last pixel, while QRect's bottom right is the last
        // pixel itself, hence the -1. A block ending at 180 gives a rectangle whose right() is
        // 179.
        box.setBottomRight(
            QPoint(added.BlockCoordinate.LowerRight[0] - 1, added.BlockCoordinate.LowerRight[1] - 1));
        EXPECT_TRUE(box.intersects(c.bar)) << "the block is on the page's bar";
        EXPECT_TRUE(c.inside.contains(box)) << "and inside the region";
        EXPECT_EQ(added.Coordinate[0], added.BlockCoordinate);
        EXPECT_EQ(added.FontSelector, "Noto_Sans_SC/NotoSansSC-Regular") << "the global style is stamped";

        // The typeset region replaced the rendered page inside the region only.
        const QImage rdr(page.Rdr());
        // Counts the pixels that differ from the rendered gradient. All of the region must be
        // replaced, 60x60 = 3600 pixels in the first case and 50x30 = 1500 in the second, so a
        // paste that is too small or shifted inwards fails too.
        int changed = 0;
        for (int y = 0; y < 150; ++y) {
            for (int x = 0; x < 200; ++x) {
                if (!c.inside.contains(x, y)) {
                    ASSERT_EQ(rdr.pixel(x, y), PixelOf(QPoint(x, y), 100)) << x << "," << y;
                } else {
                    changed += rdr.pixel(x, y) != PixelOf(QPoint(x, y), 100);
                }
            }
        }
        EXPECT_EQ(changed, c.inside.width() * c.inside.height());
        // The mask and the erased page follow on a task of their own.
        const QString mask = QString::fromStdString(GetMaskImagePath(page.Path()));
        // ManualOCR returns before these two files are finished. Reading them without this wait
        // would race with the task that writes them, and the page must not go out of scope while
        // that task still uses it.
        WaitForRegionWriters();
        const QImage m(mask);
        ASSERT_EQ(m.size(), QSize(200, 150)) << "made at the erased page's size";
        EXPECT_EQ(qGray(m.pixel(c.bar.center())), 255) << "the bar's ink is marked";
        EXPECT_EQ(qGray(m.pixel(c.inside.bottomRight())), 0);
        const QImage ipt(page.Ipt());
        // Picks a pixel that touches the region from outside: (139, 90) left of the first one,
        // (50, 0) right of the second. QRect::right() is the last column inside, so one more is
        // the first column outside.
        const QPoint outside =
            c.inside.x() > 0 ? QPoint(c.inside.x() - 1, c.inside.y()) : QPoint(c.inside.right() + 1, 0);
        EXPECT_EQ(ipt.pixel(outside), PixelOf(outside, 150));
        EXPECT_NE(ipt.pixel(c.bar.center()), PixelOf(c.bar.center(), 150)) << "the region is erased";
    }
    const auto requests = Requests("/manga/v3/ocr");
    EXPECT_EQ(requests.size(), 2u) << "another language is asked once per region";
}

// An empty region on a Japanese page is asked once more at detect scale 4, unless it was 4.
TEST_F(RegionTools, AnEmptyRegionIsRetriedOnceAtDetectScaleFourOnJapanesePages)
{
    struct Case {
        std::string language;
        int scale;
        size_t jsonCalls;
        size_t formCalls;
    };
    // A Japanese page uses the JSON route: at scale 1 the empty answer leads to a second call,
    // while at scale 4 the retry would repeat the same scale and is left out. The English page
    // uses the form route and is asked once.
    const Case cases[] = {{"JAP", 1, 2, 0}, {"JAP", 4, 1, 0}, {"ENG", 1, 0, 1}};
    EditorPage page(200, 150);
    ASSERT_TRUE(testpages::Page(200, 150, {}).save(page.Page(), "PNG"));
    for (const Case& c : cases) {
        {
            // The lock has its own scope because the service's callback takes the same mutex.
            // Holding it through ManualOCR would block the callback, and the request would never
            // be answered.
            std::lock_guard lock(m_mutex);
            m_requests.clear();
        }
        SetUser([&](UserConfig& u) {
            u.MangaLanguage = c.language;
            u.MangaDetectScale = c.scale;
        });
        EXPECT_EQ(ManualOCR(RegionOf(page, QRect(20, 20, 60, 40), QSize(200, 150))).Text(),
                  "该区域未识别到文字信息");
        const auto json = Requests("/manga/ocr");
        // An assertion and not an expectation, since the entries are indexed below. The first call
        // asks for the user's scale in low accuracy mode; the retry changes both, to scale 4 and
        // full accuracy.
        ASSERT_EQ(json.size(), c.jsonCalls) << c.language << c.scale;
        EXPECT_EQ(Requests("/manga/v3/ocr").size(), c.formCalls);
        if (!json.empty()) {
            EXPECT_EQ(json[0].body["detect_scale"], c.scale);
            EXPECT_EQ(json[0].body["low_accuracy_mode"], true);
        }
        if (json.size() == 2) {
            EXPECT_EQ(json[1].body["detect_scale"], 4);
            EXPECT_EQ(json[1].body["low_accuracy_mode"], false);
        }
    }
    EXPECT_TRUE(Requests("/manga/v3/ipt").empty());
    EXPECT_TRUE(page.StoreText().empty());
}

// A region 400 wide and 20 high is refused for its aspect ratio. The refusal depends on the region
// and not on the accelerator, so it is returned as it is, with no fallback to the service and no
// toast about a failed acceleration.
TEST_F(RegionTools, AnAspectRatioRefusalOfTheAcceleratorIsFinal)
{
    SetUser([](UserConfig& u) { u.MangaLanguage = "JAP"; });
    // The accelerator speaks the service's recognition; here the stand-in plays both.
    api::PPCMangaOcrURL.Set(m_standin.Url("/manga/ocr"));
    // The flag together with the URL above sends recognition to the accelerator. Both roles share
    // one path on the service, so a fallback would show up as a second entry in the same list.
    PPCRunning = true;
    EditorPage page(400, 150);
    const Error err = ManualOCR(RegionOf(page, QRect(0, 0, 400, 20), QSize(400, 150)));
    EXPECT_NE(err.Text().find("宽高比"), std::string::npos) << err.Text();
    const auto calls = Requests("/manga/ocr");
    ASSERT_EQ(calls.size(), 1u) << "no second call to the service";
    EXPECT_EQ(calls[0].body["use_turbo"], PPCTokenSet.load());
    for (const std::string& t : Toasts()) {
        EXPECT_EQ(t.find("图片翻译加速失败"), std::string::npos) << t;
    }
}

// The retry count is the number of extra attempts: 2 gives three requests and two toasts, numbered
// 1 and 2, as the last failure is returned and not announced as a retry. Translation comes before
// any write, so a region that cannot be translated leaves the store and the rendered page as they
// were.
TEST_F(RegionTools, AFailingEngineIsTriedRetryCountPlusOneTimes)
{
    testkit::TestServer engine;
    engine.Post("/translate", testkit::Reply(500, "down"));
    engine.Start();
    // Only the translation engine's URL is replaced; recognition and erasing still reach the
    // service. The change needs no undoing, since the fixture's constructor sets the whole table
    // for the next test.
    GlobalDictInfoConfig.Update([&](DictInfoConfig& c) { c.TolviTrans = engine.Url("/translate"); });
    SetUser([](UserConfig& u) { u.MangaTransRetryCount = 2; });
    EditorPage page(200, 150);
    ASSERT_TRUE(testpages::Page(200, 150, {QRect(20, 20, 30, 12)}).save(page.Page(), "PNG"));
    const QByteArray rdr = page.RdrBytes();
    const Error err = ManualOCR(RegionOf(page, QRect(10, 10, 60, 40), QSize(200, 150)));
    EXPECT_TRUE(err);
    EXPECT_EQ(engine.Requests().size(), 3u);
    std::vector<std::string> retries;
    for (const std::string& t : Toasts()) {
        if (t.find("重试") != std::string::npos) {
            retries.push_back(t);
        }
    }
    EXPECT_EQ(retries, (std::vector<std::string>{"翻译环节失败, 第1次重试...|sticky|error",
                                                 "翻译环节失败, 第2次重试...|sticky|error"}));
    EXPECT_TRUE(page.StoreText().empty());
    EXPECT_EQ(page.RdrBytes(), rdr);
}

// Two bars are recognised, but the engine answers with a single line. The second block is kept
// with an empty translation, so both lists have length 2 and later edits by index still reach the
// right block.
TEST_F(RegionTools, AnAnswerWithFewerLinesThanBlocksKeepsTheStoreInStep)
{
    testkit::TestServer engine;
    engine.Post("/translate",
                testkit::Reply(200, R"({"Code":0,"Status":"ok","Message":"","Data":{"texts":["一"]}})"));
    engine.Start();
    GlobalDictInfoConfig.Update([&](DictInfoConfig& c) { c.TolviTrans = engine.Url("/translate"); });
    EditorPage page(200, 150);
    ASSERT_TRUE(
        testpages::Page(200, 150, {QRect(20, 20, 30, 12), QRect(20, 80, 30, 12)}).save(page.Page(), "PNG"));
    const Error err = ManualOCR(RegionOf(page, QRect(10, 10, 100, 100), QSize(200, 150)));
    ASSERT_FALSE(err) << err.Text();
    const MangaJsonData store = ReadJsonData(page.Path()).value;
    ASSERT_EQ(store.TextBlock.size(), 2u);
    EXPECT_EQ(store.TranslatedText, (std::vector<std::string>{"一", ""}));
    // The mask and the erased page are still being written when ManualOCR returns. The wait keeps
    // `page` alive until that task is done.
    WaitForRegionWriters();
}

// Renderer v2 renders a region on the edit slot from scratch files of the operation's own; its
// failure is a toast, and the online render takes over.
TEST_F(RegionTools, TypesettingUsesTheEditSlotAndScratchFilesOfItsOwn)
{
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<int> renderSlots;
    manga_handoff::RdrV2Ready.Set([] { return true; });
    manga_handoff::RdrV2.Set(
        [&](MangaRdrRequest& request, const std::string& erased, const std::string& output, int slot) {
            // These checks run during the render, the only time the scratch files can be seen. The
            // hook then fails on purpose, which moves the operation on to the online render, as
            // the older renderer is off in this fixture.
            EXPECT_FALSE(request.InpaintedImage.empty());
            EXPECT_TRUE(QFile::exists(QString::fromStdString(erased)));
            files.emplace_back(erased, output);
            renderSlots.push_back(slot);
            return Error("渲染器v2失败");
        });
    EditorPage page(200, 150);
    ASSERT_TRUE(
        testpages::Page(200, 150, {QRect(20, 20, 30, 12), QRect(120, 100, 30, 12)}).save(page.Page(), "PNG"));
    for (const QRect view : {QRect(10, 10, 60, 40), QRect(110, 90, 60, 40)}) {
        const Error err = ManualOCR(RegionOf(page, view, QSize(200, 150)));
        EXPECT_FALSE(err) << err.Text();
    }
    // The hooks are global, and one holds references to this test's vectors, so they are cleared
    // before those go out of scope.
    manga_handoff::RdrV2Ready.Set(nullptr);
    manga_handoff::RdrV2.Set(nullptr);
    EXPECT_EQ(renderSlots, (std::vector<int>{2, 2}));
    ASSERT_EQ(files.size(), 2u);
    const std::string folder = PrivateTempFolder() + "/region-";
    for (const auto& [erased, output] : files) {
        // rfind with position 0 can match only at the start, so this tests that the path begins
        // with the prefix.
        EXPECT_EQ(erased.rfind(folder, 0), 0u) << erased;
        EXPECT_EQ(fs::path(erased).filename(), "ipt.png");
        EXPECT_EQ(fs::path(output), fs::path(erased).parent_path() / "rdr.png");
        EXPECT_FALSE(fs::exists(fs::path(erased).parent_path())) << "removed with the operation";
    }
    // Each operation has a folder of its own, so two regions being typeset never write to the same
    // files.
    EXPECT_NE(fs::path(files[0].first).parent_path(), fs::path(files[1].first).parent_path());
    const auto toasts = Toasts();
    EXPECT_EQ(std::count(toasts.begin(), toasts.end(), "渲染器v2失败, 转为调用本地文字渲染v1|error"), 2);
    EXPECT_EQ(Requests("/manga/render").size(), 2u);
    EXPECT_EQ(ReadJsonData(page.Path()).value.TextBlock.size(), 2u);
    WaitForRegionWriters();
}

// A new box has no recognised text to take a style from, so direction, size, colours and font come
// from the user's settings. Its rectangle is cut to the page, and the store's lists stay equal in
// length even though the old block had no translation entry.
TEST_F(RegionTools, ANewTextBoxTakesTheGlobalStyle)
{
    struct Case {
        std::function<void(UserConfig&)> style;
        bool vertical;
        int size;
        std::vector<int> text, outline;
    };
    const Case cases[] = {
        // Black text with a white outline: readable on a white bubble.
        {[](UserConfig&) {}, true, 36, {0, 0, 0}, {255, 255, 255}},
        {[](UserConfig& u) {
             u.MangaAlignment = "横向";
             u.MangaFontSizeUse = true;
             u.MangaFontSize = 50;
             u.MangaFontColorUse = true;
             u.MangaFontColor = "#FF0000";
             u.MangaShadowColorType = "字体色相反";
         },
         false,
         50,
         {255, 0, 0},
         {0, 255, 255}},
    };
    EditorPage page(120, 80);
    page.WriteStore({fixture::Box(1, 1, 5, 5)}, {});
    for (const Case& c : cases) {
        // Goes back to the plain user first, so that one case's style does not carry over into the
        // next.
        GlobalUserConfig.Set(RegionUser("ENG"));
        SetUser(c.style);
        ASSERT_FALSE(AddTextBlock(RegionOf(page, QRect(100, -10, 40, 30), QSize(120, 80))));
    }
    const MangaJsonData store = ReadJsonData(page.Path()).value;
    ASSERT_EQ(store.TextBlock.size(), 3u);
    EXPECT_EQ(store.TranslatedText, (std::vector<std::string>{"", "", ""}));
    for (size_t i = 0; i < 2; ++i) {
        const MangaTextBlock& b = store.TextBlock[i + 1];
        // The view (100, -10) of 40x30 covers columns 100 to 140 and rows -10 to 20. Cut to
        // 120x80, it leaves the box from (100, 0) to (120, 20). Index i + 1 skips the block that
        // was there before.
        EXPECT_EQ(b.BlockCoordinate, fixture::Quad({100, 0}, {120, 0}, {120, 20}, {100, 20}));
        EXPECT_EQ(b.Coordinate, std::vector<MangaTextBlockCoordinate>{b.BlockCoordinate});
        EXPECT_TRUE(b.Texts.empty());
        EXPECT_EQ(b.IsVertical, cases[i].vertical);
        EXPECT_EQ(b.TextSize, cases[i].size);
        EXPECT_EQ(b.ForegroundColor, cases[i].text);
        EXPECT_EQ(b.BackgroundColor, cases[i].outline);
        EXPECT_EQ(b.FontSelector, "Noto_Sans_SC/NotoSansSC-Regular");
    }
}

// A region edit and another writer of the same page, at the same time: both changes land.
TEST_F(RegionTools, AConcurrentRegionEditAndAnotherWriterBothLand)
{
    EditorPage page(200, 150);
    ASSERT_TRUE(testpages::Page(200, 150, {QRect(20, 20, 30, 12)}).save(page.Page(), "PNG"));
    // The text starts as "0" to match the counter, so the comparison below also holds if the
    // writer never gets a turn.
    page.WriteStore({fixture::Box(100, 100, 20, 20)}, {"0"});
    std::atomic<bool> done{false};
    std::atomic<int> writes{0};
    std::thread writer([&] {
        while (!done.load()) {
            // The lock covers the whole read, change and save. The region edit has to read the
            // store again under the same lock before adding its block: with a copy read earlier it
            // would put back an old count, and the last number written would be lost.
            PageLock lock = LockPage(page.Path());
            MangaJsonData store = ReadJsonData(page.Path()).value;
            store.TranslatedText[0] = std::to_string(++writes);
            ASSERT_FALSE(SaveJsonData(page.Path(), store));
        }
    });
    const Error err = ManualOCR(RegionOf(page, QRect(10, 10, 60, 40), QSize(200, 150)));
    done = true;
    writer.join();
    // Checked only after the join. A failed assertion returns from the test, and destroying a
    // thread that is still joinable ends the process.
    ASSERT_FALSE(err) << err.Text();
    const MangaJsonData store = ReadJsonData(page.Path()).value;
    ASSERT_EQ(store.TextBlock.size(), 2u);
    EXPECT_EQ(store.TranslatedText[0], std::to_string(writes.load()));
    EXPECT_EQ(store.TranslatedText[1], "〔CHS〕Text 1");

    // A new text box while a batch step holds the page: the window is not held up, the block lands
    // when the page is free.
    std::atomic<bool> held{false}, release{false};
    std::thread batch([&] {
        PageLock lock = LockPage(page.Path());
        held = true;
        while (!release.load()) {
            std::this_thread::yield();
        }
    });
    // Waits until the other thread really owns the page. Without this the add could take the lock
    // first and the test would prove nothing.
    while (!held.load()) {
        std::this_thread::yield();
    }
    // `release` is set only after this call returns, so an add that waited for the lock would hang
    // here. It reports no error although the block is not in the store yet, which the count of 2
    // confirms; the third block appears some time after the lock is given up.
    EXPECT_FALSE(AddTextBlock(RegionOf(page, QRect(0, 0, 10, 10), QSize(200, 150))));
    EXPECT_EQ(ReadJsonData(page.Path()).value.TextBlock.size(), 2u);
    release = true;
    batch.join();
    EXPECT_TRUE(PumpUntil([&] { return ReadJsonData(page.Path()).value.TextBlock.size() == 3u; }));
    WaitForRegionWriters();
}

// The erase starts from the page's mask, and this page has none. It must fail before asking the
// service and before touching the rendered page.
TEST_F(RegionTools, AnEraseWithoutAMaskFailsAndWritesNothing)
{
    EditorPage page(120, 80);
    const QByteArray rdr = page.RdrBytes();
    QPainterPath path(QPointF(10, 10));
    path.lineTo(40, 10);
    EXPECT_TRUE(ManualErase({page.Path(), {{path, 8}}, QSize(120, 80)}));
    EXPECT_EQ(page.RdrBytes(), rdr);
    EXPECT_TRUE(Requests("/manga/v3/ipt").empty());
}

// ---- the "擦除" button on the workbench -------------------------------------------------------

void Mouse(QWidget* w, QEvent::Type type, QPoint p)
{
    // Follows Qt's own events: a move names no button but reports the left one as held, and a
    // release names the left button, which is no longer among those held. The event is sent
    // directly, so the handler has finished when this returns.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, p, w->mapToGlobal(p), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// The workbench showing `page` in both views, with the edit status on.
void ShowInWorkbench(const EditorPage& page)
{
    // View rebuilds that the tools raised without a window are still queued.
    QCoreApplication::processEvents();
    Manga& m = GlobalManga();
    m.Window->resize(1600, 900);
    m.Window->show();
    ResizeEvent();
    m.EditStatusButton->setChecked(true);
    m.ImageListWidget->addItem(page.Page());
    // The path list and the list widget are matched by row, so both get the page before it is
    // selected. Selecting comes last because it builds the two views, and the edit status is
    // already on by then.
    ImagePathList << page.Page();
    m.ImageListWidget->setCurrentRow(m.ImageListWidget->count() - 1);
}

void CloseWorkbenchPage()
{
    // The workbench is shared by all tests in the process. Emptying the list and deleting both
    // views keeps the next test from finding this page; deleting a null pointer does nothing, so a
    // view that was never built is fine.
    ClearImageListWidget();
    delete SrcRenderTextBlock.data();
    delete TgtRenderTextBlock.data();
}

// A release in area-restore mode runs the registered tool: the view is rebuilt with the page's
// pixels back in the dragged area.
TEST_F(RegionTools, ARectangleDraggedOnTheViewIsRestored)
{
    WireRegionTools();
    Manga& m = GlobalManga();
    EditorPage page(300, 200);
    ShowInWorkbench(page);
    ASSERT_TRUE(TgtRenderTextBlock);
    // At rate 1 the mouse positions below are page pixels as well, which the pixel checks rely on.
    ASSERT_DOUBLE_EQ(TgtRenderTextBlock->RateW, 1.0);
    m.AreaRecoverButton->setChecked(true);
    ImageLabel* label = TgtRenderTextBlock->ImageLabel;
    RenderTextBlock* before = TgtRenderTextBlock.data();
    Mouse(label, QEvent::MouseButtonPress, QPoint(10, 20));
    Mouse(label, QEvent::MouseMove, QPoint(50, 60));
    Mouse(label, QEvent::MouseButtonRelease, QPoint(50, 60));
    ASSERT_TRUE(PumpUntil([&] {
        // The old view's address is kept only for comparison. The tool has finished when its flag
        // is down, a new view has taken the old one's place and that view shows the source pixel.
        return !EditOperationRunning.load() && TgtRenderTextBlock.data() != before &&
               TgtRenderTextBlock->Image.pixel(30, 40) == PixelOf(QPoint(30, 40), 7);
    }));
    // The drag ended at row 60, so row 61 is just outside the area and keeps its rendered pixel.
    EXPECT_EQ(TgtRenderTextBlock->Image.pixel(30, 61), PixelOf(QPoint(30, 61), 100));
    EXPECT_FALSE(TgtRenderTextBlock->PaintButton) << "the rebuilt view has no rubber band";
    m.AreaRecoverButton->setChecked(false);
    // WireRegionTools filled these global hooks, so they are emptied again for the tests that
    // follow.
    manga_handoff::ManualOCR.Set({});
    manga_handoff::AreaRecover.Set({});
    manga_handoff::AddTextBlock.Set({});
    CloseWorkbenchPage();
}

// Drives the erase as a user does: a stroke at 25 % zoom, the button pressed, and a second press
// while the first erase still runs. The stroke is added to the mask at page size, the box around
// it is erased by one request, and the result goes into both images.
TEST_F(RegionTools, EraseButtonErasesUnderTheStrokeOnceWhenPressedTwice)
{
    Manga& m = GlobalManga();
    EditorPage page(300, 200);
    QImage black(300, 200, QImage::Format_RGB32);
    black.fill(Qt::black);
    ASSERT_TRUE(black.save(QString::fromStdString(GetMaskImagePath(page.Path())), "PNG"));
    ShowInWorkbench(page);
    ASSERT_TRUE(TgtRenderTextBlock);
    TgtRenderTextBlock->CustomScaled(QStringLiteral("25%"));
    m.ManualIptButton->setChecked(true);
    ASSERT_TRUE(m.ManualIptExecButton->isEnabled());

    // Nothing drawn: nothing happens.
    m.ManualIptExecButton->click();
    EXPECT_FALSE(ManualIptRunning.load());

    ImageLabel* label = TgtRenderTextBlock->ImageLabel;
    Mouse(label, QEvent::MouseButtonPress, QPoint(20, 20));
    Mouse(label, QEvent::MouseMove, QPoint(60, 20));
    Mouse(label, QEvent::MouseButtonRelease, QPoint(60, 20));
    RenderTextBlock* before = TgtRenderTextBlock.data();
    m.ManualIptExecButton->click();
    // Calls the handler directly, since click() does nothing on a disabled button. The second
    // press has to be dropped by the running flag, and the single request counted below shows that
    // it was.
    ClickManualIptButton();
    EXPECT_FALSE(m.ManualIptExecButton->isEnabled());
    ASSERT_TRUE(PumpUntil([&] { return !ManualIptRunning.load() && TgtRenderTextBlock.data() != before; }));
    ASSERT_TRUE(PumpUntil([&] { return m.ManualIptExecButton->isEnabled(); }));
    EXPECT_EQ(Requests("/manga/v3/ipt").size(), 1u);

    // At 25 % the pen is 5 shown pixels wide: in page pixels the stroke runs from (80, 80) to
    // (240, 80) with a pen of 20. The mask is white under it and black away from it, without grey
    // fringes.
    const QImage mask(QString::fromStdString(GetMaskImagePath(page.Path())));
    ASSERT_EQ(mask.size(), QSize(300, 200));
    // Half the pen is 10, so rows 71 and 89 are within the stroke around row 80, and column 245 is
    // within the round cap beyond the end at 240. Rows 67 and 93 below are 13 away and must stay
    // black.
    for (const QPoint p : {QPoint(160, 80), QPoint(160, 71), QPoint(160, 89), QPoint(245, 80)}) {
        EXPECT_EQ(qGray(mask.pixel(p)), 255) << p.x() << "," << p.y();
    }
    EXPECT_EQ(qGray(mask.pixel(160, 93)), 0);
    EXPECT_EQ(qGray(mask.pixel(160, 67)), 0);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 300; ++x) {
            const int g = qGray(mask.pixel(x, y));
            ASSERT_TRUE(g == 0 || g == 255) << x << "," << y;
        }
    }
    // The box around the stroke (its pen half and a pixel) is erased again from the page, all of
    // the stroke included; the rest of both images is untouched.
    const QRect box(80 - 11, 80 - 11, 160 + 22, 22);
    const QImage rdr(page.Rdr());
    const QImage ipt(page.Ipt());
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 300; ++x) {
            // The box covers columns 69 to 250 and rows 69 to 90. Outside it nothing may change;
            // under the stroke the rendered page must hold the same erased pixels as the erased
            // image. Pixels in the box where the mask is black are not checked.
            if (!box.contains(x, y)) {
                ASSERT_EQ(rdr.pixel(x, y), PixelOf(QPoint(x, y), 100)) << x << "," << y;
                ASSERT_EQ(ipt.pixel(x, y), PixelOf(QPoint(x, y), 150)) << x << "," << y;
            } else if (qGray(mask.pixel(x, y)) == 255) {
                ASSERT_NE(rdr.pixel(x, y), PixelOf(QPoint(x, y), 100)) << x << "," << y;
                ASSERT_EQ(rdr.pixel(x, y), ipt.pixel(x, y)) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(Toasts().front(), "手动擦除处理中...|sticky|normal");

    // A failed erase shows its box and gives the button back.
    tolvi::test::BoxCatcher boxes;
    ASSERT_TRUE(QFile::remove(QString::fromStdString(GetMaskImagePath(page.Path()))));
    // The successful erase rebuilt the view, so the label has to be fetched again; the earlier
    // pointer belonged to the old one.
    label = TgtRenderTextBlock->ImageLabel;
    Mouse(label, QEvent::MouseButtonPress, QPoint(20, 30));
    Mouse(label, QEvent::MouseMove, QPoint(40, 30));
    Mouse(label, QEvent::MouseButtonRelease, QPoint(40, 30));
    m.ManualIptExecButton->click();
    ASSERT_TRUE(PumpUntil([&] { return !boxes.Seen.empty() && m.ManualIptExecButton->isEnabled(); }));
    EXPECT_EQ(boxes.Seen[0].title, QStringLiteral("手动擦除失败"));
    EXPECT_FALSE(ManualIptRunning.load());

    m.ManualIptButton->setChecked(false);
    CloseWorkbenchPage();
}

} // namespace
} // namespace tolvi::manga

namespace tolvi::manga {
namespace {

// A picture of the workbench after a region was recognised and a text box added, for a person to
// look at; not part of the test run. Run with
//   TOLVI_SHOT_DIR=/tmp/shots build/tests/ui/manga_editor/test_ui_manga_editor
//       --gtest_also_run_disabled_tests --gtest_filter='*RegionScreenshot*'
TEST_F(RegionTools, DISABLED_RegionScreenshot)
{
    if (qEnvironmentVariableIsEmpty("TOLVI_SHOT_DIR")) {
        GTEST_SKIP();
    }
    Manga& m = GlobalManga();
    m.Window->resize(1600, 900);
    m.Window->show();
    ResizeEvent();
    EditorPage page(800, 1130);
    QImage source(800, 1130, QImage::Format_RGB32);
    source.fill(QColor(220, 232, 245));
    {
        // The painter has a scope of its own so that it is finished before the picture is saved.
        QPainter p(&source);
        p.setBrush(Qt::white);
        p.setPen(QPen(Qt::black, 3));
        p.drawEllipse(100, 100, 300, 200);
        p.drawEllipse(420, 640, 300, 200);
        p.setPen(Qt::black);
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 18, QFont::Bold));
        p.drawText(QRect(130, 150, 240, 100), Qt::AlignCenter, QStringLiteral("HELLO THERE"));
        p.drawText(QRect(450, 690, 240, 100), Qt::AlignCenter, QStringLiteral("GOOD BYE"));
    }
    ASSERT_TRUE(source.save(page.Page(), "PNG"));
    ASSERT_TRUE(source.save(page.Rdr(), "PNG"));
    ASSERT_TRUE(source.save(page.Ipt(), "PNG"));
    page.WriteStore({}, {});
    ASSERT_FALSE(ManualOCR(RegionOf(page, QRect(125, 150, 250, 100), QSize(800, 1130))));
    ASSERT_FALSE(AreaRecover(RegionOf(page, QRect(0, 0, 1, 1), QSize(800, 1130))));
    ASSERT_FALSE(AddTextBlock(RegionOf(page, QRect(470, 880, 200, 120), QSize(800, 1130))));
    // Lets the mask and the erased page be finished before the workbench loads the page, so the
    // picture shows the final state.
    WaitForRegionWriters();
    m.ImageListWidget->addItem(QStringLiteral("1.p.png"));
    ImagePathList << page.Page();
    RefreshBgLabel();
    m.ImageListWidget->setCurrentRow(m.ImageListWidget->count() - 1);
    ASSERT_TRUE(TgtRenderTextBlock);
    m.ManualOCRButton->setChecked(true);
    QCoreApplication::processEvents();
    ASSERT_TRUE(m.Window->grab().save(qEnvironmentVariable("TOLVI_SHOT_DIR") + "/region_tools.png"));
    TgtRenderTextBlock->CustomScaled(QStringLiteral("150%"));
    QCoreApplication::processEvents();
    // The rectangle is in zoomed pixels: at 150 % its corner (120, 180) is page point (80, 120),
    // and its 520x300 cover about 347x200 page pixels, enough to hold the whole recognised region.
    ASSERT_TRUE(TgtRenderTextBlock->ImageLabel->grab(QRect(120, 180, 520, 300))
                    .save(qEnvironmentVariable("TOLVI_SHOT_DIR") + "/region_tools_zoomed.png"));
    m.ManualOCRButton->setChecked(false);
    ClearImageListWidget();
    delete SrcRenderTextBlock.data();
    delete TgtRenderTextBlock.data();
}

} // namespace
} // namespace tolvi::manga
