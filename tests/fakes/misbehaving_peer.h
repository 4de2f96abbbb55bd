#pragma once

// A plain-HTTP peer on 127.0.0.1 that misbehaves one way at a time, for every path and method:
// it answers a given status with given headers and body, or resets the connection once the
// request has arrived. Connections stay open between
// answers (keep-alive), as a real engine's server keeps them, so that a client's pooled
// connection meets the next misbehaviour too.
//
//   testkit::MisbehavingPeer peer;
//   peer.Answer(429, "{}", {{"Retry-After", "30"}});
//   ... the engine, pointed at peer.Url("") ...
//   peer.Requests();        // every request that arrived, whole
//   peer.Reset();           // from now on every request is answered with a TCP reset

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolvi::testkit {

class MisbehavingPeer {
public:
    MisbehavingPeer();
    ~MisbehavingPeer();
    MisbehavingPeer(const MisbehavingPeer&) = delete;
    MisbehavingPeer& operator=(const MisbehavingPeer&) = delete;

    void Answer(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {},
                std::string contentType = "application/json");
    void Reset();

    int Port() const { return m_port; }
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string Url(const std::string& path = "/") const;
    // The request heads and bodies received, in order ("POST /v1/translator HTTP/1.1\r\n...").
    std::vector<std::string> Requests() const;
    size_t Connections() const { return m_connections.load(); }

private:
    enum class Mode { Answer, Reset };
    void Serve(int fd);

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<size_t> m_connections{0};
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_workers;
    std::vector<int> m_open;
    std::vector<std::string> m_requests;
    Mode m_mode = Mode::Answer;
    std::string m_reply;
};

} // namespace tolvi::testkit
