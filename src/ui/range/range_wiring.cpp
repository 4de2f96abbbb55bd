/*
 * Fills the `handoff` slots with functions of the range, selection, display and edit windows, so
 * that callers reach them through the slots. Wiring creates no window itself: the Build slots do
 * that when called, and two of them then connect hub signals.
 */
#include "ui/range/range_wiring.h"

#include "ui/display/display.h"
#include "ui/edit/edit.h"
#include "ui/range/multi_range.h"
#include "ui/range/range_frame.h"
#include "ui/range/screenshot.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/windows/handoff.h"

namespace tolvi {

void WireRangeWindows()
{
    handoff::BuildRangeFrame.Set([] {
        RangeFrame& f = GlobalRangeFrame();
        f.RangeFrameUI();
        // Must follow RangeFrameUI: the window is the connection's context object, so Qt drops the
        // connection when the window is destroyed. Without a hub the window is built unconnected.
        if (SignalHub* hub = Hub()) {
            QObject::connect(hub, &SignalHub::TransImageOverlaySignal, f.Window.data(),
                             [](const QString&) { TransImageOverlayFromLastCycle(); });
        }
    });
    handoff::BuildMultiRange.Set([] { GlobalMultiRange().MultiRangeUI(); });
    handoff::BuildEdit.Set([] { GlobalEdit().UI(); });
    handoff::BuildScreenshot.Set([] {
        ScreenshotState& s = GlobalScreenshot();
        BuildScreenshotOverlay();
        if (SignalHub* hub = Hub()) {
            // The active index is read when the signal arrives, not here, so a range switched
            // meanwhile is the one selected.
            QObject::connect(hub, &SignalHub::ScreenshotSignal, s.ScreenshotOverlay.data(),
                             [](const QString&) { Screenshot(ActiveRangeIndex()); });
        }
    });

    handoff::ShowRangeFrame.Set(&ShowRangeFrame);
    handoff::HideRangeFrame.Set(&HideRangeFrame);
    handoff::IsRangeFrameHidden.Set(&IsRangeFrameHidden);
    handoff::SetRangeFrameTransparentForInput.Set(&SetRangeFrameTransparentForInput);
    handoff::HideOverlayTexts.Set(&HideOverlayTexts);
    // Null until the frame is built.
    handoff::RangeFrameWindow.Set([]() -> QWidget* { return GlobalRangeFrame().Window; });
    handoff::RangeFrameGrabRect.Set(&RangeFrameGrabRect);
    handoff::RangeFrameDrawnOver.Set(&RangeFrameDrawnOver);
    handoff::RangeFrameOffScreen.Set(&RangeFrameOffScreen);
    handoff::ShowCoverRangeFrame.Set([] {
        // Set before showing, so a hidden frame does not first appear taking the mouse.
        SetRangeFrameTransparentForInput(true);
        ShowRangeFrame();
    });
    handoff::ShowMultiRangeWindow.Set(&ClickMultiRangeButton);
    handoff::SwitchRange.Set(&SwitchRange);
    handoff::ShowEditWindow.Set(&ShowEditWindow);

    handoff::DisplayText.Set(&DisplayText);
    handoff::DisplayTextForLoop.Set(&DisplayTextForLoop);
    SetDisplayTextHandler(&DisplayText);
}

} // namespace tolvi
