/*
 * Turns host names into address lists within a deadline. DoResolveAll passes a name to
 * ResolveFrom, which answers IP literals and localhost itself, then, while DohEnabled, asks the
 * DNS-over-HTTPS client for A, CNAME and AAAA records in that order, and at last falls back to the
 * replaceable system resolver. DohResolver::Query sends one encoded query over its own transport
 * and caches non-empty answers by name and type. A spent deadline ends the search at once, whereas
 * other failures of a query lead on to the next step.
 */
#include "core/http/resolve.h"

#include "core/background.h"
#include "core/config/endpoints.h"
#include "core/http/name_server.h"
#include "core/http/transport.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace tolvi {

std::atomic<bool> DohEnabled{false};

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kDohQueryLimit(5000);
constexpr std::chrono::seconds kMaxCacheTtl(60);
constexpr int kMaxCnameDepth = 8;
constexpr size_t kMaxDohReply = 65535;

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), ::tolower);
    return s;
}

std::string WithoutFinalDot(std::string s)
{
    if (!s.empty() && s.back() == '.') {
        s.pop_back();
    }
    return s;
}

// getaddrinfo on a helper thread, so that a hanging system resolver cannot hold a request past
// its deadline; a late answer is dropped.
class GetaddrinfoResolver final : public SystemResolver {
public:
    Result<std::vector<std::string>> LookupHost(const std::string& host, Clock::time_point deadline) override
    {
        // The promise is shared with the background task because that task may finish after this
        // function has given up; its late set_value then still writes to live storage.
        auto promise = std::make_shared<std::promise<Result<std::vector<std::string>>>>();
        auto future = promise->get_future();
        RunBackground([promise, host] { promise->set_value(Lookup(host)); }, "resolve");
        if (future.wait_until(deadline) != std::future_status::ready) {
            return Error("lookup " + host + ": timed out", ErrorKind::Timeout);
        }
        return future.get();
    }

private:
    static Result<std::vector<std::string>> Lookup(const std::string& host)
    {
        // Neither branch is given the deadline and both may block past it; the wait in LookupHost
        // is what enforces it.
        return UsesSystemNameServer() ? LookupWithSystem(host) : LookupWithNameServer(host);
    }

    // The name server of the SystemResolver entry, IPv4 first; "localhost" never leaves the
    // machine (RFC 6761), as the system's hosts file would answer it.
    static Result<std::vector<std::string>> LookupWithNameServer(const std::string& host)
    {
        const std::string name = Lower(host);
        if (name == "localhost" || name.ends_with(".localhost")) {
            return std::vector<std::string>{"127.0.0.1", "::1"};
        }
        std::vector<std::string> out;
        // If either query fails, the addresses gathered so far are dropped and the lookup fails.
        // "No such host" is reported when both queries succeed without a record.
        for (const uint16_t type : {dns::TypeA, dns::TypeAAAA}) {
            auto found = QueryNameServer(host, type);
            if (!found.Ok()) {
                return Error("lookup " + host + ": " + found.error.Text(), ErrorKind::Resolve);
            }
            for (const auto& r : found.value) {
                out.push_back(r.data);
            }
        }
        if (out.empty()) {
            return Error("lookup " + host + ": no such host", ErrorKind::Resolve);
        }
        return out;
    }

    static Result<std::vector<std::string>> LookupWithSystem(const std::string& host)
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Naming one socket type keeps getaddrinfo from listing the same address once per socket
        // type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
        if (rc != 0) {
            return Error("lookup " + host + ": " + gai_strerror(rc), ErrorKind::Resolve);
        }
        std::vector<std::string> out;
        for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
            char text[INET6_ADDRSTRLEN] = {};
            const void* addr =
                ai->ai_family == AF_INET
                    ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr)
                    : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr);
            // The pointer computed above is used only after the family check has confirmed the
            // cast. A repeated address is skipped, so the system's order is kept with each address
            // at its first place.
            if ((ai->ai_family == AF_INET || ai->ai_family == AF_INET6) &&
                inet_ntop(ai->ai_family, addr, text, sizeof text) != nullptr &&
                std::find(out.begin(), out.end(), text) == out.end()) {
                out.emplace_back(text);
            }
        }
        freeaddrinfo(found);
        if (out.empty()) {
            return Error("lookup " + host + ": no such host", ErrorKind::Resolve);
        }
        return out;
    }
};

struct ResolverSlot {
    std::mutex mutex;
    std::shared_ptr<SystemResolver> resolver = std::make_shared<GetaddrinfoResolver>();
};

ResolverSlot& Slot()
{
    // Allocated once and never freed, so the slot stays valid for threads still running while
    // static objects are destroyed.
    static auto* slot = new ResolverSlot;
    return *slot;
}

std::vector<std::string> AddressesOf(const std::vector<dns::Record>& records)
{
    std::vector<std::string> out;
    for (const auto& r : records) {
        out.push_back(r.data);
    }
    return out;
}

// Follows CNAME targets by recursion. `depth` counts the hops taken and `seen` holds the
// lowercased names visited, the first one included, so a chain that returns to one of them fails;
// the depth bounds every other chain.
Result<std::vector<std::string>> ResolveFrom(const std::string& host, Clock::time_point deadline, int depth,
                                             std::set<std::string>& seen)
{
    if (IsDirectIP(host)) {
        std::string bare = host;
        // IsDirectIP has accepted the text, so a leading bracket implies a closing one: "[::1]"
        // becomes "::1".
        if (bare.size() >= 2 && bare.front() == '[') {
            bare = bare.substr(1, bare.size() - 2);
        }
        return std::vector<std::string>{bare};
    }
    // "localhost" is this machine by definition: never asked of a DNS server, which could name
    // another machine for it (and CheckCredentialURL trusts it because of that).
    if (IsLocalhostName(host)) {
        return std::vector<std::string>{"127.0.0.1", "::1"};
    }
    if (DohEnabled) {
        DohResolver& doh = GlobalDohResolver();
        // Query keeps the Timeout kind for a spent deadline and reports a slow server as Resolve,
        // so only the former stops the search. Going on would be pointless, since the remaining
        // steps share the same deadline.
        auto spent = [](const Error& e) { return e.Kind() == ErrorKind::Timeout; };
        auto a = doh.Query(host, dns::TypeA, deadline);
        if (a.Ok() && !a.value.empty()) {
            return AddressesOf(a.value);
        }
        if (spent(a.error)) {
            return a.error;
        }
        auto cname = doh.Query(host, dns::TypeCNAME, deadline);
        if (spent(cname.error)) {
            return cname.error;
        }
        if (cname.Ok() && !cname.value.empty()) {
            const std::string target = Lower(cname.value.front().data);
            // At a limit of 8, hops are followed from depth 0 to 7, and a ninth target fails here.
            // insert reports false for a known name, so a chain from a to b and back to a ends
            // when a comes up again.
            if (depth >= kMaxCnameDepth || !seen.insert(target).second) {
                return Error("lookup " + host + ": CNAME chain loops or is longer than " +
                                 std::to_string(kMaxCnameDepth),
                             ErrorKind::Resolve);
            }
            return ResolveFrom(target, deadline, depth + 1, seen);
        }
        // IPv6 addresses are asked for only after the A and CNAME queries have failed or come back
        // empty, so a host with both families yields its IPv4 addresses alone.
        auto aaaa = doh.Query(host, dns::TypeAAAA, deadline);
        if (aaaa.Ok() && !aaaa.value.empty()) {
            return AddressesOf(aaaa.value);
        }
        if (spent(aaaa.error)) {
            return aaaa.error;
        }
    }
    // Reached with DNS-over-HTTPS off or after its queries brought no address. After a CNAME hop,
    // `host` is the target rather than the name first asked for.
    auto found = GetSystemResolver()->LookupHost(host, deadline);
    if (found.Ok() && found.value.empty()) {
        return Error("lookup " + host + ": no such host", ErrorKind::Resolve);
    }
    return found;
}

} // namespace

bool IsDirectIP(std::string_view host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const std::string text(host);
    // The IPv6 buffer is large enough for either family; the parsed bytes are discarded, since
    // only the success of parsing matters.
    in6_addr buf{};
    return inet_pton(AF_INET, text.c_str(), &buf) == 1 || inet_pton(AF_INET6, text.c_str(), &buf) == 1;
}

// Accepts brackets around an IPv6 host: "[::1]:853" gives "::1" and 853, while a bare "::1" gives
// "::1" and 0. An opening bracket without a closing one leaves the whole text as the host.
void SplitHostPort(std::string_view text, std::string& host, int& port)
{
    port = 0;
    std::string_view portText;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) {
            host = std::string(text);
            return;
        }
        host = std::string(text.substr(1, close - 1));
        if (close + 1 < text.size() && text[close + 1] == ':') {
            portText = text.substr(close + 2);
        }
    } else {
        const size_t colon = text.find(':');
        // Two colons without brackets: a bare IPv6 address, no port.
        if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
            host = std::string(text.substr(0, colon));
            portText = text.substr(colon + 1);
        } else {
            host = std::string(text);
        }
    }
    // The length limit keeps std::stoi within the range of int. A port text with a non-digit, or
    // with six digits, leaves the port at 0 while the host is still set.
    if (!portText.empty() && portText.size() <= 5 &&
        std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        port = std::stoi(std::string(portText));
    }
}

bool IsLocalhostName(std::string_view host)
{
    if (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }
    // The length is compared first because this form of std::equal reads the literal for as many
    // characters as the host has.
    return host.size() == 9 && std::equal(host.begin(), host.end(), "localhost", [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

Result<std::string> DoResolve(const std::string& host)
{
    // A literal is returned as written, brackets included, whereas DoResolveAll would drop them.
    if (IsDirectIP(host)) {
        return host;
    }
    // The whole lookup gets 4 times 5 s, so 20 s, shared by the queries, the CNAME hops and the
    // system resolver.
    auto all = DoResolveAll(host, Clock::now() + kDohQueryLimit * 4);
    if (!all.Ok()) {
        return all.error;
    }
    // ResolveFrom turns an empty list into an error, so a successful result has a first element.
    return all.value.front();
}

Result<std::vector<std::string>> DoResolveAll(const std::string& host, Clock::time_point deadline)
{
    std::set<std::string> seen{Lower(host)};
    return ResolveFrom(host, deadline, 0, seen);
}

// The caller receives shared ownership, so a lookup under way keeps its resolver alive when
// SetSystemResolver replaces it.
std::shared_ptr<SystemResolver> GetSystemResolver()
{
    ResolverSlot& slot = Slot();
    std::lock_guard lock(slot.mutex);
    return slot.resolver;
}

void SetSystemResolver(std::shared_ptr<SystemResolver> resolver)
{
    ResolverSlot& slot = Slot();
    std::lock_guard lock(slot.mutex);
    slot.resolver = resolver ? std::move(resolver) : std::make_shared<GetaddrinfoResolver>();
}

// State behind DohResolver, with `mutex` guarding both the server and the entries. Keys pair the
// lowercased name, without its final dot, with the record type, so the A and AAAA answers of one
// host expire separately.
struct DohResolver::Cache {
    struct Entry {
        std::vector<dns::Record> records;
        Clock::time_point expires;
    };
    std::mutex mutex;
    std::optional<std::string> server;
    std::map<std::pair<std::string, uint16_t>, Entry> entries;
};

DohResolver::DohResolver() : m_cache(std::make_unique<Cache>()) {}

DohResolver::~DohResolver() = default;

void DohResolver::SetServer(std::string server)
{
    std::lock_guard lock(m_cache->mutex);
    m_cache->server = std::move(server);
    // Answers from the former server must not be served under the new one, so both change in one
    // locked step.
    m_cache->entries.clear();
}

std::string DohResolver::Server() const
{
    std::lock_guard lock(m_cache->mutex);
    // Until SetServer has been called, the endpoint is looked up at each call instead of being
    // stored.
    return m_cache->server ? *m_cache->server : GetEndpoint(Endpoints::DohResolverIP);
}

void DohResolver::ClearCache()
{
    std::lock_guard lock(m_cache->mutex);
    m_cache->entries.clear();
}

Result<std::vector<dns::Record>> DohResolver::Query(const std::string& rawName, uint16_t type,
                                                    Clock::time_point deadline)
{
    // "host.example." and "host.example" are one name; replies name it without the final dot.
    const std::string name = WithoutFinalDot(Lower(rawName));
    const auto key = std::make_pair(name, type);
    {
        // The lock covers the lookup only and is released before the network exchange, so a slow
        // query does not hold up other names. Two threads may therefore ask the same question at
        // once; the answer stored last replaces the other.
        std::lock_guard lock(m_cache->mutex);
        auto it = m_cache->entries.find(key);
        if (it != m_cache->entries.end()) {
            if (it->second.expires > Clock::now()) {
                return it->second.records;
            }
            // Stale entries are removed when their own key is asked for again; there is no
            // periodic sweep.
            m_cache->entries.erase(it);
        }
    }
    auto query = dns::EncodeQuery(name, type);
    if (!query.Ok()) {
        return query.error;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
        return Error("DNS-over-HTTPS query for " + name + ": timed out", ErrorKind::Timeout);
    }
    // Tells whose limit the client time-out below stands for. With 3 s left the caller's budget is
    // the shorter one and a time-out is the caller's; with 12 s left the query ends after 5 s and
    // the server is to blame.
    const bool budgetBound = left <= kDohQueryLimit;
    const HttpClient client(detail::DohTransport(), std::min(left, kDohQueryLimit), {}, kMaxDohReply);
    detail::TransportRequest req;
    req.op = "Post";
    req.method = "POST";
    req.url = "https://" + Server() + "/dns-query";
    req.headers = {{"Content-Type", "application/dns-message"}, {"Accept", "application/dns-message"}};
    req.body = RequestBody(query.value);
    detail::TransportOutcome sent = detail::Perform(req, client);
    if (sent.error) {
        // Only a query cut short by the caller's budget is a time-out of the caller; a resolver
        // that is merely slow is a failure like any other, and the system resolver is asked.
        if (sent.error.Kind() == ErrorKind::Timeout && !budgetBound) {
            return Error(sent.error.Text(), ErrorKind::Resolve);
        }
        return sent.error;
    }
    if (sent.response.StatusCode != 200) {
        return Error(fmt::format("DNS-over-HTTPS query for {}: status {}", name, sent.response.StatusCode),
                     ErrorKind::Status, sent.response.StatusCode);
    }
    if (sent.response.Body.size() > kMaxDohReply) {
        return Error("DNS-over-HTTPS query for " + name + ": reply too large", ErrorKind::Decode);
    }
    auto msg = dns::DecodeMessage(sent.response.Body);
    if (!msg.Ok()) {
        return msg.error;
    }
    // RFC 8484 recommends an ID of 0 for queries, and a DNS reply repeats the ID of its query.
    if (!msg.value.response || msg.value.id != 0) {
        return Error("DNS-over-HTTPS query for " + name + ": not a reply to the query", ErrorKind::Decode);
    }
    // A reply without a question section passes. If there is one, its first question must match in
    // name, regardless of case and final dot, and in type.
    if (!msg.value.questions.empty() && (WithoutFinalDot(Lower(msg.value.questions.front().name)) != name ||
                                         msg.value.questions.front().type != type)) {
        return Error("DNS-over-HTTPS query for " + name + ": reply to another question", ErrorKind::Decode);
    }
    // A name that does not exist counts as an answer with no records, so ResolveFrom moves on to
    // its next step. It is not cached.
    if (msg.value.rcode == dns::RcodeNXDomain) {
        return std::vector<dns::Record>{};
    }
    if (msg.value.rcode != dns::RcodeNoError) {
        return Error(fmt::format("DNS-over-HTTPS query for {}: rcode {}", name, msg.value.rcode),
                     ErrorKind::Resolve);
    }
    std::vector<dns::Record> out;
    // Starts at the 60 s ceiling and drops to the smallest TTL among the records kept: TTLs of 300
    // and 20 cache for 20 s, 300 and 600 for 60 s.
    uint32_t ttl = static_cast<uint32_t>(kMaxCacheTtl.count());
    for (auto& r : msg.value.answers) {
        // An answer section may carry other types too, such as the CNAME leading to an A record.
        // Those are left out and do not shorten the cache time.
        if (r.type == type && r.klass == dns::ClassIN) {
            ttl = std::min(ttl, r.ttl);
            out.push_back(std::move(r));
        }
    }
    // Empty answers and those with a TTL of 0 are not stored, so the next call asks the server
    // again.
    if (!out.empty() && ttl > 0) {
        std::lock_guard lock(m_cache->mutex);
        m_cache->entries[key] = {out, Clock::now() + std::chrono::seconds(ttl)};
    }
    return out;
}

DohResolver& GlobalDohResolver()
{
    static auto* resolver = new DohResolver;
    return *resolver;
}

} // namespace tolvi
