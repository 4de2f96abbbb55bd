/*
 * Sends one DNS question through the libresolv resolver and returns the answer records of the type
 * asked for. A query first loads the system's resolver configuration into a state of its own,
 * then, unless the server is the system default, overwrites the name server list with one IPv4
 * address. The reply is decoded and filtered, and failures come back as errors whose text names
 * the query. No resolver state is shared between calls.
 */
#include "core/http/name_server.h"

#include "core/config/endpoints.h"
#include "core/http/resolve.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tolvi {

namespace {

using ResState = struct __res_state;

// Points a resolver state at one IPv4 name server; false when `server` is not one.
bool UseOneServer(ResState& state, const std::string& server)
{
    std::string host;
    int port = 0;
    SplitHostPort(server, host, port);
    in_addr addr{};
    // Everything is checked before the state is touched, so a refused server leaves it as it was.
    // Host names and IPv6 addresses fail here, while port 0 passes and stands for the default port
    // 53.
    if (inet_pton(AF_INET, host.c_str(), &addr) != 1 || port < 0 || port > 65535) {
        return false;
    }
    state.nscount = 1;
    state.nsaddr_list[0] = {};
    state.nsaddr_list[0].sin_family = AF_INET;
    state.nsaddr_list[0].sin_port = htons(static_cast<uint16_t>(port == 0 ? NS_DEFAULTPORT : port));
    state.nsaddr_list[0].sin_addr = addr;
    // IPv6 servers read from resolv.conf sit in the extended list, which the resolver prefers.
    for (auto& extra : state._u._ext.nsaddrs) {
        // The pointer is cleared along with the memory, so that neither the query nor the later
        // res_nclose meets a freed address.
        std::free(extra);
        extra = nullptr;
    }
    return true;
}

} // namespace

bool UsesSystemNameServer()
{
    return GetEndpoint(Endpoints::SystemResolver) == Endpoints::SystemResolverDefault;
}

Result<std::vector<dns::Record>> QueryNameServer(const std::string& name, uint16_t type)
{
    return QueryNameServerAt(GetEndpoint(Endpoints::SystemResolver), name, type);
}

Result<std::vector<dns::Record>> QueryNameServerAt(const std::string& server, const std::string& name,
                                                   uint16_t type)
{
    const std::string what = "DNS query for " + name;
    if (server.empty()) {
        return Error(what + ": no name server configured", ErrorKind::Resolve);
    }
    auto state = std::make_unique<ResState>();
    std::memset(state.get(), 0, sizeof(ResState));
    if (res_ninit(state.get()) != 0) {
        return Error(what + ": resolver set-up failed", ErrorKind::Resolve);
    }
    // The closing deleter takes over only after res_ninit has succeeded; until then a plain delete
    // is enough, as there is nothing to close.
    std::unique_ptr<ResState, void (*)(ResState*)> owned(state.release(), [](ResState* s) {
        res_nclose(s);
        delete s;
    });
    if (server != Endpoints::SystemResolverDefault && !UseOneServer(*owned, server)) {
        return Error(what + ": the name server \"" + server + "\" is not an IPv4 address",
                     ErrorKind::Resolve);
    }
    // A DNS message over TCP has a 16-bit length, so 65535 bytes hold the largest possible reply.
    std::vector<unsigned char> answer(65535);
    const int n =
        res_nquery(owned.get(), name.c_str(), ns_c_in, type, answer.data(), static_cast<int>(answer.size()));
    if (n < 0) {
        const int herr = owned->res_h_errno;
        if (herr == HOST_NOT_FOUND || herr == NO_DATA) {
            return std::vector<dns::Record>{};
        }
        return Error(what + ": " + hstrerror(herr), ErrorKind::Resolve);
    }
    auto msg = dns::DecodeMessage(std::string_view(reinterpret_cast<const char*>(answer.data()),
                                                   static_cast<size_t>(std::min(n, 65535))));
    if (!msg.Ok()) {
        return msg.error;
    }
    std::vector<dns::Record> out;
    // An answer may also hold records of other types: a query for A on an alias brings the CNAME
    // before the address, and only the A record is kept.
    for (auto& r : msg.value.answers) {
        if (r.type == type) {
            out.push_back(std::move(r));
        }
    }
    return out;
}

} // namespace tolvi
