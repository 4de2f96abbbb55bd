#pragma once

// A stop signal that any task may close, exactly once: later closes do nothing. A background loop
// waits on it between its steps (the switch button's animation, the manga pipeline's timers).

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tolvi {

class SafeClose {
public:
    SafeClose() = default;
    SafeClose(const SafeClose&) = delete;
    SafeClose& operator=(const SafeClose&) = delete;

    // Sets the signal the first time and wakes every waiter; does nothing later.
    void Close();

    // True once the signal is set (never blocks).
    bool Done() const;

    // Blocks until the signal is set.
    void Wait() const;

    // Blocks until the signal is set or `timeout` has passed; true when it is set.
    bool WaitFor(std::chrono::nanoseconds timeout) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_closed = false;
};

} // namespace tolvi
