#pragma once

// A DNS-over-HTTPS resolver on loopback that answers from a table, as a public resolver does:
// RFC 8484 wire format on "/dns-query" (POST with "application/dns-message", and GET with
// "?dns="), and the JSON interface on "/resolve?name=...&type=...". Queries are parsed with the
// system's libresolv, not with the program's own codec, and refused with 400/415 the way a real
// resolver refuses them.
//
//   testkit::TestCA ca;
//   testkit::DohServer doh(ca);                 // certificate for "localhost" and 127.0.0.1
//   doh.Add("service.test", dns::TypeA, "127.0.0.1");
//   doh.Start();
//   GlobalDohResolver().SetServer(doh.HostPort());

#include "fakes/test_server.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tolvi::testkit {

class DohServer {
public:
    explicit DohServer(const TestCA& ca, const std::vector<std::string>& names = {"localhost"});

    // A record: A and AAAA take an address, CNAME a name, TXT one text (cut into strings of 255
    // bytes) or, with AddTxt, several character-strings.
    DohServer& Add(const std::string& name, uint16_t type, const std::string& data, uint32_t ttl = 60);
    DohServer& AddTxt(const std::string& name, const std::vector<std::string>& strings, uint32_t ttl = 60);
    // Answers every query for `name` with this response code (3 = NXDOMAIN, 2 = SERVFAIL).
    DohServer& SetRcode(const std::string& name, int rcode);
    // Answers every wire query for `name` with bytes that are not a DNS message.
    DohServer& SetGarbage(const std::string& name, std::string bytes = "\x12\x34garbage");
    // Answers A and AAAA queries with the CNAME chain and the target's records, as a recursive
    // resolver does (off: only records of the name and type asked for).
    DohServer& FollowCnames(bool on);
    // Holds every reply for `delay`.
    DohServer& SetDelay(std::chrono::milliseconds delay);
    void Clear();

    ~DohServer();

    void Start() { m_server.Start(); }
    void Stop();
    // Also answers plain DNS over UDP on 127.0.0.1, from the same table (a name server for the
    // system resolver's query interface); returns its port.
    int StartUdp();
    // "127.0.0.1:PORT" and "localhost:PORT".
    std::string HostPort() const { return m_server.HostPort(); }
    std::string NamePort() const { return "localhost:" + std::to_string(m_server.Port()); }
    TestServer& Server() { return m_server; }

    // Wire-format queries answered so far as "name/type" ("service.test/1"), in order.
    std::vector<std::string> Queries() const;

private:
    struct Entry {
        uint16_t type;
        std::vector<std::string> strings; // one item except for TXT
        uint32_t ttl;
    };

    void HandleWire(const std::string& query, httplib::Response& res);
    // The wire reply to a query; an empty text when the query is refused.
    std::string WireReply(const std::string& query);
    void HandleJson(const httplib::Request& req, httplib::Response& res);
    std::vector<std::pair<std::string, Entry>> Answer(const std::string& name, uint16_t type,
                                                      int& rcode) const;

    TestServer m_server;
    mutable std::mutex m_mutex;
    std::multimap<std::string, Entry> m_records;
    std::map<std::string, int> m_rcodes;
    std::map<std::string, std::string> m_garbage;
    bool m_follow = false;
    std::chrono::milliseconds m_delay{0};
    std::vector<std::string> m_queries;
    int m_udp = -1;
    std::atomic<bool> m_udpStop{false};
    std::thread m_udpThread;
};

} // namespace tolvi::testkit
