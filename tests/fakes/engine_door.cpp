/*
 * Serves one HTTP exchange per loopback connection over a raw socket: the request is read whole,
 * the current mode decides what comes back, and the socket is closed. An acceptor thread gives
 * each connection a detached thread that runs Serve. These threads share atomics and members set
 * before the acceptor starts. Nothing can join a detached thread, so m_open tells the destructor
 * when the last one is done with the object.
 */
#include "fakes/engine_door.h"

#include "fakes/loopback_listener.h"

#include <httplib.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace tolvi::testkit {

namespace {

// The filler alone: 20 * 1,048,576 = 20,971,520 bytes. The JSON around it comes on top.
constexpr size_t kHugeBytes = size_t{20} << 20;

bool SendAll(int fd, const char* data, size_t size)
{
    // send may take only part of the data, hence the loop. Without MSG_NOSIGNAL, writing to a
    // client that has left would raise SIGPIPE and by default end the test process; this way it
    // returns false.
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool SendAll(int fd, const std::string& text)
{
    return SendAll(fd, text.data(), text.size());
}

struct ReadRequest {
    std::string method;
    std::string target;
    httplib::Headers headers;
    std::string body;
};

std::string Lower(std::string s)
{
    // tolower is undefined for negative values, which a plain char can hold, so the parameter is
    // unsigned.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Reads one request (head and a Content-Length body); false when the client went away.
bool Read(int fd, ReadRequest& out, const std::atomic<bool>& stopping)
{
    std::string data;
    size_t headEnd = std::string::npos;
    size_t length = 0;
    char buffer[16384];
    while (true) {
        // A request is complete at head, four bytes of blank line and body: with headEnd 100 and a
        // length of 20, that is 124 bytes. Without Content-Length the body counts as empty.
        if (headEnd != std::string::npos && data.size() >= headEnd + 4 + length) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        // Waking every 100 ms lets a silent connection notice that the door is stopping.
        if (poll(&p, 1, 100) == 0) {
            if (stopping) {
                return false;
            }
            continue;
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        data.append(buffer, static_cast<size_t>(n));
        // Searches everything received so far, as the blank line may be split between two reads.
        // Once found, the head isn't parsed again.
        if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
            size_t at = data.find("\r\n");
            const std::string first = data.substr(0, at);
            const auto space = first.find(' ');
            out.method = first.substr(0, space);
            // The target lies between the first and last space: in "POST /v1/x HTTP/1.1" these are
            // at 4 and 10, which leaves the 5 characters of "/v1/x".
            out.target = first.substr(space + 1, first.rfind(' ') - space - 1);
            // Here `at` is the line end before the next header. The last header's line end is
            // headEnd itself, which ends the loop; a head without headers never enters it.
            while (at < headEnd) {
                const size_t next = data.find("\r\n", at + 2);
                const std::string line = data.substr(at + 2, next - at - 2);
                const auto colon = line.find(':');
                if (colon != std::string::npos) {
                    std::string value = line.substr(colon + 1);
                    value.erase(0, value.find_first_not_of(' '));
                    const std::string name = line.substr(0, colon);
                    if (Lower(name) == "content-length") {
                        length = std::stoul(value);
                    }
                    out.headers.emplace(name, value);
                }
                at = next;
            }
        }
    }
    out.body = data.substr(headEnd + 4, length);
    return true;
}

// `length` must match the body the caller sends after it. `extra` holds whole header lines, each
// with its own line end.
std::string Head(int status, const char* reason, const std::string& type, size_t length,
                 const std::string& extra = {})
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n" + extra + "Connection: close\r\n\r\n";
}

} // namespace

const char* MisbehaviourName(Misbehaviour m)
{
    switch (m) {
    case Misbehaviour::Pass:
        return "pass";
    case Misbehaviour::Huge:
        return "20 MB answer";
    case Misbehaviour::Reset:
        return "connection reset";
    case Misbehaviour::Html500:
        return "HTTP 500 with HTML";
    case Misbehaviour::TooMany:
        return "429 with Retry-After";
    case Misbehaviour::WrongShape:
        return "wrong-shaped JSON";
    case Misbehaviour::Hang:
        return "hang";
    }
    return "?";
}

EngineDoor::EngineDoor(std::string upstreamBaseUrl) : m_upstream(std::move(upstreamBaseUrl))
{
    m_listener = ListenOnLoopback(m_port);
    m_acceptor = std::thread([this] {
        while (!m_stopping) {
            const int fd = AcceptWithin(m_listener, 100);
            if (fd < 0) {
                continue;
            }
            // Counted before the thread starts. If the thread did it, the destructor could read
            // zero while a connection was just starting and free the object under it.
            ++m_open;
            std::thread([this, fd] {
                Serve(fd);
                // Must stay the last use of the object in this thread, because the destructor may
                // finish as soon as the count reaches zero.
                --m_open;
            }).detach();
        }
    });
}

// Joining the acceptor first means that m_open can only fall from then on and that the listener is
// no longer in use when it is closed.
EngineDoor::~EngineDoor()
{
    m_stopping = true;
    m_acceptor.join();
    close(m_listener);
    // The connection threads see the flag within a tenth of a second.
    while (m_open > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string EngineDoor::Url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

// Owns the descriptor and closes it on every path.
void EngineDoor::Serve(int fd)
{
    ReadRequest request;
    if (!Read(fd, request, m_stopping)) {
        close(fd);
        return;
    }
    // Counts requests read in full, before any reply, so a hanging one is included and one cut
    // short is not.
    ++m_requests;
    switch (m_mode.load()) {
    case Misbehaviour::Pass: {
        httplib::Client upstream(m_upstream);
        // m_stopping isn't checked while the peer behind is being asked, so a silent peer can hold
        // up the destructor until this limit runs out.
        upstream.set_read_timeout(10, 0);
        httplib::Headers headers;
        std::string type = "application/octet-stream";
        for (const auto& [name, value] : request.headers) {
            const std::string lower = Lower(name);
            if (lower == "content-type") {
                type = value;
            } else if (lower != "host" && lower != "content-length" && lower != "connection") {
                headers.emplace(name, value);
            }
        }
        // Every method other than GET is forwarded as POST.
        const httplib::Result r = request.method == "GET"
                                      ? upstream.Get(request.target, headers)
                                      : upstream.Post(request.target, headers, request.body, type);
        if (!r) {
            SendAll(fd, Head(502, "Bad Gateway", "text/plain", 0));
            break;
        }
        // The peer's status, content type and body pass through; its other headers don't, and the
        // reason text is "OK" whatever the status.
        SendAll(fd, Head(r->status, "OK", r->get_header_value("Content-Type"), r->body.size()) + r->body);
        break;
    }
    case Misbehaviour::Huge: {
        // Streamed: the peer itself never holds the 20 MB.
        const std::string open = R"({"rc":0,"target":[")";
        // This name hides the close() function up to the end of the case.
        const std::string close = R"("]})";
        if (!SendAll(fd,
                     Head(200, "OK", "application/json", open.size() + kHugeBytes + close.size()) + open)) {
            break;
        }
        const std::string chunk(65536, 'x');
        size_t sent = 0;
        // 320 chunks of 65,536 bytes make up the filler. `sent` grows only after a whole chunk has
        // gone out, so a client that leaves early keeps it below kHugeBytes and the closing text
        // is skipped.
        while (sent < kHugeBytes && SendAll(fd, chunk.data(), std::min(chunk.size(), kHugeBytes - sent))) {
            sent += std::min(chunk.size(), kHugeBytes - sent);
        }
        if (sent == kHugeBytes) {
            SendAll(fd, close);
        }
        break;
    }
    case Misbehaviour::Reset: {
        // Lingering for zero seconds makes close() drop the connection with a reset instead of an
        // orderly end. It takes effect at the close(fd) after the switch.
        const linger now{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        break;
    }
    case Misbehaviour::Html500: {
        const std::string page =
            "<html><head><title>500 Internal Server Error</title></head><body><center><h1>500 "
            "Internal Server Error</h1></center><hr><center>nginx</center></body></html>";
        SendAll(fd, Head(500, "Internal Server Error", "text/html", page.size()) + page);
        break;
    }
    case Misbehaviour::TooMany: {
        const std::string body = R"({"message":"Too Many Requests"})";
        SendAll(fd, Head(429, "Too Many Requests", "application/json", body.size(), "Retry-After: 30\r\n") +
                        body);
        break;
    }
    case Misbehaviour::WrongShape: {
        const std::string body = R"({"rc":"0","target":{"text":"not a list"},"confidence":"high"})";
        SendAll(fd, Head(200, "OK", "application/json", body.size()) + body);
        break;
    }
    case Misbehaviour::Hang: {
        // Until the client gives up and closes, or the peer stops.
        char byte = 0;
        while (!m_stopping) {
            pollfd p{fd, POLLIN, 0};
            // Stray bytes from the client are read and dropped; only its closing or an error ends
            // the wait.
            if (poll(&p, 1, 100) > 0 && recv(fd, &byte, 1, 0) <= 0) {
                break;
            }
        }
        break;
    }
    }
    close(fd);
}

} // namespace tolvi::testkit
