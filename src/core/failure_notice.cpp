#include "core/failure_notice.h"

#include "core/logger/logger.h"

#include <algorithm>
#include <mutex>

namespace tolvi {

namespace {

std::mutex g_mutex;
std::vector<FailureNotice> g_raised;
// Raised while no sink was set, in order; delivered when one is set.
std::vector<FailureNotice> g_waiting;
std::function<void(const FailureNotice&)> g_sink;

auto FindKey(std::vector<FailureNotice>& notices, const std::string& key)
{
    return std::find_if(notices.begin(), notices.end(), [&](const FailureNotice& n) { return n.key == key; });
}

} // namespace

bool RaiseFailureNotice(FailureNotice notice)
{
    std::function<void(const FailureNotice&)> sink;
    {
        std::lock_guard lock(g_mutex);
        if (FindKey(g_raised, notice.key) != g_raised.end()) {
            return false;
        }
        if (!notice.cause.empty() &&
            std::any_of(g_raised.begin(), g_raised.end(),
                        [&](const FailureNotice& n) { return n.cause == notice.cause; })) {
            LogInfo("failure notice already told by another notice of its cause", {{"key", notice.key}});
            return false;
        }
        g_raised.push_back(notice);
        if (!g_sink) {
            g_waiting.push_back(notice);
        } else {
            sink = g_sink;
        }
    }
    LogWarning("failure notice", {{"key", notice.key}, {"title", notice.title}});
    if (sink) {
        sink(notice);
    }
    return true;
}

bool UpdateFailureNotice(const std::string& key, std::string text)
{
    std::function<void(const FailureNotice&)> sink;
    FailureNotice notice;
    {
        std::lock_guard lock(g_mutex);
        auto it = FindKey(g_raised, key);
        if (it == g_raised.end()) {
            return false;
        }
        it->text = std::move(text);
        if (auto waiting = FindKey(g_waiting, key); waiting != g_waiting.end()) {
            waiting->text = it->text; // not shown yet: it shows with the new text
            return true;
        }
        notice = *it;
        notice.update = true;
        sink = g_sink;
    }
    if (sink) {
        sink(notice);
    }
    return true;
}

void ClearFailureNotice(const std::string& key)
{
    std::lock_guard lock(g_mutex);
    if (auto it = FindKey(g_raised, key); it != g_raised.end()) {
        g_raised.erase(it);
    }
    if (auto it = FindKey(g_waiting, key); it != g_waiting.end()) {
        g_waiting.erase(it);
    }
}

bool FailureNoticeRaised(const std::string& key)
{
    std::lock_guard lock(g_mutex);
    return FindKey(g_raised, key) != g_raised.end();
}

std::vector<FailureNotice> RaisedFailureNotices()
{
    std::lock_guard lock(g_mutex);
    return g_raised;
}

void SetFailureNoticeSink(std::function<void(const FailureNotice&)> sink)
{
    std::vector<FailureNotice> waiting;
    {
        std::lock_guard lock(g_mutex);
        g_sink = sink;
        if (sink) {
            waiting.swap(g_waiting);
        }
    }
    for (const FailureNotice& notice : waiting) {
        sink(notice);
    }
}

void ResetFailureNotices()
{
    std::lock_guard lock(g_mutex);
    g_raised.clear();
    g_waiting.clear();
    g_sink = nullptr;
}

} // namespace tolvi
