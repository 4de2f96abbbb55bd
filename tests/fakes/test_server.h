#pragma once

// An HTTP or HTTPS server on 127.0.0.1 with an ephemeral port, on cpp-httplib, that records
// every request its routes receive.
//
//   testkit::TestCA ca;
//   testkit::TestServer server(ca.Issue({"service.test"}, {"127.0.0.1"}));   // HTTPS
//   server.Post("/v1/login", [](const httplib::Request& req, httplib::Response& res) {
//       res.set_content(R"({"Code":0})", "application/json");
//   });
//   server.Start();
//   ... Post(server.Url("/v1/login"), ...) ...
//   auto seen = server.Requests();            // method, path, query, headers, body
//
// Routes are registered before Start. Each response closes its connection unless keep-alive is
// asked for, so that stopping a server never waits for idle client connections.

#include "fakes/test_ca.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolvi::testkit {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string query; // the raw query text, without "?"
    std::multimap<std::string, std::string> params;
    // Header names exactly as received, in httplib's order (sorted without regard to case).
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first value of a header (any case), or empty.
    std::string Header(const std::string& name) const;
    // How many times a header (any case) was received.
    size_t HeaderCount(const std::string& name) const;
    // The name of a header exactly as it was received (any case to look up), or empty.
    std::string HeaderNameAsSent(const std::string& name) const;
    std::string Param(const std::string& name) const;
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

class TestServer {
public:
    // Plain HTTP.
    TestServer();
    // HTTPS with this certificate.
    explicit TestServer(const ServerCert& cert);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    TestServer& Get(const std::string& pattern, Handler handler);
    TestServer& Post(const std::string& pattern, Handler handler);
    TestServer& Put(const std::string& pattern, Handler handler);
    TestServer& Delete(const std::string& pattern, Handler handler);

    // Keeps connections open between requests (off by default).
    TestServer& KeepAlive(bool on);

    // Binds 127.0.0.1 on a free port and serves on a thread of its own.
    void Start();
    // Stops serving; the destructor does it too.
    void Stop();

    int Port() const { return m_port; }
    bool Tls() const { return m_tls; }
    // "127.0.0.1:PORT".
    std::string HostPort() const;
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT" followed by `path`.
    std::string Url(const std::string& path = "/") const;
    // The same URL with another host name, for servers reached through a resolver.
    std::string UrlFor(const std::string& host, const std::string& path = "/") const;

    std::vector<RecordedRequest> Requests() const;
    size_t RequestCount() const;
    void ClearRequests();
    // Waits until at least `count` requests were recorded; false after `limit`.
    bool WaitForRequests(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // Sleeps for `delay` in small steps, returning early when the server stops: a slow reply
    // that never holds up the end of a test.
    void SleepUnlessStopping(std::chrono::milliseconds delay) const;

    httplib::Server& Raw() { return *m_server; }

private:
    Handler Recorded(Handler handler);

    bool m_tls = false;
    std::shared_ptr<X509> m_cert;
    std::shared_ptr<EVP_PKEY> m_key;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<RecordedRequest> m_requests;
};

// A handler that answers `status` with `body` (and its content type).
Handler Reply(int status, std::string body, std::string contentType = "application/json");

} // namespace tolvi::testkit
