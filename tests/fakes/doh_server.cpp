/*
 * Answers DNS questions from an in-memory table by HTTPS, as wire messages or JSON, and by wire
 * messages over UDP. The wire routes all end in WireReply and the JSON route in HandleJson; both
 * take their records from Answer. Requests are served while a test may still be changing the
 * table, so m_mutex guards the table, the settings and the query log, and each reply is built from
 * copies after the lock is released. Names go through Lower both when stored and when asked for,
 * which is what makes them match.
 */
#include "fakes/doh_server.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <nlohmann/json.hpp>
#include <resolv.h>

#include <algorithm>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvi::testkit {

namespace {

// The key form of a name: "Service.Test." becomes "service.test". One trailing dot is removed, so
// "." turns into the empty name, which HandleJson refuses.
std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), ::tolower);
    if (!s.empty() && s.back() == '.') {
        s.pop_back();
    }
    return s;
}

// Takes a type name in capitals or a decimal number, so "AAAA" and "28" both give 28. Other text,
// such as "aaaa", gives -1, which HandleJson turns into a 400.
int TypeFromText(const std::string& text)
{
    static const std::map<std::string, int> names = {
        {"A", ns_t_a}, {"AAAA", ns_t_aaaa}, {"CNAME", ns_t_cname}, {"TXT", ns_t_txt}};
    if (auto it = names.find(text); it != names.end()) {
        return it->second;
    }
    if (!text.empty() && std::all_of(text.begin(), text.end(), ::isdigit)) {
        return std::stoi(text);
    }
    return -1;
}

// Decodes the unpadded URL alphabet. A character outside it, "=" included, makes the whole result
// empty, and the GET handler answers that with 400.
std::string Base64UrlDecode(const std::string& in)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') {
            return c - 'A';
        }
        if (c >= 'a' && c <= 'z') {
            return c - 'a' + 26;
        }
        if (c >= '0' && c <= '9') {
            return c - '0' + 52;
        }
        return c == '-' ? 62 : c == '_' ? 63 : -1;
    };
    std::string out;
    int bits = 0;
    int acc = 0;
    for (char c : in) {
        const int v = value(c);
        if (v < 0) {
            return {};
        }
        // Each character adds six bits, and a byte leaves as soon as eight are waiting. For "AAE"
        // (0, 0, 4) the second character yields byte 0 with 4 bits left, and the third yields 4 >>
        // 2 = 1 with 2 bits left, which are dropped.
        acc = acc << 6 | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// Writes a reply into a fixed buffer, compressing names with libresolv's dn_comp.
class ReplyWriter {
public:
    // dn_comp expects the first pointer to be the start of the message, since compression offsets
    // count from there, and a null pointer to end the list. The zeroed array supplies that null.
    ReplyWriter() { m_ptrs[0] = m_buf; }

    void U16(unsigned v)
    {
        m_buf[m_len++] = static_cast<unsigned char>(v >> 8);
        m_buf[m_len++] = static_cast<unsigned char>(v & 0xFF);
    }
    void U32(uint32_t v)
    {
        U16(v >> 16);
        U16(v & 0xFFFF);
    }
    // Writes the name in full or as a pointer to a suffix already in the buffer; dn_comp notes new
    // names in m_ptrs for later calls. The message header must therefore already be in this same
    // buffer, or the offsets would be wrong.
    void Name(const std::string& name)
    {
        const int n = dn_comp(name.c_str(), m_buf + m_len, static_cast<int>(sizeof m_buf - m_len), m_ptrs,
                              m_ptrs + std::size(m_ptrs));
        if (n > 0) {
            m_len += static_cast<size_t>(n);
        }
    }
    void Bytes(const void* data, size_t n)
    {
        std::memcpy(m_buf + m_len, data, n);
        m_len += n;
    }
    size_t Len() const { return m_len; }
    // Overwrites two bytes already written and leaves m_len alone, for a length that is known only
    // once its data has been written.
    void PatchU16(size_t at, unsigned v)
    {
        m_buf[at] = static_cast<unsigned char>(v >> 8);
        m_buf[at + 1] = static_cast<unsigned char>(v & 0xFF);
    }
    std::string Text() const { return std::string(reinterpret_cast<const char*>(m_buf), m_len); }

private:
    unsigned char m_buf[8192] = {};
    size_t m_len = 0;
    unsigned char* m_ptrs[64] = {};
};

} // namespace

DohServer::DohServer(const TestCA& ca, const std::vector<std::string>& names)
    : m_server(ca.Issue(names, {"127.0.0.1"}))
{
    m_server.Post("/dns-query", [this](const httplib::Request& req, httplib::Response& res) {
        // The comparison is exact, so a media type followed by parameters is refused as well.
        if (req.get_header_value("Content-Type") != "application/dns-message") {
            res.status = 415;
            return;
        }
        HandleWire(req.body, res);
    });
    m_server.Get("/dns-query", [this](const httplib::Request& req, httplib::Response& res) {
        // A missing "dns" parameter reads as empty text and so takes the same 400 path as
        // undecodable text.
        const std::string query = Base64UrlDecode(req.get_param_value("dns"));
        if (query.empty()) {
            res.status = 400;
            return;
        }
        HandleWire(query, res);
    });
    m_server.Get("/resolve",
                 [this](const httplib::Request& req, httplib::Response& res) { HandleJson(req, res); });
}

DohServer& DohServer::Add(const std::string& name, uint16_t type, const std::string& data, uint32_t ttl)
{
    std::vector<std::string> strings;
    if (type == ns_t_txt) {
        // A 300-byte text becomes strings of 255 and 45 bytes. The second condition lets the loop
        // run once for an empty text, giving one empty string, because the other code takes at
        // least one string for granted.
        for (size_t i = 0; i < data.size() || strings.empty(); i += 255) {
            strings.push_back(data.substr(i, 255));
        }
    } else {
        strings.push_back(data);
    }
    std::lock_guard lock(m_mutex);
    // Adding the same name again adds a record and replaces none. Equal keys keep their insertion
    // order, which is also the order of the answers.
    m_records.emplace(Lower(name), Entry{type, strings, ttl});
    return *this;
}

// Keeps the strings as given. Each must be at most 255 bytes long, because WireReply writes its
// length into a single byte.
DohServer& DohServer::AddTxt(const std::string& name, const std::vector<std::string>& strings, uint32_t ttl)
{
    std::lock_guard lock(m_mutex);
    m_records.emplace(Lower(name), Entry{ns_t_txt, strings, ttl});
    return *this;
}

// Takes precedence over the name's records, which Answer then doesn't look at. A wire reply
// carries only the low four bits of the code, JSON the whole number.
DohServer& DohServer::SetRcode(const std::string& name, int rcode)
{
    std::lock_guard lock(m_mutex);
    m_rcodes[Lower(name)] = rcode;
    return *this;
}

// Takes precedence over records and response codes, but for wire queries only: HandleJson doesn't
// look here. The bytes must not be empty, since WireReply recognises garbage by its being
// non-empty.
DohServer& DohServer::SetGarbage(const std::string& name, std::string bytes)
{
    std::lock_guard lock(m_mutex);
    m_garbage[Lower(name)] = std::move(bytes);
    return *this;
}

DohServer& DohServer::FollowCnames(bool on)
{
    std::lock_guard lock(m_mutex);
    m_follow = on;
    return *this;
}

DohServer& DohServer::SetDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_mutex);
    m_delay = delay;
    return *this;
}

// Empties the table and the query log and restores the default settings without stopping the
// server. Until records are added again, valid queries get NXDOMAIN.
void DohServer::Clear()
{
    std::lock_guard lock(m_mutex);
    m_records.clear();
    m_rcodes.clear();
    m_garbage.clear();
    m_follow = false;
    m_delay = {};
    m_queries.clear();
}

std::vector<std::string> DohServer::Queries() const
{
    std::lock_guard lock(m_mutex);
    return m_queries;
}

// The caller must hold m_mutex, which is not locked here, and must pass a name already put through
// Lower. A name without records gives NXDOMAIN; one with records of other types only gives no
// error and an empty list.
std::vector<std::pair<std::string, DohServer::Entry>> DohServer::Answer(const std::string& name,
                                                                        uint16_t type, int& rcode) const
{
    std::vector<std::pair<std::string, Entry>> out;
    rcode = ns_r_noerror;
    if (auto it = m_rcodes.find(name); it != m_rcodes.end()) {
        rcode = it->second;
        return out;
    }
    std::string current = name;
    for (int depth = 0; depth < 8; ++depth) {
        auto [from, to] = m_records.equal_range(current);
        if (from == to) {
            // Only the name asked for can be NXDOMAIN. If a CNAME's target is not in the table,
            // the reply keeps the CNAME and reports no error.
            if (depth == 0) {
                rcode = ns_r_nxdomain;
            }
            return out;
        }
        std::string next;
        for (auto it = from; it != to; ++it) {
            if (it->second.type == type) {
                out.emplace_back(current, it->second);
            } else if (it->second.type == ns_t_cname && next.empty()) {
                // Lowered so that the target can serve as the key of the next lookup.
                next = Lower(it->second.strings.front());
            }
        }
        const bool chase = m_follow && (type == ns_t_a || type == ns_t_aaaa) && out.empty() && !next.empty();
        if (!chase) {
            return out;
        }
        for (auto it = from; it != to; ++it) {
            if (it->second.type == ns_t_cname) {
                out.emplace_back(current, it->second);
                break;
            }
        }
        current = next;
    }
    return out;
}

void DohServer::HandleWire(const std::string& query, httplib::Response& res)
{
    std::string reply = WireReply(query);
    if (reply.empty()) {
        res.status = 400;
        return;
    }
    res.set_content(reply, "application/dns-message");
}

std::string DohServer::WireReply(const std::string& query)
{
    ns_msg msg;
    ns_rr question;
    // The order matters: ns_parserr must fill the question before its class is read. A message
    // that is itself a response, or doesn't hold exactly one question, is refused before it is
    // logged or delayed.
    if (ns_initparse(reinterpret_cast<const unsigned char*>(query.data()), static_cast<int>(query.size()),
                     &msg) < 0 ||
        ns_msg_getflag(msg, ns_f_qr) != 0 || ns_msg_count(msg, ns_s_qd) != 1 ||
        ns_parserr(&msg, ns_s_qd, 0, &question) < 0 || ns_rr_class(question) != ns_c_in) {
        return {};
    }
    const std::string name = Lower(ns_rr_name(question));
    const auto type = static_cast<uint16_t>(ns_rr_type(question));
    std::chrono::milliseconds delay;
    int rcode = 0;
    std::vector<std::pair<std::string, Entry>> answers;
    std::string garbage;
    {
        std::lock_guard lock(m_mutex);
        // Logged before the delay, so a test can see a query whose reply is still being held.
        m_queries.push_back(name + "/" + std::to_string(type));
        delay = m_delay;
        if (auto it = m_garbage.find(name); it != m_garbage.end()) {
            garbage = it->second;
        } else {
            answers = Answer(name, type, rcode);
        }
    }
    // Waits with the lock released; otherwise one held reply would block other queries, the
    // setters and Queries().
    m_server.SleepUnlessStopping(delay);
    if (!garbage.empty()) {
        return garbage;
    }
    ReplyWriter w;
    w.U16(ns_msg_id(msg));
    // Marks a response (0x8000), copies the query's recursion-desired bit (0x0100), and sets
    // recursion available (0x0080) and the response code. A recursive query for an unknown name
    // gives 0x8183.
    w.U16(0x8000 | (ns_msg_getflag(msg, ns_f_rd) ? 0x0100 : 0) | 0x0080 | (rcode & 0xF));
    w.U16(1);
    w.U16(static_cast<unsigned>(answers.size()));
    w.U16(0);
    w.U16(0);
    // The question name starts right after the 12-byte header, so an answer with the same owner
    // shrinks to a two-byte pointer to it.
    w.Name(name);
    w.U16(type);
    w.U16(ns_c_in);
    for (const auto& [owner, e] : answers) {
        w.Name(owner);
        w.U16(e.type);
        w.U16(ns_c_in);
        w.U32(e.ttl);
        // The data length goes in as zero and is patched after the data, because the size of a
        // compressed CNAME isn't known beforehand.
        const size_t lenAt = w.Len();
        w.U16(0);
        const size_t start = w.Len();
        if (e.type == ns_t_a || e.type == ns_t_aaaa) {
            unsigned char addr[16];
            const int family = e.type == ns_t_a ? AF_INET : AF_INET6;
            inet_pton(family, e.strings.front().c_str(), addr);
            w.Bytes(addr, family == AF_INET ? 4 : 16);
        } else if (e.type == ns_t_cname) {
            w.Name(e.strings.front());
        } else {
            // Each string is preceded by its length byte, so a 300-byte text takes 1 + 255 + 1 +
            // 45 = 302 bytes.
            for (const auto& s : e.strings) {
                const auto n = static_cast<unsigned char>(s.size());
                w.Bytes(&n, 1);
                w.Bytes(s.data(), s.size());
            }
        }
        w.PatchU16(lenAt, static_cast<unsigned>(w.Len() - start));
    }
    return w.Text();
}

DohServer::~DohServer()
{
    Stop();
}

// The UDP thread is joined before its socket is closed, since it polls that descriptor. The checks
// on the thread and the descriptor let the UDP part run again from the destructor.
void DohServer::Stop()
{
    m_server.Stop();
    m_udpStop = true;
    if (m_udpThread.joinable()) {
        m_udpThread.join();
    }
    if (m_udp >= 0) {
        close(m_udp);
        m_udp = -1;
    }
}

// Binds to port 0, so the system picks a free port, and getsockname reads it back. Call it once
// and before Stop(), as m_udpStop is never reset.
int DohServer::StartUdp()
{
    m_udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_udp < 0 || bind(m_udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(m_udp, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("no free loopback UDP port");
    }
    m_udpThread = std::thread([this] {
        char buf[4096];
        while (!m_udpStop) {
            pollfd pfd{m_udp, POLLIN, 0};
            // The 50 ms limit lets the loop notice m_udpStop when no queries arrive.
            if (poll(&pfd, 1, 50) <= 0) {
                continue;
            }
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n =
                recvfrom(m_udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n <= 0) {
                continue;
            }
            // Queries are handled one after another here, so a delay also holds up those behind
            // it. A refused query gets no datagram at all.
            const std::string reply = WireReply(std::string(buf, static_cast<size_t>(n)));
            if (!reply.empty() && !m_udpStop) {
                sendto(m_udp, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
            }
        }
    });
    return ntohs(addr.sin_port);
}

// Unlike wire queries, these are not added to Queries(). A missing type means A.
void DohServer::HandleJson(const httplib::Request& req, httplib::Response& res)
{
    const std::string name = Lower(req.get_param_value("name"));
    const int type = TypeFromText(req.has_param("type") ? req.get_param_value("type") : "A");
    if (name.empty() || type < 0) {
        res.status = 400;
        res.set_content(R"({"Status":1,"Comment":"bad query"})", "application/json");
        return;
    }
    int rcode = 0;
    std::vector<std::pair<std::string, Entry>> answers;
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(m_mutex);
        delay = m_delay;
        answers = Answer(name, static_cast<uint16_t>(type), rcode);
    }
    m_server.SleepUnlessStopping(delay);
    nlohmann::json out = {{"Status", rcode},
                          {"TC", false},
                          {"RD", true},
                          {"RA", true},
                          {"AD", false},
                          {"CD", false},
                          {"Question", {{{"name", name + "."}, {"type", type}}}}};
    for (const auto& [owner, e] : answers) {
        std::string data;
        if (e.type == ns_t_txt) {
            for (const auto& s : e.strings) {
                // Several strings become one text, each quoted and parted by a space: "a" "b".
                data += (data.empty() ? "\"" : " \"") + s + "\"";
            }
        } else if (e.type == ns_t_cname) {
            data = e.strings.front() + ".";
        } else {
            data = e.strings.front();
        }
        // The first record creates the "Answer" list, so a reply without records has no such
        // member.
        out["Answer"].push_back({{"name", owner + "."}, {"type", e.type}, {"TTL", e.ttl}, {"data", data}});
    }
    res.set_content(out.dump(), "application/json");
}

} // namespace tolvi::testkit
