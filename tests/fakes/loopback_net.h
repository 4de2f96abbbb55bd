#pragma once

// The whole network of a test on loopback, in one object: a fresh test CA trusted as the only
// store of the shared transports, a table resolver in place of the system resolver, and a
// DNS-over-HTTPS resolver whose host name ("localhost:PORT") and IP ("127.0.0.1:PORT") are the
// endpoints of this process. The destructor puts everything back (system store, the resolver
// it replaced, endpoints, DohEnabled off, empty DoH cache).
//
//   testkit::LoopbackNet net;                         // DohEnabled stays as it was: off
//   net.EnableDoh();                                   // the start-up steps: server switch, flag
//   testkit::TestServer svc(net.Ca().Issue({"service.test"}));
//   svc.Get("/x", testkit::Reply(200, "ok"));
//   svc.Start();
//   net.Doh().Add("service.test", dns::TypeA, "127.0.0.1");
//   auto r = Get(svc.UrlFor("service.test", "/x"));    // resolved through DNS-over-HTTPS

#include "fakes/doh_server.h"
#include "fakes/table_resolver.h"
#include "fakes/test_ca.h"

#include <memory>

namespace tolvi::testkit {

class LoopbackNet {
public:
    LoopbackNet();
    ~LoopbackNet();
    LoopbackNet(const LoopbackNet&) = delete;
    LoopbackNet& operator=(const LoopbackNet&) = delete;

    // Runs the start-up steps against the loopback resolver: the DoH server becomes its host
    // name and DohEnabled is set.
    void EnableDoh();
    // DohEnabled off, the DoH server back on its IP.
    void DisableDoh();

    TestCA& Ca() { return m_ca; }
    DohServer& Doh() { return *m_doh; }
    TableResolver& Resolver() { return *m_resolver; }

private:
    TestCA m_ca;
    std::unique_ptr<DohServer> m_doh;
    std::shared_ptr<TableResolver> m_resolver;
    std::shared_ptr<SystemResolver> m_previousResolver;
};

} // namespace tolvi::testkit
