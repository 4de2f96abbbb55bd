#include "fakes/stalled_listener.h"

#include "fakes/loopback_listener.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tolvi::testkit {

StalledListener::StalledListener()
{
    // A backlog of 0 holds one finished handshake; nothing is ever accepted.
    m_listener = ListenOnLoopback(m_port, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(m_port));
    for (int& filler : m_fillers) {
        filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    // The first filler's handshake has to finish before the queue counts as full.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

StalledListener::~StalledListener()
{
    for (int filler : m_fillers) {
        close(filler);
    }
    close(m_listener);
}

std::string StalledListener::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

} // namespace tolvi::testkit
