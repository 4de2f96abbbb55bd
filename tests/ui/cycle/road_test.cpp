// The real-time road with the real windows: a range chosen through the selection overlay, the
// translation window's translate button, the cycle through the loopback OCR and translation
// service, and the display loop writing the result into the translation window.

#include "cycle_fixture.h"

#include "core/background.h"
#include "core/config/local_yaml_config.h"
#include "ui/display/display.h"
#include "ui/platform/screen_grabber.h"
#include "ui/range/range_frame.h"
#include "ui/range/range_wiring.h"
#include "ui/range/screenshot.h"
#include "ui/realtime/process.h"
#include "ui/realtime/realtime_state.h"
#include "ui/realtime/result_queue.h"
#include "ui/realtime/translate.h"
#include "ui/translation/translation.h"
#include "ui/windows/handoff.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <gtest/gtest.h>

#include <thread>

using namespace tolvi;
using namespace tolvi::cycletest;

namespace {

bool PumpUntil(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

TEST(Road, APickedRangeAndTheTranslateButtonShowTheServicesTranslation)
{
    ResetRealTime();
    FakeServices services;
    UseServices(services);
    services.SetOcrBoxes({Box(5, 5, 200, 25, "Hello there"), Box(5, 35, 180, 55, "general")});
    // Range 1 is active, as the settings read makes it: the selection opens only for a range.
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.RangeIndex = 1; });
    QImage desktop(1280, 720, QImage::Format_RGB32);
    desktop.fill(Qt::white);
    SetScreenGrabber(std::make_shared<FakeScreenGrabber>(desktop));

    // The program's own wiring of the windows and the cycle.
    WireRangeWindows();
    handoff::Process.Set(&Process);
    handoff::StartProcess.Set([] { RunBackground([] { Process(); }, "process"); });
    handoff::Translate.Set([](const std::string& text) { Translate(text); });
    GlobalTranslation().UI();
    handoff::BuildRangeFrame();
    handoff::BuildScreenshot();
    struct Stop {
        ~Stop() { SetScreenGrabber(nullptr); }
    } stop;
    DisplayLoop display;

    // The user drags a range on the selection overlay of the active range; the release starts a
    // cycle of its own, as it does in the program.
    Screenshot(ActiveRangeIndex());
    QWidget* overlay = GlobalScreenshot().ScreenshotOverlay;
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(GlobalScreenshot().ScreenshotOpen);
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(100, 200));
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(500, 320));
    const QRect grab = RangeFrameGrabRect();
    EXPECT_EQ(grab.size(), QSize(400 - 4, 120 - 4));
    QTextBrowser* box = GlobalTranslation().TranslateText;
    ASSERT_TRUE(PumpUntil([&] { return box->toPlainText().contains(QStringLiteral("译:Hello there")); }))
        << box->toPlainText().toStdString();
    const size_t afterPick = services.OcrRequests();
    EXPECT_EQ(afterPick, 1u);

    // Once that cycle has ended, the translate button runs the next: a new grab and recognition,
    // and the result shown.
    ASSERT_TRUE(PumpUntil([] { return !RealTime.CycleRunning(); }));
    services.SetOcrBoxes({Box(5, 5, 200, 25, "second line")});
    GlobalTranslation().TransButton->click();
    ASSERT_TRUE(PumpUntil([&] { return box->toPlainText().contains(QStringLiteral("译:second line")); }))
        << box->toPlainText().toStdString();
    EXPECT_EQ(services.OcrRequests(), afterPick + 1);
    ASSERT_FALSE(services.Uploads().empty());
    EXPECT_EQ(services.Uploads().back().size, grab.size());
}

} // namespace
