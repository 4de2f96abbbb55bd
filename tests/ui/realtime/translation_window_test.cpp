/*
 * Exercises the translation window end to end: where its tool row, language boxes and text area
 * go, how it is placed, dragged and fitted around the capture range, and what quitting, logging
 * out, notices and cover mode do. One window serves the whole process, and the fixture resets the
 * configurations, the realtime state, the scale and the range-frame callbacks around each of its
 * tests. Tests that change the size, the scale or other callbacks put those back themselves. The
 * plain `TEST` cases call geometry functions with made-up screens and need no window. Work that
 * crosses threads is awaited by pumping the event loop, and a local HTTP server answers the
 * service calls.
 */
#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/model/flags.h"
#include "core/model/language_tables.h"
#include "fakes/test_server.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/login/login.h"
#include "ui/login/session.h"
#include "ui/realtime/realtime_state.h"
#include "ui/realtime/result_queue.h"
#include "ui/screen/screen.h"
#include "ui/translation/translation.h"
#include "ui/windows/handoff.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace tolvi {
namespace {

using test::BoxCatcher;
using test::PumpUntil;

// The translation window is built once per process, as at start-up.
Translation& Built()
{
    Translation& t = GlobalTranslation();
    // A null window means that nothing is built yet. The login window is built along with it
    // because tests read its screen size and expect it to appear after a logout.
    if (t.Window == nullptr) {
        GlobalLogin().UI();
        t.UI();
    }
    return t;
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened yields an empty string, in which every search for a non-empty
    // text finds nothing.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the real range frame with a flag and a counter, and brings the shared window to a known
// state: hidden, unlocked, at scale 1.0 and with default settings. The window's size is not reset,
// so a test that depends on it sets it first.
class TranslationWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The path is relative to the working directory; removing it keeps a saved file of one
        // test from being read by the next.
        std::filesystem::remove_all("config");
        GlobalLocalYamlConfig.Set(LocalYamlConfig{});
        GlobalUserConfig.Set(UserConfig{});
        RealTime.Reset();
        ScreenRate.store(1.0);
        // The callbacks hold `this`, while the slots they sit in outlive the fixture, so
        // `TearDown` has to empty them.
        handoff::IsRangeFrameHidden.Set([this] { return rangeFrameHidden; });
        handoff::HideRangeFrame.Set([this] { rangeFrameHidden = true; });
        handoff::ShowRangeFrame.Set([this] {
            rangeFrameHidden = false;
            ++rangeFrameShown;
        });
        Translation& t = Built();
        t.Window->hide();
        // Lock mode is left through its button because that also lets the window take mouse input
        // again; the flag alone would not.
        if (RealTime.IsLockMode()) {
            ClickLockButton();
        }
    }
    void TearDown() override
    {
        for (auto* h : {&handoff::IsRangeFrameHidden}) {
            h->Set({});
        }
        handoff::HideRangeFrame.Set({});
        handoff::ShowRangeFrame.Set({});
        // Hiding comes after the callbacks are removed, so it cannot change this fixture any more.
        GlobalTranslation().Window->hide();
        RealTime.Reset();
    }

    // Stands in for the frame's real visibility: the hide and show callbacks write it and the
    // window asks for it.
    bool rangeFrameHidden = false;
    // Counts the show calls. Tests compare it with a value taken just before, so earlier shows do
    // not matter.
    int rangeFrameShown = 0;
};

TEST_F(TranslationWindowTest, ToolRowIsCentredAtDesignPositions)
{
    Translation& t = GlobalTranslation();
    t.Window->resize(800, 130);
    LayoutTranslation();
    // d = (800 - 670) / 2 = 65.
    const std::vector<std::pair<QWidget*, QRect>> expected = {
        {t.TransButton, {65, 5, 20, 20}},          {t.EditTransButton, {105, 5, 20, 20}},
        {t.SettingButton, {145, 5, 20, 20}},       {t.RangeButton, {185, 5, 20, 20}},
        {t.MultiRangeButton, {225, 5, 20, 20}},    {t.TransModeButton->Window, {365, 5, 50, 20}},
        {t.CoverButton->Window, {435, 5, 50, 20}}, {t.PlayVoiceButton, {505, 5, 20, 20}},
        {t.LockButton, {545, 5, 20, 20}},          {t.HistoryButton, {585, 5, 20, 20}},
        {t.ImageTransButton, {625, 5, 20, 20}},    {t.MinimizeButton, {675, 5, 20, 20}},
        {t.QuitButton, {715, 5, 20, 20}},
    };
    // The 65 is added to each design position: the last button starts at 650 + 65 = 715 and ends
    // at 735, which leaves the same 65 px on the right.
    for (const auto& [widget, rect] : expected) {
        EXPECT_EQ(widget->geometry(), rect)
            << widget->metaObject()->className() << " " << widget->toolTip().toStdString();
    }
    // The language bar starts at its design place, 85 wide or as wide as its entries need.
    EXPECT_EQ(t.SrcToTgtWidget->pos(), QPoint(260, 5));
    EXPECT_EQ(t.SrcToTgtWidget->height(), 20);
    // Only a lower limit, because the width the entries need depends on the font of the machine.
    EXPECT_GE(t.SrcToTgtWidget->width(), 85);
    EXPECT_EQ(t.ToolLabel->geometry(), QRect(0, 0, 800, 30));
    EXPECT_EQ(t.DragLabel->geometry(), QRect(0, 0, 800, 130));
    // Only the translate button hides the pointer; the language boxes keep the window's.
    EXPECT_TRUE(t.TransButton->testAttribute(Qt::WA_SetCursor));
    EXPECT_FALSE(t.SrcLanguageBox->testAttribute(Qt::WA_SetCursor));
    EXPECT_FALSE(t.TgtLanguageBox->testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(t.TranslateText->y(), 30);

    // A window wider than its screen is cut back.
    const QSize screen = GetScreenSize(t.Window);
    // The size is 200 px too wide on purpose; the layout call, not the resize, is what has to cut
    // it back.
    t.Window->resize(screen.width() + 200, 130);
    LayoutTranslation();
    EXPECT_EQ(t.Window->width(), screen.width());
}

// A width kept from a smaller scale, or the size grip, would cut the tool row off; on a screen
// narrower than the row the row starts at the window's left edge, never left of it.
TEST_F(TranslationWindowTest, TheWindowIsNeverNarrowerThanItsToolRowNorTheRowLeftOfIt)
{
    Translation& t = GlobalTranslation();
    const QSize screen = GetScreenSize(GlobalLogin().Window);
    // The row takes 680 px at scale 1.0 and 1360 at 2.0, so the 300 px set below is too narrow at
    // each scale.
    for (const double rate : {1.0, 1.5, 2.0}) {
        ScreenRate.store(rate);
        t.Window->resize(300, 130);
        LayoutTranslation();
        // A window cannot be asked to be wider than its screen, so the smaller of the two widths
        // is the one expected.
        const int row = std::min(ToolRowWidth(rate), screen.width());
        EXPECT_EQ(t.Window->width(), row) << rate;
        EXPECT_EQ(t.Window->minimumWidth(), row) << rate;
        EXPECT_GE(t.TransButton->x(), 0) << rate;
        // On a screen narrower than the row its right end may be cut off, so the quit button is
        // checked only where the row fits.
        if (ToolRowWidth(rate) <= screen.width()) {
            EXPECT_LT(t.QuitButton->geometry().right(), t.Window->width()) << rate;
        }
    }
    // The scale and the width belong to the shared window and would carry over into the next test.
    ScreenRate.store(1.0);
    t.Window->resize(800, 130);
    LayoutTranslation();
}

TEST_F(TranslationWindowTest, StoredPlaceAndWidth)
{
    Translation& t = GlobalTranslation();
    const QSize screen = GetScreenSize(GlobalLogin().Window);
    // `at` is empty where the stored coordinate counts as no place; the window then goes where a
    // first start would put it.
    struct Case {
        Coordinate stored;
        QSize size;
        std::optional<QPoint> at;
    };
    // At 700 px the row is indented by (700 - 670) / 2 = 15 and ends at 685. On a screen 800 px
    // wide, x = 120 would put that end at 805, so x becomes 800 - 685 = 115. A stored width equal
    // to the screen's is dropped for the default 800, and an x of 0 keeps the width but not the
    // place.
    const std::vector<Case> cases = {
        {{0, 0, 0}, {800, 130}, std::nullopt},
        {{100, 100, screen.width()}, {800, 130}, std::nullopt},
        {{0, 50, 700}, {700, 130}, std::nullopt},
        {{100, 80, 700}, {700, 130}, QPoint(100, 80)},
        // Its tool row would end right of the screen: moved in as far as it needs.
        {{120, 80, 700}, {700, 130}, QPoint(screen.width() - 685, 80)},
        // Below the screen: brought back onto it, its bottom edge on the screen's.
        {{50, screen.height(), 700}, {700, 130}, QPoint(50, screen.height() - 130)},
        // Narrower than the tool row: widened to it.
        {{120, 80, 600}, {680, 130}, QPoint(120, 80)},
    };
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const Case& c : cases) {
        // Moves the window somewhere that no case expects, so a call that does not move it cannot
        // pass on the place of the case before.
        t.Window->move(7, 9);
        GlobalLocalYamlConfig.Update([&](LocalYamlConfig& y) { y.TranslationUICoordinate = c.stored; });
        PlaceTranslationWindow();
        EXPECT_EQ(t.Window->size(), c.size) << c.stored.X << "," << c.stored.Y << "," << c.stored.W;
        // No place of its own: the first start's.
        EXPECT_EQ(t.Window->pos(), c.at.value_or(FirstTranslationPlace(c.size, area, {}, 10)))
            << c.stored.X << "," << c.stored.W;
    }
}

// The place and width that come back, for the layouts of screens a user has and the places a
// window was left at. The login screen is the primary one.
TEST(TranslationPlace, ComesBackOnAnyScreenThatExistsAndIsNeverNarrowerThanTheToolRow)
{
    // The login screen's size is passed apart from the list of screens, because a stored width is
    // judged by it even when the window was on another one.
    const QSize login(1920, 1080);
    const std::vector<QRect> one{QRect(0, 0, 1920, 1080)};
    const std::vector<QRect> sideBySide{QRect(0, 0, 1920, 1080), QRect(1920, 0, 2560, 1440)};
    const std::vector<QRect> tallerLeft{QRect(1920, 0, 1920, 1080), QRect(0, 0, 1920, 1440)};
    const std::vector<QRect> leftOfOrigin{QRect(0, 0, 1920, 1080), QRect(-1280, 0, 1280, 1024)};
    // The screens are held by reference; the lists above outlive the cases.
    struct Case {
        const char* what;
        const std::vector<QRect>& screens;
        Coordinate stored;
        double rate;
        QSize size;
        std::optional<QPoint> at;
    };
    // The default 800 x 130 grows with the scale, so 1.5 gives 1200 x 195. A kept width is not
    // scaled, only raised to the row: 800 stays at 1.0 but becomes 1360 at 2.0, while 1500 is wide
    // enough and stays. A negative x is kept only if a screen lies there: -600 is on the screen
    // that spans -1280 to 0, and on none when the sole screen starts at 0.
    const Case cases[] = {
        {"on the one screen", one, {300, 200, 800}, 1.0, {800, 130}, QPoint(300, 200)},
        {"x 0 keeps no place", one, {0, 50, 800}, 1.0, {800, 130}, std::nullopt},
        {"on the second screen", sideBySide, {2560, 515, 800}, 1.0, {800, 130}, QPoint(2560, 515)},
        {"right of a primary not at 0,0", tallerLeft, {2500, 300, 800}, 1.0, {800, 130}, QPoint(2500, 300)},
        {"low on the taller screen", tallerLeft, {1000, 1300, 800}, 1.0, {800, 130}, QPoint(1000, 1300)},
        // Brought onto the nearest screen by the caller.
        {"on a screen unplugged since", one, {2560, 515, 800}, 1.0, {800, 130}, QPoint(2560, 515)},
        {"on a screen left of the origin",
         leftOfOrigin,
         {-600, 300, 800},
         1.0,
         {800, 130},
         QPoint(-600, 300)},
        {"below 0 on no screen", one, {-600, 300, 800}, 1.0, {800, 130}, std::nullopt},
        {"farther than any desktop", one, {int64_t(1) << 40, 300, 800}, 1.0, {800, 130}, std::nullopt},
        {"as wide as the login screen", sideBySide, {2560, 515, 1920}, 1.0, {800, 130}, std::nullopt},
        {"no width", sideBySide, {2560, 515, 0}, 1.5, {1200, 195}, std::nullopt},
        {"a width kept at 96 dpi, now 144", one, {300, 200, 800}, 1.5, {1021, 195}, QPoint(300, 200)},
        {"a width kept at 96 dpi, now 192", one, {300, 200, 800}, 2.0, {1360, 260}, QPoint(300, 200)},
        {"narrower than the row at 96 dpi", one, {300, 200, 500}, 1.0, {680, 130}, QPoint(300, 200)},
        {"wider than the row stays", one, {300, 200, 1500}, 2.0, {1500, 260}, QPoint(300, 200)},
    };
    for (const Case& c : cases) {
        const TranslationPlace place = RestoredTranslationPlace(c.stored, login, c.screens, c.rate);
        EXPECT_EQ(place.Size, c.size) << c.what;
        EXPECT_EQ(place.Pos, c.at) << c.what;
    }
    // The row grows in step with the scale: 680 * 1.25 = 850.
    EXPECT_EQ(ToolRowWidth(1.0), 680);
    EXPECT_EQ(ToolRowWidth(1.25), 850);
}

TEST_F(TranslationWindowTest, TheToolRowIsWhereItsButtonsAre)
{
    Translation& t = GlobalTranslation();
    for (const double rate : {1.0, 1.25, 1.5}) {
        for (const int width : {ToolRowWidth(rate), 800, 1021, 1500}) {
            ScreenRate.store(rate);
            // Some pairs are too narrow, such as 800 at scale 1.25 where the row needs 850; these
            // are raised to a width the window can have.
            t.Window->resize(std::max(width, ToolRowWidth(rate)), 130);
            LayoutTranslation();
            const QRect row = ToolRowRect(t.Window->width(), rate);
            EXPECT_EQ(row.left(), t.TransButton->x()) << rate << " " << width;
            // `QRect::right()` is left + width - 1 on both sides, so the two edges compare without
            // a correction.
            EXPECT_EQ(row.right(), t.QuitButton->geometry().right()) << rate << " " << width;
            EXPECT_EQ(row.height(), t.ToolLabel->height()) << rate << " " << width;
        }
    }
    ScreenRate.store(1.0);
    t.Window->resize(800, 130);
    LayoutTranslation();
}

// Where a drag takes the window, 800 x 90 with its 670-px row from x 65 to 735 and 30 px high.
TEST(TranslationDrag, KeepsTheWholeToolRowOnOneScreenAndTheTextOnItsBottomEdge)
{
    // Only 90 px high, so the whole window, row and text together, fits on each of the screens
    // below.
    const QSize size(800, 90);
    const std::vector<QRect> one{QRect(0, 40, 1920, 1040)};
    // A portrait screen left of a landscape primary (the primary first).
    const std::vector<QRect> portrait{QRect(1200, 0, 1920, 1080), QRect(0, 0, 1200, 1920)};
    const std::vector<QRect> sideBySide{QRect(0, 0, 1920, 1080), QRect(1920, 0, 2560, 1440)};
    struct Case {
        const char* what;
        const std::vector<QRect>& areas;
        QPoint target;
        QPoint at;
    };
    // The row decides, not the window. At x 1500 it spans 1565 to 2235, with 355 px on the left
    // screen and 315 on the right, so it is pushed left until it ends at 1920. At 1800 it has 55
    // px on the left and 615 on the right, so it is pushed right until it starts at 1920, which
    // puts the window at 1855.
    const Case cases[] = {
        {"inside the screen", one, {300, 400}, {300, 400}},
        {"under the panel", one, {300, 10}, {300, 40}},
        {"off the left edge: the row's left end on it", one, {-400, 400}, {-65, 400}},
        {"off the right edge", one, {1700, 400}, {1920 - 735, 400}},
        {"below the bottom: the text on it", one, {300, 1050}, {300, 1080 - 90}},
        {"down the portrait screen", portrait, {544, 1890}, {1200 - 735, 1920 - 90}},
        {"below the primary, right of the portrait screen", portrait, {1500, 1500}, {1500, 1080 - 90}},
        {"across two screens, mostly on the left one", sideBySide, {1500, 300}, {1920 - 735, 300}},
        {"across two screens, mostly on the right one", sideBySide, {1800, 300}, {1920 - 65, 300}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TranslationDragPoint(c.target, size, 1.0, c.areas), c.at) << c.what;
    }
    // Taller than the screen: the row stays on it. Without screens: where it was taken.
    EXPECT_EQ(TranslationDragPoint({300, 2000}, {800, 1500}, 1.0, one), QPoint(300, 1080 - 30));
    // With no screens to keep to, even a far-off target comes back unchanged.
    EXPECT_EQ(TranslationDragPoint({-9000, 9000}, size, 1.0, {}), QPoint(-9000, 9000));
}

TEST(TranslationFirstPlace, IsTheUpperMiddleOfTheScreenClearOfTheRange)
{
    const QRect panelled(0, 40, 1920, 1040);
    const QRect small(0, 0, 1366, 768);
    struct Case {
        const char* what;
        QSize size;
        QRect area;
        QRect range;
        QPoint at;
    };
    // The window is centred across, and its middle lies a quarter of the way down the area. In the
    // first case x = (1920 - 800) / 2 = 560 and y = 40 + 1040 / 4 - 130 / 2 = 235. With the range
    // at y 250 that place is taken, and 250 - 10 - 130 = 110 is nearer than the free place below
    // at 560. A window wider than the area starts at its left edge, not at a negative x.
    const Case cases[] = {
        {"below a top panel", {800, 130}, panelled, {}, {560, 235}},
        {"1366 x 768 at 120 dpi", {1000, 163}, small, {}, {183, 111}},
        {"a range below it", {800, 130}, panelled, {560, 520, 800, 150}, {560, 235}},
        // The nearest free place 10 px from the range: above it.
        {"a range where it would go", {800, 130}, panelled, {400, 250, 900, 300}, {560, 110}},
        {"a screen narrower than the window", {1000, 130}, QRect(0, 0, 800, 600), {}, {0, 85}},
    };
    for (const Case& c : cases) {
        const QPoint at = FirstTranslationPlace(c.size, c.area, c.range, 10);
        EXPECT_EQ(at, c.at) << c.what;
        if (!c.range.isEmpty()) {
            // The range is widened by the 10 px gap on all sides; a window that ends exactly at
            // the gap does not intersect it.
            EXPECT_FALSE(QRect(at, c.size).intersects(c.range.adjusted(-10, -10, 10, 10))) << c.what;
        }
    }
}

// The window was put at 560,235, 800 wide; the screen's available area is 0,40 1920 x 1040; it
// keeps 10 px from the range and takes at least 60 px.
TEST(TranslationFit, GrowsWithinItsScreenAndNeverOverTheRange)
{
    const QRect area(0, 40, 1920, 1040);
    const QPoint home(560, 235);
    struct Case {
        const char* what;
        QPoint home;
        int height;
        QRect range;
        QRect fitted;
    };
    // A range at y 520 leaves room down to 510. A height of 380 from 235 would reach 615, so the
    // top moves up to 510 - 380 = 130. A height of 500 does not fit even from the top of the area,
    // so it is cut to 510 - 40 = 470 and the text scrolls. With the range at y 90 only 80 - 40 =
    // 40 px are free above, less than the 60 needed, so the window goes below it, to 90 + 150 + 10
    // = 250.
    const Case cases[] = {
        {"no range: down from where it was put", home, 380, {}, {560, 235, 800, 380}},
        {"a range beside it", home, 380, {1400, 300, 400, 300}, {560, 235, 800, 380}},
        {"a range far below", home, 380, {560, 700, 800, 150}, {560, 235, 800, 380}},
        {"a range below: it grows upward", home, 380, {560, 520, 800, 150}, {560, 130, 800, 380}},
        {"too little room above: the text scrolls", home, 500, {560, 520, 800, 150}, {560, 40, 800, 470}},
        {"more room below than above: it stays above",
         {560, 100},
         300,
         {560, 300, 800, 100},
         {560, 40, 800, 250}},
        {"put under the panel, hardly any room above the range: below it",
         {560, 20},
         380,
         {560, 90, 800, 150},
         {560, 250, 800, 380}},
        {"past the screen's bottom: upward", {560, 900}, 380, {}, {560, 700, 800, 380}},
        {"below the range, up to the screen's bottom",
         {560, 700},
         500,
         {560, 520, 800, 150},
         {560, 680, 800, 400}},
        {"taller than the screen", home, 2000, {}, {560, 40, 800, 1040}},
        {"put over the range by the user: it stays",
         {560, 500},
         380,
         {560, 520, 800, 150},
         {560, 500, 800, 380}},
    };
    for (const Case& c : cases) {
        // The width is 800 throughout; fitting changes only the top edge and the height.
        const QRect fitted = FittedTranslationGeometry(c.home, QSize(800, c.height), c.range, area, 10, 60);
        EXPECT_EQ(fitted, c.fitted) << c.what;
    }
    // Without an area (no screen), only where it was put.
    EXPECT_EQ(FittedTranslationGeometry(home, {800, 380}, {560, 520, 800, 150}, {}, 10, 60),
              QRect(560, 235, 800, 380));
}

// A long text moves the window up clear of the range and a short one takes it back; a quit stores
// where it was put, not where the text moved it.
TEST_F(TranslationWindowTest, AShorterTextTakesTheWindowBackAndAQuitStoresWhereItWasPut)
{
    Translation& t = GlobalTranslation();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The range starts 200 px below the place where the window is put and overlaps it sideways, so
    // any height above 200 would reach it if the top stayed where it is.
    const QRect range(area.left() + 100, area.top() + 300, 500, 100);
    handoff::RangeFrameGrabRect.Set([range] { return range; });
    t.Window->resize(700, 130);
    t.Window->move(area.left() + 50, area.top() + 100);
    t.Window->show();
    // Connected after the move and the show, so from here on a change of text refits the window.
    ConnectTextAreaChanged(true);
    const QPoint home = t.Window->pos();

    t.TranslateText->setPlainText(QString("line\n").repeated(14));
    EXPECT_GT(t.Window->height(), 200);
    EXPECT_FALSE(t.Window->geometry().intersects(range));
    EXPECT_LT(t.Window->y(), home.y());
    // `Quit` ends a running event loop, so it is queued to run once `exec` below has started one.
    QTimer::singleShot(0, &Quit);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    // The window now stands higher than it was put and is taller, yet the stored y is that of
    // `home`.
    EXPECT_EQ(GlobalLocalYamlConfig.Snapshot().TranslationUICoordinate,
              (Coordinate{home.x(), home.y(), 700}));

    // The quit hid the window, so it is shown again before the shorter text arrives.
    t.Window->show();
    t.TranslateText->setPlainText(QStringLiteral("line"));
    EXPECT_EQ(t.Window->pos(), home);
    ConnectTextAreaChanged(false);
    // The fixture does not clear this slot, and the range left in it would affect where later
    // tests find the window.
    handoff::RangeFrameGrabRect.Set({});
    t.Window->resize(800, 130);
}

// A stored place on a monitor that is unplugged now: the window stands in for it on the screen that
// is left, and a quit keeps the stored place until the user drags the window.
TEST_F(TranslationWindowTest, APlaceForAScreenThatIsGoneIsKeptUntilTheUserMovesTheWindow)
{
    Translation& t = GlobalTranslation();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Its x lies 640 px past the right edge of the primary screen, where no screen is left in a
    // one-screen setup.
    const Coordinate gone{screen.right() + 640, 515, 700};
    GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) { c.TranslationUICoordinate = gone; });
    PlaceTranslationWindow();
    EXPECT_TRUE(screen.contains(t.Window->geometry()));
    t.Window->show();
    QTimer::singleShot(0, &Quit);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    // Showing the window at its substitute place and quitting must not count as a move by the
    // user.
    EXPECT_EQ(GlobalLocalYamlConfig.Snapshot().TranslationUICoordinate, gone);

    // A drag by 20 px makes the place the user's.
    t.Window->show();
    const QPoint from = t.Window->pos();
    // The point inside the window where the mouse takes hold of it; press, move and release are
    // all worked out from it.
    const QPoint grip(10, 10);
    QMouseEvent press(QEvent::MouseButtonPress, grip, t.Window->mapToGlobal(grip), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(t.Window, &press);
    // A move event carries no button of its own, but the left one is listed as held, which is what
    // tells a drag from a plain move. The local and the global position both shift by 20 px to the
    // upper left.
    QMouseEvent move(QEvent::MouseMove, grip - QPoint(20, 20), t.Window->mapToGlobal(grip) - QPoint(20, 20),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(t.Window, &move);
    // `mapToGlobal` is asked again here, after the window has moved, so the release happens at the
    // new place and adds no further movement.
    QMouseEvent release(QEvent::MouseButtonRelease, grip, t.Window->mapToGlobal(grip), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(t.Window, &release);
    const QPoint dragged = from - QPoint(20, 20);
    // `sendEvent` delivers at once, so the position can be read without pumping events.
    EXPECT_EQ(t.Window->pos(), dragged);
    QTimer::singleShot(0, &Quit);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(GlobalLocalYamlConfig.Snapshot().TranslationUICoordinate,
              (Coordinate{dragged.x(), dragged.y(), 700}));
    t.Window->resize(800, 130);
}

TEST_F(TranslationWindowTest, LanguageBoxesOfferTheTableAndWriteTheSettings)
{
    Translation& t = GlobalTranslation();
    EXPECT_EQ(t.SrcLanguageBox->count(), static_cast<int>(LanguageBoxMap.size()));
    EXPECT_EQ(t.SrcLanguageBox->currentData().toString(), "auto");
    EXPECT_EQ(t.TgtLanguageBox->currentData().toString(), "CHS");
    QStringList targets;
    for (int i = 0; i < t.TgtLanguageBox->count(); ++i) {
        targets << t.TgtLanguageBox->itemData(i).toString();
    }
    // The target list is shorter than the source list: automatic detection makes sense only for a
    // source.
    EXPECT_EQ(targets.size(), 5);
    EXPECT_FALSE(targets.contains("TC"));
    EXPECT_FALSE(targets.contains("auto"));

    const int english = t.TgtLanguageBox->findData("ENG");
    // `activated` is the signal of a choice made by the user. Emitting it with an index runs the
    // same slot as a click would, without opening the list.
    emit t.TgtLanguageBox->activated(english);
    const int japanese = t.SrcLanguageBox->findData("JAP");
    emit t.SrcLanguageBox->activated(japanese);
    EXPECT_EQ(GlobalUserConfig.Snapshot().TransLanguage, "ENG");
    EXPECT_EQ(GlobalUserConfig.Snapshot().Language, "JAP");
}

TEST_F(TranslationWindowTest, LanguageBoxesShowTheirLongestEntryWholeAtEveryScale)
{
    Translation& t = GlobalTranslation();
    for (const double rate : {1.0, 1.5}) {
        ScreenRate.store(rate);
        t.Window->resize(CustomResize(800, 130));
        LayoutTranslation();
        const QRect bar = t.SrcToTgtWidget->geometry();
        for (QComboBox* box : {t.SrcLanguageBox.data(), t.TgtLanguageBox.data()}) {
            // The style decides how much of the box is left for text beside the arrow and the
            // frame, so the field width is asked from it and not taken from the box's own width.
            QStyleOptionComboBox option;
            option.initFrom(box);
            option.frame = box->hasFrame();
            const int field =
                box->style()
                    ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box)
                    .width();
            for (int i = 0; i < box->count(); ++i) {
                EXPECT_LT(box->fontMetrics().horizontalAdvance(box->itemText(i)), field)
                    << rate << " " << box->itemText(i).toStdString();
            }
            // A box's geometry counts from the left edge of the bar that holds it, so its limit is
            // the bar's width and not the bar's right edge in the window.
            EXPECT_LE(box->geometry().right(), bar.width() - 1) << rate;
        }
        EXPECT_LE(t.ToLabel->sizeHint().width(), t.ToLabel->width()) << rate;
        EXPECT_LT(bar.right(), t.TransModeButton->Window->x()) << rate;
    }
    // Undoes the scale and the size of the last round for the tests that follow.
    ScreenRate.store(1.0);
    t.Window->resize(800, 130);
    LayoutTranslation();
}

// The list opens at the box's width unless told otherwise, and the style's item margins then left
// no room for any label: the list was an empty strip.
TEST_F(TranslationWindowTest, LanguageListsOpenWideEnoughForEveryLabel)
{
    Translation& t = GlobalTranslation();
    t.Window->show();
    LayoutTranslation();
    for (QComboBox* box : {t.SrcLanguageBox.data(), t.TgtLanguageBox.data()}) {
        box->showPopup();
        QAbstractItemView* list = box->view();
        // The list appears through the event loop, and its viewport has its final width only once
        // it is visible.
        ASSERT_TRUE(PumpUntil([&] { return list->isVisible(); }));
        // What the widest row needs to draw its label whole, by the list's own measure.
        EXPECT_LE(list->sizeHintForColumn(0), list->viewport()->width()) << box->count();
        box->hidePopup();
    }
    t.Window->hide();
}

TEST_F(TranslationWindowTest, HoverShowsTheToolBarAndLockModeOnlyTwoControls)
{
    Translation& t = GlobalTranslation();
    t.Window->show();
    // The controls that come and go with the pointer. The drag label is among them because it
    // draws the backdrop behind the others.
    const std::vector<QWidget*> bar = {t.TransButton,
                                       t.EditTransButton,
                                       t.SettingButton,
                                       t.RangeButton,
                                       t.MultiRangeButton,
                                       t.SrcToTgtWidget,
                                       t.TransModeButton->Window,
                                       t.CoverButton->Window,
                                       t.PlayVoiceButton,
                                       t.LockButton,
                                       t.HistoryButton,
                                       t.ImageTransButton,
                                       t.MinimizeButton,
                                       t.QuitButton,
                                       t.DragLabel};
    // Called directly, as no real pointer enters the window in a test.
    MouseEnterEvent();
    for (QWidget* w : bar) {
        EXPECT_TRUE(w->isVisible());
    }
    EXPECT_TRUE(t.DragLabel->styleSheet().contains("0.3"));
    emit t.Window->MouseLeft();
    for (QWidget* w : bar) {
        EXPECT_FALSE(w->isVisible());
    }

    ClickLockButton();
    EXPECT_TRUE(RealTime.IsLockMode());
    EXPECT_TRUE(IsTransparentForInput());
    MouseEnterEvent();
    for (QWidget* w : bar) {
        // The lock button must stay within reach to leave lock mode, and the mode switch stays
        // usable beside it.
        const bool expected = w == t.LockButton || w == t.TransModeButton->Window;
        EXPECT_EQ(w->isVisible(), expected);
    }
    ClickLockButton();
    EXPECT_FALSE(IsTransparentForInput());
    // Unlocking brings the whole bar back at once, without the pointer having to enter again.
    EXPECT_TRUE(t.QuitButton->isVisible());
}

TEST_F(TranslationWindowTest, ConnectingTheHeightFitTwiceKeepsOneConnection)
{
    Translation& t = GlobalTranslation();
    t.Window->resize(800, 130);
    t.Window->show();
    ConnectTextAreaChanged(true);
    ConnectTextAreaChanged(true);
    // One disconnect has to undo both connects. Had the second call added another connection, one
    // would be left and the text below would still make the window taller.
    ConnectTextAreaChanged(false);
    t.TranslateText->setPlainText(QString("line\n").repeated(20));
    // Gives a resize that was put off until later the chance to happen before the height is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(t.Window->height(), 130);

    ConnectTextAreaChanged(true);
    t.TranslateText->setPlainText(QString("line\n").repeated(20));
    // With the connection in place the fit runs inside `setPlainText`, so no events are pumped
    // here.
    EXPECT_GT(t.Window->height(), 130);
    ConnectTextAreaChanged(false);
    t.Window->resize(800, 130);
}

TEST_F(TranslationWindowTest, HidingPausesAutoModeAndRemembersTheRangeFrame)
{
    Translation& t = GlobalTranslation();
    // Hiding pauses only while auto mode is on; without this line the pause flag would stay false.
    RealTime.SetAutoTransMode(true);
    t.Window->show();
    t.Window->hide();
    EXPECT_TRUE(RealTime.TransWindowHidden());
    EXPECT_TRUE(rangeFrameHidden);
    // Records the frame's state from before the hide, when it was still visible, which is how the
    // next show knows to bring it back.
    EXPECT_FALSE(t.RangeFrameWasHidden);

    // Shown again: the pause ends and the frame comes back.
    const int shown = rangeFrameShown;
    t.Window->show();
    EXPECT_FALSE(RealTime.TransWindowHidden());
    EXPECT_EQ(rangeFrameShown, shown + 1);

    // A frame the user had hidden while the window was shown stays hidden.
    rangeFrameHidden = true;
    // The frame is hidden already, so this time the record becomes true and the show below leaves
    // the frame alone.
    t.Window->hide();
    EXPECT_TRUE(t.RangeFrameWasHidden);
    const int before = rangeFrameShown;
    t.Window->show();
    EXPECT_EQ(rangeFrameShown, before);
    EXPECT_TRUE(rangeFrameHidden);
}

TEST_F(TranslationWindowTest, StyleSheetsFollowTheSettings)
{
    // The opacity is stored in percent, so 45 turns into an alpha of 0.45 in the style sheets.
    GlobalUserConfig.Update([](UserConfig& c) {
        c.Horizontal = 45;
        c.FontType = "Noto Sans";
        c.FontSize = 17;
        c.ShowStatusbarUse = true;
    });
    RefreshTranslationStyleSheet();
    Translation& t = GlobalTranslation();
    EXPECT_TRUE(t.TranslateText->styleSheet().contains("rgba(62, 62, 62, 0.45)"));
    EXPECT_EQ(t.TranslateText->font().pointSize(), 17);
    EXPECT_EQ(t.TranslateText->font().hintingPreference(), QFont::PreferNoHinting);
    EXPECT_TRUE(t.StatusBar->styleSheet().startsWith("background-color: rgba(62, 62, 62, 0.45); font: 10pt"));

    GlobalUserConfig.Update([](UserConfig& c) { c.ShowStatusbarUse = false; });
    // The status bar can be refreshed by itself; with its setting off it turns transparent but
    // keeps its font.
    RefreshStatusBarStyleSheet();
    EXPECT_TRUE(t.StatusBar->styleSheet().startsWith("background-color: transparent; font: 10pt"));
}

TEST_F(TranslationWindowTest, WelcomeLinesShowOutsideTextAsReceived)
{
    // The number comes from outside the program and is given tags and an ampersand here. Inserted
    // as rich text, the tags would disappear from the plain text read below.
    GlobalDictInfoConfig.Update([](DictInfoConfig& c) { c.QqGroupNumber = "<b>123</b> & a<b"; });
    Translation& t = GlobalTranslation();
    t.TranslateText->clear();
    WriteWelcomeLines();
    const QString text = t.TranslateText->toPlainText();
    EXPECT_TRUE(text.startsWith("欢迎使用栗糕翻译器: Ver6.1.3  更新时间: 2025-10-21"));
    EXPECT_TRUE(text.contains("——最新QQ交流群: <b>123</b> & a<b"));
    // Each line is a block of its own, and the markup in the number must not add or remove any.
    EXPECT_EQ(t.Document->blockCount(), 4);
}

TEST_F(TranslationWindowTest, QuitBoxOffersQuitLogoutAndCancel)
{
    Translation& t = GlobalTranslation();
    ASSERT_NE(t.TransQuitBox, nullptr);
    EXPECT_EQ(t.TransQuitBox->windowTitle(), "退出程序");
    // The spaces around the question are part of the text and count in the comparison.
    EXPECT_EQ(t.TransQuitBox->text(), "      真的要关闭栗糕吗? QAQ      ");
    QStringList buttons;
    for (auto* b : t.TransQuitBox->buttons()) {
        buttons << b->text();
    }
    EXPECT_EQ(buttons.size(), 3);
    EXPECT_TRUE(buttons.contains("退出") && buttons.contains("登出") && buttons.contains("取消"));

    BoxCatcher boxes("取消");
    t.Window->show();
    t.QuitButton->click();
    // The box opens through the event loop, so events are pumped until it has been seen.
    ASSERT_TRUE(PumpUntil([&] { return !boxes.Seen.empty(); }));
    EXPECT_EQ(boxes.Seen[0].title, "退出程序");
    // Cancelling must leave the window as it was, still shown.
    EXPECT_TRUE(t.Window->isVisible());
}

TEST_F(TranslationWindowTest, QuitStoresThePlaceAndHidesTheWorkingWindows)
{
    Translation& t = GlobalTranslation();
    bool mangaHidden = false;
    // The callback writes to a local variable, so the slot is emptied again before the test ends.
    handoff::HideMangaWindow.Set([&] { mangaHidden = true; });
    t.Window->resize(700, 130);
    t.Window->move(150, 60);
    t.Window->show();
    // Quit leaves the running event loop with 0.
    QTimer::singleShot(0, &Quit);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    handoff::HideMangaWindow.Set({});
    EXPECT_FALSE(t.Window->isVisible());
    EXPECT_TRUE(rangeFrameHidden);
    EXPECT_TRUE(mangaHidden);
    const Coordinate stored = GlobalLocalYamlConfig.Snapshot().TranslationUICoordinate;
    EXPECT_EQ(stored, (Coordinate{150, 60, 700}));
    // The width is looked for in the file as well, which shows that quitting saves the
    // configuration and does not just change it in memory.
    EXPECT_NE(ReadFile("config/config.yaml").find("700"), std::string::npos);
}

TEST_F(TranslationWindowTest, LogOutForgetsTheLoginAndRenewsNothing)
{
    testkit::TestServer service;
    // The service would hand out new tokens if asked; that it is not asked is what the end of the
    // test checks.
    service.Post("/refresh_token", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"Code":0,"Result":{"User":"reader","Token":"t2","RefreshToken":"r2"}})",
                        "application/json");
    });
    service.Start();
    GlobalDictInfoConfig.Update(
        [&](DictInfoConfig& c) { c.TolviRefreshToken = service.Url("/refresh_token"); });
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) {
        c.User = "reader";
        c.UserToken = "secret-user-token";
        c.RefreshToken = "secret-refresh-token";
        c.AutoLogin = true;
    });
    // The save returns an error that is false on success. The tokens have to be in the file first,
    // or their absence after the logout would prove nothing.
    ASSERT_FALSE(SaveLocalYamlConfig());
    GlobalUserConfig.Update([](UserConfig& c) {
        c.BaiduUse = true;
        c.FontSize = 20;
    });

    Translation& t = GlobalTranslation();
    // Without a parent it is a window of its own, so it does not disappear merely because the
    // translation window does.
    auto* settings = new QWidget; // another working window left open
    settings->show();
    t.Window->show();
    ClickMessageBoxButton(t.TransQuitBox, "登出");

    // Logging out drops all user settings, so the two changed above are back at their defaults.
    EXPECT_EQ(GlobalUserConfig.Snapshot(), UserConfig{});
    const std::string file = ReadFile("config/config.yaml");
    EXPECT_EQ(file.find("secret-user-token"), std::string::npos);
    EXPECT_EQ(file.find("secret-refresh-token"), std::string::npos);
    EXPECT_FALSE(t.Window->isVisible());
    EXPECT_FALSE(settings->isVisible());
    EXPECT_TRUE(rangeFrameHidden);
    EXPECT_TRUE(GlobalLogin().Window->isVisible());

    // The renewal loop's step and an auto-login send nothing now.
    EXPECT_TRUE(GetTolviUserToken());
    // The renewal reports an error before it sends anything, because no refresh token is left to
    // send.
    EXPECT_TRUE(service.Requests().empty());
    GlobalLogin().Window->hide();
    delete settings;
}

// A renewal whose answer comes back after "登出" stores nothing: the next start must not sign the
// logged-out account in again.
TEST_F(TranslationWindowTest, ARenewalAnsweredAfterLogOutIsDropped)
{
    // Guards `asked` and `loggedOut`, through which the server's thread and this one take turns;
    // `changed` announces both.
    std::mutex gate;
    std::condition_variable changed;
    bool asked = false;
    bool loggedOut = false;
    testkit::TestServer service;
    service.Post("/refresh_token", [&](const httplib::Request& req, httplib::Response& res) {
        // With the last argument false, bad JSON gives a value that is no object instead of
        // throwing in the server's thread.
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        if (!body.is_object() || body.value("RefreshToken", "") != "old-refresh") {
            res.set_content(R"({"Code":401})", "application/json");
            return;
        }
        std::unique_lock lock(gate);
        asked = true;
        changed.notify_all();
        // Holds the answer back until the logout is done. The wait releases the lock, so the test
        // can set the flag meanwhile.
        changed.wait(lock, [&] { return loggedOut; });
        res.set_content(
            R"({"Code":0,"Result":{"User":"reader","Token":"late-token","RefreshToken":"late-refresh"}})",
            "application/json");
    });
    service.Start();
    GlobalDictInfoConfig.Update(
        [&](DictInfoConfig& c) { c.TolviRefreshToken = service.Url("/refresh_token"); });
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) {
        c.User = "reader";
        c.UserToken = "old-token";
        c.RefreshToken = "old-refresh";
    });
    ASSERT_FALSE(SaveLocalYamlConfig());

    Error renewal;
    // The renewal blocks until it is answered, so it needs a thread of its own. `renewal` is
    // written there and read here only after the join.
    std::thread renew([&] { renewal = GetTolviUserToken(); });
    {
        std::unique_lock lock(gate);
        // Makes sure that the request has reached the server before the logout, which is the order
        // this test is about. The time limit turns a request that is not sent into a failure
        // instead of a hang.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return asked; }));
    }
    LogOut();
    {
        std::lock_guard lock(gate);
        loggedOut = true;
    }
    changed.notify_all();
    renew.join();

    // The answer itself was a success with new tokens, yet the caller is told that nobody is
    // logged in.
    EXPECT_EQ(renewal.Text(), "未登录");
    const LocalYamlConfig local = GlobalLocalYamlConfig.Snapshot();
    EXPECT_TRUE(local.UserToken.empty());
    EXPECT_TRUE(local.RefreshToken.empty());
    const std::string file = ReadFile("config/config.yaml");
    // The two prefixes cover the token and the refresh token alike, both those of the late answer
    // and those stored before.
    EXPECT_EQ(file.find("late-"), std::string::npos);
    EXPECT_EQ(file.find("old-"), std::string::npos);
    GlobalLogin().Window->hide();
}

TEST_F(TranslationWindowTest, NoticeIsQueuedAsOriginalTextAsReceived)
{
    testkit::TestServer service;
    service.Post("/get_inform", [](const httplib::Request& req, httplib::Response& res) {
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        // The request must carry the version set below; any other body gets an error code and no
        // notice.
        if (!body.is_object() || body.value("Version", "") != "6.1.3") {
            res.set_content(R"({"Code":400})", "application/json");
            return;
        }
        // In the raw string the JSON holds an escaped backslash followed by n, so parsing yields
        // those two characters and no line break. The real line break expected below is made when
        // the notice is shown.
        res.set_content(R"({"Code":0,"Result":{"Info":"line1\\nline2 a<b <3"}})", "application/json");
    });
    service.Start();
    GlobalDictInfoConfig.Update([&](DictInfoConfig& c) { c.TolviGetInform = service.Url("/get_inform"); });
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.Version = "6.1.3"; });

    Translation& t = GlobalTranslation();
    t.TranslateText->setPlainText("welcome");
    std::optional<DisplayTextArgs> taken;
    // The notice is handed over through the queue, so a consumer has to be taking while it is
    // sent.
    std::thread display([&] { taken = ResultQueue.Take(); });
    std::thread inform(&ShowInform);
    // The notice runs on another thread but the text box is cleared on this one, so events must be
    // pumped before the threads are joined.
    ASSERT_TRUE(PumpUntil([&] { return t.TranslateText->toPlainText().isEmpty(); }));
    display.join();
    inform.join();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->Text, "line1\nline2 a<b <3");
    EXPECT_EQ(taken->TransType, "original");
}

TEST_F(TranslationWindowTest, CoverOffResendsKeptResultsAndTheTipShowsOnce)
{
    std::vector<std::string> displayed;
    // Starts as true, so the false found after switching off can only come from the callback.
    bool transparent = true;
    int overlaysHidden = 0;
    handoff::DisplayText.Set([&](const std::string& text, const std::string&) { displayed.push_back(text); });
    handoff::SetRangeFrameTransparentForInput.Set([&](bool on) { transparent = on; });
    handoff::HideOverlayTexts.Set([&] { ++overlaysHidden; });
    // The list is global and may hold results of an earlier test.
    CoverModeResults.Clear();
    CoverModeResults.Append({"第一", "baidu"});
    CoverModeResults.Append({"第二", "tolvi"});

    BoxCatcher boxes;
    ClickCoverSwitch(true);
    ASSERT_TRUE(PumpUntil([&] { return !boxes.Seen.empty(); }));
    EXPECT_TRUE(IsCoverMode.load());
    ASSERT_EQ(displayed.size(), 1u);
    EXPECT_EQ(displayed[0], "已开启贴图翻译, 译文请见贴图区域, 此框可最小化隐藏");
    EXPECT_EQ(boxes.Seen[0].title, "这是来自栗糕的提醒~");
    // This stored flag is what keeps the tip from coming back, and the save makes it hold for the
    // next start too.
    EXPECT_TRUE(GlobalLocalYamlConfig.Snapshot().CoverSwitchTipDisplayed);
    EXPECT_NE(ReadFile("config/config.yaml").find("true"), std::string::npos);

    std::vector<DisplayTextArgs> resent;
    std::thread display([&] {
        // Exactly two takes, one for each kept result; a third would wait for ever.
        for (int i = 0; i < 2; ++i) {
            if (auto item = ResultQueue.Take()) {
                resent.push_back(*item);
            }
        }
    });
    std::thread cover([] { ClickCoverSwitch(false); });
    // This thread waits here without pumping events, so switching off must not need the GUI thread
    // to finish. What it changes on the windows is awaited below.
    cover.join();
    display.join();
    ASSERT_TRUE(PumpUntil([&] { return overlaysHidden == 1 && rangeFrameShown >= 2; }));
    EXPECT_FALSE(IsCoverMode.load());
    EXPECT_FALSE(transparent);
    ASSERT_EQ(resent.size(), 2u);
    EXPECT_EQ(resent[0].Text, "第一");
    EXPECT_EQ(resent[1].Text, "第二");
    // One more round of events, so that a second tip, if one were queued, would be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.Seen.size(), 1u); // once per installation

    // These callbacks write to locals of this test and are not among those the fixture removes.
    handoff::DisplayText.Set({});
    handoff::SetRangeFrameTransparentForInput.Set({});
    handoff::HideOverlayTexts.Set({});
    CoverModeResults.Clear();
}

TEST_F(TranslationWindowTest, EditAndReadAloudExplainWhyTheyRefuse)
{
    BoxCatcher boxes;
    int edits = 0;
    handoff::ShowEditWindow.Set([&] { ++edits; });
    // With auto mode on the edit is refused with a message; once it is off again, the same call
    // opens the edit window.
    RealTime.SetAutoTransMode(true);
    EditOriginal();
    RealTime.SetAutoTransMode(false);
    EditOriginal();
    ClickPlayVoiceButton();
    ASSERT_TRUE(PumpUntil([&] { return boxes.Seen.size() >= 2; }));
    // One of the two calls got through, and the message seen first shows that it was not the one
    // in auto mode.
    EXPECT_EQ(edits, 1);
    EXPECT_TRUE(boxes.Seen[0].text.contains("请先关闭自动翻译开关, 再进行原文编辑哦"));
    EXPECT_EQ(boxes.Seen[1].title, "朗读失败");
    handoff::ShowEditWindow.Set({});
}

// A picture of the tool row for a person to look at; not part of the test run. Run with
//   TOLVI_SHOT_DIR=/tmp/shots build/tests/ui/realtime/test_ui_realtime
//       --gtest_also_run_disabled_tests --gtest_filter='*Screenshots*'
// under X with Xft.dpi and TOLVI_SCREEN_RATE set to the scale to look at.
TEST_F(TranslationWindowTest, DISABLED_Screenshots)
{
    const QString folder = qEnvironmentVariable("TOLVI_SHOT_DIR");
    if (folder.isEmpty()) {
        GTEST_SKIP();
    }
    Translation& t = GlobalTranslation();
    const double rate = GetScreenRate();
    t.Window->resize(CustomResize(800, 130));
    t.Window->show();
    t.SrcToTgtWidget->show();
    LayoutTranslation();
    // Several rounds, because showing and laying out the window can queue further events that have
    // to be handled before the picture is taken.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
    // The scale is part of the name, as in toolbar-1.5.png, so runs at different scales do not
    // overwrite each other. The folder has to exist, since saving does not create it.
    ASSERT_TRUE(t.Window->grab().save(folder + QStringLiteral("/toolbar-%1.png").arg(rate)));
}

} // namespace
} // namespace tolvi
