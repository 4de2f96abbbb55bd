/*
 * Runs an httplib server on its own thread and keeps a copy of what its routes receive. Route
 * registration wraps each handler, so a request is first stored under a mutex and announced to
 * waiters, then answered by the handler. Test threads read that list through the same mutex while
 * httplib's threads append to it. Start binds before it launches the thread, and Stop raises a
 * flag that sleeping handlers poll before it joins.
 */
#include "fakes/test_server.h"

#include <algorithm>
#include <condition_variable>
#include <stdexcept>
#include <strings.h>

namespace tolvi::testkit {

namespace {

bool SameName(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

} // namespace

std::string RecordedRequest::Header(const std::string& name) const
{
    for (const auto& [k, v] : headers) {
        if (SameName(k, name)) {
            return v;
        }
    }
    return {};
}

size_t RecordedRequest::HeaderCount(const std::string& name) const
{
    return static_cast<size_t>(std::count_if(headers.begin(), headers.end(),
                                             [&](const auto& kv) { return SameName(kv.first, name); }));
}

std::string RecordedRequest::HeaderNameAsSent(const std::string& name) const
{
    for (const auto& [k, v] : headers) {
        if (SameName(k, name)) {
            return k;
        }
    }
    return {};
}

std::string RecordedRequest::Param(const std::string& name) const
{
    // With a repeated parameter, as in "a=1&a=2", multimap's find may return either value; read
    // params directly when that matters.
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

TestServer::TestServer() : m_server(std::make_unique<httplib::Server>())
{
    KeepAlive(false);
}

// The server is built from m_cert and m_key, which are declared before m_server and so are
// initialized first and released after it.
TestServer::TestServer(const ServerCert& cert)
    : m_tls(true), m_cert(cert.cert), m_key(cert.key),
      m_server(std::make_unique<httplib::SSLServer>(m_cert.get(), m_key.get()))
{
    if (!m_server->is_valid()) {
        throw std::runtime_error("TLS server could not be set up");
    }
    KeepAlive(false);
}

TestServer::~TestServer()
{
    Stop();
}

TestServer& TestServer::KeepAlive(bool on)
{
    // A maximum of 1 ends the connection after a single request.
    m_server->set_keep_alive_max_count(on ? 100 : 1);
    m_server->set_keep_alive_timeout(1);
    return *this;
}

Handler TestServer::Recorded(Handler handler)
{
    // The wrapper captures this, so it must not run once the TestServer is gone; the join in Stop
    // ensures that.
    return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest r;
        r.method = req.method;
        r.path = req.path;
        // Splits at the first '?': "/a?x=1?y" gives "x=1?y", and a target without one leaves query
        // empty.
        const size_t q = req.target.find('?');
        if (q != std::string::npos) {
            r.query = req.target.substr(q + 1);
        }
        r.params.insert(req.params.begin(), req.params.end());
        r.headers.assign(req.headers.begin(), req.headers.end());
        r.body = req.body;
        {
            // The lock ends before the handler runs, so a slow handler blocks neither readers nor
            // the recording of other requests.
            std::lock_guard lock(m_mutex);
            m_requests.push_back(std::move(r));
        }
        // Waiters wake before the handler has run, so a recorded request may not have been
        // answered yet.
        m_cv.notify_all();
        handler(req, res);
    };
}

TestServer& TestServer::Get(const std::string& pattern, Handler handler)
{
    m_server->Get(pattern, Recorded(std::move(handler)));
    return *this;
}

TestServer& TestServer::Post(const std::string& pattern, Handler handler)
{
    m_server->Post(pattern, Recorded(std::move(handler)));
    return *this;
}

TestServer& TestServer::Put(const std::string& pattern, Handler handler)
{
    m_server->Put(pattern, Recorded(std::move(handler)));
    return *this;
}

TestServer& TestServer::Delete(const std::string& pattern, Handler handler)
{
    m_server->Delete(pattern, Recorded(std::move(handler)));
    return *this;
}

void TestServer::Start()
{
    // Binding on the caller's thread sets m_port before serving begins, so URLs hold the real port
    // once Start returns.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) {
        throw std::runtime_error("no free loopback port");
    }
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Serving starts on the thread: wait until it accepts.
    for (int i = 0; i < 1000 && !m_server->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void TestServer::Stop()
{
    // Set before the join: a handler in SleepUnlessStopping would otherwise hold it up for its
    // whole delay.
    m_stopping = true;
    // False if Start never launched the thread or it was already joined, so the destructor may
    // call Stop again.
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

std::string TestServer::HostPort() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

std::string TestServer::Url(const std::string& path) const
{
    return UrlFor("127.0.0.1", path);
}

std::string TestServer::UrlFor(const std::string& host, const std::string& path) const
{
    return std::string(m_tls ? "https://" : "http://") + host + ":" + std::to_string(m_port) + path;
}

std::vector<RecordedRequest> TestServer::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

size_t TestServer::RequestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

void TestServer::ClearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

bool TestServer::WaitForRequests(size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_mutex);
    // The wait releases the mutex so requests can be recorded, and returns at once if enough are
    // already there.
    return m_cv.wait_for(lock, limit, [&] { return m_requests.size() >= count; });
}

void TestServer::SleepUnlessStopping(std::chrono::milliseconds delay) const
{
    const auto until = std::chrono::steady_clock::now() + delay;
    while (!m_stopping && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Handler Reply(int status, std::string body, std::string contentType)
{
    // The lambda owns both strings and only reads them, so one handler can answer repeated
    // requests.
    return [status, body = std::move(body), contentType = std::move(contentType)](const httplib::Request&,
                                                                                  httplib::Response& res) {
        res.status = status;
        res.set_content(body, contentType);
    };
}

} // namespace tolvi::testkit
