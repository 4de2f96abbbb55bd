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
// The mode flags are atomics; the texts, bytes and boxes sit behind one lock and are read as
// copies. A reader may see a value of the cycle that is running.

#include "core/model/zelquorn_ocr_records.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace tolvi {

// What one cycle leaves for the next steps and the other tasks.
struct CycleValues {
    // The current cycle showed an error (its own or an engine's).
    bool IsTransError = false;
    // The next text shown first empties the translation window's text box.
    bool ClearBeforeNext = false;
    // The JPEG of the grab of the last cycle that reached the engines.
    std::string LastImageBytes;
    // The filtered source text of that cycle (replaced by the edit window's re-translation).
    std::string LastSourceText;
    // The text boxes of the current cycle's OCR (empty for Baidu OCR).
    std::vector<ZelquornOCRData> LastOCRBoxes;
    // The filtered result of the engine that finished last without error, and its identifier.
    std::string LastTranslationText;
    std::string LastTranslationType;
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

    void SetLastImageBytes(std::string bytes);
    void SetLastSourceText(std::string text);
    void SetLastOCRBoxes(std::vector<ZelquornOCRData> boxes);
    // Both together, so a reader never sees one engine's text with another's identifier.
    void SetLastTranslation(std::string text, std::string transType);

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
    std::string m_lastSourceText;
    std::vector<ZelquornOCRData> m_lastOCRBoxes;
    std::string m_lastTranslationText;
    std::string m_lastTranslationType;
};

// The process-wide state.
extern RealTimeState RealTime;

} // namespace tolvi
