// The render input, the page address, the strip geometry and the capture checks: no browser.

#include "engines/renderer/renderer.h"
#include "engines/renderer/renderer_fixture.h"
#include "engines/renderer/webserver/webserver.h"

#include <QBuffer>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace tolvi::rdrv2 {
namespace {

using webserver::OrderedJson;

TEST(RenderInput, ZeroOptionsAndTheSortedPageAddress)
{
    // Empty options are filled with defaults, among them the fonts folder under the working
    // directory and the port seen in the address below.
    auto server = webserver::RendererWebServer::NewServer({});
    ASSERT_TRUE(server.Ok()) << server.error.Text();
    EXPECT_EQ(server.value->Options().FontDir, (std::filesystem::current_path() / "fonts/").string());
    // Nothing is listening here; the address is only put together. Its parameters come out in
    // alphabetical order, not in argument order, so im_h=120 stands before im_w=300.
    const std::string url = server.value->GenerateRenderHelperURL(0, "disabled", true, false, true, 300, 120);
    EXPECT_EQ(url, "http://127.0.0.1:3955/" + server.value->TabId() +
                       "/render_helper?debug=false&fill_container_policy=disabled&im_h=120&im_w=300&"
                       "is_vertical_block=true&rdr_json=input_dict&render_mode=block&use_font_selector=true");
    // A fork has a tab id of its own, which keeps its addresses and stored input apart.
    EXPECT_NE(server.value->Fork()->TabId(), server.value->TabId());
}

TEST(RenderInput, DefaultsApplyOnlyToDecodedBlocks)
{
    // Zeros in the JSON count as unset: they become 1.2, 1.0 and 400. Fields that are absent, such
    // as the margin policy, get defaults as well.
    auto decoded = webserver::NewInputDictFromJson(
        R"({"text_block": [{"block_coordinate": {"upper_left": [0, 0], "upper_right": [10, 0], "lower_right": [10, 5],
            "lower_left": [0, 5]}, "line_height": 0, "letter_spacing": 0, "font_weight": 0, "text_size": 30}],
            "translated_text": ["ab"], "font_selector": null})");
    ASSERT_TRUE(decoded.Ok()) << decoded.error.Text();
    const auto& b = decoded.value.TextBlockList->at(0);
    EXPECT_EQ(b.LineHeight, 1.2);
    EXPECT_EQ(b.LetterSpacing, 1.0);
    EXPECT_EQ(b.FontWeight, 400);
    EXPECT_EQ(b.MarginPolicy, "follow-font");
    EXPECT_EQ(b.AlignMethod, "left");
    EXPECT_EQ(b.LayoutMethod.Vertical, "middle");

    // A block built in code skips the decoder, so its zeros are written out unchanged.
    webserver::RenderInputDict stored;
    stored.TextBlockList = std::vector<webserver::TextBlock>{webserver::TextBlock{}};
    const OrderedJson j = OrderedJson::parse(webserver::Marshal(stored));
    EXPECT_EQ(j["text_block"][0]["line_height"], 0);
    EXPECT_EQ(j["text_block"][0]["font_weight"], 0);
    // A list that was never set is written as null, not as an empty array.
    EXPECT_TRUE(j["translated_text"].is_null());
    EXPECT_TRUE(j["text_block"][0]["coordinate"].is_null());
    // Ordered JSON keeps keys as they were inserted, so the first key is the first one written.
    EXPECT_EQ(j.begin().key(), "text_block");

    EXPECT_FALSE(webserver::NewInputDictFromJson("{broken").Ok());
}

TEST(RenderInput, FontSelectorsArePaddedAndChecked)
{
    struct Case {
        const char* Selectors;
        std::vector<std::string> Texts;
        const char* Error; // "" for none
        size_t Size;
    };
    // Too few selectors are padded with nulls up to the number of texts, and their positions are
    // checked: 5 lies outside "abcd". In the third row, position 3 is fine, as the fourth row
    // shows; the error comes from two fonts both claiming position 0. More selectors than texts
    // are an error, and null stays null.
    const std::vector<Case> cases{
        {R"([{"a.ttf": null}])", {"one", "two", "three"}, "", 3},
        {R"([{"a.ttf": [0, 1]}, {"b.ttf": [5]}])", {"abcd", "abcd", "x"}, "font_selector参数非法", 0},
        {R"([{"a.ttf": [3]}, {"b.ttf": [0], "c.ttf": [0]}])",
         {"ab😀d", "ab", "x"},
         "font_selector参数非法",
         0},
        {R"([{"a.ttf": [3]}])", {"ab😀d", "x"}, "", 2},
        {R"([{"a.ttf": [9]}, {}, {}])", {"a", "b", "c"}, "", 3}, // one per text: unchecked
        {R"([{}, {}, {}, {}])", {"a", "b", "c"}, "翻译后文本参数非法", 0},
        {"null", {"a"}, "", 0},
    };
    for (const Case& c : cases) {
        auto r = webserver::AutofillFontSelector(OrderedJson::parse(c.Selectors), c.Texts);
        EXPECT_EQ(r.error.Text(), c.Error) << c.Selectors;
        if (r.Ok() && !r.value.is_null()) {
            EXPECT_EQ(r.value.size(), c.Size) << c.Selectors;
            // Either padding took place and the last entry is null, or the list kept its length.
            EXPECT_TRUE(r.value.back().is_null() || r.value.size() == OrderedJson::parse(c.Selectors).size());
        }
    }
}

webserver::TextBlock Box(int x, int y, int w, int h, bool vertical)
{
    webserver::TextBlock b;
    // Clockwise from the upper left, with the far corners at x + w and y + h.
    b.BlockCoordinate = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    b.IsVertical = vertical;
    return b;
}

TEST(RenderInput, StripDirectionAndCells)
{
    // Three of five blocks are vertical, so the cells stand side by side: the width is the sum,
    // 54, and the height is that of the tallest, 40.
    const std::vector<webserver::TextBlock> fiveThreeVertical{
        Box(0, 0, 10, 20, true), Box(50, 50, 30, 40, true), Box(0, 0, 5, 5, true), Box(0, 0, 7, 9, false),
        Box(0, 0, 2, 3, false)};
    const StripLayout across = blockModeGetCaptureSize(fiveThreeVertical);
    EXPECT_TRUE(across.Vertical);
    EXPECT_EQ(across.Width, 10 + 30 + 5 + 7 + 2);
    EXPECT_EQ(across.Height, 40);
    const auto cells = generateTextAreas(fiveThreeVertical, RenderModeBlock, true);
    // Cells ignore where a block sits on the page. The second starts after the first one's width
    // of 10 and ends at 10 + 30 = 40, although its box lies at x 50.
    EXPECT_EQ(cells[1].X0, 10);
    EXPECT_EQ(cells[1].X1, 40);
    EXPECT_EQ(cells[1].Y1, 40);

    // Two against two is no majority, so the cells are stacked: the width is the widest, 30, and
    // the height is the sum, 74.
    const std::vector<webserver::TextBlock> tie{Box(0, 0, 10, 20, true), Box(0, 0, 30, 40, true),
                                                Box(0, 0, 5, 5, false), Box(0, 0, 7, 9, false)};
    const StripLayout down = blockModeGetCaptureSize(tie);
    EXPECT_FALSE(down.Vertical);
    EXPECT_EQ(down.Width, 30);
    EXPECT_EQ(down.Height, 20 + 40 + 5 + 9);
    EXPECT_EQ(blockModeGetCaptureSize({}).Width, 0);
    // In entire-page mode the areas keep their page coordinates, so the lower edge is 60 + 40 =
    // 100.
    const auto page = generateTextAreas({Box(50, 60, 30, 40, false)}, RenderModeEntirePage, false);
    EXPECT_EQ(page[0].X0, 50);
    EXPECT_EQ(page[0].Y1, 100);
}

TEST(RenderCapture, BlankAreasAndTheResize)
{
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    EXPECT_TRUE(areaIsBlank(image, {0, 0, 40, 40}));
    EXPECT_TRUE(areaIsBlank(image, {30, 30, 80, 80})); // outside reads as transparent
    // On a 40x40 area the diagonals are x = y and x + y = 39, while this pixel has x + y = 40. An
    // alpha of 1 is already enough to make the area count as not blank.
    image.setPixel(33, 7, qRgba(0, 0, 0, 1));          // off both diagonals: found by the full scan
    EXPECT_FALSE(areaIsBlank(image, {0, 0, 40, 40}));
    // Starts at row 20, below the pixel in row 7.
    EXPECT_TRUE(areaIsBlank(image, {0, 20, 40, 40}));

    // One flat colour must survive the halving exactly. The corner matters most, since the filter
    // reaches past the edge there and badly scaled weights would shift the colour.
    QImage twice(80, 60, QImage::Format_ARGB32);
    twice.fill(qRgba(200, 100, 50, 255));
    const QImage half = ResizeLanczos3(twice, 40, 30);
    ASSERT_EQ(half.size(), QSize(40, 30));
    EXPECT_EQ(half.pixel(20, 15), qRgba(200, 100, 50, 255));
    EXPECT_EQ(half.pixel(0, 0), qRgba(200, 100, 50, 255));
}

TEST(RenderCapture, DecodedPixelsAreThoseOfQtsReader)
{
    // Every alpha with colours apart in each channel (the fast reader), a grey picture (Qt's).
    QImage rgba(64, 48, QImage::Format_ARGB32);
    for (int y = 0; y < rgba.height(); ++y) {
        for (int x = 0; x < rgba.width(); ++x) {
            // Alpha runs through 0 to 255 once in every four rows (4 * 64 = 256), so fully and
            // partly transparent pixels are covered too.
            rgba.setPixel(x, y, qRgba(x * 4, y * 5, (x * y) % 256, (x + y * 64) % 256));
        }
    }
    QImage grey = rgba.convertToFormat(QImage::Format_Grayscale8);
    for (const QImage& picture : {rgba, grey}) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(picture.save(&buffer, "PNG"));
        const QImage decoded = DecodeCapture(png.toStdString());
        EXPECT_EQ(decoded.format(), QImage::Format_ARGB32);
        // Qt's own reader is the reference, and both kinds of picture must come out as ARGB32.
        EXPECT_EQ(decoded, QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32));
    }
    // A correct PNG signature followed by junk gives a null image.
    EXPECT_TRUE(DecodeCapture("\x89PNG\r\n\x1a\n not a picture").isNull());
}

TEST(RendererWebServerTables, ForksStoreWhileAnotherReads)
{
    const int port = testing::FreePort();
    auto server = webserver::RendererWebServer::NewServer({"127.0.0.1", port, ".", false});
    ASSERT_TRUE(server.Ok());
    // Another process may take the port between FreePort and Serve; the test is then skipped, not
    // failed.
    if (server.value->Serve()) {
        GTEST_SKIP() << "port in use";
    }
    auto a = server.value->Fork();
    auto b = server.value->Fork();
    // Stored under the first server's tab; the forks write under theirs, so this body must never
    // change.
    server.value->SetInputBytes(R"({"mine": true})");
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (auto* fork : {&a, &b}) {
        // The loop variable is captured by value because it changes while the threads run; the
        // servers it points to outlive them.
        writers.emplace_back([&, fork] {
            for (int i = 0; i < 200 && !stop.load(); ++i) {
                (*fork)->SetInputBytes(std::string(1000 + i, 'x'));
            }
        });
    }
    httplib::Client client("127.0.0.1", port);
    for (int i = 0; i < 30; ++i) {
        // Each read must return the whole stored body, untouched by the 1000 to 1199 byte inputs
        // being written meanwhile.
        auto r = client.Get(("/" + server.value->TabId() + "/input_dict").c_str());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, R"({"mine": true})");
    }
    // Ends the writers early once the reads are done; they are joined before the server they share
    // shuts down.
    stop.store(true);
    for (auto& w : writers) {
        w.join();
    }
    EXPECT_FALSE(server.value->Shutdown(std::chrono::milliseconds(1000)));
    // Shutting down twice reports no error.
    EXPECT_FALSE(server.value->Shutdown(std::chrono::milliseconds(1000)));
}

} // namespace
} // namespace tolvi::rdrv2
