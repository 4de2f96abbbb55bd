#include "core/atomic_file.h"
#include "core/config/endpoints.h"
#include "core/http/http.h"
#include "core/http/net_startup.h"
#include "core/http/tls_config.h"
#include "fakes/testkit.h"

#include <gtest/gtest.h>

using namespace tolvi;
using testkit::Reply;

namespace {

TEST(TlsStore, FallsBackToTheBundleAloneOnlyWhenTheProbeFails)
{
    testkit::LoopbackNet net;
    testkit::TestCA other("Other Test Root");
    testkit::TestServer inBundle(net.Ca().Issue({}, {"127.0.0.1"}));
    testkit::TestServer outside(other.Issue({}, {"127.0.0.1"}));
    for (auto* s : {&inBundle, &outside}) {
        s->Get("/", Reply(200, "home", "text/html"));
        s->Start();
    }

    // The store in use trusts `other`, and the probe reaches its server: nothing changes.
    SharedTlsConfig().UseBundle(other.CaPem());
    SetEndpointOverride(Endpoints::ZelquornWebSite, outside.Url("/"));
    EXPECT_FALSE(SetTLSRootCAs(net.Ca().CaPem()));
    EXPECT_EQ(Get(outside.Url("/")).value, "home");
    EXPECT_EQ(Get(inBundle.Url("/")).error.Kind(), ErrorKind::Tls);

    // The probe fails (the web site is signed by a CA the store does not know): the bundle
    // becomes the only store, for every shared transport.
    SetEndpointOverride(Endpoints::ZelquornWebSite, inBundle.Url("/"));
    EXPECT_TRUE(SetTLSRootCAs(net.Ca().CaPem()));
    EXPECT_EQ(Get(inBundle.Url("/")).value, "home");
    EXPECT_EQ(Get(outside.Url("/")).error.Kind(), ErrorKind::Tls);
    EXPECT_EQ(SkipTlsGet(outside.Url("/")).error.Kind(), ErrorKind::Tls);
    EXPECT_EQ(Get(inBundle.Url("/"), DownloadHttpClient()).value, "home");
}

TEST(TlsStore, TheSystemStoreDoesNotKnowTestRoots)
{
    testkit::LoopbackNet net;
    SharedTlsConfig().UseSystemStore();
    testkit::TestServer server(net.Ca().Issue({}, {"127.0.0.1"}));
    server.Get("/", Reply(200, "x"));
    server.Start();
    EXPECT_EQ(Get(server.Url("/")).error.Kind(), ErrorKind::Tls);
}

TEST(TlsStore, TheEmbeddedBundleIsTheSystemBundleOfTheBuild)
{
    const std::string_view bundle = EmbeddedRootCABundle();
    EXPECT_GT(bundle.size(), 100000u);
    EXPECT_EQ(bundle.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    auto onDisk = ReadWholeFile("/etc/ssl/certs/ca-certificates.crt");
    if (onDisk.Ok()) {
        EXPECT_EQ(onDisk.value, bundle);
    }
}

} // namespace
