#pragma once

// The real-time cycle: grab the range, recognise it, filter, show, copy and read aloud the
// source, fan it out to the engines, and in cover mode have the result drawn over the screen.
//
//   RunBackground([] { Process(); }, "process");   // the translate button, a hotkey
//   AutoProcess();                                 // the auto switch's task, while auto mode is on
//
// Window reads and the grab itself run on the GUI thread; the cycle's task waits for them.
// Results go on ResultQueue, status texts through the signal hub.

#include "core/result.h"

#include <QImage>
#include <QRect>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace tolvi {

class UncoverWatch;

// The inside of the range frame in global coordinates (empty before one is chosen).
QRect GetRangeFrameCoord();
// The translation window's rectangle; when its language bar is hidden, the tool strip above the
// text is left out.
QRect GetTranslationFrameCoord();

// The grab of `rect` in memory: in cover mode with the range frame hidden (and, in cover auto
// mode, at least 2 s after the last grab), taken once the screen below shows none of the frame's
// overlay any more, or an error of kind Timeout when it still does after a second; outside cover
// mode with the translation window's area painted black where it overlaps the range, so its own
// text is never recognised. A window handed to GrabOnceGone is waited for first, the same way.
Result<QImage> GrabRange(const QRect& rect);
// The next grab waits until `window`, which the caller hides right after, has left the screen
// over the range, as a cover-mode grab waits for the frame (GUI thread; before the hiding, so
// that the watch sees it). `watch` is one of `window` that the caller began earlier (the selection's,
// from the press of the drag on); without one it is begun now. A watch no grab takes within two
// seconds is dropped.
void GrabOnceGone(QWidget* window, std::shared_ptr<UncoverWatch> watch = nullptr);
// The grab as JPEG of quality 100 at `path`, read back: the bytes the OCR sees.
Result<std::string> SaveGrab(const QImage& image, const std::string& path);
// Both: the capture of a cycle.
Result<std::string> ImageCut(const QRect& rect, const std::string& path);
// What the text box says of a grab that failed: "截图失败: " and what went wrong on this machine
// (the grabber's own text), which names what to do.
std::string GrabFailedText(const Error& error);

// The similarity in percent of `grab` with the last grab the OCR read (its hash is kept); an
// error is logged and gives 0.
Result<double> CheckImageSimilarity(const QImage& grab);

// Reads the last source or translation aloud with the local TTS program, as the user chose.
void OfflineTTS();

// One cycle; returns at once while another runs.
void Process();
// The auto loop: a cycle every 50 ms while auto mode is on and the window is shown.
void AutoProcess();

// Where the time of the last cycle went (a benchmark prints them). Parts a cycle did not reach
// stay zero.
struct CycleTimings {
    std::chrono::nanoseconds Grab{0};    // the grab on the GUI thread, painting included
    std::chrono::nanoseconds Hash{0};    // the auto-mode comparison and the kept hash
    std::chrono::nanoseconds Encode{0};  // JPEG, write and read back
    std::chrono::nanoseconds Ocr{0};     // the recognition call
    std::chrono::nanoseconds FanOut{0};  // Translate, the engines' calls included
    std::chrono::nanoseconds Display{0}; // posting the source line (its take overlaps the fan-out)
    std::chrono::nanoseconds Total{0};
};
CycleTimings LastCycleTimings();

// The clock of the auto loop and the cycle's pacing: the 50 ms poll, the interval, the 2 s of
// cover mode and the pause after an OCR error. Tests run them on a clock of their own; empty
// members are the real clock and sleep.
struct CycleClock {
    std::function<std::chrono::steady_clock::time_point()> Now;
    std::function<void(std::chrono::steady_clock::duration)> Sleep;
};
void SetCycleClockForTest(CycleClock clock);

} // namespace tolvi
