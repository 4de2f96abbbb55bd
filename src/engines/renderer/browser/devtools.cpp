/*
 * Starts a browser as a child process and exchanges DevTools messages with it over pipes. Launch
 * sets two detached threads going: one drains the browser's output, the other runs ReadLoop, which
 * cuts the byte stream into messages for Dispatch. Call registers a Pending under m_lock, writes
 * the command and sleeps on m_replied until Dispatch, FailSession or FailAll marks it done.
 * Handlers run on the reader thread, so a handler that makes a Call would block the thread that
 * has to deliver its reply.
 */
#include "engines/renderer/browser/devtools.h"

#include "core/platform/child_process.h"

#include <cerrno>
#include <thread>
#include <unistd.h>

namespace tolvi::rdrv2::browser {

Result<std::shared_ptr<DevToolsConnection>>
DevToolsConnection::Launch(const std::vector<std::string>& argv, std::vector<std::string> environment,
                           std::function<void(const std::string&)> outputLine)
{
    ChildOptions options;
    options.MessagePipes = true;
    options.Environment = std::move(environment);
    auto started = ChildProcess::Start(argv, options);
    if (!started.Ok()) {
        return started.error;
    }
    std::shared_ptr<DevToolsConnection> conn(new DevToolsConnection());
    conn->m_child = started.value;
    std::shared_ptr<ChildProcess> child = started.value;
    std::thread([child, outputLine] {
        OutputLineReader reader(child->OutputFd());
        std::string line;
        while (reader.Next(line) == OutputLineReader::Status::Line) {
            if (outputLine) {
                outputLine(line);
            }
        }
    }).detach();
    // The captured pointer keeps the connection alive until ReadLoop returns, even if the launcher
    // drops its own.
    std::thread([conn] { conn->ReadLoop(); }).detach();
    return conn;
}

DevToolsConnection::~DevToolsConnection() = default;

pid_t DevToolsConnection::Pid() const
{
    return m_child ? m_child->Pid() : -1;
}

void DevToolsConnection::ReadLoop()
{
    const int fd = m_child->MessageReadFd();
    std::string buffer;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        // Bytes left from earlier reads hold no NUL, so the first search starts at the new ones.
        // With "ab" left over and "c\0d" read, the message is "abc" and "d" stays for the next
        // read.
        size_t start = buffer.size();
        buffer.append(chunk, static_cast<size_t>(n));
        size_t from = 0;
        for (size_t at = buffer.find('\0', start); at != std::string::npos; at = buffer.find('\0', from)) {
            Dispatch(buffer.substr(from, at - from));
            from = at + 1;
        }
        buffer.erase(0, from);
    }
    // Set before FailAll: a Call that checks m_closed under m_lock either sees it or has already
    // registered its entry, which FailAll then ends.
    m_closed.store(true);
    FailAll();
    std::function<void()> onExit;
    std::map<int, std::shared_ptr<Listener>> listeners;
    {
        // Taken out under the lock but run outside it, so the handlers can call Subscribe or
        // Unsubscribe without a deadlock.
        std::lock_guard lock(m_lock);
        onExit = std::move(m_onExit);
        std::swap(listeners, m_listeners);
    }
    // A tab waiting for an event (a page load) learns at once that none will come.
    for (const auto& [handle, listener] : listeners) {
        listener->Handler(kClosedEvent, Json::object());
    }
    // Reaps the browser, so it never stays a zombie.
    m_child->Wait();
    if (onExit && !m_closing.load()) {
        onExit();
    }
}

void DevToolsConnection::Dispatch(const std::string& message)
{
    Json j = Json::parse(message, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        return;
    }
    // A message with an integer id is a reply. A late one, whose caller timed out or was failed,
    // finds no entry and is dropped.
    if (auto id = j.find("id"); id != j.end() && id->is_number_integer()) {
        std::lock_guard lock(m_lock);
        auto it = m_pending.find(id->get<long long>());
        if (it == m_pending.end()) {
            return;
        }
        Pending& p = *it->second;
        if (auto err = j.find("error"); err != j.end()) {
            p.Err = Error(err->value("message", std::string("protocol error")));
        } else {
            p.Result = j.value("result", Json::object());
        }
        p.Done = true;
        // The waiting Call has its own share of the Pending, so the result outlives the map entry.
        m_pending.erase(it);
        m_replied.notify_all();
        return;
    }
    const std::string method = j.value("method", std::string());
    if (method.empty()) {
        return;
    }
    const std::string session = j.value("sessionId", std::string());
    // The shared pointers keep a listener alive if Unsubscribe removes it while its handler runs.
    std::vector<std::shared_ptr<Listener>> targets;
    {
        std::lock_guard lock(m_lock);
        for (const auto& [handle, listener] : m_listeners) {
            if (listener->SessionId == session) {
                targets.push_back(listener);
            }
        }
    }
    const Json params = j.value("params", Json::object());
    for (const auto& listener : targets) {
        listener->Handler(method, params);
    }
}

void DevToolsConnection::FailSession(const std::string& sessionId, const Error& err)
{
    std::lock_guard lock(m_lock);
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->second->SessionId == sessionId) {
            it->second->Err = err;
            it->second->Done = true;
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    m_replied.notify_all();
}

void DevToolsConnection::FailAll()
{
    std::lock_guard lock(m_lock);
    for (auto& [id, pending] : m_pending) {
        pending->Err = Error("browser connection closed", ErrorKind::Cancelled);
        pending->Done = true;
    }
    m_pending.clear();
    m_replied.notify_all();
}

Result<Json> DevToolsConnection::Call(const std::string& method, Json params, const std::string& sessionId,
                                      std::chrono::milliseconds timeout)
{
    if (m_closed.load()) {
        return Error("browser connection closed", ErrorKind::Cancelled);
    }
    auto pending = std::make_shared<Pending>();
    pending->SessionId = sessionId;
    long long id = 0;
    {
        std::lock_guard lock(m_lock);
        if (m_closed.load()) {
            return Error("browser connection closed", ErrorKind::Cancelled);
        }
        id = m_nextId++;
        m_pending[id] = pending;
    }
    Json message{
        {"id", id}, {"method", method}, {"params", params.is_null() ? Json::object() : std::move(params)}};
    if (!sessionId.empty()) {
        message["sessionId"] = sessionId;
    }
    // Invalid UTF-8 is replaced, where dump would otherwise throw. JSON escapes control
    // characters, so the NUL added below is the sole one in the message.
    std::string bytes = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    bytes.push_back('\0');
    Error written;
    {
        // A lock of its own, so a write blocked on a full pipe does not keep the reader from
        // m_lock and from emptying the other pipe.
        std::lock_guard lock(m_writeLock);
        written = WriteToPipe(m_child->MessageWriteFd(), bytes, "write to browser");
    }
    std::unique_lock lock(m_lock);
    if (written) {
        m_pending.erase(id);
        return written;
    }
    // Done is tested before sleeping, so a reply that came before this wait is not missed. The
    // time-out counts from the end of the write.
    if (!m_replied.wait_for(lock, timeout, [&] { return pending->Done; })) {
        m_pending.erase(id);
        return Error(method + ": context deadline exceeded", ErrorKind::Timeout);
    }
    if (pending->Err) {
        return pending->Err;
    }
    return std::move(pending->Result);
}

int DevToolsConnection::Subscribe(const std::string& sessionId, EventHandler handler)
{
    std::lock_guard lock(m_lock);
    const int handle = m_nextListener++;
    m_listeners[handle] = std::make_shared<Listener>(Listener{sessionId, std::move(handler)});
    return handle;
}

void DevToolsConnection::Unsubscribe(int handle)
{
    std::lock_guard lock(m_lock);
    m_listeners.erase(handle);
}

void DevToolsConnection::SetExitHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_lock);
    m_onExit = std::move(handler);
}

void DevToolsConnection::Close(std::chrono::milliseconds grace)
{
    // The flag also keeps ReadLoop from running the exit handler when the browser closes on
    // request.
    if (m_closing.exchange(true)) {
        return;
    }
    if (!m_closed.load()) {
        // The reply is not examined; the wait for the exit below decides whether the browser has
        // to be killed.
        Call("Browser.close", Json::object(), "", grace);
    }
    if (!m_child->WaitFor(grace)) {
        m_child->Kill();
        m_child->Wait();
    }
}

} // namespace tolvi::rdrv2::browser
