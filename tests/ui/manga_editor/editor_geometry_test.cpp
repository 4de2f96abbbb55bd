// The editor's arithmetic: rounding of negative halves, zoom steps, drag-scroll speed, edge zones,
// the steady upward resize, release thresholds at several zooms, and the line geometry of moved
// and resized blocks.

#include "ui/manga/editor/editor_geometry.h"
#include "ui/manga/editor/text_block_data.h"
#include "ui/screen/screen.h"

#include <gtest/gtest.h>

namespace tolvi::manga {
namespace {

MangaTextBlockCoordinate Quad(std::vector<int> ul, std::vector<int> ur, std::vector<int> lr,
                              std::vector<int> ll)
{
    return {std::move(ul), std::move(ur), std::move(lr), std::move(ll)};
}

MangaTextBlock Block(int x, int y, int w, int h)
{
    MangaTextBlock b;
    b.BlockCoordinate = Quad({x, y}, {x + w, y}, {x + w, y + h}, {x, y + h});
    b.ForegroundColor = {0, 0, 0};
    b.BackgroundColor = {255, 255, 255};
    return b;
}

TEST(EditorGeometry, RoundsHalfAwayFromZeroEverywhere)
{
    struct Case {
        double value;
        int rounded;
    } cases[] = {{-2.5, -3}, {-0.5, -1}, {0.5, 1}, {2.5, 3}, {0.49999999999999994, 0}, {-1.4999, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(RoundHalfAway(c.value), c.rounded) << c.value;
    }
    // Rates that are not whole: image to view and back.
    EXPECT_EQ(ImageToView(5, 0.3), 2);
    EXPECT_EQ(ImageToView(-5, 0.3), -2);
    EXPECT_EQ(ImageToView(-15, 0.3), -5);
    EXPECT_EQ(ImageToView(5, 1.7), 9);
    EXPECT_EQ(ImageToView(-5, 1.7), -9);
    EXPECT_EQ(ViewToImage(3, 0.3), 10);
    EXPECT_EQ(ViewToImage(-17, 1.7), -10);
    EXPECT_EQ(ImageRectToView(QRect(-5, 5, 15, 15), 0.3, 1.7), QRect(-2, 9, 5, 26));
    EXPECT_EQ(HalfOf(5), 3);
    EXPECT_EQ(HalfOf(-5), -3);
    // Working sizes are cut, not rounded.
    EXPECT_EQ(WorkingSize(QSize(99, 99), 0.3, 1.7), QSize(29, 168));
}

TEST(EditorGeometry, ZoomStepsStayBetweenTenAndTwoHundred)
{
    struct Case {
        double from;
        bool in;
        double to;
    } cases[] = {{1.95, true, 2.0}, {2.0, true, 2.0}, {0.15, false, 0.1},
                 {0.1, false, 0.1}, {1.0, true, 1.1}, {0.5, false, 0.4}};
    for (const Case& c : cases) {
        const auto [w, h] = ZoomStep(c.from, c.from, c.in);
        EXPECT_NEAR(w, c.to, 1e-9) << c.from;
        EXPECT_NEAR(h, c.to, 1e-9) << c.from;
    }
    // Either rate passing the limit sets both to it.
    EXPECT_EQ(ZoomStep(1.5, 1.95, true), std::make_pair(2.0, 2.0));
    EXPECT_NEAR(MenuZoomRate(QStringLiteral("75%")), 0.75, 1e-6);
    EXPECT_LE(MenuZoomRate(QStringLiteral("75")), 0);
    EXPECT_EQ(ZoomText(0.345), QStringLiteral("35%"));
    EXPECT_EQ(ZoomText(2.0), QStringLiteral("200%"));
}

TEST(EditorGeometry, DragScrollSpeedGrowsWithDistance)
{
    const std::pair<int, int> cases[] = {{14, 0}, {15, 1}, {-14, 0}, {-31, -2}, {400, 15}, {-400, -15}};
    for (const auto& [distance, step] : cases) {
        EXPECT_EQ(DragScrollStep(distance), step) << distance;
    }
    EXPECT_EQ(GestureRange(QPoint(50, 10), QPoint(20, 40)), QRect(20, 10, 30, 30));
    // Regions keep their size but not a negative corner.
    // Only the part inside the page: the region does not grow by what lay outside it.
    EXPECT_EQ(RegionToImage(QRect(-10, -4, 20, 8), 0.5, 0.5, QSize(100, 100)), QRect(0, 0, 20, 8));
    EXPECT_EQ(RegionToImage(QRect(40, 45, 20, 10), 0.5, 0.5, QSize(100, 100)), QRect(80, 90, 20, 10));
    EXPECT_TRUE(RegionToImage(QRect(60, 0, 10, 10), 0.5, 0.5, QSize(100, 100)).isEmpty());
}

TEST(EditorGeometry, EdgeZonesChooseMoveOrResize)
{
    const QSize size(100, 60);
    EXPECT_EQ(GripAt(QPoint(50, 30), size), OverlayGrip::Move);
    EXPECT_EQ(GripAt(QPoint(2, 2), size), OverlayGrip::Move);   // a corner moves
    EXPECT_EQ(GripAt(QPoint(95, 55), size), OverlayGrip::Move); // so does the opposite one
    EXPECT_EQ(GripAt(QPoint(5, 30), size), OverlayGrip::ResizeWidth);
    EXPECT_EQ(GripAt(QPoint(91, 30), size), OverlayGrip::ResizeWidth);
    EXPECT_EQ(GripAt(QPoint(90, 30), size), OverlayGrip::Move);
    EXPECT_EQ(GripAt(QPoint(50, 9), size), OverlayGrip::ResizeHeight);
    EXPECT_EQ(GripAt(QPoint(50, 51), size), OverlayGrip::ResizeHeight);

    // A small block at a low zoom: the middle third moves it, the edges still resize.
    const QSize small(60, 8);
    for (int y = 3; y <= 5; ++y) {
        EXPECT_EQ(GripAt(QPoint(30, y), small), OverlayGrip::Move) << y;
    }
    EXPECT_EQ(GripAt(QPoint(30, 0), small), OverlayGrip::ResizeHeight);
    EXPECT_EQ(GripAt(QPoint(30, 7), small), OverlayGrip::ResizeHeight);
    EXPECT_EQ(GripAt(QPoint(1, 15), QSize(6, 30)), OverlayGrip::ResizeWidth);
    EXPECT_EQ(GripAt(QPoint(3, 15), QSize(6, 30)), OverlayGrip::Move);
}

TEST(EditorGeometry, UpwardResizeGrowsSteadilyFromThePressTimeTop)
{
    const QRect init(10, 100, 50, 40);
    // The pointer climbs one pixel per event above the top: the top follows it, never jumping back.
    int lastTop = init.y();
    for (int y = 95; y >= 85; --y) {
        const QRect r = ResizedOverlay(OverlayGrip::ResizeHeight, init, QPoint(30, y));
        EXPECT_EQ(r.y(), y);
        EXPECT_EQ(r.bottom(), init.bottom());
        EXPECT_LT(r.y(), lastTop);
        lastTop = r.y();
    }
    // Inside the box the bottom edge sits at the pointer.
    EXPECT_EQ(ResizedOverlay(OverlayGrip::ResizeHeight, init, QPoint(30, 120)), QRect(10, 100, 50, 20));
    EXPECT_EQ(ResizedOverlay(OverlayGrip::ResizeWidth, init, QPoint(0, 0)), QRect(0, 100, 60, 40));
    EXPECT_EQ(ResizedOverlay(OverlayGrip::ResizeWidth, init, QPoint(90, 0)), QRect(10, 100, 80, 40));
}

TEST(EditorGeometry, ReleaseThresholdsAreThreePagePixelsAtEveryZoom)
{
    const QRect block(100, 200, 60, 40);
    struct Case {
        double rate;
        int viewShift;
        int imageX;
        bool starts;
    } cases[] = {{1.0, 3, 103, false}, {1.0, 4, 104, true}, {1.0, -3, 97, false}, {1.0, -4, 96, true},
                 {0.5, 1, 102, false}, {0.5, 2, 104, true}, {0.5, -1, 98, false}, {0.5, -2, 96, true},
                 {1.7, 5, 103, false}, {1.7, 6, 104, true}, {1.7, -5, 97, false}, {1.7, -6, 96, true}};
    for (const Case& c : cases) {
        const QPoint view(ImageToView(block.x(), c.rate) + c.viewShift, ImageToView(block.y(), c.rate));
        const MoveDecision d = DecideMove(view, c.rate, c.rate, block);
        EXPECT_EQ(d.Starts, c.starts) << c.rate << " " << c.viewShift;
        EXPECT_EQ(d.TopLeft, QPoint(c.imageX, block.y())) << c.rate << " " << c.viewShift;
    }
    // The bottom edge 6 view pixels lower at 100 % moves the centre by 3: nothing starts.
    EXPECT_FALSE(DecideResize(QRect(100, 200, 60, 46), 1, 1, block).Starts);
    EXPECT_TRUE(DecideResize(QRect(100, 200, 60, 48), 1, 1, block).Starts);
    EXPECT_EQ(DecideResize(QRect(50, 100, 30, 24), 0.5, 0.5, block).Box, QRect(100, 200, 60, 48));
}

TEST(EditorGeometry, MoveKeepsQuadShapesAndNegativeCoordinates)
{
    MangaTextBlock b = Block(10, 10, 50, 30);
    b.Coordinate = {Quad({12, 10}, {40, 14}, {38, 25}, {10, 21}),
                    Quad({20, 26}, {60, 26}, {60, 40}, {20, 40})};
    const MangaTextBlock moved = MoveBlock(b, -30, -15);
    EXPECT_EQ(moved.Coordinate[0], Quad({-18, -5}, {10, -1}, {8, 10}, {-20, 6}));
    EXPECT_EQ(moved.Coordinate[1], Quad({-10, 11}, {30, 11}, {30, 25}, {-10, 25}));
    EXPECT_EQ(moved.BlockCoordinate, Quad({-20, -5}, {30, -5}, {30, 25}, {-20, 25}));
    // A block without lines moves its outline.
    EXPECT_EQ(MoveBlock(Block(0, 0, 4, 4), 2, 3).BlockCoordinate, Quad({2, 3}, {6, 3}, {6, 7}, {2, 7}));
}

TEST(EditorGeometry, ResizeScalesLinesAboutTheCentre)
{
    MangaTextBlock b = Block(100, 100, 40, 20);
    b.Coordinate = {Quad({100, 100}, {140, 100}, {140, 110}, {100, 110}),
                    Quad({110, 110}, {130, 112}, {130, 120}, {110, 120})};
    const Result<MangaTextBlock> r = ResizeBlock(b, QRect(90, 100, 80, 20));
    ASSERT_FALSE(r.error) << r.error.Text();
    // Old centre (120, 110), new centre (130, 110); widths doubled, offsets from the centre kept.
    EXPECT_EQ(r.value.Coordinate[0], Quad({90, 100}, {170, 100}, {170, 110}, {90, 110}));
    EXPECT_EQ(r.value.Coordinate[1], Quad({110, 110}, {150, 110}, {150, 120}, {110, 120}));
    EXPECT_EQ(r.value.BlockCoordinate, Quad({90, 100}, {170, 100}, {170, 120}, {90, 120}));
    // A stored outline without width cannot be scaled.
    EXPECT_TRUE(ResizeBlock(Block(5, 5, 0, 10), QRect(0, 0, 10, 10)).error);
    EXPECT_TRUE(ResizeBlock(Block(5, 5, 10, 0), QRect(0, 0, 10, 10)).error);
}

TEST(EditorGeometry, OverlayFieldsFallBackToTheGlobalStyle)
{
    MangaJsonData store;
    store.TextBlock = {Block(1, 2, 30, 40), Block(0, 0, 5, 5), Block(0, 0, 5, 5)};
    store.TextBlock[0].Texts = {"a", "b"};
    store.TextBlock[0].LineHeight = 0;
    store.TextBlock[0].LetterSpacing = 20;
    store.TextBlock[0].IsVertical = true;
    store.TextBlock[0].ForegroundColor = {255, 0, 16};
    store.TextBlock[1].LineHeight = 5;
    store.TextBlock[1].LetterSpacing = 0;
    store.TextBlock[1].LayoutMethodHor = "end";
    store.TextBlock[2].BackgroundColor = {1, 2}; // too short to draw
    store.TranslatedText = {"x"};
    const auto a = MakeTextBlockData("p.png", 0, store, "ENG", 1.2, 0.3);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Rect, QRect(1, 2, 30, 40));
    EXPECT_EQ(a->Original, QStringLiteral("a b"));
    EXPECT_EQ(a->Trans, QStringLiteral("x"));
    EXPECT_EQ(a->FontColor, QStringLiteral("#ff0010"));
    EXPECT_EQ(a->Alignment, QStringLiteral("竖向"));
    EXPECT_DOUBLE_EQ(a->LineHeight, 1.2);
    EXPECT_DOUBLE_EQ(a->TextSpacing, 0.3);
    EXPECT_EQ(a->LayoutMethodVer, QStringLiteral("middle"));
    EXPECT_EQ(MakeTextBlockData("p.png", 0, store, "JAP", 1.2, 0.3)->Original, QStringLiteral("ab"));
    const auto b = MakeTextBlockData("p.png", 1, store, "JAP", 1.2, 0.3);
    ASSERT_TRUE(b);
    EXPECT_DOUBLE_EQ(b->LineHeight, 1.2);
    EXPECT_DOUBLE_EQ(b->TextSpacing, 0.3);
    EXPECT_EQ(b->Trans, QString());
    EXPECT_EQ(b->LayoutMethodHor, QStringLiteral("end"));
    EXPECT_FALSE(MakeTextBlockData("p.png", 2, store, "JAP", 1.2, 0.3));
}

} // namespace
} // namespace tolvi::manga
