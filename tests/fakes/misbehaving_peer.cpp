/*
 * Serves each accepted connection on its own thread, cutting whole requests out of a buffer and
 * meeting each with the behaviour set at that moment. Answer and Reset may be called while
 * connections are open, since the mode and the prepared reply change under the mutex that Serve
 * takes to copy them. The destructor stops the acceptor, cuts the open sockets and joins the
 * workers.
 */
#include "fakes/misbehaving_peer.h"

#include "fakes/loopback_listener.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace tolvi::testkit {

namespace {

const char* Reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// `head` must keep the CRLF of its last header line. Without a Content-Length the body counts as
// empty.
size_t ContentLength(const std::string& head)
{
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The leading CRLF ties the match to the start of a line, so "X-Content-Length" does not
    // count. The 17 skipped characters are the CRLF, the name and the colon.
    const auto at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::stoul(lower.substr(at + 17));
}

} // namespace

MisbehavingPeer::MisbehavingPeer()
{
    m_listener = ListenOnLoopback(m_port);
    // Set before the acceptor starts, so the first connection already finds a reply.
    Answer(200, "{}");
    m_acceptor = std::thread([this] {
        while (!m_stopping) {
            const int fd = AcceptWithin(m_listener, 50);
            if (fd < 0) {
                continue;
            }
            ++m_connections;
            std::lock_guard lock(m_mutex);
            m_open.push_back(fd);
            m_workers.emplace_back([this, fd] { Serve(fd); });
        }
    });
}

MisbehavingPeer::~MisbehavingPeer()
{
    m_stopping = true;
    // Once the acceptor has ended, no worker can be added after the swap below.
    m_acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        workers.swap(m_workers);
        for (int fd : m_open) {
            shutdown(fd, SHUT_RDWR);
        }
    }
    for (auto& t : workers) {
        t.join();
    }
    close(m_listener);
}

// The reply is put together before the lock is taken, so workers wait only for the swap of mode
// and text.
void MisbehavingPeer::Answer(int status, std::string body,
                             std::vector<std::pair<std::string, std::string>> headers,
                             std::string contentType)
{
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    reply += "Content-Type: " + contentType + "\r\n";
    for (const auto& [name, value] : headers) {
        reply += name + ": " + value + "\r\n";
    }
    reply += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::lock_guard lock(m_mutex);
    m_mode = Mode::Answer;
    m_reply = std::move(reply);
}

void MisbehavingPeer::Reset()
{
    std::lock_guard lock(m_mutex);
    m_mode = Mode::Reset;
}

std::string MisbehavingPeer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<std::string> MisbehavingPeer::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void MisbehavingPeer::Serve(int fd)
{
    std::string buffer;
    char chunk[16384];
    while (!m_stopping) {
        const auto end = buffer.find("\r\n\r\n");
        if (end != std::string::npos && buffer.size() >= end + 4 + ContentLength(buffer.substr(0, end + 2))) {
            // "GET / HTTP/1.1" with "Content-Length: 5" and the body "hello" has its blank line at
            // 33, so the request is 33 + 4 + 5 = 42 bytes long.
            const size_t whole = end + 4 + ContentLength(buffer.substr(0, end + 2));
            Mode mode;
            std::string reply;
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(buffer.substr(0, whole));
                mode = m_mode;
                reply = m_reply;
            }
            // Bytes after the request stay for the next round, which looks at the buffer before it
            // polls again.
            buffer.erase(0, whole);
            if (mode == Mode::Reset) {
                // A zero linger turns the close into a reset.
                linger hard{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                break;
            }
            if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) {
                break;
            }
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
            continue;
        }
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            break;
        }
        buffer.append(chunk, static_cast<size_t>(got));
    }
    // Erased and closed under one lock, so the destructor cannot shut down a descriptor number
    // that has already been closed.
    std::lock_guard lock(m_mutex);
    m_open.erase(std::remove(m_open.begin(), m_open.end(), fd), m_open.end());
    close(fd);
}

} // namespace tolvi::testkit
