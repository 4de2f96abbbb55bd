#pragma once

// A loopback listener whose queue of finished handshakes is full: the kernel drops further SYNs,
// so a connection attempt hangs until its dialer gives up. A peer for connect time-outs that
// never leaves this machine.
//
//   testkit::StalledListener stalled;
//   auto r = NormalGet(stalled.Url("/"), client); // fails when the client's dial limit runs out

#include <string>

namespace tolvi::testkit {

class StalledListener {
public:
    StalledListener();
    ~StalledListener();
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;

    int Port() const { return m_port; }
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string Url(const std::string& path = "/") const;

private:
    int m_listener = -1;
    int m_fillers[2] = {-1, -1};
    int m_port = 0;
};

} // namespace tolvi::testkit
