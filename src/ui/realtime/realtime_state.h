#pragma once

// The state of real-time translation shared by the GUI thread, the cycle, the auto loop, the
// engine tasks and the display loop: the window's modes (auto, lock, cover, hidden), the guards
// that let one cycle and one auto loop run at a time, and the values one cycle carries from step
// to step. Every change goes through the transitions below, so who may change what stays in
// one place.
//
//   if (!RealTime.TryBeginCycle()) return;          // Process: one cycle at a time
//   RealTime.BeginCycleValues();                    // clears the error and the last result
//   RealTime.SetLastSourceText(TextFilter(text, kScopeSource));
//   RealTime.EndCycle();
//
//   while (RealTime.AutoLoopShouldRun()) {          // AutoProcess, every 50 ms
//       if (RealTime.AutoMayStartCycle()) Process();
//   }
//
//   RealTime.KeepReference(jpeg, hash, RecognitionKey(cfg));   // every grab the OCR read
//   if (ocr.error && RealTime.ReferenceFailed(text, retry, now)) SendError(text);
//
// The mode flags are atomics; the texts, bytes and boxes sit behind one lock and are read as
// copies. A reader may see a value of the cycle that is running.

#include "core/model/zelquorn_ocr_records.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvi {

// What one cycle leaves for the next steps and the other tasks.
struct CycleValues {
    // The current cycle showed an error (its own or an engine's).
    bool IsTransError = false;
    // The next text shown first empties the translation window's text box.
    bool ClearBeforeNext = false;
    // The JPEG of the last grab the OCR read, whatever it answered: auto mode compares later
    // grabs with it.
    std::string LastImageBytes;
    // The filtered source text of the last cycle that reached the engines (replaced by the edit
    // window's re-translation).
    std::string LastSourceText;
    // The text boxes of the current cycle's OCR (empty for Baidu OCR).
    std::vector<ZelquornOCRData> LastOCRBoxes;
    // The filtered result of the engine that finished last without error, and its identifier.
    std::string LastTranslationText;
    std::string LastTranslationType;
};

// What auto mode knows of the picture later grabs are compared with (LastImageBytes), besides
// the picture itself.
struct AutoReference {
    using Clock = std::chrono::steady_clock;
    bool HasPicture = false;
    // Its perceptual hash; none when it could not be worked out (the bytes are decoded then).
    std::optional<uint64_t> ImageHash;
    // The recognition settings it was read under: under others the same picture may read
    // differently, so it is read again.
    uint64_t RecognitionKey = 0;
    // The OCR errors in a row (0 once the OCR answers), the text shown for the last one, and the
    // moment from which an unchanged picture is tried again.
    int Failures = 0;
    std::string ShownError;
    Clock::time_point RetryAt{};
};

class RealTimeState {
public:
    RealTimeState() = default;
    RealTimeState(const RealTimeState&) = delete;
    RealTimeState& operator=(const RealTimeState&) = delete;

    // --- Modes of the translation window. All start off at every run and are never stored.

    // Auto mode: the mode switch. Switching it off also clears the hidden pause.
    bool IsAutoTransMode() const { return m_autoTrans.load(); }
    void SetAutoTransMode(bool on);

    // Lock mode: the window lets clicks through. Returns the new state.
    bool IsLockMode() const { return m_lock.load(); }
    bool ToggleLockMode();

    // Cover mode (IsCoverMode of model/flags.h, which the switch guards read): switching it
    // either way asks the next shown text to clear the box first.
    bool IsCoverMode() const;
    void SetCoverMode(bool on);

    // The window was hidden or shown. Only in auto mode does hiding pause the loop.
    void WindowHidden();
    void WindowShown();
    bool TransWindowHidden() const { return m_windowHidden.load(); }

    // --- Guards: one cycle and one auto loop at a time (a single test-and-set each).

    bool TryBeginCycle() { return !m_cycleRunning.exchange(true); }
    void EndCycle() { m_cycleRunning.store(false); }
    bool CycleRunning() const { return m_cycleRunning.load(); }

    bool TryBeginAutoLoop() { return !m_autoLoopRunning.exchange(true); }
    void EndAutoLoop() { m_autoLoopRunning.store(false); }
    // The auto loop goes on while auto mode is on and the program does not quit.
    bool AutoLoopShouldRun() const;
    // A poll of the auto loop may start a cycle: none runs and the window is not hidden.
    bool AutoMayStartCycle() const;

    // --- Values of one cycle.

    // The start of a cycle: no error yet, no last result.
    void BeginCycleValues();
    void MarkTransError();
    bool IsTransError() const;
    void RequestClearBeforeNext();
    // The display's test: true once per request (the flag is cleared).
    bool TakeClearBeforeNext();

    void SetLastSourceText(std::string text);
    void SetLastOCRBoxes(std::vector<ZelquornOCRData> boxes);
    // Both together, so a reader never sees one engine's text with another's identifier.
    void SetLastTranslation(std::string text, std::string transType);

    // --- The reference of auto mode: every grab the OCR read becomes it, whatever the OCR
    // answered, so a still range is billed once. After an OCR error the unchanged picture is
    // tried again only after a pause that doubles from 2 s up to a minute.

    static constexpr std::chrono::seconds kFirstRetryPause{2};
    static constexpr std::chrono::seconds kLongestRetryPause{60};

    // The grab (its JPEG and hash) read under `recognitionKey` becomes the reference.
    void KeepReference(std::string imageBytes, std::optional<uint64_t> hash, uint64_t recognitionKey);
    // The OCR answered, with text or without: the pause is over.
    void ReferenceRecognised();
    // The OCR failed with `error` at `now`: the next try of an unchanged picture waits longer.
    // True when the error is to be shown: always, except for the unchanged picture tried again
    // (`retry`) when it fails with the text already shown.
    bool ReferenceFailed(const std::string& error, bool retry, AutoReference::Clock::time_point now);
    AutoReference Reference() const;

    // The moment of the last successful grab (cover auto mode spaces grabs by it).
    void SetLastGrabTime(AutoReference::Clock::time_point at);
    std::optional<AutoReference::Clock::time_point> LastGrabTime() const;

    std::string LastImageBytes() const;
    std::string LastSourceText() const;
    std::vector<ZelquornOCRData> LastOCRBoxes() const;
    // All values at one moment.
    CycleValues Snapshot() const;

    // Everything back to the start of a run (tests).
    void Reset();

private:
    std::atomic<bool> m_autoTrans{false};
    std::atomic<bool> m_lock{false};
    std::atomic<bool> m_windowHidden{false};
    std::atomic<bool> m_cycleRunning{false};
    std::atomic<bool> m_autoLoopRunning{false};
    std::atomic<bool> m_clearBeforeNext{false};

    mutable std::mutex m_mutex;
    std::string m_lastImageBytes;
    AutoReference m_reference;
    std::optional<AutoReference::Clock::time_point> m_lastGrabTime;
    std::string m_lastSourceText;
    std::vector<ZelquornOCRData> m_lastOCRBoxes;
    std::string m_lastTranslationText;
    std::string m_lastTranslationType;
};

// The process-wide state.
extern RealTimeState RealTime;

} // namespace tolvi
