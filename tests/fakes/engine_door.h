#pragma once

// A door in front of a well-behaved loopback peer (a vendor fake) that misbehaves on request, the ways an
// engine's server or the way to it fails: a runaway answer, a reset connection, a gateway's HTML
// error page, a 429 with Retry-After, a reply of the wrong shape, no answer at all. In Pass it
// hands each request to the peer behind it and that peer's answer back.
//
//   testkit::EngineDoor door(caiyunFake.BaseURL());
//   door.SetMode(testkit::Misbehaviour::Reset);
//   ... point the engine's endpoint at door.Url() ...
//
// Every connection is closed after its reply. A plain socket server of its own, so that a reset
// really is a TCP reset and a runaway answer is streamed without being held in memory.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tolvi::testkit {

enum class Misbehaviour {
    Pass,       // the peer behind answers
    Huge,       // 200 with a JSON body of 20 MB: {"target":"<20 MB>"} and the same for any shape
    Reset,      // the request is read, then the connection is reset
    Html500,    // 500 with a gateway's HTML page
    TooMany,    // 429 with "Retry-After: 30"
    WrongShape, // 200 with JSON whose fields have the wrong types
    Hang,       // the request is read and never answered (until the client gives up)
};

const char* MisbehaviourName(Misbehaviour m);

class EngineDoor {
public:
    explicit EngineDoor(std::string upstreamBaseUrl);
    ~EngineDoor();
    EngineDoor(const EngineDoor&) = delete;
    EngineDoor& operator=(const EngineDoor&) = delete;

    void SetMode(Misbehaviour mode) { m_mode = mode; }
    Misbehaviour Mode() const { return m_mode; }
    // "http://127.0.0.1:PORT".
    std::string Url() const;
    // Requests answered (or refused) so far.
    size_t Requests() const { return m_requests; }

private:
    void Serve(int fd);

    std::string m_upstream;
    std::atomic<Misbehaviour> m_mode{Misbehaviour::Pass};
    std::atomic<bool> m_stopping{false};
    std::atomic<size_t> m_requests{0};
    std::atomic<int> m_open{0};
    int m_listener = -1;
    int m_port = 0;
    std::thread m_acceptor;
};

} // namespace tolvi::testkit
