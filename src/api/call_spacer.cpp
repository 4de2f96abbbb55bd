/*
 * Turns shared timestamps into waits, each class under its own mutex. The spacer books a moment
 * for a caller and blocks until it; the back-off never sleeps, it only records when an engine may
 * be asked again. Its callers read the remaining time first, then report a refusal, which
 * lengthens the wait, or an answer, which erases it.
 */
#include "api/call_spacer.h"

#include <algorithm>
#include <thread>

namespace tolvi::api {

void CallSpacer::Wait()
{
    Clock::time_point now;
    Clock::time_point slot;
    SleepUntil sleepUntil;
    {
        std::lock_guard lock(m_mutex);
        now = m_now ? m_now() : Clock::now();
        // With a 2 s gap, calls at 0, 0.5 and 5 s get the moments 0, 2 and 5: an idle stretch
        // saves up no extra calls.
        slot = m_last ? std::max(now, *m_last + m_gap) : now;
        m_last = slot;
        sleepUntil = m_sleepUntil;
    }
    if (slot <= now) {
        return;
    }
    if (sleepUntil) {
        sleepUntil(slot);
    } else {
        std::this_thread::sleep_until(slot);
    }
}

void CallSpacer::SetClockForTest(Now now, SleepUntil sleepUntil)
{
    std::lock_guard lock(m_mutex);
    m_now = std::move(now);
    m_sleepUntil = std::move(sleepUntil);
    m_last.reset();
}

EngineBackoff::Clock::time_point EngineBackoff::NowLocked() const
{
    return m_now ? m_now() : Clock::now();
}

EngineBackoff::Clock::duration EngineBackoff::Remaining(std::string_view engine) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_waits.find(engine);
    if (it == m_waits.end()) {
        return Clock::duration::zero();
    }
    return std::max(Clock::duration::zero(), it->second.until - NowLocked());
}

std::chrono::seconds EngineBackoff::Refused(std::string_view engine, std::chrono::seconds asked)
{
    std::lock_guard lock(m_mutex);
    auto it = m_waits.find(engine);
    if (it == m_waits.end()) {
        it = m_waits.emplace(std::string(engine), Wait{}).first;
    }
    Wait& wait = it->second;
    std::chrono::seconds length = asked;
    if (length.count() < 0) {
        length = kFirstWait;
        // Successive refusals give 10, 20, 40, 80 and 160 s, then 320 cut to 300; stopping at the
        // cap keeps a long run from overflowing.
        for (int i = 0; i < wait.refusals && length < kLongestWait; ++i) {
            length *= 2;
        }
        length = std::min(length, kLongestWait);
    }
    ++wait.refusals;
    wait.until = NowLocked() + length;
    return length;
}

void EngineBackoff::Answered(std::string_view engine)
{
    std::lock_guard lock(m_mutex);
    if (const auto it = m_waits.find(engine); it != m_waits.end()) {
        m_waits.erase(it);
    }
}

void EngineBackoff::SetClockForTest(Now now)
{
    std::lock_guard lock(m_mutex);
    m_now = std::move(now);
    m_waits.clear();
}

EngineBackoff& SharedEngineBackoff()
{
    static EngineBackoff backoff;
    return backoff;
}

} // namespace tolvi::api
