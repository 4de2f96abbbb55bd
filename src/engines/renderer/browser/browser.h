#pragma once

// The browser process of one renderer family and its tabs. A BrowserProc is one Chromium started
// headless (or visible) with a temporary profile and the DevTools pipe; a Browser is one tab of
// it, prepared for transparent rendering, whose page console lines and uncaught exceptions go to
// the logger.
//
//   auto proc = NewBrowserProc(opts);          // starts Chromium and opens the first tab
//   auto tab = proc.value->NewBrowser();       // a further tab
//   tab.value->Navigate(url, 5s);
//   auto v = tab.value->Evaluate("1+1", true, 5s);
//
// A tab whose call timed out is closed and a fresh one opened in its place (Reopen), so one page
// stuck in its script never keeps the instance. A tab whose page process crashed, or whose
// browser exited, ends every call and wait on it at once.

#include "engines/renderer/browser/devtools.h"

#include "core/logger/logger.h"
#include "core/result.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvi::rdrv2::browser {

using Logger = std::function<void(LogLevel level, const std::string& line)>;

struct CreateBrowserOptions {
    std::string ExecPath; // empty: FindExecPath
    std::string UserAgent;
    bool Visible = false;
    bool SingleProcess = false;
    Logger Log; // null: none
    bool Debug = false;
};

// Launch switches in order; setting one again replaces its value in place, and the value
// "false" removes it.
class SwitchSet {
public:
    void Set(const std::string& name, const std::string& value = {});
    std::vector<std::string> Arguments() const;

private:
    std::vector<std::pair<std::string, std::string>> m_switches;
};

// The client's automation set with our options applied.
SwitchSet LaunchSwitches(const CreateBrowserOptions& opts);

// The first executable found: "chrome", "chrome.exe", "chromium", then /usr/bin/chromium.
Result<std::string> FindExecPath();
// The number in the executable's "--version" output ("123.0.6312.58").
Result<std::string> GetBrowserVersion(const std::string& path);
// The whole number before the first ".".
Result<int> MajorVersion(const std::string& version);

// An element's box relative to the document, in CSS pixels.
struct Box {
    double X = 0, Y = 0, Width = 0, Height = 0;
};
// A script expression whose value is the box of the element that `selector` names ({x, y,
// width, height}), or null when nothing matches.
std::string BoxOf(const std::string& selector);
// The box in such a value; none for null or a value of another shape.
std::optional<Box> BoxFromJson(const Json& value);

class Browser;

class BrowserProc : public std::enable_shared_from_this<BrowserProc> {
public:
    ~BrowserProc();
    const std::string& Version() const { return m_version; }
    int MajorVersionNumber() const { return m_major; }
    bool IsReady() const { return m_ready.load() && m_conn && !m_conn->Closed(); }

    Result<std::shared_ptr<Browser>> FirstBrowser();
    Result<std::shared_ptr<Browser>> NewBrowser();

    // Ends the browser with every tab and removes its profile; idempotent, any thread.
    void Cancel();
    // Runs once when the browser exits without Cancel.
    void SetExitHandler(std::function<void()> handler);

    const CreateBrowserOptions& Options() const { return m_opts; }
    std::shared_ptr<DevToolsConnection> Connection() const { return m_conn; }

private:
    friend Result<std::shared_ptr<BrowserProc>> NewBrowserProc(CreateBrowserOptions opts);
    BrowserProc() = default;
    Result<std::shared_ptr<Browser>> OpenTab(bool first);

    CreateBrowserOptions m_opts;
    std::string m_version;
    int m_major = 0;
    std::string m_profile;
    std::shared_ptr<DevToolsConnection> m_conn;
    std::atomic<bool> m_ready{false};
};

// Resolves the executable and its version and starts the browser with its first tab. A failed
// start ends what it made.
Result<std::shared_ptr<BrowserProc>> NewBrowserProc(CreateBrowserOptions opts);

class Browser : public std::enable_shared_from_this<Browser> {
public:
    ~Browser();
    bool IsReady() const { return m_ready.load(); }
    // The tab's page process went (killed or crashed); every call fails until Reopen.
    bool Crashed() const { return m_crashed.load(); }
    std::shared_ptr<DevToolsConnection> Connection() const { return m_conn; }

    // One command on this tab.
    Result<Json> Run(const std::string& method, Json params, std::chrono::milliseconds timeout);
    // Navigates and waits for the load event; "page load error %s" on a failed navigation.
    Error Navigate(const std::string& url, std::chrono::milliseconds timeout);
    // Runtime.evaluate; an exception or an undefined result is an error, the result's value
    // otherwise (by value when asked).
    Result<Json> Evaluate(const std::string& expression, std::chrono::milliseconds timeout,
                          bool console = false);
    // Evaluate of an expression whose value is a promise: the answer comes when it settles.
    Result<Json> Await(const std::string& expression, std::chrono::milliseconds timeout);
    // The PNG of the element that `selector` names, clipped to its rectangle at `scale`.
    Result<std::string> ScreenshotScale(const std::string& selector, double scale,
                                        std::chrono::milliseconds timeout);
    // The PNG of a box of the document (as BoxOf measures it) at `scale`.
    Result<std::string> ScreenshotBox(const Box& box, double scale, std::chrono::milliseconds timeout);
    // Emulation.setDeviceMetricsOverride at scale 1, sent only when the size differs from the
    // one this tab was last given.
    Error SetViewport(int width, int height, std::chrono::milliseconds timeout);

    // Closes the tab and opens a fresh, prepared one in its place.
    Error Reopen();
    // Closes the tab; idempotent.
    void Cancel();

private:
    friend class BrowserProc;
    Browser() = default;
    Error Open(bool first);
    void CloseTarget();
    Result<Json> EvaluateWith(Json params, std::chrono::milliseconds timeout);

    std::weak_ptr<BrowserProc> m_proc;
    std::shared_ptr<DevToolsConnection> m_conn;
    CreateBrowserOptions m_opts;
    std::mutex m_lock; // guards the ids and the load counter
    std::condition_variable m_loaded;
    std::string m_targetId;
    std::string m_sessionId;
    std::pair<int, int> m_viewport{0, 0}; // the size last set, none yet
    int m_listener = 0;
    long long m_loads = 0;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_crashed{false};
};

} // namespace tolvi::rdrv2::browser
