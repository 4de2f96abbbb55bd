#pragma once

// The loopback test kit. Every network peer of a test is a real server on 127.0.0.1 that checks
// what the real peer checks; nothing a test does may reach an address outside 127.0.0.0/8.
//
// Link `tolvi_testkit` and include this header. Pieces:
//
// - TestCA (test_ca.h): a root made at test time; Issue({"service.test"}, {"127.0.0.1"}) gives a
//   server certificate for those names. SharedTlsConfig().UseBundle(ca.CaPem()) trusts it.
// - TestServer (test_server.h): HTTP or HTTPS on an ephemeral port. Register routes with
//   Get/Post/Put/Delete (httplib handlers; Reply(status, body) for fixed answers), Start(), then
//   Url(path) or UrlFor("service.test", path). Requests() returns every request a route received
//   (method, path, raw query, params, headers as received, body); WaitForRequests(n) waits for
//   them. SleepUnlessStopping(ms) inside a handler makes a slow reply that never delays the end
//   of a test. Connections close after each reply unless KeepAlive(true).
// - DohServer (doh_server.h): a DNS-over-HTTPS resolver answering RFC 8484 wire queries
//   (POST and GET /dns-query) and JSON queries (GET /resolve?name=&type=) from a table, with
//   NXDOMAIN, garbage replies, CNAME chasing and slow replies on request.
// - TableResolver (table_resolver.h): the system resolver replaced by a table; unknown names fail
//   at once instead of asking a name server.
// - StalledListener (stalled_listener.h): a loopback port whose connections never finish, for
//   connect time-outs.
// - LoopbackNet (loopback_net.h): all of the above wired into the process (trust store, system
//   resolver, DoH endpoints) and undone again; EnableDoh() runs the start-up steps that turn
//   DNS-over-HTTPS on.
//
// A service fake for a later client is a TestServer with that service's routes:
//
//   testkit::LoopbackNet net;
//   net.EnableDoh();
//   testkit::TestServer login(net.Ca().Issue({"api.zelquorn.test"}));
//   login.Post("/tolvi_user_v2/login", [](const httplib::Request& req, httplib::Response& res) {
//       if (req.get_header_value("User-Agent") != "TolviTranslator/6.1.3") { res.status = 403; return; }
//       res.set_content(R"({"Code":0,"Result":{...}})", "application/json");
//   });
//   login.Start();
//   net.Doh().Add("api.zelquorn.test", dns::TypeA, "127.0.0.1");
//   ... call the client with login.UrlFor("api.zelquorn.test", "/tolvi_user_v2/login") ...

#include "fakes/doh_server.h"
#include "fakes/loopback_net.h"
#include "fakes/stalled_listener.h"
#include "fakes/table_resolver.h"
#include "fakes/test_ca.h"
#include "fakes/test_server.h"
