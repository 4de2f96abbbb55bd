#pragma once

// ProgressWriter: the progress of one download, shared by the downloading task (writer), the
// install monitors (readers) and the progress window (cancel). Every counter is read and written
// under one reader-writer lock; the cancellation is a one-way latch that any thread may pull any
// number of times.

#include "core/result.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace tolvi {

// A cancellation context: Cancel() is idempotent and wakes every waiter; callbacks registered
// with OnCancel run exactly once, on the thread that cancelled first (or at once when the context
// is already cancelled).
class CancelContext {
public:
    CancelContext() = default;
    CancelContext(const CancelContext&) = delete;
    CancelContext& operator=(const CancelContext&) = delete;

    void Cancel();
    bool IsCancelled() const;
    // Waits up to `timeout`; true when the context was cancelled.
    bool WaitFor(std::chrono::milliseconds timeout) const;
    void OnCancel(std::function<void()> callback);
    // The error a cancelled operation reports.
    static Error CancelledError();

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_cancelled = false;
    std::vector<std::function<void()>> m_callbacks;
};

// A copy of the counters, taken under the lock.
struct ProgressSnapshot {
    bool IsCompleted = false;
    int64_t Total = 0;     // not positive while the size is unknown
    int64_t Completed = 0; // bytes at the destination, resumed bytes included
    float Progress = 0;    // percent; only moves while Total > 0
    tolvi::Error Error;
};

class ProgressWriter {
public:
    ProgressWriter() : m_ctx(std::make_shared<CancelContext>()) {}
    ProgressWriter(const ProgressWriter&) = delete;
    ProgressWriter& operator=(const ProgressWriter&) = delete;

    // Stops the download; safe from any thread, any number of times.
    void Cancel() { m_ctx->Cancel(); }
    bool IsCancelled() const { return m_ctx->IsCancelled(); }
    // The context the downloader waits on; shared so a transfer may outlive this record.
    const std::shared_ptr<CancelContext>& Ctx() const { return m_ctx; }

    bool IsCompleted() const;
    int64_t Total() const;
    int64_t Completed() const;
    float Progress() const;
    tolvi::Error Error() const;
    ProgressSnapshot Snapshot() const;

    void SetTotal(int64_t total);
    // Sets the bytes done and, when the total is known, the percentage.
    void SetCompleted(int64_t completed);
    // Marks the transfer ended (IsCompleted); `error` is empty on success.
    void SetEnded(tolvi::Error error = {});
    void SetError(tolvi::Error error);

private:
    std::shared_ptr<CancelContext> m_ctx;
    mutable std::shared_mutex m_lock;
    ProgressSnapshot m_state;
};

} // namespace tolvi
