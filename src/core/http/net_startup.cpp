/*
 * Decides at start-up how later requests find their hosts and which root certificates they accept.
 * Results are left in process-wide state: the server of the DNS-over-HTTPS resolver, the
 * DohEnabled flag and the shared TLS configuration. The resolver steps come before the certificate
 * probe, so that the probe already runs with the chosen resolution.
 */
#include "core/http/net_startup.h"

#include "core/config/endpoints.h"
#include "core/http/http.h"
#include "core/http/resolve.h"
#include "core/platform/system_info.h"

namespace tolvi {

namespace {

constexpr std::chrono::seconds kStartupLookupLimit(5);

// Only the bare host is looked up; SetServer receives the whole endpoint entry, with its port if
// it has one.
std::string DohHostName()
{
    std::string host;
    int port = 0;
    SplitHostPort(GetEndpoint(Endpoints::DohResolverHost), host, port);
    return host;
}

} // namespace

bool PatchWindows7DOH()
{
    if (!IsWindows7Or8()) {
        return false;
    }
    SwitchDohServer();
    return true;
}

void SwitchDohServer()
{
    const std::string host = DohHostName();
    if (host.empty()) {
        return;
    }
    auto found = GetSystemResolver()->LookupHost(host, Clock::now() + kStartupLookupLimit);
    if (found.Ok() && !found.value.empty()) {
        GlobalDohResolver().SetServer(GetEndpoint(Endpoints::DohResolverHost));
    }
}

void EnableDoh()
{
    const std::string host = DohHostName();
    if (host.empty()) {
        return;
    }
    auto found = DoResolve(host);
    if (found.Ok() && !found.value.empty()) {
        DohEnabled = true;
    }
}

void SetUpDoh()
{
    if (!PatchWindows7DOH()) {
        SwitchDohServer();
    }
    EnableDoh();
}

bool SetTLSRootCAs(std::string_view fallbackBundle)
{
    auto probe = Get(GetEndpoint(Endpoints::ZelquornWebSite), DefaultClient());
    if (probe.Ok()) {
        // A bad status counts as a failed probe too, not just a TLS error.
        return false;
    }
    SharedTlsConfig().UseBundle(std::string(fallbackBundle));
    return true;
}

} // namespace tolvi
