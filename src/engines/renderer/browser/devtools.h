#pragma once

// Our DevTools protocol client. The browser is started with "--remote-debugging-pipe": it reads
// NUL-terminated JSON messages on its descriptor 3 and writes them on 4, so no port is opened
// that other local programs could reach, and the connection lives exactly as long as the
// browser. Tabs are flat sessions: every command and event of a tab carries its sessionId.
//
//   auto conn = DevToolsConnection::Launch(argv, {}, onOutputLine);
//   auto made = conn.value->Call("Target.createTarget", {{"url", "about:blank"}}, "", 5s);
//
// One reader thread matches replies to calls by id and hands events to the listeners of their
// session; writers are serialised. Every call has its own time-out, and when the browser goes
// every pending call fails at once.

#include "core/result.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvi {
class ChildProcess;
}

namespace tolvi::rdrv2::browser {

using Json = nlohmann::json;

class DevToolsConnection : public std::enable_shared_from_this<DevToolsConnection> {
public:
    using EventHandler = std::function<void(const std::string& method, const Json& params)>;

    // Starts argv[0] with the message pipes and the "NAME=value" entries of `environment` in
    // place of ours; `outputLine` receives the browser's own output (always drained, so the
    // browser never blocks on a full pipe).
    static Result<std::shared_ptr<DevToolsConnection>>
    Launch(const std::vector<std::string>& argv, std::vector<std::string> environment,
           std::function<void(const std::string&)> outputLine);
    ~DevToolsConnection();

    // Sends one command and waits at most `timeout` for its reply; the reply's "result".
    Result<Json> Call(const std::string& method, Json params, const std::string& sessionId,
                      std::chrono::milliseconds timeout);

    // Events of one session ("" for the browser's own); returns a handle for Unsubscribe. When
    // the connection closes every listener gets kClosedEvent once, with no parameters.
    static constexpr const char* kClosedEvent = "DevToolsConnection.closed";
    int Subscribe(const std::string& sessionId, EventHandler handler);
    void Unsubscribe(int handle);

    // Ends every pending call of one session at once with `err` (its page is gone).
    void FailSession(const std::string& sessionId, const Error& err);

    // Runs once when the browser's end of the connection closes (the browser exited).
    void SetExitHandler(std::function<void()> handler);

    // Asks the browser to close, waiting at most `grace` for the answer and `grace` more for
    // the exit, then ends it. Idempotent; a second call returns at once.
    void Close(std::chrono::milliseconds grace);
    bool Closed() const { return m_closed.load(); }
    pid_t Pid() const;

private:
    DevToolsConnection() = default;
    void ReadLoop();
    void Dispatch(const std::string& message);
    void FailAll();

    struct Pending {
        std::string SessionId;
        bool Done = false;
        Json Result;
        Error Err;
    };

    std::shared_ptr<ChildProcess> m_child;
    std::mutex m_writeLock;
    std::mutex m_lock; // guards the fields below
    std::condition_variable m_replied;
    std::map<long long, std::shared_ptr<Pending>> m_pending;
    struct Listener {
        std::string SessionId;
        EventHandler Handler;
    };
    std::map<int, std::shared_ptr<Listener>> m_listeners;
    std::function<void()> m_onExit;
    long long m_nextId = 1;
    int m_nextListener = 1;
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_closing{false};
};

} // namespace tolvi::rdrv2::browser
