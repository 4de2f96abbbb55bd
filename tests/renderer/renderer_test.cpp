/*
 * Lays out two translated text blocks, one horizontal and one vertical, on a plain page and
 * compares the rendered page with the untouched one pixel by pixel. The render task loads,
 * measures, captures and draws in that order, and a failed step ends the test before the next one
 * runs. Two counting helpers split the comparison: changes inside a block show that text was drawn
 * there, changes elsewhere show that it spilled out.
 */
#include "renderer/renderer_fixture.h"

#include "zelquorn-manga-renderer-v2/webserver/webserver.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QPainter>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvi::rdrv2 {
namespace {

// A failed ASSERT returns from the enclosing function, so this works only in functions returning
// void. The expression is evaluated once, and the loop makes the macro a single statement.
#define ASSERT_NO_ERROR(expr)                        \
    do {                                             \
        const Error assertErr = (expr);              \
        ASSERT_FALSE(assertErr) << assertErr.Text(); \
    } while (false)

using testing::Block;
using testing::PlainPage;
using testing::Warm;
using webserver::RenderInputDict;
using webserver::TextBlock;

// FontSelector gets one object per text, each mapping the same font to null, so two texts give two
// entries. The number of blocks is not compared with the number of texts.
RenderInputDict Input(std::vector<TextBlock> blocks, std::vector<std::string> texts, const std::string& font)
{
    RenderInputDict d;
    d.TextBlockList = std::move(blocks);
    d.TranslatedText = std::move(texts);
    d.FontSelector = webserver::OrderedJson::array();
    for (size_t i = 0; i < d.TranslatedText->size(); ++i) {
        d.FontSelector.push_back(webserver::OrderedJson{{font, nullptr}});
    }
    return d;
}

// Areas are half-open: with X0 = 20 and X1 = 260, x = 259 is inside and x = 260 is outside. Both
// images need the same size, since the loop bounds come from `after` alone.
int OpaqueOutside(const QImage& before, const QImage& after, const std::vector<IntRect>& areas)
{
    int changed = 0;
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            bool inside = false;
            for (const IntRect& a : areas) {
                inside = inside || (x >= a.X0 && x < a.X1 && y >= a.Y0 && y < a.Y1);
            }
            if (!inside && before.pixel(x, y) != after.pixel(x, y)) {
                ++changed;
            }
        }
    }
    return changed;
}

// The area is not clipped, so it has to lie within both images.
int ChangedInside(const QImage& before, const QImage& after, const IntRect& a)
{
    int changed = 0;
    for (int y = a.Y0; y < a.Y1; ++y) {
        for (int x = a.X0; x < a.X1; ++x) {
            changed += before.pixel(x, y) != after.pixel(x, y) ? 1 : 0;
        }
    }
    return changed;
}

TEST(Renderer, TypesetsVerticalAndHorizontalBlocksInsideTheirAreas)
{
    auto& warm = Warm();
    ASSERT_TRUE(warm.Main);
    const QImage page = PlainPage(600, 400);
    RenderOptions opts;
    opts.InputDict = Input({Block(20, 20, 240, 120, false), Block(400, 40, 90, 300, true)},
                           {"Hello there, a rather long line that must wrap", "縦書きの文章です"},
                           "Sans/DejaVuSans.ttf");
    opts.InpaintedImage = page;
    auto task = warm.Main->CreateRenderTask(opts);
    ASSERT_TRUE(task.Ok()) << task.error.Text();
    ASSERT_NO_ERROR(task.value->LoadHelper());
    auto rects = task.value->GetTextRects();
    ASSERT_TRUE(rects.Ok()) << rects.error.Text();
    ASSERT_EQ(rects.value.size(), 2u);
    for (const TextRect& r : rects.value) {
        const auto [w, h] = r.GetEnvelopeSize();
        const bool vertical = r.ContainerId == "container-1";
        // Wrapped lines stack downwards in the horizontal block and sideways in the vertical one,
        // so the limit is on height (120) for the first and on width (90) for the second, with
        // half a pixel of tolerance.
        EXPECT_LE(vertical ? w : h, vertical ? 90.5 : 120.5) << r.ContainerId;
        EXPECT_GT(w * h, 100) << r.ContainerId;
    }
    ASSERT_NO_ERROR(task.value->LoadCapture());
    ASSERT_NO_ERROR(task.value->DrawCanvas());
    const QImage out = task.value->RenderedImage();
    out.save("/tmp/rdrv2_two_blocks.png");
    // The same blocks as corners instead of position and size: 20 + 240 = 260 and 20 + 120 = 140,
    // then 400 + 90 = 490 and 40 + 300 = 340.
    const IntRect a{20, 20, 260, 140}, b{400, 40, 490, 340};
    EXPECT_GT(ChangedInside(page, out, a), 50);
    EXPECT_GT(ChangedInside(page, out, b), 50);
    EXPECT_EQ(OpaqueOutside(page, out, {a, b}), 0);
}

} // namespace
} // namespace tolvi::rdrv2
