// The editor's page-file edits on small synthetic pages whose pixel (x, y) is RGB(x, y, k), so
// that a paste at a wrong offset, a cut not clipped to the page or a resampled page shows up as a
// wrong pixel. The online renderer of a move is a loopback server.

#include "editor_fixture.h"

#include "core/base64.h"
#include "core/model/flags.h"
#include "engines/engine_flags.h"
#include "engines/offline.h"
#include "ui/manga/editor/block_render.h"
#include "ui/manga/editor/page_edits.h"
#include "ui/manga/manga_handoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <tuple>

namespace tolvi::manga {
namespace {

using fixture::EditorPage;
using fixture::Gradient;
using fixture::PixelOf;
using fixture::RenderService;

TEST(PageEdits, BrushStrokeIsPaintedAtFullResolutionIntoBothImages)
{
    EditorPage page(120, 80);
    // A palette picture cannot be painted on as it is; it is converted first.
    ASSERT_TRUE(Gradient(120, 80, 150).convertToFormat(QImage::Format_Indexed8).save(page.Ipt(), "PNG"));
    QPainterPath path(QPointF(10, 10));
    path.lineTo(30, 10);
    path.lineTo(80, -20); // leaves the page
    const QPen pen(QColor("#FF0000"), 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    ASSERT_FALSE(BrushDraw(page.Path(), BrushStroke{path, pen, 0.5, 0.5}));

    const QImage rdr(page.Rdr());
    const QImage ipt(page.Ipt());
    ASSERT_EQ(rdr.size(), QSize(120, 80));
    ASSERT_EQ(ipt.size(), QSize(120, 80));
    // The stroke runs from (20, 20) to (60, 20) in page pixels and is 20 page pixels wide.
    for (const QPoint p : {QPoint(20, 20), QPoint(40, 12), QPoint(60, 28)}) {
        EXPECT_EQ(rdr.pixel(p), qRgb(255, 0, 0)) << p.x() << "," << p.y();
        EXPECT_EQ(ipt.pixel(p), qRgb(255, 0, 0)) << p.x() << "," << p.y();
    }
    // Far from the stroke the rendered page is untouched, pixel for pixel.
    for (const QPoint p : {QPoint(0, 79), QPoint(100, 70), QPoint(119, 40), QPoint(40, 40)}) {
        EXPECT_EQ(rdr.pixel(p), PixelOf(p, 100)) << p.x() << "," << p.y();
    }
}

TEST(PageEdits, BrushStrokeWritesNothingWhenTheErasedImageIsUnreadable)
{
    EditorPage page(120, 80);
    ASSERT_TRUE(QFile::remove(page.Ipt()));
    const QByteArray before = page.RdrBytes();
    QPainterPath path(QPointF(1, 1));
    path.lineTo(50, 50);
    EXPECT_TRUE(BrushDraw(page.Path(), BrushStroke{path, QPen(Qt::red, 4), 1, 1}));
    EXPECT_EQ(page.RdrBytes(), before);
}

TEST(PageEdits, DeletePutsSourcePixelsBackInsideThePageOnly)
{
    EditorPage page(120, 80);
    page.WriteStore({fixture::Box(10, 10, 20, 20), fixture::Box(100, 60, 40, 40)}, {"a", "b"});
    ASSERT_FALSE(DeleteTextBlock(page.Path(), 1, QRect(100, 60, 40, 40)));
    const QImage rdr(page.Rdr());
    const QImage ipt(page.Ipt());
    ASSERT_EQ(rdr.size(), QSize(120, 80));
    for (const QPoint p : {QPoint(100, 60), QPoint(119, 79), QPoint(110, 70)}) {
        EXPECT_EQ(rdr.pixel(p), PixelOf(p, 7)) << p.x() << "," << p.y();
        EXPECT_EQ(ipt.pixel(p), PixelOf(p, 7)) << p.x() << "," << p.y();
    }
    for (const QPoint p : {QPoint(99, 60), QPoint(100, 59), QPoint(0, 0)}) {
        EXPECT_EQ(rdr.pixel(p), PixelOf(p, 100)) << p.x() << "," << p.y();
        EXPECT_EQ(ipt.pixel(p), PixelOf(p, 150)) << p.x() << "," << p.y();
    }
    const MangaJsonData store = ReadJsonData(page.Path()).value;
    ASSERT_EQ(store.TextBlock.size(), 1u);
    EXPECT_EQ(store.TranslatedText, std::vector<std::string>{"a"});

    // The last block: both lists end empty; the super-resolved page is the source when it exists.
    ASSERT_TRUE(Gradient(120, 80, 33).save(QString::fromStdString(GetIsrImagePath(page.Path())), "PNG"));
    ASSERT_FALSE(DeleteTextBlock(page.Path(), 0, QRect(-5, -5, 20, 20)));
    EXPECT_EQ(QImage(page.Rdr()).pixel(3, 4), PixelOf(QPoint(3, 4), 33));
    EXPECT_EQ(QImage(page.Rdr()).pixel(15, 15), PixelOf(QPoint(15, 15), 100));
    const MangaJsonData empty = ReadJsonData(page.Path()).value;
    EXPECT_TRUE(empty.TextBlock.empty());
    EXPECT_TRUE(empty.TranslatedText.empty());
}

TEST(PageEdits, DeleteTakesTheSuperResolvedPageOnlyAtTheRenderedSize)
{
    // A page super-resolved after it was processed (2x) does not match its rendered image.
    for (const auto& [isrSize, expectSeed] : {std::pair{QSize(240, 160), 7}, std::pair{QSize(120, 80), 33}}) {
        EditorPage page(120, 80);
        page.WriteStore({fixture::Box(10, 10, 20, 20)}, {"a"});
        ASSERT_TRUE(Gradient(isrSize.width(), isrSize.height(), 33)
                        .save(QString::fromStdString(GetIsrImagePath(page.Path())), "PNG"));
        ASSERT_FALSE(DeleteTextBlock(page.Path(), 0, QRect(10, 10, 20, 20)));
        EXPECT_EQ(QImage(page.Rdr()).pixel(15, 15), PixelOf(QPoint(15, 15), expectSeed)) << isrSize.width();
    }
}

TEST(PageEdits, AnIndexOutsideTheStoreChangesNothing)
{
    EditorPage page(120, 80);
    page.WriteStore({fixture::Box(10, 10, 20, 20)}, {});
    const QByteArray rdr = page.RdrBytes();
    const std::string store = page.StoreText();
    for (const int index : {1, -1, 7}) {
        EXPECT_EQ(DeleteTextBlock(page.Path(), index, QRect(0, 0, 10, 10)).Text(), "错误的文本块索引值");
        EXPECT_EQ(MoveTextBlock(page.Path(), index, QPoint(0, 0)).Text(), "错误的文本块索引值");
        EXPECT_EQ(ResizeTextBlock(page.Path(), index, QRect(0, 0, 10, 10)).Text(), "错误的文本块索引值");
    }
    EXPECT_EQ(page.RdrBytes(), rdr);
    EXPECT_EQ(page.StoreText(), store);
}

// A typed translation goes only to the block it was typed for: the store's block at its index
// must still have the outline it had when it was selected.
TEST(PageEdits, ATypedTranslationIsWrittenOnlyIntoItsOwnBlock)
{
    EditorPage page(120, 80);
    const std::vector<MangaTextBlock> blocks = {fixture::Box(10, 10, 20, 20), fixture::Box(60, 30, 40, 30),
                                                fixture::Box(5, 50, 10, 10)};
    struct Case {
        const char* what;
        BlockEdit typed;
        const char* error;              // nullptr: no error
        std::vector<std::string> after; // empty: the store file as it was
    };
    const Case cases[] = {
        {"its block, the list padded",
         {page.Path(), 1, QRect(60, 30, 40, 30), "新"},
         nullptr,
         {"a", "新", ""}},
        {"a block moved or deleted before it",
         {page.Path(), 1, QRect(10, 10, 20, 20), "新"},
         "错误的文本块索引值",
         {}},
        {"an index past the blocks", {page.Path(), 3, QRect(60, 30, 40, 30), "新"}, "错误的文本块索引值", {}},
        {"a negative index", {page.Path(), -1, QRect(60, 30, 40, 30), "新"}, "错误的文本块索引值", {}},
        {"a text the entry holds already", {page.Path(), 0, QRect(0, 0, 1, 1), "a"}, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        page.WriteStore(blocks, {"a"});
        const std::string before = page.StoreText();
        const Error err = SaveBlockEdit(c.typed).error;
        EXPECT_EQ(err.Text(), c.error != nullptr ? c.error : "");
        if (c.after.empty()) {
            EXPECT_EQ(page.StoreText(), before);
            continue;
        }
        const MangaJsonData store = ReadJsonData(page.Path()).value;
        EXPECT_EQ(store.TranslatedText, c.after);
        EXPECT_EQ(store.TextBlock, blocks);
    }
    EXPECT_TRUE(
        SaveBlockEdit({page.Path() + ".none.png", 0, QRect(10, 10, 20, 20), "新", std::nullopt}).error);
}

TEST(PageEdits, MoveAndResizeRenderThePageAndSaveTheStore)
{
    RDRReady = false;
    RenderService service;
    EditorPage page(120, 80);
    MangaTextBlock block = fixture::Box(10, 10, 40, 20);
    block.Coordinate = {fixture::Quad({12, 10}, {48, 12}, {46, 30}, {10, 28})};
    block.FontSelector = "Hand";
    page.WriteStore({block, fixture::Box(60, 40, 10, 10)}, {"a", "b"});

    ASSERT_FALSE(MoveTextBlock(page.Path(), 0, QPoint(-20, 5)));
    MangaJsonData store = ReadJsonData(page.Path()).value;
    // Shifted by (-30, -5), the quad keeps its shape; nothing clamps it to the page.
    EXPECT_EQ(store.TextBlock[0].Coordinate[0], fixture::Quad({-18, 5}, {18, 7}, {16, 25}, {-20, 23}));
    EXPECT_EQ(store.TextBlock[0].BlockCoordinate, fixture::Quad({-20, 5}, {18, 5}, {18, 25}, {-20, 25}));
    EXPECT_EQ(store.TextBlock[1], fixture::Box(60, 40, 10, 10));
    EXPECT_EQ(store.TranslatedText, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(QImage(page.Rdr()).pixel(5, 5), qRgb(0, 255, 0));
    const auto requests = service.server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto sent = nlohmann::json::parse(requests[0].body);
    EXPECT_TRUE(sent["font_selector"][0].contains("Hand"));
    EXPECT_EQ(sent["fast_render"], false);

    ASSERT_FALSE(ResizeTextBlock(page.Path(), 1, QRect(50, 40, 30, 10)));
    store = ReadJsonData(page.Path()).value;
    EXPECT_EQ(store.TextBlock[1].BlockCoordinate, fixture::Quad({50, 40}, {80, 40}, {80, 50}, {50, 50}));
}

// The older renderer stopped and the online render answering 500 to every page.
class OnlineRenderDown {
public:
    OnlineRenderDown()
    {
        RDRReady = false;
        m_server.Post("/manga_text_render", testkit::Reply(500, "down"));
        m_server.Start();
        GlobalDictInfoConfig.Update(
            [this](DictInfoConfig& c) { c.MangaTextRender = m_server.Url("/manga_text_render"); });
    }

private:
    testkit::TestServer m_server;
};

TEST(PageEdits, ARendererFailureWritesNoStore)
{
    const OnlineRenderDown online;
    EditorPage page(120, 80);
    page.WriteStore({fixture::Box(10, 10, 40, 20)}, {"a"});
    const std::string before = page.StoreText();
    const Error err = MoveTextBlock(page.Path(), 0, QPoint(40, 40));
    EXPECT_NE(err.Text().find("Manga文字渲染失败"), std::string::npos) << err.Text();
    EXPECT_EQ(page.StoreText(), before);
}

// The older renderer program (the fake engine) in an engine root of its own, answering every
// command without writing its picture.
class SilentRendererV1 {
public:
    SilentRendererV1()
    {
        const std::string root = m_dir.path().toStdString();
        std::filesystem::create_directories(root + "/rdr");
        std::filesystem::copy_file(std::string(TOLVI_BINARY_DIR) + "/bin/tolvi-fake-engine",
                                   root + "/rdr/startRDR.exe");
        std::ofstream(root + "/rdr/fake-engine.env") << "RDR_NO_OUTPUT=1\n";
        offline::SetEngineRoot(root);
        EXPECT_FALSE(offline::RunRDR());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!(RDRRunning.load() && RDRReady.load()) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(RDRRunning.load() && RDRReady.load());
    }
    ~SilentRendererV1()
    {
        IsQuitting = true;
        offline::CloseRDR();
        IsQuitting = false;
        RDRReady = false;
        offline::SetEngineRoot({});
    }

private:
    QTemporaryDir m_dir;
};

QStringList FolderOf(const QString& file)
{
    return QFileInfo(file).dir().entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Every re-render whose renderers all fail keeps the rendered page byte for byte, with whatever
// the user painted on it: renderer v2 that wrote half a picture and failed, renderer v1 that
// answered without a picture, and the online render answering 500 after them.
TEST(PageEdits, AFailedReRenderLeavesTheRenderedPageAsItWas)
{
    const OnlineRenderDown online;
    BlockRenderInput same;
    same.Rect = QRect(10, 10, 40, 20);
    same.Style.FontColor = "#000000";
    same.Style.ShadowColor = "#FFFFFF";
    same.TgtText = "新";
    BlockRenderInput grown = same;
    grown.Style.FontSize = 30;
    const std::function<void(const std::string&)> quiet = [](const std::string&) {};
    const struct {
        const char* name;
        std::function<Error(const std::string&)> edit;
    } edits[] = {
        {"move", [](const std::string& p) { return MoveTextBlock(p, 0, QPoint(40, 40)); }},
        {"resize", [](const std::string& p) { return ResizeTextBlock(p, 0, QRect(5, 5, 60, 30)); }},
        {"block at its size, pasted",
         [&](const std::string& p) {
             same.Page = p;
             return RenderOneBlock(same, quiet);
         }},
        {"block at another size",
         [&](const std::string& p) {
             grown.Page = p;
             return RenderOneBlock(grown, quiet);
         }},
    };
    std::unique_ptr<SilentRendererV1> v1;
    for (const auto& [chain, useV2, useV1] :
         {std::tuple{"v2", true, false}, std::tuple{"v1", false, true}, std::tuple{"v2, v1", true, true}}) {
        if (useV1 && !v1) {
            v1 = std::make_unique<SilentRendererV1>();
        }
        manga_handoff::RdrV2Ready.Set([useV2 = useV2] { return useV2; });
        manga_handoff::RdrV2.Set([](MangaRdrRequest&, const std::string&, const std::string& out, int) {
            std::ofstream(out, std::ios::binary) << "\x89PNG half a picture";
            return Error("rdr_v2失败: 页面加载失败");
        });
        for (const auto& [name, edit] : edits) {
            SCOPED_TRACE(std::string(chain) + ": " + name);
            EditorPage page(120, 80);
            page.WriteStore({fixture::Box(10, 10, 40, 20)}, {"a"});
            // A stroke painted earlier is part of what must survive.
            QPainterPath stroke(QPointF(2, 2));
            stroke.lineTo(100, 70);
            ASSERT_FALSE(BrushDraw(page.Path(), BrushStroke{stroke, QPen(Qt::red, 4), 1, 1}));
            const QByteArray before = page.RdrBytes();
            const std::string store = page.StoreText();
            const QStringList files = FolderOf(page.Rdr());
            const Error err = edit(page.Path());
            EXPECT_NE(err.Text().find("Manga文字渲染失败"), std::string::npos) << err.Text();
            EXPECT_EQ(page.RdrBytes(), before);
            EXPECT_EQ(page.StoreText(), store);
            EXPECT_EQ(FolderOf(page.Rdr()), files); // no scratch picture left beside it
        }
    }
    manga_handoff::RdrV2Ready.Set({});
    manga_handoff::RdrV2.Set({});
}

} // namespace
} // namespace tolvi::manga
