/*
 * Checks the arithmetic that puts windows on an X11 desktop: scaling design pixels by the screen
 * rate, deriving that rate from the DPI, keeping windows within reach on one or several screens,
 * and telling when two of them collide. A last test covers outlined text. Tables of plain
 * rectangles drive the geometry rules, and real widgets then confirm some of them. The rate, the
 * combined screens and the tracked geometries are process-wide state, so tests put them back
 * afterwards or reset them before use.
 */
#include "core/model/flags.h"
#include "gui_test_util.h"
#include "ui/platform/x_resources.h"
#include "ui/screen/placement.h"
#include "ui/screen/screen.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QTextBlock>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvi {
namespace {

// Sets the process-wide rate for one scope. The destructor stores 1.0, not the earlier value, so
// nested guards would not give the outer rate back.
struct RateGuard {
    explicit RateGuard(double rate) { ScreenRate.store(rate); }
    ~RateGuard() { ScreenRate.store(1.0); }
};

TEST(Screen, DesignPixelsScaleAndRoundHalfAwayFromZero)
{
    EXPECT_EQ(RoundHalfAway(2.5), 3);
    EXPECT_EQ(RoundHalfAway(-2.5), -3);
    EXPECT_EQ(RoundHalfAway(2.49), 2);
    struct Case {
        double rate;
        QRect design;
        QRect scaled;
    };
    // Each edge and length is scaled and rounded by itself. At 1.25 the x of 5 becomes 6.25 and
    // rounds to 6, while the width of 30 becomes 37.5 and rounds to 38. At 1.5 the x of -5 becomes
    // -7.5 and rounds away from zero to -8.
    const Case cases[] = {
        {1.0, QRect(5, 0, 30, 20), QRect(5, 0, 30, 20)},
        {1.25, QRect(5, 0, 30, 20), QRect(6, 0, 38, 25)},
        {1.5, QRect(-5, 7, 65, 21), QRect(-8, 11, 98, 32)},
        {2.0, QRect(300, 60, 1, 1), QRect(600, 120, 2, 2)},
    };
    for (const Case& c : cases) {
        RateGuard rate(c.rate);
        const QRect r = c.design;
        EXPECT_EQ(CustomSetGeometry(r.x(), r.y(), r.width(), r.height()), c.scaled) << c.rate;
        EXPECT_EQ(CustomResize(r.width(), r.height()), c.scaled.size()) << c.rate;
    }
    // The two factors are horizontal and vertical: x is 10 * 0.25 = 2.5, so 3, and the height is 5
    // * 1.5 = 7.5, so 8.
    EXPECT_EQ(CustomSetGeometry2(10, 10, 5, 5, 0.25, 1.5), QRect(3, 15, 1, 8));
    EXPECT_EQ(CustomResize2(100, 10, 0.125, 0.25), QSize(13, 3));
}

TEST(Screen, TheRateFollowsTheDpiWithAnOverrideAndNeverDropsBelowOne)
{
    EXPECT_DOUBLE_EQ(ScreenRateFrom(96, nullptr), 1.0);
    EXPECT_DOUBLE_EQ(ScreenRateFrom(144, nullptr), 1.5);
    // 96 DPI is rate 1, so 72 would give 0.75 and is raised to 1.0.
    EXPECT_DOUBLE_EQ(ScreenRateFrom(72, nullptr), 1.0);
    EXPECT_DOUBLE_EQ(ScreenRateFrom(96, "1.25"), 1.25);
    // An empty or non-numeric override is ignored and the DPI decides: 144 / 96 = 1.5.
    EXPECT_DOUBLE_EQ(ScreenRateFrom(144, ""), 1.5);
    EXPECT_DOUBLE_EQ(ScreenRateFrom(144, "fast"), 1.5);
    EXPECT_DOUBLE_EQ(ScreenRateFrom(96, "0.5"), 1.0);
    EXPECT_DOUBLE_EQ(ScreenRateFrom(96, "-2"), 1.0);
}

TEST(Screen, XftDpiIsReadFromTheResourceText)
{
    // Only the exact name Xft.dpi counts, with blanks around name and value allowed. A repeated
    // entry overrides the earlier one, so 96 followed by 192 gives 192. A value that is no number,
    // or is zero, reads as no value at all.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"", std::nullopt},
        {"Xft.antialias:\t1\nXcursor.size:\t24\n", std::nullopt},
        {"Xft.dpi:\t120\n", 120.0},
        {"Xft.antialias: 1\n Xft.dpi :  144 \nXft.hinting: 1", 144.0},
        {"Xft.dpi:\t96\nXft.dpi:\t192\n", 192.0},
        {"Xft.dpi:\tlarge\n", std::nullopt},
        {"Xft.dpi:\t0\n", std::nullopt},
        {"*.dpi:\t120\nXft.dpiScale:\t2\n", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(XftDpiFromResources(text), want) << text;
    }
}

// A private X server: the shared one of the test run must not get resources of this test.
TEST(Screen, XftDpiIsReadFromTheDisplaysResourceDatabase)
{
    // The server writes its display number into this pipe once it is ready, which gives the test
    // both a free display and the moment to connect.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t xvfb = fork();
    if (xvfb == 0) {
        close(ready[0]);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        const std::string fd = std::to_string(ready[1]);
        // -noreset keeps the server from resetting when its last client leaves; a reset would wipe
        // the root window property that is set below before it is read.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        // Reached only when Xvfb cannot be executed. _exit ends the child without running the exit
        // handlers it inherited from the test process.
        _exit(127);
    }
    // The parent must drop its own write end, or the read loop below would never see end of file
    // when the server dies without writing a number.
    close(ready[1]);
    std::string number;
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(ready[0]);
    // Stops and reaps the server on every way out, including the early returns made by a failing
    // ASSERT.
    struct Stop {
        pid_t pid;
        ~Stop()
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } stop{xvfb};
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    const std::string name = ":" + number;

    EXPECT_EQ(ReadXftDpi(name.c_str()), std::nullopt) << "a display without Xft.dpi";

    Display* display = XOpenDisplay(name.c_str());
    ASSERT_NE(display, nullptr);
    const std::string resources = "Xft.antialias:\t1\nXft.dpi:\t120\n";
    // 8 is the item size in bits, so the length argument counts bytes.
    XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.data()),
                    static_cast<int>(resources.size()));
    // Closing the connection sends the buffered request, so the property is in place before
    // ReadXftDpi opens its own connection.
    XCloseDisplay(display);
    const std::optional<double> dpi = ReadXftDpi(name.c_str());
    EXPECT_EQ(dpi, 120.0);
    EXPECT_DOUBLE_EQ(ScreenRateFrom(dpi.value_or(96.0), nullptr), 1.25);
}

TEST(Screen, TheUnionOfScreensHasInclusiveEdges)
{
    // Right and bottom name the last pixel: 1920 + 1920 - 1 = 3839. The second screen ends at row
    // -200 + 1080 - 1 = 879, so the first one decides the bottom, 1079.
    const ScreenBounds two = UnionOfScreens({QRect(0, 0, 1920, 1080), QRect(1920, -200, 1920, 1080)});
    EXPECT_EQ(two, (ScreenBounds{0, -200, 3839, 1079}));
    EXPECT_EQ(UnionOfScreens({QRect(0, 0, 1920, 1080)}), (ScreenBounds{0, 0, 1919, 1079}));
    EXPECT_EQ(UnionOfScreens({QRect(0, 0, 800, 600), QRect(-1280, 100, 1280, 1024)}),
              (ScreenBounds{-1280, 0, 799, 1123}));
}

TEST(Screen, SafeMovesKeepAThirdAndTheTopEdgeOnTheScreens)
{
    const std::vector<QRect> one{QRect(0, 0, 1920, 1080)};
    struct Case {
        QPoint target;
        QSize size;
        QPoint expected;
    };
    // Two thirds of the window may leave on the left or at the top: 200 of 300 and 60 of 90. On
    // the right 100 columns stay, so x stops at 1919 - 100 = 1819, and at the bottom one row is
    // enough, y 1079. For 301 x 91 the overhang rounds down to 200 and 60.
    const Case cases[] = {
        {{-500, 100}, {300, 90}, {-200, 100}}, {{5000, 100}, {300, 90}, {1819, 100}},
        {{100, -500}, {300, 90}, {100, -60}},  {{100, 5000}, {300, 90}, {100, 1079}},
        {{400, 300}, {300, 90}, {400, 300}},   {{-10000, -10000}, {301, 91}, {-200, -60}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SafeMovePoint(c.target, c.size, one), c.expected) << c.target.x() << "," << c.target.y();
    }
    EXPECT_EQ(SafeMovePoint({-9000, 9000}, {300, 90}, {}), QPoint(-9000, 9000)) << "no screens: no rule";

    // A window dragged off every screen of a two-screen desk is pulled back onto one of them.
    SetCombinedScreens({QRect(0, 0, 1920, 1080), QRect(1920, -200, 1920, 1080)});
    QMainWindow window;
    window.resize(600, 120);
    QMainWindowSafeMove(&window, QPoint(9000, 9000));
    // The right screen is the one that takes the window: its last row is 879, and a third of 600
    // stays left of column 3839.
    EXPECT_EQ(window.pos(), QPoint(3839 - 200, 879));
    QWidgetSafeMove(&window, QPoint(-9000, -9000));
    EXPECT_EQ(window.pos(), QPoint(-400, -80));
    // Reads the real screens again, so the made-up desk set above does not leak into later tests.
    GetCombinedScreenBounds();
    EXPECT_GT(CombinedScreenBounds().Right, CombinedScreenBounds().Left);
    EXPECT_EQ(CombinedScreens().size(), QGuiApplication::screens().size());
}

// The rule holds on each screen, not on their bounding box: the corners of the box that no screen
// shows take no window. A 600 x 120 window: 400 px may leave a screen on either side, 80 at the top.
TEST(Screen, SafeMovesNeverEndInDesktopAreaThatNoScreenShows)
{
    const std::vector<QRect> tallerLeft{QRect(1920, 0, 1920, 1080), QRect(0, 0, 1920, 1440)};
    const std::vector<QRect> sideBySide{QRect(0, 0, 1920, 1080), QRect(1920, 0, 2560, 1440)};
    const std::vector<QRect> higherRight{QRect(0, 0, 1920, 1080), QRect(1920, -200, 1920, 1080)};
    struct Case {
        const char* what;
        const std::vector<QRect>& screens;
        QPoint target;
        QPoint expected;
    };
    // The table holds references to the screen lists above, so those must outlive it. In the
    // second case the taller screen ends at column 1919 and must keep 200 columns, which gives x
    // 1719. In "above the higher screen" the top may go up to -200 - 80 = -280, so -250 stands.
    const Case cases[] = {
        {"below the primary, beside the taller screen", tallerLeft, {2500, 1300}, {2500, 1079}},
        {"low on the taller screen, its right part beside it", tallerLeft, {1800, 1300}, {1719, 1300}},
        {"on the taller screen", tallerLeft, {1000, 1400}, {1000, 1400}},
        {"on the primary", tallerLeft, {3000, 500}, {3000, 500}},
        {"right of everything", tallerLeft, {5000, 100}, {3639, 100}},
        {"below the smaller screen", sideBySide, {900, 1300}, {900, 1079}},
        {"low, mostly on the larger screen", sideBySide, {1800, 1300}, {1800, 1300}},
        {"above the lower screen", higherRight, {500, -250}, {500, -80}},
        {"above the higher screen", higherRight, {2500, -250}, {2500, -250}},
        {"far up left", higherRight, {-9000, -9000}, {-400, -80}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SafeMovePoint(c.target, QSize(600, 120), c.screens), c.expected) << c.what;
    }
}

// A window that nothing of is on a screen any more (its monitor was unplugged, or it was left in
// desktop area no screen shows) comes onto the nearest screen, as near its place as it fits.
TEST(Screen, AWindowOffEveryScreenComesOntoTheNearestOne)
{
    const std::vector<QRect> left{QRect(0, 0, 1920, 1050)};
    const std::vector<QRect> tallerLeft{QRect(1920, 0, 1920, 1050), QRect(0, 0, 1920, 1410)};
    const std::vector<QRect> rightOfPrimary{QRect(0, 0, 1920, 1050), QRect(1920, 0, 2560, 1410)};
    const std::vector<QRect> none;
    struct Case {
        const char* what;
        const std::vector<QRect>& areas;
        QRect frame;
        std::optional<QPoint> expected;
    };
    // The frame moves just far enough to fit completely: 1920 - 800 = 1120 across, 1050 - 130 =
    // 920 down, and a coordinate that already fits is kept. One visible column is enough to leave
    // the frame alone. In the fourth case the primary is about 250 rows away and the taller screen
    // about 580 columns, so the primary wins.
    const Case cases[] = {
        {"on the unplugged right screen", left, QRect(2560, 515, 800, 130), QPoint(1120, 515)},
        {"below the last row", left, QRect(300, 1080, 800, 130), QPoint(300, 920)},
        {"one column on the screen stays", left, QRect(1919, 515, 800, 130), std::nullopt},
        {"below the primary: the primary is nearer", tallerLeft, QRect(2500, 1300, 800, 130),
         QPoint(2500, 920)},
        {"below the taller screen", tallerLeft, QRect(1000, 1500, 800, 130), QPoint(1000, 1280)},
        {"right of the larger screen", rightOfPrimary, QRect(5000, 1200, 800, 130), QPoint(3680, 1200)},
        {"no screens", none, QRect(5000, 5000, 800, 130), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BroughtBackPoint(c.frame, c.areas), c.expected) << c.what;
    }
    EXPECT_EQ(NearestScreen(QRect(2500, 1300, 10, 10), tallerLeft), tallerLeft[0]);
    EXPECT_EQ(NearestScreen(QRect(100, 1500, 10, 10), tallerLeft), tallerLeft[1]);
    // Without screens there is no nearest one, and the null rectangle says so.
    EXPECT_EQ(NearestScreen(QRect(1, 1, 1, 1), none), QRect());
}

TEST(Screen, AFrameGoesWhereItCoversNoneOfTheOnesToStayInSight)
{
    const QRect screen(0, 0, 1920, 1080);
    const QRect middle(760, 480, 400, 120);
    // The gap passed below is 40. Below the middle frame is 480 + 120 + 40 = 640, above it 480 -
    // 40 - 120 = 320. When 640 is taken too, the next place down is 800, which is 320 away, so
    // 320, only 160 away, wins. With no free place the frame is shifted by 40 both ways per taken
    // corner, then clamped: 80 becomes 450 - 400 = 50 across and 350 - 300 = 50 down.
    const struct {
        const char* name;
        QRect wanted;
        std::vector<QRect> taken;
        QRect area;
        QPoint expected;
    } cases[] = {
        {"nothing open", middle, {}, screen, middle.topLeft()},
        {"beside the open one already", QRect(100, 100, 400, 120), {middle}, screen, {100, 100}},
        {"over it: below it", middle, {middle}, screen, {760, 640}},
        {"one row over it is over it", QRect(760, 599, 400, 120), {middle}, screen, {760, 640}},
        {"right under it is beside it", QRect(760, 600, 400, 120), {middle}, screen, {760, 600}},
        {"no room below: above it", QRect(760, 900, 400, 120), {QRect(760, 900, 400, 120)}, screen, {760, 740}},
        {"below and above taken: the nearest free of both", middle, {middle, QRect(760, 640, 400, 120)},
         screen, {760, 320}},
        {"a screen too low for below or above: beside it", QRect(760, 0, 400, 300), {QRect(700, 0, 500, 300)},
         QRect(0, 0, 1920, 300), {1240, 0}},
        {"no room anywhere: below and right of its corner", QRect(0, 0, 400, 300), {QRect(0, 0, 400, 300)},
         QRect(0, 0, 450, 350), {40, 40}},
        {"no room and fanned to the edge: kept inside", QRect(0, 0, 400, 300),
         {QRect(0, 0, 400, 300), QRect(40, 40, 400, 300)}, QRect(0, 0, 450, 350), {50, 50}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlaceClearOf(c.wanted, c.taken, c.area, 40), c.expected) << c.name;
    }
}

TEST(Screen, CollisionCountsTouchingEdgesButNotTheToolBarStrip)
{
    const QRect trans(100, 100, 400, 200);
    const int bar = 30;
    // Edges are position plus size here, not QRect's inclusive right(): 50 + 50 = 100 touches the
    // window at 100, while 49 + 50 = 99 does not.
    EXPECT_TRUE(RectsCollide(trans, bar, QRect(50, 150, 50, 50))) << "right edge on the window's left edge";
    EXPECT_FALSE(RectsCollide(trans, bar, QRect(49, 150, 50, 50)));
    EXPECT_FALSE(RectsCollide(trans, bar, QRect(150, 100, 100, 20))) << "inside the tool bar strip";
    // The window counts from row 100 + 30 = 130 down, which a height of 30 just reaches and 20
    // does not.
    EXPECT_TRUE(RectsCollide(trans, bar, QRect(150, 100, 100, 30)));
    EXPECT_TRUE(RectsCollide(trans, bar, QRect(500, 300, 10, 10))) << "touching the bottom-right corner";

    // The cached geometries follow the real windows and answer from any thread.
    SetTranslationGeometry(std::nullopt, 0);
    SetRangeFrameGeometry(std::nullopt);
    EXPECT_FALSE(RangeFrameIsCollision());
    QWidget translation;
    QWidget toolBar(&translation);
    toolBar.resize(400, 30);
    translation.setGeometry(100, 100, 400, 200);
    QWidget frame;
    frame.setGeometry(800, 800, 50, 50);
    translation.show();
    frame.show();
    TrackTranslationGeometry(&translation, &toolBar);
    TrackRangeFrameGeometry(&frame);
    EXPECT_FALSE(RangeFrameIsCollision());
    frame.move(200, 200);
    // The cache is fed by the widgets' move events, so the event loop has to turn before the
    // answer changes.
    EXPECT_TRUE(test::PumpUntil([] { return RangeFrameIsCollision(); }));
    translation.move(1000, 1000);
    EXPECT_TRUE(test::PumpUntil([] { return !RangeFrameIsCollision(); }));
}

TEST(Screen, OutlinedTextIsAppendedAsPlainParagraphs)
{
    QTextEdit box;
    QTextCharFormat format;
    SetOutlineFont(&box, format, "欢迎使用", "#FFFFFF", "#1E90FF", 0.7, false);
    // Markup has to show up letter by letter; parsed as rich text it would become an image and a
    // link. The last argument centres the paragraph.
    SetOutlineFont(&box, format, "<img src=\"/tmp/x.png\"><a href=\"x\">链接</a>", "#FFFFFF", "#FF69B4", 0.7,
                   true);
    // The first text fills the block an empty document already has, so two texts make two blocks,
    // not three.
    EXPECT_EQ(box.document()->blockCount(), 2);
    EXPECT_EQ(box.toPlainText(), "欢迎使用\n<img src=\"/tmp/x.png\"><a href=\"x\">链接</a>");
    const QTextBlock second = box.document()->lastBlock();
    EXPECT_EQ(second.blockFormat().alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    const QTextCharFormat used = second.begin().fragment().charFormat();
    EXPECT_EQ(used.textOutline().color(), QColor("#FF69B4"));
    EXPECT_DOUBLE_EQ(used.textOutline().widthF(), 0.7);
    EXPECT_EQ(used.textOutline().capStyle(), Qt::RoundCap);
    EXPECT_EQ(used.foreground().color(), QColor("#FFFFFF"));
}

} // namespace
} // namespace tolvi
