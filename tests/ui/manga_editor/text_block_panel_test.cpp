// The text-block panel and its single-block operations: the re-render on synthetic pages whose
// pixel (x, y) is RGB(x, y, k), so a paste at a wrong offset shows as a wrong pixel, with the
// online renderer played by a loopback server that checks and records each request; the
// re-translation against a loopback chat engine; and the panel's own rules (font, templates,
// clamps, paste).

#include "editor_fixture.h"

#include "../foundation/gui_test_util.h"
#include "api/local_engines.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/db/sqlite.h"
#include "core/model/language_tables.h"
#include "engines/engine_flags.h"
#include "ui/manga/editor/block_render.h"
#include "ui/manga/editor/edit_state.h"
#include "ui/manga/editor/render_text_block.h"
#include "ui/manga/editor/text_block_button.h"
#include "ui/manga/manga.h"
#include "ui/manga/page_lock.h"
#include "ui/manga/style/font_map.h"
#include "ui/manga/style/style_rules.h"
#include "ui/manga/style/text_block_tab.h"
#include "ui/message/message.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tolvi::manga {
namespace {

using fixture::EditorPage;
using fixture::PixelOf;
using fixture::Quad;
using test::PumpUntil;

// The online renderer: checks the request as the service does, records it, and answers with a
// solid red picture of the size it was sent.
struct Renderer {
    // Runs the handler below on its own thread, apart from the test that reads the records.
    testkit::TestServer server;
    // Guards requests and images while the handler appends to them. The tests index both vectors
    // without it, after the render that filled them has returned.
    std::mutex mutex;
    // Accepted requests in order of arrival; requests[i] and images[i] come from the same request,
    // as both are pushed under one lock.
    std::vector<nlohmann::json> requests;
    std::vector<QImage> images;
    // Makes the handler answer 400 to whatever it is sent. Atomic, because a test sets it while
    // the server thread may read it.
    std::atomic<bool> fail{false};

    // Installs the handler and starts the server before its address goes into the global
    // configuration. A later Renderer overwrites that address with its own.
    Renderer()
    {
        server.Post("/manga_text_render", [this](const httplib::Request& req, httplib::Response& res) {
            // Parsing without exceptions turns a malformed body into a discarded value, which
            // leaves the image null. The check below tests the image before it looks into the
            // body's lists.
            auto body = nlohmann::json::parse(req.body, nullptr, false);
            const QImage image = body.is_discarded()
                                     ? QImage()
                                     : QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(
                                           body.value("inpainted_image", std::string()))));
            // The three lists run in parallel: one font selector and one translation for each
            // block. A refused request returns before it is recorded, so Count() counts accepted
            // requests and stays at 0 while fail is set.
            if (fail || image.isNull() || body["text_block"].size() != body["font_selector"].size() ||
                body["text_block"].size() != body["translated_text"].size()) {
                res.status = 400;
                return;
            }
            {
                std::lock_guard lock(mutex);
                requests.push_back(body);
                images.push_back(image);
            }
            // Page pixels have 100 or 150 in their blue channel, so pure red, with blue 0, can't
            // be mistaken for a pixel of either page.
            QImage red(image.size(), QImage::Format_RGB32);
            red.fill(Qt::red);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            red.save(&buffer, "PNG");
            res.set_content(R"({"Code":0,"Data":{"rendered_image":")" + png.toBase64().toStdString() +
                                R"("}})",
                            "application/json");
        });
        server.Start();
        GlobalDictInfoConfig.Update(
            [this](DictInfoConfig& c) { c.MangaTextRender = server.Url("/manga_text_render"); });
        RDRReady = false;
    }
    size_t Count()
    {
        std::lock_guard lock(mutex);
        return requests.size();
    }
};

// A block with one line quad inside its box and a text size.
MangaTextBlock Block(int x, int y, int w, int h, int size)
{
    MangaTextBlock b = fixture::Box(x, y, w, h);
    // Each corner is inset by a different amount, so swapped corners or a lost offset show up.
    // Block(20, 10, 40, 30, 40) gets the line (22,11), (58,13), (57,39), (21,38).
    b.Coordinate = {Quad({x + 2, y + 1}, {x + w - 2, y + 3}, {x + w - 3, y + h - 1}, {x + 1, y + h - 2})};
    b.TextSize = size;
    // Direction and Texts have no counterpart in BlockStyle; ExpectStyled checks that a re-render
    // leaves them as they are.
    b.Direction = 2;
    b.Texts = {"SOURCE"};
    return b;
}

// The style a test asks for, with just the size left open. Its values reappear in converted form
// in ExpectStyled, so the two functions have to be changed together.
BlockStyle Style(int size)
{
    BlockStyle s;
    s.FontType = "Hand";
    s.FontBold = true;
    s.FontSize = size;
    s.FontColor = "#112233";
    s.ShadowSize = 2.5;
    s.ShadowColor = "#445566";
    s.Alignment = "竖向";
    s.LineHeight = 1.5;
    s.LetterSpacing = 2.0;
    s.LayoutMethodHor = "start";
    s.LayoutMethodVer = "end";
    return s;
}

// Checks how Style() ends up in the store: bold becomes weight 700, "#112233" becomes three
// integers, the shadow colour lands in BackgroundColor, and "竖向" sets IsVertical. The last two
// checks cover the fields that Block() set and that no style may change.
void ExpectStyled(const MangaTextBlock& b, int size)
{
    EXPECT_TRUE(b.FontBold);
    EXPECT_EQ(b.FontWeight, 700);
    EXPECT_EQ(b.TextSize, size);
    EXPECT_EQ(b.ForegroundColor, (std::vector<int>{0x11, 0x22, 0x33}));
    EXPECT_EQ(b.BackgroundColor, (std::vector<int>{0x44, 0x55, 0x66}));
    EXPECT_EQ(b.ShadowSize, 2.5);
    EXPECT_EQ(b.FontSelector, "Hand");
    EXPECT_TRUE(b.IsVertical);
    EXPECT_EQ(b.LineHeight, 1.5);
    EXPECT_EQ(b.LetterSpacing, 2.0);
    EXPECT_EQ(b.LayoutMethodHor, "start");
    EXPECT_EQ(b.LayoutMethodVer, "end");
    EXPECT_EQ(b.Texts, std::vector<std::string>{"SOURCE"}) << "the source text stays";
    EXPECT_EQ(b.Direction, 2);
}

// Index and rectangle are passed on unchecked, so a test can ask for a block that doesn't exist or
// give a rectangle that disagrees with the store.
BlockRenderInput Input(const EditorPage& page, int index, const QRect& rect, int size,
                       std::string text = "新")
{
    return {page.Path(), index, rect, Style(size), std::move(text)};
}

// Given to RenderOneBlock as its callback: a call fails the test and prints the text it was called
// with. That holds for the failing renders too.
const auto kNoFallback = [](const std::string& text) { ADD_FAILURE() << text; };

// The requested size equals the stored TextSize of 40, which selects the path that cuts out,
// renders and pastes one rectangle. Blue 150 marks a pixel of the erased page and 100 one of the
// rendered page, so the test can tell where each pixel came from.
TEST(BlockRender, SameSizeRendersOnlyTheBlocksRectangle)
{
    Renderer renderer;
    EditorPage page(120, 80);
    const MangaTextBlock first = Block(20, 10, 40, 30, 40);
    const MangaTextBlock second = Block(70, 40, 30, 20, 30);
    page.WriteStore({first, second}, {"旧"}); // fewer translations than blocks
    ASSERT_FALSE(RenderOneBlock(Input(page, 0, QRect(20, 10, 40, 30), 40), kNoFallback));

    ASSERT_EQ(renderer.Count(), 1u);
    // The renderer saw the erased page's pixels of the rectangle, and only those.
    const QImage sent = renderer.images[0];
    ASSERT_EQ(sent.size(), QSize(40, 30));
    // The two opposite corners and one inner point fix the position of the cut: (0,0) must be page
    // pixel (20,10), and (39,29) must be (59,39).
    for (const QPoint p : {QPoint(0, 0), QPoint(39, 29), QPoint(17, 5)}) {
        EXPECT_EQ(sent.pixel(p), PixelOf(p + QPoint(20, 10), 150)) << p.x() << "," << p.y();
    }
    const nlohmann::json& req = renderer.requests[0];
    EXPECT_EQ(req["translated_text"], nlohmann::json::array({"新"}));
    EXPECT_EQ(req["font_selector"], nlohmann::json::parse(R"([{"Hand":null}])"));
    ASSERT_EQ(req["text_block"].size(), 1u);
    const MangaTextBlock shifted = req["text_block"][0].get<MangaTextBlock>();
    // The line is moved by the cut's origin (20,10), so (22,11) becomes (2,1) and (57,39) becomes
    // (37,29).
    EXPECT_EQ(shifted.Coordinate[0], Quad({2, 1}, {38, 3}, {37, 29}, {1, 28}));
    // The box that is sent is the bounds of the shifted line, x from 1 to 38 and y from 1 to 29,
    // and not the stored outline, which would run from (0,0) to (40,30).
    EXPECT_EQ(shifted.BlockCoordinate, Quad({1, 1}, {38, 1}, {38, 29}, {1, 29}));

    // Pixel-exact: the rectangle is the renderer's, everything else the rendered page's own.
    const QImage rdr(page.Rdr());
    ASSERT_EQ(rdr.size(), QSize(120, 80));
    // Covers x from 20 to 59 and y from 10 to 39; column 60 and row 40 already belong to the
    // untouched page.
    const QRect rect(20, 10, 40, 30);
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 120; ++x) {
            const QRgb want = rect.contains(x, y) ? qRgb(255, 0, 0) : PixelOf(QPoint(x, y), 100);
            ASSERT_EQ(rdr.pixel(x, y), want) << x << "," << y;
        }
    }
    const MangaJsonData store = ReadJsonData(page.Path()).value;
    ASSERT_EQ(store.TextBlock.size(), 2u);
    ExpectStyled(store.TextBlock[0], 40);
    EXPECT_EQ(store.TextBlock[0].BlockCoordinate, first.BlockCoordinate) << "coordinates stay";
    EXPECT_EQ(store.TextBlock[0].Coordinate, first.Coordinate);
    EXPECT_EQ(store.TextBlock[1], second);
    EXPECT_EQ(store.TranslatedText, (std::vector<std::string>{"新", ""})) << "padded to the block count";

    // An overlay rectangle older than the store: the stored outline decides what is cut and pasted.
    ASSERT_FALSE(RenderOneBlock(Input(page, 0, QRect(0, 0, 5, 5), 40), kNoFallback));
    ASSERT_EQ(renderer.Count(), 2u);
    EXPECT_EQ(renderer.images[1].size(), QSize(40, 30));
    // Pixel (0,0) lies in the rectangle that was passed but outside the stored outline, so a paste
    // at the passed place would have turned it red.
    EXPECT_EQ(QImage(page.Rdr()).pixel(0, 0), PixelOf(QPoint(0, 0), 100));
}

TEST(BlockRender, TheCutOfABlockOverTheEdgeIsClippedToThePage)
{
    Renderer renderer;
    EditorPage page(120, 80);
    // The box reaches from (100,60) to (140,90) on a page of 120 by 80, so 20 by 20 pixels of it
    // are left on the page.
    page.WriteStore({Block(100, 60, 40, 30, 40)}, {"a"});
    ASSERT_FALSE(RenderOneBlock(Input(page, 0, QRect(100, 60, 40, 30), 40), kNoFallback));
    ASSERT_EQ(renderer.Count(), 1u);
    // Only erased-page pixels reach the renderer, and the lines are placed in that cut.
    const QImage sent = renderer.images[0];
    ASSERT_EQ(sent.size(), QSize(20, 20));
    // The last pixel of the cut is the last pixel of the page, which shows that nothing was padded
    // or scaled.
    EXPECT_EQ(sent.pixel(19, 19), PixelOf(QPoint(119, 79), 150));
    const MangaTextBlock shifted = renderer.requests[0]["text_block"][0].get<MangaTextBlock>();
    // The upper left line corners start at x = 101 and y = 61; less the cut's origin (100,60) that
    // gives (1,1). Clipping on the right and at the bottom doesn't move the origin.
    EXPECT_EQ(shifted.BlockCoordinate.UpperLeft, (std::vector<int>{1, 1}));
    const QImage rdr(page.Rdr());
    EXPECT_EQ(rdr.pixel(110, 70), qRgb(255, 0, 0));
    // One column left of the cut, so a paste that is off by one would show here.
    EXPECT_EQ(rdr.pixel(99, 70), PixelOf(QPoint(99, 70), 100));

    // A block wholly outside the page has nothing to cut.
    page.WriteStore({Block(130, 90, 40, 30, 40)}, {"a"});
    EXPECT_EQ(RenderOneBlock(Input(page, 0, QRect(130, 90, 40, 30), 40), kNoFallback).Text(),
              "所选区域不在图片范围内");
    // Still the one request from before: the refusal comes before the renderer is asked.
    EXPECT_EQ(renderer.Count(), 1u);
}

// A size other than the stored one takes the second path: the block's box and lines grow or shrink
// by the size difference on each side, and the whole page is rendered anew with both blocks, not
// just the edited one.
TEST(BlockRender, ASizeChangeMovesEveryBoxAndRendersTheWholePage)
{
    Renderer renderer;
    EditorPage page(120, 80);
    const MangaTextBlock first = Block(20, 10, 40, 30, 40);
    const MangaTextBlock second = Block(70, 40, 30, 20, 30);
    page.WriteStore({first, second}, {"a", "b"});

    ASSERT_FALSE(RenderOneBlock(Input(page, 0, QRect(20, 10, 40, 30), 44), kNoFallback));
    MangaJsonData store = ReadJsonData(page.Path()).value;
    ExpectStyled(store.TextBlock[0], 44);
    // From 40 to 44 each corner moves outwards by 4: (20,10) becomes (16,6) and (60,40) becomes
    // (64,44). The line corners move likewise, (22,11) to (18,7).
    EXPECT_EQ(store.TextBlock[0].BlockCoordinate, Quad({16, 6}, {64, 6}, {64, 44}, {16, 44}));
    EXPECT_EQ(store.TextBlock[0].Coordinate[0], Quad({18, 7}, {62, 9}, {61, 43}, {17, 42}));
    EXPECT_EQ(store.TextBlock[1], second);
    EXPECT_EQ(store.TranslatedText, (std::vector<std::string>{"新", "b"}));
    ASSERT_EQ(renderer.Count(), 1u);
    EXPECT_EQ(renderer.images[0].size(), QSize(120, 80)) << "the whole erased page";
    EXPECT_EQ(renderer.requests[0]["text_block"].size(), 2u);
    EXPECT_EQ(renderer.requests[0]["font_selector"], nlohmann::json::parse(R"([{"Hand":null},{"":null}])"));
    // This pixel lies outside both boxes, so red here means that the whole page was replaced and
    // not a rectangle pasted.
    EXPECT_EQ(QImage(page.Rdr()).pixel(0, 0), qRgb(255, 0, 0));

    // Back to 40: the boxes shrink by 4 again.
    ASSERT_FALSE(RenderOneBlock(Input(page, 0, QRect(16, 6, 48, 38), 40), kNoFallback));
    store = ReadJsonData(page.Path()).value;
    // The way back restores the exact coordinates, so changing the size to and fro doesn't let the
    // boxes drift.
    EXPECT_EQ(store.TextBlock[0].BlockCoordinate, first.BlockCoordinate);
    EXPECT_EQ(store.TextBlock[0].Coordinate, first.Coordinate);

    // A large drop stops each box at one pixel or more across instead of turning it inside out.
    ASSERT_FALSE(RenderOneBlock(Input(page, 0, QRect(20, 10, 40, 30), 16 - 200), kNoFallback));
    store = ReadJsonData(page.Path()).value;
    for (const MangaTextBlockCoordinate& q :
         {store.TextBlock[0].BlockCoordinate, store.TextBlock[0].Coordinate[0]}) {
        // The four edges are measured one by one because a line quad need not be a rectangle.
        EXPECT_GE(q.UpperRight[0] - q.UpperLeft[0], 1);
        EXPECT_GE(q.LowerRight[0] - q.LowerLeft[0], 1);
        EXPECT_GE(q.LowerLeft[1] - q.UpperLeft[1], 1);
        EXPECT_GE(q.LowerRight[1] - q.UpperRight[1], 1);
    }
}

TEST(BlockRender, RefusalsAndRendererFailuresWriteNothing)
{
    Renderer renderer;
    EditorPage page(120, 80);
    page.WriteStore({Block(20, 10, 40, 30, 40)}, {"a"});
    // Picture and store are compared as raw content, so a file that was rewritten with equal
    // values but different bytes would also be noticed.
    const QByteArray rdr = page.RdrBytes();
    const std::string store = page.StoreText();
    struct Case {
        BlockRenderInput in;
        const char* error;
    };
    // Index 1 is one past the single block. The index -1 comes with size 44, so that the
    // size-change path has to refuse a bad index as well.
    const Case cases[] = {
        {Input(page, 0, QRect(20, 10, 40, 30), 40, ""), "要渲染的译文为空"},
        {Input(page, 1, QRect(20, 10, 40, 30), 40), "错误的文本块索引值"},
        {Input(page, -1, QRect(20, 10, 40, 30), 44), "错误的文本块索引值"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RenderOneBlock(c.in, kNoFallback).Text(), c.error);
    }
    // Every renderer fails: the online renderer's error comes back; the store stays.
    renderer.fail = true;
    // Size 40 takes the path of the single rectangle and 44 that of the whole page. With 44 the
    // boxes would move, and a failed render must not leave the moved boxes in the store.
    for (const int size : {40, 44}) {
        EXPECT_TRUE(RenderOneBlock(Input(page, 0, QRect(20, 10, 40, 30), size), kNoFallback)) << size;
    }
    // The handler refused these requests before recording them, so 0 doesn't mean that none was
    // sent.
    EXPECT_EQ(renderer.Count(), 0u);
    EXPECT_EQ(page.RdrBytes(), rdr);
    EXPECT_EQ(page.StoreText(), store);
}

// A batch step and the panel change one page at the same time, each under the page's lock: the
// store parses afterwards and holds both changes.
TEST(BlockRender, ConcurrentBatchAndPanelEditsBothSurvive)
{
    Renderer renderer;
    EditorPage page(120, 80);
    page.WriteStore({Block(20, 10, 40, 30, 40), Block(70, 40, 30, 20, 30)}, {"a", "b"});
    // Holds the batch thread until the main thread is ready, so that the two loops overlap rather
    // than run one after the other.
    std::atomic<bool> go{false};
    std::thread batch([&] {
        while (!go) {
            std::this_thread::yield();
        }
        for (int i = 0; i < 20; ++i) {
            // The lock spans reading, changing and saving. If it covered the save alone, a panel
            // result stored after the read would be overwritten with the old text.
            PageLock lock = LockPage(page.Path());
            MangaJsonData store = ReadJsonData(page.Path()).value;
            // Makes sure that entry 1 exists before it is assigned.
            store.TranslatedText.resize(2);
            store.TranslatedText[1] = "batch " + std::to_string(i);
            ASSERT_FALSE(SaveJsonData(page.Path(), store));
        }
    });
    go = true;
    // The panel writes entry 0 and the batch writes entry 1. A lost update would therefore leave
    // an older text in one of them instead of "panel 2" and "batch 19".
    for (int i = 0; i < 3; ++i) {
        ASSERT_FALSE(RenderOneBlock(Input(page, 0, QRect(20, 10, 40, 30), 40, "panel " + std::to_string(i)),
                                    kNoFallback));
    }
    // Both writers have to be finished before the final state is read.
    batch.join();
    const Result<MangaJsonData> store = ReadJsonData(page.Path());
    ASSERT_TRUE(store.Ok()) << store.error.Text();
    EXPECT_EQ(store.value.TranslatedText, (std::vector<std::string>{"panel 2", "batch 19"}));
    ExpectStyled(store.value.TextBlock[0], 40);
}

// ---- The panel ---------------------------------------------------------------------------------

TextBlockData BlockData(const QString& page, int index)
{
    // A block as the overlay hands it to the panel. The index goes into both texts, so a test can
    // tell which block the panel shows, and the colours are in lower case so that the panel's
    // change to upper case is visible.
    TextBlockData d;
    d.ImagePath = page;
    d.Index = index;
    d.Rect = QRect(20, 10, 40, 30);
    d.FontColor = QStringLiteral("#aabbcc");
    d.BgColor = QStringLiteral("#ddeeff");
    d.ShadowSize = 3;
    d.FontBold = false;
    d.FontSize = 40;
    d.FontType = QStringLiteral("B");
    d.Original = QStringLiteral("SOURCE %1").arg(index);
    d.Trans = QStringLiteral("译文%1").arg(index);
    d.Alignment = QStringLiteral("横向");
    d.LineHeight = 1.2;
    d.TextSpacing = 1.5;
    d.LayoutMethodHor = QStringLiteral("middle");
    d.LayoutMethodVer = QStringLiteral("start");
    return d;
}

// The tests share one global panel and the global configurations, so SetUp puts back what an
// earlier test may have changed. Toasts are collected instead of shown, and a chat engine is there
// for the tests that call Engine().
class Panel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The map has to be set before the font box is refilled from it. "A" comes first, and the
        // box falls back to it for a font it doesn't know.
        SetFontPathMap({{"A", "A.ttf"}, {"B", "B.ttf"}, {"Hand", "Hand.ttf"}});
        Tab().RefreshFontBox();
        // Stored as one string, such as "sticky error: text", so that a test checks duration, kind
        // and wording in one comparison.
        SetPanelToast([this](const QString& text, const QString& kind, bool sticky) {
            std::lock_guard lock(m_mutex);
            m_toasts.push_back((sticky ? "sticky " : "") + kind + ": " + text);
        });
        // No retries and no translation memory by default: one click then means one engine call,
        // and a test switches on what it is about.
        GlobalUserConfig.Update([](UserConfig& u) {
            u.MangaTrans = "llama";
            u.MangaTransLanguage = "CHS";
            u.MangaTransRetryCount = 0;
            u.TransHistoryUse = false;
            u.TransHistoryPerfectUse = true;
            u.Filter.clear();
        });
        // With an empty list the first template a test adds is row 0.
        GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.MangaStyleTemplateList.clear(); });
        Tab().RefreshTemplateList();
    }
    void TearDown() override
    {
        // A running task keeps its button disabled, so both buttons enabled means that no task is
        // left. This comes before the hooks are removed, since the toast hook captures this
        // fixture and must not outlive it.
        PumpUntil([] { return Tab().TransButton->isEnabled() && Tab().RdrButton->isEnabled(); });
        SetPanelToast(nullptr);
        SetMessageBoxShownHook(nullptr);
    }
    static TextBlockTab& Tab() { return GlobalTextBlockTab(); }
    // Returns a copy made under the lock, so a test can go through it while further toasts arrive.
    std::vector<QString> Toasts()
    {
        std::lock_guard lock(m_mutex);
        return m_toasts;
    }
    // A chat engine on loopback answering `reply` (or failing with 500 when it is empty) after
    // `gate` opens.
    void Engine(std::string reply)
    {
        m_engine.Post("/v1/chat/completions", [this, reply](const httplib::Request&, httplib::Response& res) {
            // Counted before the wait at the gate, so a test can see that the request has arrived
            // while its answer is still held back.
            ++m_calls;
            std::unique_lock lock(m_gateMutex);
            // The condition is checked before waiting and after each wake-up, so an open gate lets
            // the request straight through.
            m_gateOpened.wait(lock, [this] { return m_gate; });
            if (reply.empty()) {
                res.status = 500;
                res.set_content(R"({"error":{"message":"boom"}})", "application/json");
                return;
            }
            res.set_content(
                nlohmann::json{
                    {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", reply}}}}}}}
                    .dump(),
                "application/json");
        });
        m_engine.Start();
        GlobalUserConfig.Update(
            [this](UserConfig& u) { u.LlamaApiAddr = m_engine.Url("/v1/chat/completions"); });
    }
    // The flag changes under the mutex, so a handler that has just found the gate closed can't
    // miss the notification. The notification is sent after the lock is released, so the woken
    // handler can take the mutex at once.
    void Gate(bool open)
    {
        {
            std::lock_guard lock(m_gateMutex);
            m_gate = open;
        }
        m_gateOpened.notify_all();
    }
    // The button is enabled again when the task ends, whether its result was used, dropped or a
    // failure. The extra round of events delivers what was queued along with that.
    static void WaitForTranslation()
    {
        ASSERT_TRUE(PumpUntil([] { return Tab().TransButton->isEnabled(); }));
        QCoreApplication::processEvents();
    }

    std::mutex m_mutex;
    std::vector<QString> m_toasts;
    testkit::TestServer m_engine;
    // Counts the requests that reach the engine, failed ones included, so retries can be counted
    // exactly.
    std::atomic<int> m_calls{0};
    std::mutex m_gateMutex;
    std::condition_variable m_gateOpened;
    // Open from the start; a test that wants to hold an answer back calls Gate(false) before its
    // click.
    bool m_gate = true;
};

TEST_F(Panel, ABlockFontMissingFromTheMapIsKept)
{
    TextBlockData d = BlockData(QStringLiteral("/p.png"), 0);
    d.FontType = QStringLiteral("Gone");
    d.FontSize = 10; // below the box's range
    // Filling sets the boxes to values they can show, here "A" and 16. These must not flow back as
    // if the user had chosen them, so RenderInput() still gives "Gone" and 10.
    Tab().Fill(d);
    EXPECT_EQ(Tab().FontBox->currentText(), QStringLiteral("A"));
    EXPECT_EQ(Tab().FontSizeBox->value(), 16);
    const BlockRenderInput in = Tab().RenderInput();
    EXPECT_EQ(in.Style.FontType, "Gone");
    EXPECT_EQ(in.Style.FontSize, 10) << "a re-render keeps the block's own size";
    EXPECT_EQ(in.Style.FontColor, "#AABBCC");
    EXPECT_EQ(in.Style.ShadowColor, "#DDEEFF");
    EXPECT_EQ(in.Style.LayoutMethodVer, "start");
    EXPECT_EQ(in.TgtText, "译文0");
    // A name the map lacks changes nothing; a known one is taken.
    Tab().ChangeFont(QStringLiteral("Nope"));
    EXPECT_EQ(Tab().FontType, QStringLiteral("Gone"));
    // Goes through the box itself, so the connection from the box to the panel's value is tested
    // too.
    Tab().FontBox->setCurrentText(QStringLiteral("Hand"));
    EXPECT_EQ(Tab().FontType, QStringLiteral("Hand"));
    // The direction box has no "自动".
    EXPECT_EQ(Tab().AlignmentBox->findText(QStringLiteral("自动")), -1);
    EXPECT_EQ(Tab().AlignmentBox->count(), 2);
}

TEST_F(Panel, TemplatesFromThePanelAndTheirApplication)
{
    // A blank name is refused.
    test::BoxCatcher refused;
    Tab().TemplateText->setText(QStringLiteral("   "));
    Tab().ClickAddTemplateButton();
    ASSERT_TRUE(PumpUntil([&] { return !refused.Seen.empty(); }));
    EXPECT_EQ(refused.Seen.back().title, QStringLiteral("新增失败"));
    EXPECT_EQ(refused.Seen.back().text.trimmed(), QStringLiteral("模版名字不能为空"));
    SetMessageBoxShownHook(nullptr);

    Tab().Fill(BlockData(QStringLiteral("/p.png"), 0));
    // Bold goes from off to on, and index 2 selects "end". Both differ from what BlockData()
    // gives, so the template can't pass by holding the defaults.
    Tab().ClickFontBoldButton();
    Tab().ChangeLayoutMethodHor(2);
    {
        test::BoxCatcher yes(QStringLiteral("新增"));
        // The blanks around the name are dropped: the stored name is "面板".
        Tab().TemplateText->setText(QStringLiteral(" 面板 "));
        Tab().ClickAddTemplateButton();
    }
    const std::vector<MangaStyleTemplate> stored = StyleTemplates();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].Name, "面板");
    EXPECT_FALSE(stored[0].BgColorUse);
    EXPECT_EQ(stored[0].ShadowColorType, "固定颜色");
    EXPECT_TRUE(Tab().TemplateText->text().isEmpty());
    ASSERT_EQ(Tab().TemplateListWidget->count(), 1);

    // Another block, then the template: all but the outline colour come back.
    TextBlockData other = BlockData(QStringLiteral("/p.png"), 1);
    other.FontType = QStringLiteral("A");
    other.FontColor = QStringLiteral("#010203");
    other.BgColor = QStringLiteral("#040506");
    other.ShadowSize = 7;
    other.FontSize = 60;
    other.Alignment = QStringLiteral("竖向");
    other.LineHeight = 2.5;
    other.TextSpacing = 4;
    other.LayoutMethodHor = QStringLiteral("start");
    Tab().Fill(other);
    // The template is taken from the current row, so the row is selected before the click.
    Tab().TemplateListWidget->setCurrentRow(0);
    {
        test::BoxCatcher apply(QStringLiteral("应用"));
        Tab().ClickRenderButton();
        // The question has been shown and answered by the time the click returns, so there is
        // nothing to wait for.
        ASSERT_EQ(apply.Seen.size(), 1u);
        EXPECT_EQ(apply.Seen[0].text, QStringLiteral("是否要以【面板】的样式模版应用于文本块样式？"));
    }
    const BlockRenderInput in = Tab().RenderInput();
    EXPECT_EQ(in.Style.FontType, "B");
    EXPECT_TRUE(in.Style.FontBold);
    EXPECT_EQ(in.Style.FontSize, 40);
    EXPECT_EQ(in.Style.FontColor, "#AABBCC");
    EXPECT_EQ(in.Style.ShadowSize, 3);
    EXPECT_EQ(in.Style.ShadowColor, "#040506") << "BgColorUse is off: the outline colour stays";
    EXPECT_EQ(in.Style.Alignment, "横向");
    EXPECT_DOUBLE_EQ(in.Style.LineHeight, 1.2);
    EXPECT_DOUBLE_EQ(in.Style.LetterSpacing, 1.5);
    EXPECT_EQ(in.Style.LayoutMethodHor, "end");
    EXPECT_EQ(in.Style.LayoutMethodVer, "start");

    // A template of "自动" direction and values outside the boxes: direction kept, values clamped.
    MangaStyleTemplate wide = stored[0];
    wide.Name = "宽";
    wide.Alignment = "自动";
    wide.FontSize = 600;
    wide.TextSpacing = 0.5;
    wide.TextLineHeight = 9;
    // An empty string is the success result; otherwise the returned text would appear in the
    // failure message.
    ASSERT_EQ(AddStyleTemplate(wide), "");
    manga::RefreshTemplateList();
    // Filled again, so that the values the first template set don't hide what the second one does.
    Tab().Fill(other);
    Tab().TemplateListWidget->setCurrentRow(1);
    // Called directly, which applies the selected row without the question that
    // ClickRenderButton() asks.
    Tab().RenderTemplate();
    EXPECT_EQ(Tab().Alignment, QStringLiteral("竖向"));
    EXPECT_EQ(Tab().FontSize, 512);
    EXPECT_EQ(Tab().FontSizeBox->value(), 512);
    EXPECT_DOUBLE_EQ(Tab().LetterSpacing, 1.0);
    EXPECT_DOUBLE_EQ(Tab().LineHeight, 3.0);

    // No row selected: refused.
    test::BoxCatcher none;
    Tab().TemplateListWidget->setCurrentRow(-1);
    Tab().ClickRenderButton();
    ASSERT_TRUE(PumpUntil([&] { return !none.Seen.empty(); }));
    EXPECT_EQ(none.Seen.back().text.trimmed(), QStringLiteral("请先选中要应用的样式模版"));
}

TEST_F(Panel, ColoursAndPastesReachOnlyTheEditedValues)
{
    Tab().Fill(BlockData(QStringLiteral("/p.png"), 0));
    // Stands in for the colour dialog, which would wait for a user. It also checks that the dialog
    // would open with the current font colour, and the default is restored right after the click.
    SetStyleColorChooser([](const QColor& initial, QWidget*) {
        EXPECT_EQ(initial, QColor(QStringLiteral("#AABBCC")));
        return QColor(QStringLiteral("#12ab34"));
    });
    Tab().FontColorButton->click();
    SetStyleColorChooser(nullptr);
    EXPECT_EQ(Tab().FontColor, QStringLiteral("#12AB34"));
    EXPECT_EQ(Tab().FontColorButton->text(), QStringLiteral("  #12AB34"));
    EXPECT_EQ(Tab().ShadowColor, QStringLiteral("#DDEEFF"));

    // Formatted text keeps only its characters; data without text inserts nothing.
    PlainTextBrowser* editor = Tab().TgtTextBrowser;
    editor->clear();
    auto* html = new QMimeData;
    html->setHtml(QStringLiteral("<b style=\"color:red\">粗</b><a href=\"x\">体</a>"));
    // Rich and plain forms together, as a browser offers them. The clipboard takes ownership of
    // the object, so it isn't deleted here.
    html->setText(QStringLiteral("粗体"));
    QApplication::clipboard()->setMimeData(html);
    editor->paste();
    EXPECT_EQ(Tab().TgtText, QStringLiteral("粗体"));
    EXPECT_FALSE(editor->toHtml().contains(QStringLiteral("font-weight:600")));
    EXPECT_FALSE(editor->toHtml().contains(QStringLiteral("href")));
    auto* picture = new QMimeData;
    picture->setImageData(QImage(4, 4, QImage::Format_RGB32));
    QApplication::clipboard()->setMimeData(picture);
    editor->paste();
    // The picture carries no text, so the paste leaves the earlier text in place.
    EXPECT_EQ(Tab().TgtText, QStringLiteral("粗体"));
    EXPECT_EQ(Tab().RenderInput().TgtText, "粗体");
}

TEST_F(Panel, ReTranslationRetriesAndReportsTheLastFailure)
{
    Engine("");
    GlobalUserConfig.Update([](UserConfig& u) { u.MangaTransRetryCount = 2; });
    Tab().Fill(BlockData(QStringLiteral("/p.png"), 0));
    Tab().ClickTransButton();
    EXPECT_FALSE(Tab().TransButton->isEnabled());
    Tab().ClickTransButton(); // ignored while one runs
    WaitForTranslation();
    // The first attempt plus two retries.
    EXPECT_EQ(m_calls.load(), 3);
    const std::vector<QString> toasts = Toasts();
    // Three start toasts, one before each attempt, two retry notices between them, and the final
    // failure. The start toasts and notices are sticky; the last one is not.
    ASSERT_EQ(toasts.size(), 6u);
    EXPECT_EQ(toasts[0], QStringLiteral("sticky normal: 使用[llama]翻译重译中..."));
    EXPECT_EQ(toasts[1], QStringLiteral("sticky error: 翻译失败, 第1次重试..."));
    EXPECT_EQ(toasts[2], toasts[0]);
    EXPECT_EQ(toasts[3], QStringLiteral("sticky error: 翻译失败, 第2次重试..."));
    EXPECT_TRUE(toasts[5].startsWith(QStringLiteral("error: 使用[llama]翻译重译失败: ")))
        << toasts[5].toStdString();
    // Longer than the fixed prefix, so the engine's reason follows it.
    EXPECT_GT(toasts[5].size(), QStringLiteral("error: 使用[llama]翻译重译失败: ").size());
    // A failed re-translation leaves the block's translation as it was.
    EXPECT_EQ(Tab().TgtText, QStringLiteral("译文0"));
}

TEST_F(Panel, ReTranslationFromMemoryCallsNoEngine)
{
    // The memory serves no language model's results: the service's translation engine here.
    testkit::TestServer service;
    std::atomic<int> calls{0};
    // The pattern matches any path, so a request to the service is counted wherever it goes.
    service.Post("/.*", [&](const httplib::Request&, httplib::Response& res) {
        ++calls;
        res.status = 500;
    });
    service.Start();
    GlobalDictInfoConfig.Update([&](DictInfoConfig& c) { c.TolviTrans = service.Url("/trans"); });
    GlobalUserConfig.Update([](UserConfig& u) {
        u.MangaTrans = "栗糕";
        u.TransHistoryUse = true;
    });
    // The memory keeps results under the engine's internal name, so the entry has to be stored
    // with the key that the panel looks up for this display name.
    const std::string key = TransTypeReverseMap.at("栗糕");
    InsertTranslations("SOURCE 0", key, "记忆里的译文");
    const auto before = SelectTranslations("SOURCE 0");
    // Makes sure the entry is really there. Otherwise the comparison with before further down
    // would hold for an empty memory as well.
    ASSERT_EQ(before.count(key), 1u);
    Tab().Fill(BlockData(QStringLiteral("/p.png"), 0));
    Tab().ClickTransButton();
    WaitForTranslation();
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(Tab().TgtTextBrowser->toPlainText(), QStringLiteral("记忆里的译文"));
    EXPECT_EQ(Tab().TgtText, QStringLiteral("记忆里的译文"));
    // A result served from the memory is not written back and changes nothing in it.
    EXPECT_EQ(SelectTranslations("SOURCE 0"), before);
    EXPECT_EQ(Toasts().back(), QStringLiteral("right: 使用[栗糕]翻译重译完成"));
}

TEST_F(Panel, AReTranslationThatEndsAfterAnotherSelectionIsDropped)
{
    Engine("晚到的译文");
    // Closed before the click, so the answer can't arrive before the other block is selected.
    Gate(false);
    Tab().Fill(BlockData(QStringLiteral("/p.png"), 0));
    Tab().ClickTransButton();
    // Waits until the request for block 0 is at the engine. Selecting block 1 earlier would not
    // test a result that comes late.
    ASSERT_TRUE(PumpUntil([this] { return m_calls.load() == 1; }));
    Tab().Fill(BlockData(QStringLiteral("/p.png"), 1));
    Gate(true);
    WaitForTranslation();
    EXPECT_EQ(Tab().TgtText, QStringLiteral("译文1"));
    EXPECT_EQ(Tab().ClickIndex, 1);
    const QString done = QStringLiteral("right: 使用[llama]翻译重译完成");
    const std::vector<QString> dropped = Toasts();
    // The late result is dropped without a word: neither the text of block 1 nor a completion
    // toast may come from it.
    EXPECT_EQ(std::count(dropped.begin(), dropped.end(), done), 0) << "nothing was completed here";

    // Without another selection the result fills the editor.
    Tab().ClickTransButton();
    WaitForTranslation();
    EXPECT_EQ(Tab().TgtText, QStringLiteral("晚到的译文"));
    EXPECT_EQ(Toasts().back(), done);
}

// The read-aloud program on loopback refuses with a non-WAV body, so nothing is played and the
// box shows its error; what matters is the text and the voice it was asked for.
TEST_F(Panel, ReadAloudUsesTheEditorTextsAndTheirVoices)
{
    testkit::TestServer tts;
    std::mutex mutex;
    std::vector<nlohmann::json> bodies;
    tts.Post("/api/generate", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        bodies.push_back(nlohmann::json::parse(req.body, nullptr, false));
        res.status = 422;
        res.set_content(R"({"detail":"no"})", "application/json");
    });
    tts.Start();
    api::TTSApiURL.Set(tts.Url("/api/generate"));
    // The target language is English on purpose: the request must ask for the Simplified Chinese
    // voice all the same.
    GlobalUserConfig.Update([](UserConfig& u) {
        u.MangaLanguage = "JAP";
        u.MangaTransLanguage = "ENG";
    });
    Tab().Fill(BlockData(QStringLiteral("/p.png"), 0));
    // Differs from the block's own source text, so the request shows that the text in the editor
    // is what gets read.
    Tab().SrcTextBrowser->setPlainText(QStringLiteral("こんにちは"));

    // With the program marked as not running, the click ends in an error box. It sends no request,
    // since the loop below still counts from 1 and the total is 2.
    TTSRunning = false;
    {
        test::BoxCatcher boxes;
        Tab().SrcTTSButton->click();
        ASSERT_TRUE(PumpUntil([&] { return !boxes.Seen.empty(); }));
        EXPECT_EQ(boxes.Seen[0].title, QStringLiteral("朗读失败"));
        EXPECT_TRUE(boxes.Seen[0].text.startsWith(QStringLiteral("本地朗读模型未运行")))
            << boxes.Seen[0].text.toStdString();
    }
    TTSRunning = true;
    test::BoxCatcher boxes;
    size_t asked = 0;
    for (const char* which : {"原文", "译文"}) {
        Tab().TTS(QString::fromUtf8(which));
        ++asked;
        // Waits for each request before asking for the next, which fixes the order: bodies[0] is
        // the source and bodies[1] the translation.
        ASSERT_TRUE(PumpUntil([&] {
            std::lock_guard lock(mutex);
            return bodies.size() == asked;
        }));
    }
    // A body is recorded before its answer goes out, so the error box may come later than the loop
    // ends.
    ASSERT_TRUE(PumpUntil([&] {
        return !boxes.Seen.empty() && boxes.Seen.back().text.startsWith(QStringLiteral("本地TTS失败"));
    }));
    EXPECT_EQ(boxes.Seen.back().title, QStringLiteral("朗读失败"));
    TTSRunning = false;
    std::lock_guard lock(mutex);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["text"], "こんにちは");
    EXPECT_EQ(bodies[0]["language"], "日本語");
    EXPECT_EQ(bodies[1]["text"], "译文0");
    EXPECT_EQ(bodies[1]["language"], "简体中文") << "the translation always in the Simplified Chinese voice";
}

// The whole way from a click on the overlay to the re-rendered page and the block selected again.
TEST_F(Panel, ReRenderFromTheWorkbenchSelectsTheBlockAgain)
{
    Renderer renderer;
    Manga& m = GlobalManga();
    m.Window->resize(1600, 900);
    m.Window->show();
    ResizeEvent();
    m.EditStatusButton->setChecked(true);
    EditorPage page(120, 80);
    page.WriteStore({Block(20, 10, 40, 30, 40), Block(70, 40, 30, 20, 30)}, {"a", "b"});
    m.ImageListWidget->addItem(page.Page());
    ImagePathList << page.Page();
    // The last row is the one just added, whatever the shared list held before.
    m.ImageListWidget->setCurrentRow(m.ImageListWidget->count() - 1);
    ASSERT_TRUE(TgtRenderTextBlock);
    TgtRenderTextBlock->TextBlockButtonMap.at(1)->ConnectClicked();
    EXPECT_EQ(Tab().ClickIndex, 1);
    EXPECT_EQ(Tab().TgtTextBrowser->toPlainText(), QStringLiteral("b"));
    EXPECT_FALSE(Tab().TabScrollArea->isHidden());

    // Looks like markup but is typed as plain text; it has to reach the renderer and the store
    // character for character.
    Tab().TgtTextBrowser->setPlainText(QStringLiteral("<b>改</b>"));
    Tab().ChangeLayoutMethodVer(2);
    // A QPointer becomes null when its object is deleted, so the comparison below never involves a
    // stale address. While both are null the wait goes on until a new view exists.
    QPointer<RenderTextBlock> before = TgtRenderTextBlock.data();
    Tab().RdrButton->click();
    EXPECT_FALSE(Tab().RdrButton->isEnabled()) << "disabled before the task runs";
    // The first click disabled the button at once, and a disabled button ignores click(), so the
    // running render isn't doubled.
    Tab().RdrButton->click();
    ASSERT_TRUE(
        PumpUntil([&] { return Tab().RdrButton->isEnabled() && TgtRenderTextBlock.data() != before; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(renderer.Count(), 1u) << "one re-render for two clicks";
    EXPECT_EQ(renderer.requests[0]["translated_text"], nlohmann::json::array({"<b>改</b>"}))
        << "text, not markup";

    const MangaJsonData store = ReadJsonData(page.Path()).value;
    EXPECT_EQ(store.TranslatedText, (std::vector<std::string>{"a", "<b>改</b>"}));
    EXPECT_EQ(store.TextBlock[1].LayoutMethodVer, "end");
    // The re-render replaced the view and its overlays, so the selection has to be carried over to
    // the new ones by index.
    EXPECT_EQ(GlobalTextBlockSelection().ClickIndex, 1);
    EXPECT_EQ(Tab().ClickIndex, 1);
    EXPECT_EQ(Tab().TgtTextBrowser->toPlainText(), QStringLiteral("<b>改</b>"));
    EXPECT_EQ(Tab().LayoutMethodVer, QStringLiteral("end"));
    EXPECT_TRUE(m.TextBlockButton->isEnabled());
    // (80,50) lies in block 1, which covers x from 70 to 99 and y from 40 to 59. (30,20) lies in
    // block 0, which was not re-rendered and keeps its own pixels.
    EXPECT_EQ(QImage(page.Rdr()).pixel(80, 50), qRgb(255, 0, 0));
    EXPECT_EQ(QImage(page.Rdr()).pixel(30, 20), PixelOf(QPoint(30, 20), 100));

    // A failure: the error toast, the button back, the store as it was.
    renderer.fail = true;
    const std::string stored = page.StoreText();
    Tab().RdrButton->click();
    // A failed render isn't expected to replace the view, so the button alone tells that the task
    // has ended.
    ASSERT_TRUE(PumpUntil([] { return Tab().RdrButton->isEnabled(); }));
    EXPECT_TRUE(Toasts().back().startsWith(QStringLiteral("error: 重新贴字失败: ")))
        << Toasts().back().toStdString();
    EXPECT_EQ(page.StoreText(), stored);

    // The list and both views are global and would stay behind for the next test, so they are
    // removed here. Deleting a null pointer does nothing, so a view that is already gone is no
    // problem.
    ClearImageListWidget();
    delete SrcRenderTextBlock.data();
    delete TgtRenderTextBlock.data();
}

} // namespace
} // namespace tolvi::manga
