// A resizable window is never larger than the available area of its screen (the offscreen
// platform's one screen of 800 x 600).

#include "gui_test_util.h"
#include "ui/screen/placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

namespace tolvi {
namespace {

TEST(WindowArea, SizesAreCappedSideBySide)
{
    const QRect area(0, 0, 800, 600);
    const struct {
        QSize in, out;
    } cases[] = {
        {{1000, 700}, {800, 600}}, {{1000, 300}, {800, 300}}, {{300, 900}, {300, 600}},
        {{800, 600}, {800, 600}},  {{10, 10}, {10, 10}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CapToArea(c.in, area), c.out) << c.in.width() << "x" << c.in.height();
    }
}

TEST(WindowArea, ALargeWindowShrinksIntoTheAreaAndAFittingOneStaysWherePut)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget large;
    large.resize(area.width() + 400, area.height() + 200);
    large.move(area.x() + 50, area.y() + 50);
    KeepWithinAvailableArea(&large);
    large.show();
    ASSERT_TRUE(test::PumpUntil([&] { return large.isVisible(); }));
    EXPECT_TRUE(area.contains(large.frameGeometry()));

    // Made larger again by a resize: back inside.
    large.resize(area.width() * 2, area.height());
    QCoreApplication::processEvents();
    EXPECT_TRUE(area.contains(large.frameGeometry()));

    // One that fits may be dragged partly off the screen.
    large.resize(area.width() / 2, area.height() / 2);
    large.move(area.right() - 100, area.y() + 10);
    QCoreApplication::processEvents();
    EXPECT_EQ(large.pos(), QPoint(area.right() - 100, area.y() + 10));
    EXPECT_EQ(large.size(), QSize(area.width() / 2, area.height() / 2));
}

TEST(WindowArea, AFixedSizeWindowIsLeftAlone)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget fixed;
    fixed.setFixedSize(area.width() + 100, 100);
    KeepWithinAvailableArea(&fixed);
    fixed.show();
    ASSERT_TRUE(test::PumpUntil([&] { return fixed.isVisible(); }));
    EXPECT_EQ(fixed.size(), QSize(area.width() + 100, 100));
}

} // namespace
} // namespace tolvi
