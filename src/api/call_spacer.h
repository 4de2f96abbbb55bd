#pragma once

// Keeps the calls of one operation at least a fixed gap apart, across every thread of the
// process. Each caller reserves the next free moment under the lock and sleeps outside it, so
// concurrent callers line up one gap apart and nobody sleeps holding the lock.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

// The engines a peer told to wait (HTTP 429): none of them is asked again before the moment it
// was given, the peer's Retry-After or, when it named none, a back-off that doubles from 10 s up
// to 5 minutes while the refusals go on. Shared by every thread that calls an engine.
class EngineBackoff {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    static constexpr std::chrono::seconds kFirstWait{10};
    static constexpr std::chrono::seconds kLongestWait{300};

    // How long the engine must still wait (zero when it may be asked).
    Clock::duration Remaining(std::string_view engine) const;
    // Notes a refusal and returns the wait it puts on the engine; `asked` is the peer's
    // Retry-After, negative when it named none.
    std::chrono::seconds Refused(std::string_view engine, std::chrono::seconds asked);
    // An answer came: the back-off of the engine starts afresh.
    void Answered(std::string_view engine);

    // Replaces the clock (null restores the real one) and forgets every wait.
    void SetClockForTest(Now now);

private:
    struct Wait {
        Clock::time_point until;
        int refusals = 0;
    };
    Clock::time_point NowLocked() const;

    mutable std::mutex m_mutex;
    std::map<std::string, Wait, std::less<>> m_waits;
    Now m_now;
};

// The one registry of the engine clients.
EngineBackoff& SharedEngineBackoff();

} // namespace tolvi::api
