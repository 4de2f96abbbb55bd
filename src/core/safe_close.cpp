#include "core/safe_close.h"

namespace tolvi {

void SafeClose::Close()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) {
            return;
        }
        m_closed = true;
    }
    m_changed.notify_all();
}

bool SafeClose::Done() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

void SafeClose::Wait() const
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_closed; });
}

bool SafeClose::WaitFor(std::chrono::nanoseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_closed; });
}

} // namespace tolvi
