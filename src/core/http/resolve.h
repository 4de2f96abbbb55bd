#pragma once

// Name resolution of the shared transports. While DohEnabled, host names are resolved over
// DNS-over-HTTPS (RFC 8484) so that a blocked or poisoned system resolver does not cut the
// program off from its services; otherwise, and whenever DNS-over-HTTPS finds nothing, through
// the system resolver.

#include "core/http/dns_message.h"
#include "core/result.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi {

using Clock = std::chrono::steady_clock;

// DNS-over-HTTPS is in use. Set once at start-up before the first request (SetUpDoh).
extern std::atomic<bool> DohEnabled;

// Whether `host` is an IPv4 or IPv6 literal; one pair of enclosing brackets is dropped first.
bool IsDirectIP(std::string_view host);

// Whether `host` is the name "localhost" (any case, with or without a final dot). The shared
// dialers resolve it to 127.0.0.1 and ::1 themselves, never through DNS.
bool IsLocalhostName(std::string_view host);

// The address `host` resolves to for the shared dialers: an IP literal unchanged, else the first
// IPv4 address over DNS-over-HTTPS, else what its first CNAME target resolves to, else the first
// IPv6 address, else the system resolver's first address.
Result<std::string> DoResolve(const std::string& host);

// DoResolve with every address in answer order and a deadline (the rest of the caller's
// budget); running out of it is an ErrorKind::Timeout error.
Result<std::vector<std::string>> DoResolveAll(const std::string& host, Clock::time_point deadline);

// The operating system's resolver, replaceable for tests (a test resolver that answers from a
// table keeps every lookup on this machine).
class SystemResolver {
public:
    virtual ~SystemResolver() = default;
    // Every address of `host`, IPv4 first as the system orders them; gives up at `deadline`.
    virtual Result<std::vector<std::string>> LookupHost(const std::string& host,
                                                        Clock::time_point deadline) = 0;
};

// The resolver in use unless replaced: getaddrinfo, or the name server the SystemResolver
// endpoint names.
std::shared_ptr<SystemResolver> GetSystemResolver();
// Replaces the system resolver; null restores getaddrinfo.
void SetSystemResolver(std::shared_ptr<SystemResolver> resolver);

// The DNS-over-HTTPS client: RFC 8484 POST to "https://" + server + "/dns-query". Its own
// connection is resolved by the system resolver only (never through DoResolve, which would
// recurse), uses SharedTlsConfig and no proxy. Answers are kept for their TTL, at most 60 s.
class DohResolver {
public:
    // "host", "host:port", "IP" or "IP:port".
    void SetServer(std::string server);
    std::string Server() const;

    // The records of `type` in the answer to a query for `name`. NXDOMAIN and empty answers
    // give an empty list; transport, status and decoding failures are errors. Each query waits
    // at most 5 s and never past `deadline`.
    Result<std::vector<dns::Record>> Query(const std::string& name, uint16_t type,
                                           Clock::time_point deadline);

    // Forgets the cached answers.
    void ClearCache();

    struct Cache;
    DohResolver();
    ~DohResolver();

private:
    std::unique_ptr<Cache> m_cache;
};

// The process's DNS-over-HTTPS client; its server starts as the DohResolverIP endpoint.
DohResolver& GlobalDohResolver();

// Splits "host:port", "[v6]:port", "[v6]" or "host" into host (brackets dropped) and port (0
// when absent).
void SplitHostPort(std::string_view text, std::string& host, int& port);

} // namespace tolvi
