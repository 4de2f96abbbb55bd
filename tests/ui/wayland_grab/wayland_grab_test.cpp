// The screen of a Wayland session as the program reads it, on the headless GNOME and sway
// desktops: through the compositor's screen cast (the desktop portal), never Xwayland's root
// window. The screen choice is answered through the compositor's input as a user answers it; a
// game stand-in's every pixel tells where it lies, so a grab shows where it came from. With
// TOLVI_SCREENSHOT_DIR set, the selection is written there as the screen showed it.

#include "wayland_grab_fixture.h"

#include "core/config/local_yaml_config.h"
#include "fakes/private_display.h"
#include "fakes/wayland_desktop.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/platform/desktop_session.h"
#include "ui/platform/pipewire_frames.h"
#include "ui/platform/screen_cast_portal.h"
#include "ui/platform/screen_grabber.h"
#include "ui/platform/stream_picture.h"
#include "ui/platform/wayland_screen_grabber.h"
#include "ui/range/range_frame.h"
#include "ui/range/range_wiring.h"
#include "ui/range/screenshot.h"
#include "ui/realtime/process.h"
#include "ui/windows/handoff.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace tolvi {
namespace {

using namespace std::chrono_literals;
using test::GameWindow;
using test::NativeGameWindow;
using test::PumpUntil;
using test::WaylandDesktop;
using test::WindowPlace;

// Whether a grid of pixels over `grab`, taken at `rect`, is the game's picture there, its inside
// standing at `game`.
::testing::AssertionResult ShowsGame(const QImage& grab, const QRect& rect, const WindowPlace& game)
{
    if (grab.size() != rect.size()) {
        return ::testing::AssertionFailure() << "the grab is " << grab.width() << "x" << grab.height();
    }
    for (int y = 0; y < rect.height(); y += 13) {
        for (int x = 0; x < rect.width(); x += 17) {
            const auto [gx, gy] = GameWindow::WhereFrom(grab.pixel(x, y) & 0xFFFFFF);
            const QPoint want = rect.topLeft() + QPoint(x, y) - QPoint(game.X, game.Y);
            if (QPoint(gx, gy) != want) {
                return ::testing::AssertionFailure()
                       << "at " << x << "," << y << " of the grab the game's " << gx << "," << gy
                       << " instead of " << want.x() << "," << want.y();
            }
        }
    }
    return ::testing::AssertionSuccess();
}

class WaylandGrab : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_desk = test::TestWaylandDesktop();
        ASSERT_NE(m_desk, nullptr) << "the Wayland desktop did not start (see above)";
    }
    void TearDown() override
    {
        ExpectTheStream(CurrentScreenGrabber().get());
        if (HasFailure() && m_desk != nullptr) {
            std::fprintf(stderr, "the session's log:\n%s\n", m_desk->Log().c_str());
        }
    }

    std::shared_ptr<WaylandScreenGrabber> Chosen() { return ChosenGrabber(*m_desk); }

    WaylandDesktop* m_desk = nullptr;
};

TEST_F(WaylandGrab, TheProgramRunsOnXwaylandAndReadsTheCompositor)
{
    EXPECT_TRUE(CurrentDesktopSession().Wayland);
    EXPECT_TRUE(CurrentDesktopSession().HasX11);
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    SetScreenGrabber(nullptr);
    EXPECT_NE(dynamic_cast<WaylandScreenGrabber*>(CurrentScreenGrabber().get()), nullptr);
    // Xwayland's root window is never read as the screen.
    X11ScreenGrabber x11;
    const Result<QImage> root = x11.Grab(QRect(0, 0, 100, 100));
    ASSERT_FALSE(root.Ok());
    EXPECT_EQ(root.error.Text().find("管理员"), std::string::npos);
}

TEST_F(WaylandGrab, ARefusedChoiceIsToldAndTheNextGrabAsksAgain)
{
    ForgetChoice();
    WaylandScreenGrabber grabber;
    bool asked = false;
    const Result<QImage> refused = GrabAnswering(*m_desk, grabber, QRect(0, 0, 64, 64), false, &asked);
    EXPECT_TRUE(asked) << "the desktop asked for no screen";
    ASSERT_FALSE(refused.Ok());
    EXPECT_EQ(refused.error.Text(), kScreenChoiceRefused);
    EXPECT_TRUE(KeptToken().empty());

    const Result<QImage> shared = GrabAnswering(*m_desk, grabber, QRect(0, 0, 64, 64), true, &asked);
    EXPECT_TRUE(asked) << "the next grab did not ask again";
    ASSERT_TRUE(shared.Ok()) << shared.error.Text();
    EXPECT_EQ(shared.value.size(), QSize(64, 64));
    ExpectTheStream(&grabber);
    EXPECT_FALSE(KeptToken().empty()) << "no restore token kept";
}

TEST_F(WaylandGrab, AGrabOverANativeGameEqualsItsPixels)
{
    const std::shared_ptr<WaylandScreenGrabber> grabber = Chosen();
    ASSERT_NE(grabber, nullptr);
    NativeGameWindow game(*m_desk, 900, 600);
    ASSERT_TRUE(game.Shown());
    const WindowPlace place = game.Place();
    const QRect rect(place.X + 50, place.Y + 300, 800, 200);
    Result<QImage> grab;
    EXPECT_TRUE(PumpUntil(
        [&] {
            grab = grabber->Grab(rect);
            return grab.Ok() && ShowsGame(grab.value, rect, place);
        },
        60s));
    ASSERT_TRUE(grab.Ok()) << grab.error.Text();
    EXPECT_TRUE(ShowsGame(grab.value, rect, place));
}

TEST_F(WaylandGrab, AGrabOverAnXwaylandGameEqualsItsPixels)
{
    const std::shared_ptr<WaylandScreenGrabber> grabber = Chosen();
    ASSERT_NE(grabber, nullptr);
    GameWindow game({300, 200, 700, 500});
    ASSERT_TRUE(game.Shown());
    // Its place is the compositor's.
    WindowPlace place;
    ASSERT_TRUE(PumpUntil(
        [&] {
            place = test::FindGamePicture(m_desk->Screen(), 700, 500);
            return place.W == 700;
        },
        60s))
        << "the X11 game is not on the screen";
    const QRect rect(place.X + 20, place.Y + 100, 600, 200);
    Result<QImage> grab;
    EXPECT_TRUE(PumpUntil(
        [&] {
            grab = grabber->Grab(rect);
            return grab.Ok() && ShowsGame(grab.value, rect, place);
        },
        30s));
    ASSERT_TRUE(grab.Ok()) << grab.error.Text();
    EXPECT_TRUE(ShowsGame(grab.value, rect, place));
}

// The languages tesseract has the data of ("eng", "jpn", ...).
QStringList TesseractLanguages()
{
    QProcess list;
    list.start(QStringLiteral("tesseract"), {QStringLiteral("--list-langs")});
    list.waitForFinished(60000);
    QStringList languages = QString::fromUtf8(list.readAllStandardOutput()).split(QLatin1Char('\n'));
    languages.removeFirst(); // "List of available languages in ..."
    return languages;
}

// What tesseract reads on `image` in `language`, all white space taken out.
QString Read(const QImage& image, const QString& language)
{
    const QString file = QStringLiteral("line.png");
    if (!image.save(file)) {
        return {};
    }
    QProcess ocr;
    ocr.start(QStringLiteral("tesseract"), {file, QStringLiteral("stdout"), QStringLiteral("-l"), language,
                                            QStringLiteral("--psm"), QStringLiteral("7")});
    ocr.waitForFinished(120000);
    QFile::remove(file);
    return QString::fromUtf8(ocr.readAllStandardOutput()).remove(QRegularExpression(QStringLiteral("\\s")));
}

TEST_F(WaylandGrab, AGrabOverANativeWindowHoldsTheTextItDraws)
{
    // Japanese where tesseract has its data, English otherwise.
    const QStringList languages = TesseractLanguages();
    const bool japanese = languages.contains(QStringLiteral("jpn"));
    const QString language = japanese ? QStringLiteral("jpn") : QStringLiteral("eng");
    const QString line =
        japanese ? QStringLiteral("今日はいい天気ですね") : QStringLiteral("Nice weather today");
    ASSERT_TRUE(languages.contains(language)) << "tesseract has no data for " << language.toStdString();
    std::printf("tesseract reads %s\n", qPrintable(language));
    const std::shared_ptr<WaylandScreenGrabber> grabber = Chosen();
    ASSERT_NE(grabber, nullptr);
    NativeGameWindow game(*m_desk, 1000, 600, {"--line", line.toStdString()});
    ASSERT_TRUE(game.Shown());
    const WindowPlace place = game.Place();
    // The band the game writes its line on (tolvi-test-window), a little more around it.
    const QRect band(place.X + place.W / 10 - 10, place.Y + place.H / 10 - 10, place.W * 8 / 10 + 20,
                     place.H / 6 + 20);
    QString read;
    Result<QImage> grab;
    EXPECT_TRUE(PumpUntil(
        [&] {
            grab = grabber->Grab(band);
            read = grab.Ok() ? Read(grab.value, language) : QString();
            return read.contains(QString(line).remove(QLatin1Char(' ')));
        },
        60s))
        << "read \"" << read.toStdString() << "\"" << (grab.Ok() ? "" : ", " + grab.error.Text());
    if (const char* dir = std::getenv("TOLVI_SCREENSHOT_DIR"); dir != nullptr && grab.Ok()) {
        grab.value.save(
            QString::fromUtf8(dir) +
            QStringLiteral("/wayland_line_%1.png").arg(test::WaylandCompositorName(m_desk->Compositor())));
    }
}

TEST_F(WaylandGrab, TheSelectionShowsTheScreenAndADragReadsTheGame)
{
    const std::shared_ptr<WaylandScreenGrabber> grabber = Chosen();
    ASSERT_NE(grabber, nullptr);
    NativeGameWindow game(*m_desk, 1000, 700);
    ASSERT_TRUE(game.Shown());
    const WindowPlace place = game.Place();
    WireRangeWindowsOnce();
    std::atomic<int> started{0};
    handoff::StartProcess.Set([&started] { ++started; });
    SetActiveRangeIndex(1);
    // The game shows in the grabs before the selection freezes the screen.
    ASSERT_TRUE(PumpUntil(
        [&] {
            const QRect rect(place.X, place.Y, place.W, place.H);
            const Result<QImage> grab = grabber->Grab(rect);
            return grab.Ok() && ShowsGame(grab.value, rect, place);
        },
        60s));
    Screenshot(1);
    ScreenshotState& s = GlobalScreenshot();
    ASSERT_FALSE(s.Frozen.isNull());
    const QRect whole(place.X, place.Y, place.W, place.H);
    EXPECT_TRUE(ShowsGame(s.Frozen.copy(whole.translated(-s.FrozenAt)), whole, place))
        << "the frozen picture";
    ASSERT_TRUE(PumpUntil(
        [&] {
            return s.ScreenshotOverlay->windowHandle() != nullptr &&
                   s.ScreenshotOverlay->windowHandle()->isExposed();
        },
        60s));
    // The window manager moves a new window of the screen's size into place a moment after it
    // shows it, and the compositor puts the picture there only at its next frame: the screen is
    // read after the overlay stands over the whole screen, so that the drag below presses where
    // the user sees the frozen picture.
    QRect screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        screens |= screen->geometry();
    }
    ASSERT_TRUE(PumpUntil(
        [&] {
            const test::WindowPlace at = test::ServerPlace({}, s.ScreenshotOverlay->winId());
            return QRect(at.X, at.Y, at.W, at.H) == screens;
        },
        60s))
        << "the overlay does not stand over the screen";
    // The screen shows the frozen, dimmed picture: not black.
    QImage shown;
    ASSERT_TRUE(PumpUntil(
        [&] {
            shown = m_desk->Screen();
            const QRgb centre =
                shown.isNull() ? 0 : shown.pixel(place.X + place.W / 2, place.Y + place.H / 2);
            return !shown.isNull() && (centre & 0xFFFFFF) != 0 && !IsBlackPicture(shown.copy(whole));
        },
        60s));
    if (const char* dir = std::getenv("TOLVI_SCREENSHOT_DIR")) {
        shown.save(QString::fromUtf8(dir) + QStringLiteral("/wayland_selection_%1.png")
                                                .arg(test::WaylandCompositorName(m_desk->Compositor())));
    }
    // A drag through the compositor over the game, as the user's.
    const QPoint from(place.X + 100, place.Y + 200);
    const QPoint to(place.X + 700, place.Y + 400);
    ASSERT_TRUE(m_desk->Drag(from.x(), from.y(), to.x(), to.y()));
    ASSERT_TRUE(PumpUntil([&] { return started.load() > 0; }, 60s)) << "the drag did not end the selection";
    const QRect rect = RangeFrameGrabRect();
    EXPECT_TRUE(QRect(from, to).adjusted(-4, -4, 4, 4).contains(rect)) << rect.x() << "," << rect.y();
    Result<QImage> grab;
    std::atomic<bool> done{false};
    std::thread cycle([&] {
        grab = GrabRange(rect);
        done = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }, 60s));
    cycle.join();
    ASSERT_TRUE(grab.Ok()) << grab.error.Text();
    EXPECT_TRUE(ShowsGame(grab.value, rect, place));
    HideRangeFrame();
    handoff::StartProcess.Set([] {});
}

// The PipeWire nodes of the session's screen casts: the video nodes but the program's own reader.
QStringList ScreenCastNodes()
{
    QProcess list;
    list.start(QStringLiteral("pw-cli"), {QStringLiteral("ls"), QStringLiteral("Node")});
    list.waitForFinished(20000);
    const QString out = QString::fromUtf8(list.readAllStandardOutput());
    QStringList nodes;
    for (const QString& block : out.split(QRegularExpression(QStringLiteral("\\n(?=\\s*id \\d+,)")))) {
        const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("^\\s*id (\\d+),")).match(block);
        if (id.hasMatch() && block.contains(QLatin1String("Video")) &&
            !block.contains(QLatin1String("tolvi"))) {
            nodes << id.captured(1);
        }
    }
    if (nodes.isEmpty()) {
        std::fprintf(stderr, "pw-cli ls Node:\n%s\n", qPrintable(out));
    }
    return nodes;
}

TEST_F(WaylandGrab, AStreamTheDesktopStopsIsToldAndTheNextGrabReadsAgain)
{
    const std::shared_ptr<WaylandScreenGrabber> grabber = Chosen();
    ASSERT_NE(grabber, nullptr);
    const QStringList nodes = ScreenCastNodes();
    ASSERT_FALSE(nodes.isEmpty()) << "no screen-cast node";
    // The desktop's stream goes, as when its monitor is unplugged.
    for (const QString& node : nodes) {
        QProcess::execute(QStringLiteral("pw-cli"), {QStringLiteral("destroy"), node});
    }
    Result<QImage> grab;
    EXPECT_TRUE(PumpUntil(
        [&] {
            grab = grabber->Grab(QRect(0, 0, 64, 64));
            return !grab.Ok();
        },
        30s));
    ASSERT_FALSE(grab.Ok());
    EXPECT_EQ(grab.error.Text(), kScreenCastStopped);
    // The next one starts a new session with the kept choice.
    const Result<QImage> again = grabber->Grab(QRect(0, 0, 64, 64));
    EXPECT_TRUE(again.Ok()) << again.error.Text();
    ExpectTheStream(grabber.get());
}

TEST_F(WaylandGrab, ASecondStartAsksNothing)
{
    const std::shared_ptr<WaylandScreenGrabber> first = Chosen();
    ASSERT_NE(first, nullptr);
    ASSERT_FALSE(KeptToken().empty());
    // As at the next start: the first program's stream gone, the kept token read from the file by
    // a new grabber.
    first->Release();
    SetScreenGrabber(nullptr);
    ASSERT_FALSE(SaveLocalYamlConfig());
    GlobalLocalYamlConfig.Set({});
    ASSERT_FALSE(ReadLocalYamlConfig(kLocalYamlConfigPath));
    WaylandScreenGrabber second;
    const auto start = std::chrono::steady_clock::now();
    const Result<QImage> grab = second.Grab(QRect(100, 100, 800, 200));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(grab.Ok()) << grab.error.Text();
    ExpectTheStream(&second);
    std::printf("the first grab of a second start took %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LT(took, 60s) << "the desktop asked again";
}

} // namespace
} // namespace tolvi
