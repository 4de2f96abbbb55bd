#include "core/failure_notice.h"

#include "core/logger/logger.h"

#include <algorithm>
#include <mutex>

namespace tolvi {

namespace {

// A standing notice: what it says itself, and what notices of its cause that it did not tell
// already added to it, one text per key.
struct Standing {
    FailureNotice notice; // its text is the one shown
    std::string own;
    std::vector<std::pair<std::string, std::string>> added;

    void Compose()
    {
        notice.text = own;
        for (const auto& [key, text] : added) {
            notice.text += "\n\n" + text;
        }
    }
};

std::mutex g_mutex;
std::vector<Standing> g_raised;
// Keys of the notices raised while no sink was set, in order; shown when one is set.
std::vector<std::string> g_waiting;
std::function<void(const FailureNotice&)> g_sink;

auto FindKey(std::vector<Standing>& notices, const std::string& key)
{
    return std::find_if(notices.begin(), notices.end(),
                        [&](const Standing& n) { return n.notice.key == key; });
}

bool Waiting(const std::string& key)
{
    return std::find(g_waiting.begin(), g_waiting.end(), key) != g_waiting.end();
}

// Adds `notice` to the standing notice of its cause, unless that one tells it already; true when
// the standing notice now says more.
bool AddToCause(Standing& standing, const FailureNotice& notice)
{
    if (standing.notice.tellsAllOfCause || standing.own.find(notice.text) != std::string::npos) {
        return false;
    }
    auto it = std::find_if(standing.added.begin(), standing.added.end(),
                           [&](const auto& added) { return added.first == notice.key; });
    if (it == standing.added.end()) {
        standing.added.emplace_back(notice.key, notice.text);
    } else if (it->second != notice.text) {
        it->second = notice.text; // the same failure, now with other consequences
    } else {
        return false;
    }
    standing.Compose();
    return true;
}

} // namespace

bool RaiseFailureNotice(FailureNotice notice)
{
    std::function<void(const FailureNotice&)> sink;
    FailureNotice shown;
    {
        std::lock_guard lock(g_mutex);
        if (FindKey(g_raised, notice.key) != g_raised.end()) {
            return false;
        }
        auto standing = notice.cause.empty()
                            ? g_raised.end()
                            : std::find_if(g_raised.begin(), g_raised.end(),
                                           [&](const Standing& n) { return n.notice.cause == notice.cause; });
        if (standing != g_raised.end()) {
            // One cause, one box: the box of the cause says what this notice would say, and shows
            // again if it was closed, because what is lost must be told.
            if (!AddToCause(*standing, notice)) {
                LogInfo("failure notice already told by another notice of its cause", {{"key", notice.key}});
                return false;
            }
            LogWarning("failure notice added to the notice of its cause",
                       {{"key", notice.key}, {"to", standing->notice.key}});
            if (Waiting(standing->notice.key)) {
                return true;
            }
            shown = standing->notice;
            sink = g_sink;
        } else {
            LogWarning("failure notice", {{"key", notice.key}, {"title", notice.title}});
            g_raised.push_back({notice, notice.text, {}});
            if (!g_sink) {
                g_waiting.push_back(notice.key);
                return true;
            }
            shown = notice;
            sink = g_sink;
        }
    }
    if (sink) {
        sink(shown);
    }
    return true;
}

bool UpdateFailureNotice(const std::string& key, std::string text, std::string title)
{
    std::function<void(const FailureNotice&)> sink;
    FailureNotice notice;
    {
        std::lock_guard lock(g_mutex);
        auto it = FindKey(g_raised, key);
        if (it == g_raised.end()) {
            return false;
        }
        it->own = std::move(text);
        if (!title.empty()) {
            it->notice.title = std::move(title);
        }
        it->Compose();
        if (Waiting(key)) {
            return true; // not shown yet: it shows with the new text
        }
        notice = it->notice;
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
    if (auto it = std::find(g_waiting.begin(), g_waiting.end(), key); it != g_waiting.end()) {
        g_waiting.erase(it);
    }
    // What it added to the notice of its cause no longer holds; a box still open keeps its text.
    for (Standing& standing : g_raised) {
        const auto gone = std::remove_if(standing.added.begin(), standing.added.end(),
                                         [&](const auto& added) { return added.first == key; });
        if (gone != standing.added.end()) {
            standing.added.erase(gone, standing.added.end());
            standing.Compose();
        }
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
    std::vector<FailureNotice> notices;
    for (const Standing& standing : g_raised) {
        notices.push_back(standing.notice);
    }
    return notices;
}

void SetFailureNoticeSink(std::function<void(const FailureNotice&)> sink)
{
    std::vector<FailureNotice> waiting;
    {
        std::lock_guard lock(g_mutex);
        g_sink = sink;
        if (sink) {
            for (const std::string& key : g_waiting) {
                waiting.push_back(FindKey(g_raised, key)->notice);
            }
            g_waiting.clear();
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
