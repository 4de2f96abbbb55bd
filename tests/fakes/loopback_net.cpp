/*
 * Redirects the process-wide resolver, certificate store and endpoints to loopback fakes for the
 * lifetime of one object, and puts them back in the destructor. As this state is global, two such
 * objects should not overlap unless the later one is destroyed first.
 */
#include "fakes/loopback_net.h"

#include "core/config/endpoints.h"
#include "core/http/http.h"
#include "core/http/net_startup.h"
#include "core/http/tls_config.h"
#include <arpa/nameser.h>

namespace tolvi::testkit {

LoopbackNet::LoopbackNet()
{
    HttpGlobalInit();
    // Must be fetched before the table is installed, or the destructor would restore the table
    // itself.
    m_previousResolver = GetSystemResolver();
    m_resolver = InstallTableResolver();
    SharedTlsConfig().UseBundle(m_ca.CaPem());
    m_doh = std::make_unique<DohServer>(m_ca);
    // A public resolver knows its own name as well.
    m_doh->Add("localhost", ns_t_a, "127.0.0.1");
    m_doh->Start();
    SetEndpointOverride(Endpoints::DohResolverHost, m_doh->NamePort());
    SetEndpointOverride(Endpoints::DohResolverIP, m_doh->HostPort());
    DisableDoh();
}

LoopbackNet::~LoopbackNet()
{
    DisableDoh();
    m_doh->Stop();
    ResetEndpoints();
    // Read after ResetEndpoints, so that the override set by the constructor is gone.
    GlobalDohResolver().SetServer(GetEndpoint(Endpoints::DohResolverIP));
    SharedTlsConfig().UseSystemStore();
    SetSystemResolver(m_previousResolver);
}

void LoopbackNet::EnableDoh()
{
    SetUpDoh();
}

void LoopbackNet::DisableDoh()
{
    DohEnabled = false;
    GlobalDohResolver().SetServer(m_doh->HostPort());
    GlobalDohResolver().ClearCache();
}

} // namespace tolvi::testkit
