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

} // namespace tolvi::api
