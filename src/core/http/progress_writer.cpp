/*
 * Implements a one-way cancellation latch and the locked counters of a transfer. Cancel sets the
 * flag under the mutex, then wakes WaitFor callers and runs the callbacks that OnCancel queued.
 * The counters live in one ProgressSnapshot, changed under the exclusive lock and copied under the
 * shared one, so Snapshot returns values that belong together.
 */
#include "core/http/progress_writer.h"

namespace tolvi {

void CancelContext::Cancel()
{
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled) {
            return;
        }
        m_cancelled = true;
        // Taking the callbacks out here lets them run after the mutex is released, so a callback
        // may itself call IsCancelled or OnCancel without deadlocking.
        callbacks.swap(m_callbacks);
    }
    m_changed.notify_all();
    for (auto& callback : callbacks) {
        callback();
    }
}

bool CancelContext::IsCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

bool CancelContext::WaitFor(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_cancelled; });
}

void CancelContext::OnCancel(std::function<void()> callback)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_cancelled) {
            m_callbacks.push_back(std::move(callback));
            return;
        }
    }
    callback();
}

Error CancelContext::CancelledError()
{
    return Error("context canceled", ErrorKind::Cancelled);
}

bool ProgressWriter::IsCompleted() const
{
    std::shared_lock lock(m_lock);
    return m_state.IsCompleted;
}

int64_t ProgressWriter::Total() const
{
    std::shared_lock lock(m_lock);
    return m_state.Total;
}

int64_t ProgressWriter::Completed() const
{
    std::shared_lock lock(m_lock);
    return m_state.Completed;
}

float ProgressWriter::Progress() const
{
    std::shared_lock lock(m_lock);
    return m_state.Progress;
}

Error ProgressWriter::Error() const
{
    std::shared_lock lock(m_lock);
    return m_state.Error;
}

ProgressSnapshot ProgressWriter::Snapshot() const
{
    std::shared_lock lock(m_lock);
    return m_state;
}

void ProgressWriter::SetTotal(int64_t total)
{
    std::unique_lock lock(m_lock);
    m_state.Total = total;
}

void ProgressWriter::SetCompleted(int64_t completed)
{
    std::unique_lock lock(m_lock);
    m_state.Completed = completed;
    // While the total is not positive the percentage keeps its last value; 50 of 200 bytes gives
    // 25. SetTotal does not recompute it.
    if (m_state.Total > 0) {
        m_state.Progress =
            static_cast<float>(static_cast<double>(completed) / static_cast<double>(m_state.Total) * 100.0);
    }
}

void ProgressWriter::SetEnded(tolvi::Error error)
{
    std::unique_lock lock(m_lock);
    m_state.IsCompleted = true;
    // An empty error leaves one stored earlier by SetError in place.
    if (error) {
        m_state.Error = std::move(error);
    }
}

void ProgressWriter::SetError(tolvi::Error error)
{
    std::unique_lock lock(m_lock);
    m_state.Error = std::move(error);
}

} // namespace tolvi
