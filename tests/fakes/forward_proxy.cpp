/*
 * Accepts clients on one thread and serves each on a worker of its own, which reads the request
 * head, checks the login, records the request and then either answers an error or joins the client
 * to an origin socket by copying bytes both ways. One mutex guards the open sockets, the workers
 * and the recorded requests, while the stop flag is atomic so that the loops can test it without
 * the lock. The port is known only after Start. Stop is final, because the flag is not cleared
 * again.
 */
#include "fakes/forward_proxy.h"

#include "fakes/loopback_listener.h"

#include "core/base64.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace tolvi::testkit {

namespace {

// Tested before each read, so the buffer can pass this limit by up to one chunk of 4096 bytes, and
// a head that ends within that chunk is still taken.
constexpr size_t kMaxHead = 64 * 1024;

struct Head {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string rest; // bytes read past the head (the start of a body or of a TLS handshake)
};

// Loops because send may take only part of the data. Empty data succeeds without a call, so Serve
// can pass an empty rest.
bool SendAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error, where SIGPIPE would by
        // default end the whole test program.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// `extra` must be whole header lines, each with its own CRLF, as it goes straight in front of
// Content-Length. A failed send is ignored: the callers drop the connection next anyway.
void Answer(int fd, std::string_view status, std::string_view extra = {})
{
    std::string reply = "HTTP/1.1 ";
    reply += status;
    reply += "\r\n";
    reply += extra;
    reply += "Content-Length: 0\r\nConnection: close\r\n\r\n";
    SendAll(fd, reply);
}

std::string Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return std::string(s);
}

// Gives nothing when the peer closes early, a read fails, the head grows too long or the request
// line has fewer than two spaces.
std::optional<Head> ReadHead(int fd)
{
    std::string buffer;
    size_t end = std::string::npos;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > kMaxHead) {
            return std::nullopt;
        }
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt;
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }
    Head head;
    // These bytes have already left the socket, so Relay would not see them; Serve sends them to
    // the origin before it starts relaying.
    head.rest = buffer.substr(end + 4);
    std::string_view text(buffer.data(), end);
    const auto line_end = text.find("\r\n");
    const std::string_view line = text.substr(0, line_end);
    const auto s1 = line.find(' ');
    const auto s2 = line.rfind(' ');
    if (s1 == std::string_view::npos || s2 == s1) {
        return std::nullopt;
    }
    head.method = std::string(line.substr(0, s1));
    head.target = std::string(line.substr(s1 + 1, s2 - s1 - 1));
    head.version = std::string(line.substr(s2 + 1));
    if (line_end != std::string_view::npos) {
        std::string_view fields = text.substr(line_end + 2);
        while (!fields.empty()) {
            const auto nl = fields.find("\r\n");
            const std::string_view field = fields.substr(0, nl);
            const auto colon = field.find(':');
            // A line without a colon is skipped and does not fail the request.
            if (colon != std::string_view::npos) {
                head.headers.emplace_back(Trim(field.substr(0, colon)), Trim(field.substr(colon + 1)));
            }
            if (nl == std::string_view::npos) {
                break;
            }
            fields.remove_prefix(nl + 2);
        }
    }
    return head;
}

// Names compare without regard to case and the first match wins. A missing header and an empty one
// both give an empty string.
std::string HeaderValue(const Head& head, const char* name)
{
    for (const auto& [k, v] : head.headers) {
        if (strcasecmp(k.c_str(), name) == 0) {
            return v;
        }
    }
    return {};
}

// Connects to a loopback "host:port"; -1 for any other target or a failed connection.
int ConnectLoopback(std::string_view host_port)
{
    const auto colon = host_port.rfind(':');
    if (colon == std::string_view::npos) {
        return -1;
    }
    std::string host(host_port.substr(0, colon));
    const std::string port(host_port.substr(colon + 1));
    if (host == "localhost") {
        host = "127.0.0.1";
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
        (ntohl(addr.sin_addr.s_addr) >> 24) != 127) {
        return -1;
    }
    char* stop = nullptr;
    const long number = std::strtol(port.c_str(), &stop, 10);
    // "80x" leaves `stop` on the x and is refused; the range test keeps the cast to 16 bits
    // lossless.
    if (port.empty() || *stop != '\0' || number <= 0 || number > 65535) {
        return -1;
    }
    addr.sin_port = htons(static_cast<uint16_t>(number));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Copies bytes both ways until the origin side closes (or the proxy stops).
void Relay(int client, int origin, const std::atomic<bool>& stopping)
{
    bool client_open = true;
    while (!stopping) {
        pollfd fds[2] = {{origin, POLLIN, 0}, {client, static_cast<short>(client_open ? POLLIN : 0), 0}};
        // The timeout bounds how long an idle relay takes to notice the stop flag.
        const int ready = ::poll(fds, 2, 200);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (ready <= 0) {
            continue;
        }
        char chunk[16384];
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(origin, chunk, sizeof chunk, 0);
            // The test of n comes first, so that a negative result is not cast to a huge length.
            if (n <= 0 || !SendAll(client, std::string_view(chunk, static_cast<size_t>(n)))) {
                return;
            }
        }
        if (client_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
            if (n <= 0) {
                // Only the sending half towards the origin is closed: it learns that the input is
                // over, and its answer can still flow back.
                client_open = false;
                ::shutdown(origin, SHUT_WR);
            } else if (!SendAll(origin, std::string_view(chunk, static_cast<size_t>(n)))) {
                return;
            }
        }
    }
}

} // namespace

ForwardProxy::ForwardProxy() = default;

// The whole header value is built once, so Serve compares strings and has no need to decode what a
// client sends.
ForwardProxy::ForwardProxy(std::string user, std::string password)
    : m_expectedAuth("Basic " + EncodeBase64(user + ":" + password))
{
}

ForwardProxy::~ForwardProxy()
{
    Stop();
}

// The thread starts last because AcceptLoop reads m_listen without the lock.
void ForwardProxy::Start()
{
    m_listen = ListenOnLoopback(m_port);
    if (m_listen < 0) {
        throw std::runtime_error("proxy bind failed");
    }
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

void ForwardProxy::Stop()
{
    // The exchange lets only the first call through, so the destructor does nothing more after an
    // explicit Stop.
    if (m_stopping.exchange(true)) {
        return;
    }
    // Joined before the rest, so that no client or worker can be added once the lists below are
    // taken, and the listener is not closed under a running poll.
    if (m_acceptThread.joinable()) {
        m_acceptThread.join();
    }
    if (m_listen >= 0) {
        ::close(m_listen);
        m_listen = -1;
    }
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        // A shutdown wakes a worker blocked on the socket but leaves the descriptor to that
        // worker, which closes it in Untrack.
        for (const int fd : m_open) {
            ::shutdown(fd, SHUT_RDWR);
        }
        workers.swap(m_workers);
    }
    // Joined without the lock, which the workers still need for Record and Untrack.
    for (auto& t : workers) {
        t.join();
    }
}

std::string ForwardProxy::HostPort() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

std::string ForwardProxy::Url() const
{
    return "http://" + HostPort();
}

std::vector<ForwardProxy::Seen> ForwardProxy::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_seen;
}

size_t ForwardProxy::RequestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_seen.size();
}

void ForwardProxy::AcceptLoop()
{
    while (!m_stopping) {
        const int client = AcceptWithin(m_listen, 100);
        if (client < 0) {
            continue;
        }
        // Held over both steps, so the socket is listed before its worker can get the lock to
        // untrack it.
        std::lock_guard lock(m_mutex);
        m_open.push_back(client);
        m_workers.emplace_back([this, client] { Serve(client); });
    }
}

// The flag is read under the lock that Stop takes after setting it, so a new socket is either
// listed in time to be cut or refused. On false the caller still owns `fd` and must close it.
bool ForwardProxy::Track(int fd)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping) {
        return false;
    }
    m_open.push_back(fd);
    return true;
}

// The socket leaves the list before it is closed: the kernel may hand out the number again at
// once, and Stop would then cut an unrelated socket.
void ForwardProxy::Untrack(int fd)
{
    {
        std::lock_guard lock(m_mutex);
        m_open.erase(std::remove(m_open.begin(), m_open.end(), fd), m_open.end());
    }
    ::close(fd);
}

void ForwardProxy::Record(Seen seen)
{
    std::lock_guard lock(m_mutex);
    m_seen.push_back(std::move(seen));
}

// Each return path untracks the client. A request is recorded before any reply goes out, so a test
// that has its answer also finds the request in Requests.
void ForwardProxy::Serve(int client)
{
    const auto head = ReadHead(client);
    if (!head) {
        Untrack(client);
        return;
    }
    Seen seen{head->method, head->target, false};
    if (m_expectedAuth && HeaderValue(*head, "Proxy-Authorization") != *m_expectedAuth) {
        Record(seen);
        Answer(client, "407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"test\"\r\n");
        Untrack(client);
        return;
    }

    std::string host_port;
    std::string forwarded_head;
    if (head->method == "CONNECT") {
        host_port = head->target;
    } else {
        constexpr std::string_view scheme = "http://";
        if (head->target.rfind(scheme, 0) != 0) {
            Record(seen);
            Answer(client, "400 Bad Request");
            Untrack(client);
            return;
        }
        const std::string_view rest = std::string_view(head->target).substr(scheme.size());
        const auto slash = rest.find('/');
        host_port = std::string(rest.substr(0, slash));
        if (host_port.find(':') == std::string::npos) {
            host_port += ":80";
        }
        const std::string path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
        forwarded_head = head->method + " " + path + " " + head->version + "\r\n";
        for (const auto& [k, v] : head->headers) {
            // These headers concern only the hop to the proxy; the login must not reach the
            // origin, and a Connection header of the proxy's own is added below.
            if (strncasecmp(k.c_str(), "Proxy-", 6) == 0 || strcasecmp(k.c_str(), "Connection") == 0 ||
                strcasecmp(k.c_str(), "Keep-Alive") == 0) {
                continue;
            }
            forwarded_head += k + ": " + v + "\r\n";
        }
        // One request per connection keeps the relay a plain byte copy.
        forwarded_head += "Connection: close\r\n\r\n";
    }

    const int origin = ConnectLoopback(host_port);
    if (origin < 0) {
        Record(seen);
        Answer(client, "403 Forbidden");
        Untrack(client);
        return;
    }
    if (!Track(origin)) {
        ::close(origin);
        Untrack(client);
        return;
    }
    seen.admitted = true;
    Record(seen);
    // A tunnel confirms to the client, a plain request sends its rewritten head to the origin;
    // either must go out before the bytes already read and the relay.
    const bool sent = head->method == "CONNECT"
                          ? SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n")
                          : SendAll(origin, forwarded_head);
    if (sent && SendAll(origin, head->rest)) {
        Relay(client, origin, m_stopping);
    }
    Untrack(origin);
    Untrack(client);
}

} // namespace tolvi::testkit
