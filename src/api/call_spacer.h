#pragma once

// Keeps the calls of one operation at least a fixed gap apart, across every thread of the
// process. Each caller reserves the next free moment under the lock and sleeps outside it, so
// concurrent callers line up one gap apart and nobody sleeps holding the lock.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace tolvi::api {

class CallSpacer {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using SleepUntil = std::function<void(Clock::time_point)>;

    explicit CallSpacer(Clock::duration gap) : m_gap(gap) {}

    // Returns when the caller may start: at once for the first call, else no sooner than one gap
    // after the moment the previous caller was given.
    void Wait();

    // Replaces the clock and the sleep (null restores the real ones) and forgets the last moment.
    void SetClockForTest(Now now, SleepUntil sleepUntil);

private:
    const Clock::duration m_gap;
    std::mutex m_mutex;
    std::optional<Clock::time_point> m_last;
    Now m_now;
    SleepUntil m_sleepUntil;
};

} // namespace tolvi::api
