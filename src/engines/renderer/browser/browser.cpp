/*
 * Starts Chromium processes, each with a throwaway profile folder, and drives their tabs with
 * DevTools commands sent over a pipe. NewBrowserProc finds the executable, checks its version,
 * launches it and opens a first tab; further tabs come from the same process and share its one
 * connection. Each tab passes its commands through Run, which addresses them to the tab's session,
 * while a listener on the connection counts load events and notes crashes. That shared state sits
 * behind the tab's lock or in atomics, because events and calls can meet on different threads.
 * Navigation, evaluation and screenshots need a tab that Open has prepared; after CloseTarget they
 * fail until Reopen.
 */
#include "engines/renderer/browser/browser.h"

#include "core/base64.h"
#include "core/platform/child_process.h"
#include "core/platform/program_path.h"
#include "core/platform/temp_folder.h"
#include "core/system_error.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tolvi::rdrv2::browser {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Opening a tab and its set-up calls: a busy machine can take many seconds over its first tab.
constexpr milliseconds kPrepare{30000};
constexpr milliseconds kCloseGrace{500}; // for the answer to Browser.close, and as much for the exit
// Used for calls cut off by a crash, calls made after it and interrupted navigations, so all three
// report the same text.
constexpr const char* kCrashedText = "browser tab crashed";

// The regular-file test matters because directories usually carry the execute bit too; stat
// follows links, so a link to a program passes.
bool IsExecutable(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A bare name looked up on the search path; a path as it stands. Empty when not found.
std::string LookPath(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        return IsExecutable(name) ? name : std::string();
    }
    const char* path = std::getenv("PATH");
    // An unset PATH reads as an empty one: the loop below gets no entry and the lookup comes back
    // empty.
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry stands for the current directory, as in a shell: with PATH
        // "/usr/bin::/bin", "chrome" is tried as /usr/bin/chrome, ./chrome and /bin/chrome.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (IsExecutable(candidate)) {
            return candidate;
        }
    }
    return {};
}

// Turns one deadline into the time-out of the next call, so a chain of calls shares a single
// budget. The result is at least 1 ms, even once the deadline has passed, so a call never gets a
// zero or negative time.
milliseconds Remaining(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    return std::max(left, milliseconds(1));
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
long RoundAway(double v)
{
    return std::lround(v);
}

} // namespace

// Subtracting the root element's rectangle cancels scrolling: on a page scrolled by 300, an
// element seen at top 50 has a root top of -300, so y is 350. The selector is written as a JSON
// string, which keeps quotes and backslashes in it from ending the script's literal.
std::string BoxOf(const std::string& selector)
{
    return "(function (e) { if (!e) { return null; } const r = e.getBoundingClientRect(), t = "
           "e.ownerDocument.documentElement.getBoundingClientRect(); return {x: r.left - "
           "t.left, y: r.top - t.top, width: r.width, height: r.height}; })(document."
           "querySelector(" +
           Json(selector).dump() + "))";
}

std::optional<Box> BoxFromJson(const Json& value)
{
    if (!value.is_object()) {
        return std::nullopt;
    }
    // All four members must be present and numeric before the reads below; whole numbers count as
    // well and are converted to double.
    for (const char* key : {"x", "y", "width", "height"}) {
        if (auto it = value.find(key); it == value.end() || !it->is_number()) {
            return std::nullopt;
        }
    }
    return Box{value["x"].get<double>(), value["y"].get<double>(), value["width"].get<double>(),
               value["height"].get<double>()};
}

void SwitchSet::Set(const std::string& name, const std::string& value)
{
    auto it =
        std::find_if(m_switches.begin(), m_switches.end(), [&](const auto& s) { return s.first == name; });
    // Removing a switch that was never set does nothing. No switch can therefore be passed with
    // the literal value "false".
    if (value == "false") {
        if (it != m_switches.end()) {
            m_switches.erase(it);
        }
        return;
    }
    if (it != m_switches.end()) {
        it->second = value;
    } else {
        m_switches.emplace_back(name, value);
    }
}

std::vector<std::string> SwitchSet::Arguments() const
{
    std::vector<std::string> out;
    for (const auto& [name, value] : m_switches) {
        // A switch without a value becomes a bare flag: "mute-audio" gives --mute-audio, while
        // "password-store" with "basic" gives --password-store=basic.
        out.push_back(value.empty() ? "--" + name : "--" + name + "=" + value);
    }
    return out;
}

// Builds the defaults first and applies the options after them. The order counts, since a later
// Set replaces or removes an earlier one; a switch that must hold for visible browsers too belongs
// outside the group that Visible removes.
SwitchSet LaunchSwitches(const CreateBrowserOptions& opts)
{
    SwitchSet s;
    for (const char* name : {"no-first-run",
                             "no-default-browser-check",
                             "headless",
                             "hide-scrollbars",
                             "mute-audio",
                             "disable-background-networking",
                             "disable-background-timer-throttling",
                             "disable-backgrounding-occluded-windows",
                             "disable-breakpad",
                             "disable-client-side-phishing-detection",
                             "disable-default-apps",
                             "disable-dev-shm-usage",
                             "disable-extensions",
                             "disable-hang-monitor",
                             "disable-ipc-flooding-protection",
                             "disable-popup-blocking",
                             "disable-prompt-on-repost",
                             "disable-renderer-backgrounding",
                             "disable-sync",
                             "metrics-recording-only",
                             "safebrowsing-disable-auto-update",
                             "use-mock-keychain"}) {
        s.Set(name);
    }
    s.Set("enable-features", "NetworkService,NetworkServiceInProcess");
    // The browser reaches nothing but the renderer's loopback server: no name is resolved (every
    // host but 127.0.0.1 is unknown), no proxy is looked up, and neither the built-in resolver,
    // its secure upgrade nor the link prefetch send a query.
    // Nor does a window of the headless browser load the omnibox's popup page, which costs the
    // first seconds of every browser a core for a popup that never shows.
    s.Set("disable-features",
          "site-per-process,Translate,BlinkGenPropertyTrees,AsyncDns,DnsOverHttps,WebUIOmniboxPopup");
    s.Set("host-resolver-rules", "MAP * ~NOTFOUND , EXCLUDE 127.0.0.1");
    s.Set("no-proxy-server");
    s.Set("dns-prefetch-disable");
    s.Set("force-color-profile", "srgb");
    s.Set("enable-automation");
    s.Set("password-store", "basic");
    if (!opts.UserAgent.empty()) {
        s.Set("user-agent", opts.UserAgent);
    }
    if (opts.Visible) {
        s.Set("headless", "false");
        s.Set("hide-scrollbars", "false");
        s.Set("mute-audio", "false");
    }
    if (opts.SingleProcess) {
        s.Set("single-process");
    }
    // Takes the entry set above out again, so the final command line has no enable-automation
    // switch at all.
    s.Set("enable-automation", "false");
    s.Set("enable-experimental-webassembly-features");
    s.Set("enable-webassembly");
    // Chromium's sandbox refuses to start as root; only then is it switched off.
    if (::geteuid() == 0) {
        s.Set("no-sandbox");
    }
    return s;
}

Result<std::string> FindExecPath()
{
    // The order is the preference. The bare names go through the search path; the last entry
    // contains a slash and is tested as it stands.
    for (const char* candidate : {"chrome", "chrome.exe", "chromium", "/usr/bin/chromium"}) {
        const std::string found = LookPath(candidate);
        if (!found.empty()) {
            return found;
        }
    }
    return Error("failed to find available chromium/chrome executable, check if it is installed",
                 ErrorKind::NotFound);
}

// Runs the program with --version, reads everything it prints and picks the first dotted number
// out of it.
Result<std::string> GetBrowserVersion(const std::string& path)
{
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec) {
        return Error(SystemErrorText(path, ec), ErrorKind::NotFound);
    }
    if (fs::is_directory(status)) {
        return Error("invalid ExecPath", ErrorKind::Invalid);
    }
    const std::string program = path.find('/') == std::string::npos ? LookPath(path) : path;
    auto started = ChildProcess::Start({program.empty() ? path : program, "--version"});
    if (!started.Ok()) {
        return Error("get chromium/chrome version error: ps exec error: " + started.error.Text());
    }
    auto child = started.value;
    // A program that never ends its output is ended after 10 s.
    std::thread([child] {
        if (!child->WaitFor(std::chrono::seconds(10))) {
            child->Kill();
        }
    }).detach();
    // The output is read to its end before the Wait below: a child blocked on a full pipe would
    // never exit.
    std::string output;
    OutputLineReader reader(child->OutputFd());
    std::string line;
    OutputLineReader::Status status2;
    while ((status2 = reader.Next(line)) == OutputLineReader::Status::Line) {
        output += line + "\n";
    }
    // Text after the last newline arrives with End rather than Line, so a version printed without
    // a newline still counts.
    if (status2 == OutputLineReader::Status::End) {
        output += line;
    }
    child->Wait();
    // At least one dot is required, so a lone number in the output is passed over: "Chromium
    // 123.0.6312.58 built on 22" gives "123.0.6312.58".
    static const std::regex number(R"((\d+)(\.\d+)+)");
    std::smatch m;
    if (!std::regex_search(output, m, number)) {
        return Error("get chromium/chrome version error: no version in \"" + output.substr(0, 200) + "\"");
    }
    return m.str(0);
}

Result<int> MajorVersion(const std::string& version)
{
    // Without a dot, find gives npos and the whole text is taken, so "123" and "123.0.6312.58"
    // both give 123.
    const std::string head = version.substr(0, version.find('.'));
    // Digits only, and at most nine of them: 999999999 still fits an int, so the stoi below cannot
    // throw.
    if (head.empty() || !std::all_of(head.begin(), head.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        head.size() > 9) {
        return Error("failed to get major version: strconv.Atoi: parsing \"" + head + "\": invalid syntax",
                     ErrorKind::Invalid);
    }
    return std::stoi(head);
}

// A failure after this point returns the partly filled proc beside the error, so callers must test
// the error and not the pointer. Such a proc is not ready and refuses to open tabs.
Result<std::shared_ptr<BrowserProc>> NewBrowserProc(CreateBrowserOptions opts)
{
    std::shared_ptr<BrowserProc> proc(new BrowserProc());
    if (opts.ExecPath.empty()) {
        auto found = FindExecPath();
        if (!found.Ok()) {
            return {proc, found.error};
        }
        opts.ExecPath = found.value;
    }
    // Stored only once ExecPath is resolved, so Options() reports the path that was really used.
    proc->m_opts = opts;
    auto version = GetBrowserVersion(opts.ExecPath);
    if (!version.Ok()) {
        return {proc, version.error};
    }
    proc->m_version = version.value;
    auto major = MajorVersion(version.value);
    if (!major.Ok()) {
        return {proc, major.error};
    }
    proc->m_major = major.value;

    // Inside the process's private temp folder, which goes with the program even when the
    // browser outlives our close.
    const std::string parent =
        PrivateTempFolder().empty() ? fs::temp_directory_path().string() : PrivateTempFolder();
    std::string profile = (fs::path(parent) / "chromium-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so profile holds the real folder name from
    // here on. A folder of its own for each start lets several browsers run side by side without
    // sharing a profile.
    if (::mkdtemp(profile.data()) == nullptr) {
        return {proc, Error("could not make the browser profile folder", ErrorKind::Permission)};
    }
    proc->m_profile = profile;
    const std::string found = LookPath(opts.ExecPath);
    std::vector<std::string> argv{found.empty() ? opts.ExecPath : found};
    for (std::string& a : LaunchSwitches(opts).Arguments()) {
        argv.push_back(std::move(a));
    }
    argv.push_back("--remote-debugging-pipe");
    argv.push_back("--user-data-dir=" + profile);
    argv.push_back("about:blank");
    // The output callback gets copies of these two values instead of proc; holding proc there
    // could tie the process object and its connection into an ownership cycle.
    const bool debug = opts.Debug;
    const Logger log = opts.Log;
    // The browser's own temporary files (the folder of its single-instance socket) go into the
    // profile as well: a browser killed at the end of its grace leaves them behind, and the
    // profile is removed with it.
    auto conn =
        DevToolsConnection::Launch(argv, {"TMPDIR=" + profile}, [debug, log](const std::string& line) {
            if (debug && log) {
                log(LogLevel::Debug, line);
            }
        });
    if (!conn.Ok()) {
        // The folder has to be removed here, because Cancel returns early while there is no
        // connection.
        std::error_code ec;
        fs::remove_all(profile, ec);
        return {proc, conn.error};
    }
    proc->m_conn = conn.value;
    // Must come before FirstBrowser, since OpenTab refuses a proc that is not ready.
    proc->m_ready.store(true);
    auto first = proc->FirstBrowser();
    if (!first.Ok()) {
        // By now the browser runs, so Cancel is needed to end it and remove the profile.
        proc->Cancel();
        return {proc, first.error};
    }
    if (opts.Debug) {
        std::printf("[ZMRv2-Browser] Created Browser instance with chromium version %s\n",
                    proc->m_version.c_str());
    }
    return proc;
}

BrowserProc::~BrowserProc()
{
    Cancel();
}

Result<std::shared_ptr<Browser>> BrowserProc::FirstBrowser()
{
    return OpenTab(true);
}

Result<std::shared_ptr<Browser>> BrowserProc::NewBrowser()
{
    return OpenTab(false);
}

// Both public ways to get a tab end here. When Open fails, the unprepared tab is returned with the
// error, and its IsReady stays false.
Result<std::shared_ptr<Browser>> BrowserProc::OpenTab(bool first)
{
    if (!IsReady()) {
        return Error("browserProc is not ready", ErrorKind::Invalid);
    }
    std::shared_ptr<Browser> tab(new Browser());
    // Weak, so an open tab does not keep the browser running: when the last owner lets go of the
    // proc, its destructor ends Chromium, although the tab still shares the connection object.
    tab->m_proc = weak_from_this();
    tab->m_conn = m_conn;
    tab->m_opts = m_opts;
    if (Error err = tab->Open(first)) {
        return {tab, err};
    }
    return tab;
}

void BrowserProc::Cancel()
{
    // Cleared first, so that no new tab is opened while the browser is closing.
    m_ready.store(false);
    if (!m_conn) {
        return;
    }
    // The browser is closed before its profile goes, as a running one would still be writing into
    // the folder.
    m_conn->Close(kCloseGrace);
    std::string profile;
    // Swapping the name out leaves m_profile empty, so a later Cancel, such as the destructor's,
    // removes nothing twice.
    std::swap(profile, m_profile);
    if (!profile.empty()) {
        std::error_code ec;
        fs::remove_all(profile, ec);
    }
}

void BrowserProc::SetExitHandler(std::function<void()> handler)
{
    // Before a successful launch there is no connection, and the handler is dropped without
    // notice.
    if (m_conn) {
        m_conn->SetExitHandler(std::move(handler));
    }
}

Browser::~Browser()
{
    // Listener 0 means nothing was subscribed. Only the subscription ends here; the tab itself
    // stays open in Chromium until CloseTarget or the end of the browser.
    if (m_conn && m_listener != 0) {
        m_conn->Unsubscribe(m_listener);
    }
}

// Creates a page, attaches to it, subscribes to its events and sends the set-up commands. It
// serves new tabs and Reopen alike, so it resets what belonged to the previous page. The first
// error skips the remaining steps and leaves m_ready false.
Error Browser::Open(bool first)
{
    (void)first;
    // One budget for the whole set-up: if creating the page takes 20 s, the remaining calls share
    // 10 s.
    const Clock::time_point deadline = Clock::now() + kPrepare;
    // The empty session id addresses the browser itself, as no tab session exists yet.
    auto made = m_conn->Call("Target.createTarget", Json{{"url", "about:blank"}, {"newWindow", true}}, "",
                             Remaining(deadline));
    Error err = made.error;
    std::string targetId;
    std::string sessionId;
    if (!err) {
        targetId = made.value.value("targetId", std::string());
        // With flatten, the tab's commands and events travel over this same connection, marked
        // with the session id.
        auto attached = m_conn->Call("Target.attachToTarget", Json{{"targetId", targetId}, {"flatten", true}},
                                     "", Remaining(deadline));
        err = attached.error;
        sessionId = attached.value.value("sessionId", std::string());
    }
    if (!err) {
        std::lock_guard lock(m_lock);
        m_targetId = targetId;
        m_sessionId = sessionId;
        // A fresh page has no size override. Keeping the old size would make SetViewport believe
        // it was already set and send nothing.
        m_viewport = {0, 0};
        // After a Reopen this is the listener of the previous session, which must not go on
        // counting loads for this object.
        if (m_listener != 0) {
            m_conn->Unsubscribe(m_listener);
        }
        const Logger log = m_opts.Log;
        // The listener holds the tab weakly; a strong pointer would keep the tab alive through its
        // own subscription, and the destructor that unsubscribes would never run.
        std::weak_ptr<Browser> weak = weak_from_this();
        // Cleared before subscribing, so that a crash of the new page cannot be wiped out
        // afterwards.
        m_crashed.store(false);
        m_listener = m_conn->Subscribe(sessionId, [weak, log, sessionId](const std::string& method,
                                                                         const Json& params) {
            if (method == "Page.loadEventFired") {
                if (auto self = weak.lock()) {
                    std::lock_guard guard(self->m_lock);
                    // A counter instead of a flag lets Navigate tell a new load from earlier ones
                    // by comparing with the number it noted.
                    ++self->m_loads;
                    self->m_loaded.notify_all();
                }
            } else if (method == "Inspector.targetCrashed" || method == DevToolsConnection::kClosedEvent) {
                // The page's process or the whole browser went: what waits on this tab ends now.
                if (auto self = weak.lock()) {
                    if (method != DevToolsConnection::kClosedEvent) {
                        self->m_crashed.store(true);
                        // Ends the calls still waiting for an answer from this page; a waiting
                        // Navigate is woken separately below.
                        self->m_conn->FailSession(sessionId, Error(kCrashedText, ErrorKind::Cancelled));
                    }
                    // Nothing is written under the lock, but taking it prevents a lost wake-up: a
                    // waiter has either not yet tested its condition or is already waiting when
                    // the notification comes.
                    std::lock_guard guard(self->m_lock);
                    self->m_loaded.notify_all();
                }
            } else if (log && method == "Runtime.exceptionThrown") {
                const Json details = params.value("exceptionDetails", Json::object());
                log(LogLevel::Error, "Exception thrown: " + details.value("exception", details).dump());
            } else if (log && method == "Runtime.consoleAPICalled") {
                // Each argument makes its own line: console.log("a", 5) logs "a" as Info, then a
                // Debug line that names the type "number".
                for (const Json& arg : params.value("args", Json::array())) {
                    auto value = arg.find("value");
                    if (value != arg.end() && value->is_string()) {
                        log(LogLevel::Info, value->get<std::string>());
                    } else {
                        log(LogLevel::Debug,
                            "console value is not a string: " + arg.value("type", std::string("undefined")));
                    }
                }
            }
        });
    }
    // The enable commands come first because events are sent only for enabled domains: Page brings
    // the load event, Inspector the crash, Runtime the console lines and exceptions. The
    // background colour with alpha 0 keeps unpainted parts of a screenshot transparent. The
    // closing console.log runs through the listener into the logger.
    for (const auto& [method, params] : std::vector<std::pair<const char*, Json>>{
             {"Inspector.enable", Json::object()},
             {"Page.enable", Json::object()},
             {"Runtime.enable", Json::object()},
             {"Network.enable", Json::object()},
             {"Emulation.setUserAgentOverride", Json{{"userAgent", m_opts.UserAgent}}},
             {"Emulation.setDefaultBackgroundColorOverride",
              Json{{"color", {{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}}}}},
             {"Network.setBlockedURLs", Json{{"urls", Json::array({"*favicon*"})}}},
             {"Runtime.evaluate",
              Json{{"expression",
                    "console.log('zelquorn-manga-renderer-v2 browser instance initialized.')"}}}}) {
        if (err) {
            break;
        }
        err = Run(method, params, Remaining(deadline)).error;
    }
    if (err) {
        return err.WithText("browser has initialized successfully, but something wrong occurs while trying "
                            "to execute the init "
                            "scripts: " +
                            err.Text());
    }
    // Set last, so IsReady is true only for a tab whose set-up commands all succeeded.
    m_ready.store(true);
    return {};
}

// The session id is copied under the lock and the call is made without it: the listener needs the
// same lock to handle events while a command waits for its answer. For the same reason callers
// must not hold m_lock, which is not recursive.
Result<Json> Browser::Run(const std::string& method, Json params, milliseconds timeout)
{
    std::string session;
    {
        std::lock_guard lock(m_lock);
        session = m_sessionId;
    }
    // An empty id would send the command to the browser instead of a tab, so a closed tab has to
    // stop here.
    if (session.empty()) {
        return Error("browser tab is closed", ErrorKind::Cancelled);
    }
    if (m_crashed.load()) {
        return Error(kCrashedText, ErrorKind::Cancelled);
    }
    return m_conn->Call(method, std::move(params), session, timeout);
}

Error Browser::Navigate(const std::string& url, milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    long long before = 0;
    {
        std::lock_guard lock(m_lock);
        // Noted before the command goes out, as the load event may arrive before the command's
        // answer. With 3 noted here, the wait below ends when the counter reaches 4.
        before = m_loads;
    }
    auto nav = Run("Page.navigate", Json{{"url", url}}, Remaining(deadline));
    if (!nav.Ok()) {
        return nav.error;
    }
    // A navigation that fails, for instance on a refused connection, still gets a normal answer;
    // the failure shows only in this field.
    const std::string errorText = nav.value.value("errorText", std::string());
    if (!errorText.empty()) {
        return Error("page load error " + errorText);
    }
    std::unique_lock lock(m_lock);
    if (!m_loaded.wait_until(lock, deadline,
                             [&] { return m_loads > before || m_conn->Closed() || m_crashed.load(); })) {
        return Error("page load: context deadline exceeded", ErrorKind::Timeout);
    }
    // The wait ended without a new load, so the page crashed or the connection closed. A load that
    // did arrive counts as success even if a crash followed it.
    if (m_loads <= before) {
        return m_crashed.load() ? Error(kCrashedText, ErrorKind::Cancelled)
                                : Error("browser connection closed", ErrorKind::Cancelled);
    }
    return {};
}

// Sorts out three kinds of failure: the command itself failing, the script throwing, and a script
// that yields undefined. Scripts with nothing to report must therefore end in some value, such as
// null or true.
Result<Json> Browser::EvaluateWith(Json params, milliseconds timeout)
{
    // Asks for the value itself; objects would otherwise come back as a handle into the page.
    params["returnByValue"] = true;
    auto r = Run("Runtime.evaluate", std::move(params), timeout);
    if (!r.Ok()) {
        return r.error;
    }
    if (auto ex = r.value.find("exceptionDetails"); ex != r.value.end()) {
        return Error("exception: " + ex->value("text", std::string("uncaught")));
    }
    const Json result = r.value.value("result", Json::object());
    if (result.value("type", std::string()) == "undefined") {
        return Error("encountered an undefined value");
    }
    // A result without a value member, as for NaN, becomes JSON null, the same as a script's own
    // null.
    return result.value("value", Json());
}

Result<Json> Browser::Evaluate(const std::string& expression, milliseconds timeout, bool console)
{
    Json params{{"expression", expression}};
    if (console) {
        // Gives the script the console's helper functions, which ordinary page scripts do not
        // have.
        params["objectGroup"] = "console";
        params["includeCommandLineAPI"] = true;
    }
    return EvaluateWith(std::move(params), timeout);
}

Result<Json> Browser::Await(const std::string& expression, milliseconds timeout)
{
    // Without awaitPromise the answer would describe the promise and not what it settles to. A
    // rejected promise comes back as an exception.
    return EvaluateWith(Json{{"expression", expression}, {"awaitPromise", true}}, timeout);
}

// Measures the element again and again until it has an area, then captures that box. A selector
// that matches nothing fails at once; only an element of zero width or height is waited for.
// Measuring and capture share one deadline.
Result<std::string> Browser::ScreenshotScale(const std::string& selector, double scale, milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    // The element's box in one call.
    const std::string measure = BoxOf(selector);
    std::optional<Box> box;
    for (;;) {
        auto rect = Evaluate(measure, Remaining(deadline));
        if (!rect.Ok()) {
            return rect.error;
        }
        box = BoxFromJson(rect.value);
        if (!box) {
            return Error("selector \"" + selector + "\" did not return any nodes", ErrorKind::NotFound);
        }
        if (box->Width > 0 && box->Height > 0) {
            break;
        }
        // Not visible yet; the wait ends with the call's time-out.
        if (Clock::now() >= deadline) {
            return Error("selector \"" + selector + "\" is not visible", ErrorKind::Timeout);
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    return ScreenshotBox(*box, scale, Remaining(deadline));
}

Result<std::string> Browser::ScreenshotBox(const Box& box, double scale, milliseconds timeout)
{
    // The edges are rounded, not the size, so the clip ends on the rounded far edge: X 10.4 and
    // width 20.3 give 10 and round(30.7 - 10) = 21, ending at 31. Rounding the width alone would
    // give 20 and cut off the last column.
    const long X = RoundAway(box.X), Y = RoundAway(box.Y);
    const long W = RoundAway(box.X + box.Width - static_cast<double>(X));
    const long H = RoundAway(box.Y + box.Height - static_cast<double>(Y));
    auto shot = Run("Page.captureScreenshot",
                    Json{{"format", "png"},
                         {"captureBeyondViewport", true},
                         {"fromSurface", true},
                         {"clip", {{"x", X}, {"y", Y}, {"width", W}, {"height", H}, {"scale", scale}}},
                         {"optimizeForSpeed", true},
                         {"quality", 100}},
                    timeout);
    if (!shot.Ok()) {
        return shot.error;
    }
    auto png = DecodeBase64(shot.value.value("data", std::string()));
    if (!png.Ok()) {
        return png.error;
    }
    return png.value;
}

Error Browser::SetViewport(int width, int height, milliseconds timeout)
{
    {
        std::lock_guard lock(m_lock);
        // The lock covers just this comparison, because Run below takes it again and would
        // deadlock.
        if (m_viewport == std::make_pair(width, height)) {
            return {};
        }
    }
    auto set =
        Run("Emulation.setDeviceMetricsOverride",
            Json{{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}}, timeout);
    if (!set.Ok()) {
        return set.error;
    }
    std::lock_guard lock(m_lock);
    // Remembered only after the command succeeded, so a failed attempt is sent again next time.
    m_viewport = {width, height};
    return {};
}

void Browser::CloseTarget()
{
    std::string target;
    {
        std::lock_guard lock(m_lock);
        // Swapping the id out makes a second close send nothing, and clearing the session makes
        // later Run calls fail as closed.
        std::swap(target, m_targetId);
        m_sessionId.clear();
    }
    m_ready.store(false);
    if (!target.empty() && !m_conn->Closed()) {
        // Sent to the browser and not to the tab, so a page stuck in its script can still be
        // closed. The result is ignored and the wait limited to 2 s, since the ids are already
        // forgotten.
        m_conn->Call("Target.closeTarget", Json{{"targetId", target}}, "", milliseconds(2000));
    }
}

// The Browser object stays the same, so its holders can go on using it, but the page behind it is
// a blank one: navigation and viewport have to be done again.
Error Browser::Reopen()
{
    CloseTarget();
    if (m_conn->Closed()) {
        return Error("browserProc is not ready", ErrorKind::Invalid);
    }
    return Open(false);
}

// Ends this tab only; the browser process and its other tabs run on until BrowserProc::Cancel.
void Browser::Cancel()
{
    if (m_opts.Debug) {
        std::printf("[ZMRv2-Browser] Shutting down Browser instance...\n");
    }
    CloseTarget();
}

} // namespace tolvi::rdrv2::browser
