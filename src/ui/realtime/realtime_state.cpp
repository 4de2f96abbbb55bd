/*
 * Keeps the shared state consistent between threads in two ways: a mode, guard or request is one
 * atomic operation, while the texts, bytes, boxes and the auto reference change under m_mutex.
 * Cover mode and the error flag are globals outside the object, reached here through the tolvi::
 * qualifier. A cycle clears its values first, then stores what it grabbed, read and translated;
 * the outcome of the recognition sets the moment from which an unchanged picture may be tried
 * again.
 */
#include "ui/realtime/realtime_state.h"

#include "core/model/flags.h"

#include <algorithm>

namespace tolvi {

RealTimeState RealTime;

void RealTimeState::SetAutoTransMode(bool on)
{
    // A pause left set would hold back the next auto run, since WindowShown does nothing while
    // auto mode is off.
    m_autoTrans.store(on);
    if (!on) {
        m_windowHidden.store(false);
    }
}

bool RealTimeState::ToggleLockMode()
{
    bool was = m_lock.load();
    // A failed exchange reloads `was`, so each retry negates the current value and two
    // simultaneous toggles cancel out instead of merging into one.
    while (!m_lock.compare_exchange_weak(was, !was)) {
    }
    return !was;
}

bool RealTimeState::IsCoverMode() const
{
    // Without the qualifier the name would mean this member function, not the global flag.
    return tolvi::IsCoverMode.load();
}

void RealTimeState::SetCoverMode(bool on)
{
    tolvi::IsCoverMode.store(on);
    m_clearBeforeNext.store(true);
}

void RealTimeState::WindowHidden()
{
    if (m_autoTrans.load()) {
        m_windowHidden.store(true);
    }
}

void RealTimeState::WindowShown()
{
    if (m_autoTrans.load()) {
        m_windowHidden.store(false);
    }
}

bool RealTimeState::AutoLoopShouldRun() const
{
    return m_autoTrans.load() && !IsQuitting.load();
}

bool RealTimeState::AutoMayStartCycle() const
{
    // Three separate loads, so the answer may be outdated at once; TryBeginCycle is what really
    // keeps a second cycle out.
    return AutoLoopShouldRun() && !m_cycleRunning.load() && !m_windowHidden.load();
}

void RealTimeState::BeginCycleValues()
{
    // The source text and boxes of the previous cycle stay readable until this one replaces them.
    tolvi::IsTransError.store(false);
    std::lock_guard lock(m_mutex);
    m_lastTranslationText.clear();
    m_lastTranslationType.clear();
}

void RealTimeState::MarkTransError()
{
    tolvi::IsTransError.store(true);
}

bool RealTimeState::IsTransError() const
{
    return tolvi::IsTransError.load();
}

void RealTimeState::RequestClearBeforeNext()
{
    m_clearBeforeNext.store(true);
}

bool RealTimeState::TakeClearBeforeNext()
{
    // Reading and clearing in one step gives a request to one taker only; requests made before it
    // is taken merge.
    return m_clearBeforeNext.exchange(false);
}

void RealTimeState::KeepReference(std::string imageBytes, std::optional<uint64_t> hash,
                                  uint64_t recognitionKey)
{
    std::lock_guard lock(m_mutex);
    m_lastImageBytes = std::move(imageBytes);
    // Tested on the member because the parameter has been moved from. The failure count and retry
    // time stay as they are: ReferenceRecognised or ReferenceFailed settles them.
    m_reference.HasPicture = !m_lastImageBytes.empty();
    m_reference.ImageHash = hash;
    m_reference.RecognitionKey = recognitionKey;
}

void RealTimeState::ReferenceRecognised()
{
    std::lock_guard lock(m_mutex);
    m_reference.Failures = 0;
    m_reference.ShownError.clear();
    m_reference.RetryAt = {};
}

bool RealTimeState::ReferenceFailed(const std::string& error, bool retry,
                                    AutoReference::Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    AutoReference& ref = m_reference;
    auto pause = std::chrono::duration_cast<AutoReference::Clock::duration>(kFirstRetryPause);
    // With no earlier failure the pause stays 2 s, with three it is 16 s; five give 64 s, which
    // the min below cuts to 60 s. Stopping at the limit also keeps a long row of failures from
    // overflowing the duration.
    for (int i = 0; i < ref.Failures && pause < kLongestRetryPause; ++i) {
        pause *= 2;
    }
    ref.Failures += 1;
    ref.RetryAt = now + std::min<AutoReference::Clock::duration>(pause, kLongestRetryPause);
    // The count and the retry time have already moved on, so a repeated error stays silent but
    // still lengthens the pause.
    if (retry && error == ref.ShownError) {
        return false;
    }
    ref.ShownError = error;
    return true;
}

AutoReference RealTimeState::Reference() const
{
    std::lock_guard lock(m_mutex);
    return m_reference;
}

void RealTimeState::SetLastGrabTime(AutoReference::Clock::time_point at)
{
    std::lock_guard lock(m_mutex);
    m_lastGrabTime = at;
}

std::optional<AutoReference::Clock::time_point> RealTimeState::LastGrabTime() const
{
    std::lock_guard lock(m_mutex);
    return m_lastGrabTime;
}

void RealTimeState::SetLastSourceText(std::string text)
{
    std::lock_guard lock(m_mutex);
    m_lastSourceText = std::move(text);
}

void RealTimeState::SetLastOCRBoxes(std::vector<ZelquornOCRData> boxes)
{
    std::lock_guard lock(m_mutex);
    m_lastOCRBoxes = std::move(boxes);
}

void RealTimeState::SetLastTranslation(std::string text, std::string transType)
{
    std::lock_guard lock(m_mutex);
    m_lastTranslationText = std::move(text);
    m_lastTranslationType = std::move(transType);
}

std::string RealTimeState::LastImageBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_lastImageBytes;
}

std::string RealTimeState::LastSourceText() const
{
    std::lock_guard lock(m_mutex);
    return m_lastSourceText;
}

std::vector<ZelquornOCRData> RealTimeState::LastOCRBoxes() const
{
    std::lock_guard lock(m_mutex);
    return m_lastOCRBoxes;
}

CycleValues RealTimeState::Snapshot() const
{
    CycleValues values;
    values.IsTransError = tolvi::IsTransError.load();
    values.ClearBeforeNext = m_clearBeforeNext.load();
    // One lock over the five copies keeps a translation together with its own identifier.
    std::lock_guard lock(m_mutex);
    values.LastImageBytes = m_lastImageBytes;
    values.LastSourceText = m_lastSourceText;
    values.LastOCRBoxes = m_lastOCRBoxes;
    values.LastTranslationText = m_lastTranslationText;
    values.LastTranslationType = m_lastTranslationType;
    return values;
}

void RealTimeState::Reset()
{
    // Both guards are released even if held, so no cycle or auto loop may be running during this
    // call.
    m_autoTrans.store(false);
    m_lock.store(false);
    m_windowHidden.store(false);
    m_cycleRunning.store(false);
    m_autoLoopRunning.store(false);
    m_clearBeforeNext.store(false);
    tolvi::IsCoverMode.store(false);
    tolvi::IsTransError.store(false);
    std::lock_guard lock(m_mutex);
    m_lastImageBytes.clear();
    m_reference = {};
    m_lastGrabTime.reset();
    m_lastSourceText.clear();
    m_lastOCRBoxes.clear();
    m_lastTranslationText.clear();
    m_lastTranslationType.clear();
}

} // namespace tolvi
