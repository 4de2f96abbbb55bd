#pragma once

// An HTTP proxy on 127.0.0.1 with an ephemeral port: CONNECT tunnels (for https targets) and
// absolute-URI requests ("POST http://127.0.0.1:PORT/path HTTP/1.1") forwarded in origin form.
// cpp-httplib cannot play this peer: it routes by path only.
//
//   testkit::ForwardProxy proxy("user", "secret");   // or ForwardProxy() for no login
//   proxy.Start();
//   HttpClient client(PlatformTransport(), 5s, proxy.Url());   // "http://127.0.0.1:PORT"
//   ... requests to a TestServer ...
//   auto seen = proxy.Requests();                    // method, target, whether it was let in
//
// Like a real proxy with a login it answers 407 unless "Proxy-Authorization" carries the right
// Basic credentials, and it drops the Proxy-* headers before forwarding. It only reaches
// loopback targets (127.0.0.0/8, "localhost"); any other target gets 403 and no connection.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvi::testkit {

class ForwardProxy {
public:
    struct Seen {
        std::string method;
        std::string target; // as in the request line: "host:port" for CONNECT, else the URL
        bool admitted = false;
    };

    // A proxy without a login.
    ForwardProxy();
    // A proxy that wants these Basic credentials.
    ForwardProxy(std::string user, std::string password);
    ~ForwardProxy();
    ForwardProxy(const ForwardProxy&) = delete;
    ForwardProxy& operator=(const ForwardProxy&) = delete;

    // Binds 127.0.0.1 on a free port and serves on threads of its own.
    void Start();
    // Stops accepting, cuts every open connection and joins the threads; the destructor does it.
    void Stop();

    int Port() const { return m_port; }
    // "127.0.0.1:PORT".
    std::string HostPort() const;
    // "http://127.0.0.1:PORT".
    std::string Url() const;

    std::vector<Seen> Requests() const;
    size_t RequestCount() const;

private:
    void AcceptLoop();
    void Serve(int client);
    void Record(Seen seen);
    bool Track(int fd);
    void Untrack(int fd);

    std::optional<std::string> m_expectedAuth; // the whole Proxy-Authorization value
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_workers;
    std::vector<int> m_open; // sockets of connections being served
    std::vector<Seen> m_seen;
};

} // namespace tolvi::testkit
