/*
 * Checks where an endpoint's address comes from: the built-in default, then the YAML file named by
 * TOLVI_ENDPOINTS_FILE, then an override set at run time. ResetEndpoints makes the next lookup see
 * a changed environment, so the tests set the variable first and reset after it.
 */
#include "config/endpoints.h"
#include "utils/atomic_file.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tolvi;

namespace {

class EndpointsTable : public testing::Test {
protected:
    void TearDown() override
    {
        // The variable and the table outlive a test, so both are put back; the unset comes first,
        // or a reload could pick the test's file up again.
        unsetenv("TOLVI_ENDPOINTS_FILE");
        ResetEndpoints();
    }
};

TEST_F(EndpointsTable, DefaultsStayOffRealServiceHostsAndTheFileOverridesThem)
{
    unsetenv("TOLVI_ENDPOINTS_FILE");
    ResetEndpoints();
    for (const auto& e : ListEndpoints()) {
        EXPECT_EQ(e.value, e.defaultValue) << e.key;
        EXPECT_FALSE(e.value.empty()) << e.key;
    }
    EXPECT_NE(GetEndpoint(Endpoints::ConfigCentreFallbackURL).find(".example/"), std::string::npos);
    EXPECT_EQ(GetEndpoint(Endpoints::ConfigCentreFallbackURL).rfind("https://", 0), 0u);
    EXPECT_EQ(GetEndpoint("no_such_entry"), "");

    ASSERT_FALSE(WriteFileAtomic("endpoints.yaml", "doh_resolver_host: \"localhost:8443\"\n"
                                                   "doh_resolver_ip: 127.0.0.1:8443\n"));
    setenv("TOLVI_ENDPOINTS_FILE", "endpoints.yaml", 1);
    ResetEndpoints();
    EXPECT_EQ(GetEndpoint(Endpoints::DohResolverHost), "localhost:8443");
    EXPECT_EQ(GetEndpoint(Endpoints::DohResolverIP), "127.0.0.1:8443");
    EXPECT_EQ(GetEndpoint(Endpoints::ConfigCentreTxtName), "_dictinfo.zelquorn.example");

    // An override wins over the file; an empty one brings back the built-in default, not the
    // file's value.
    SetEndpointOverride(Endpoints::DohResolverIP, "127.0.0.1:1");
    EXPECT_EQ(GetEndpoint(Endpoints::DohResolverIP), "127.0.0.1:1");
    SetEndpointOverride(Endpoints::DohResolverIP, "");
    EXPECT_EQ(GetEndpoint(Endpoints::DohResolverIP), "223.5.5.5");
}

TEST_F(EndpointsTable, ABrokenFileNeverFallsBackToPublicDefaults)
{
    // An unknown key, a list as root and broken syntax: each fails to load and leaves the lookup
    // empty.
    for (const char* text : {"doh_resolver_hots: x\n", "[not, a, map]\n", "a: [\n"}) {
        ASSERT_FALSE(WriteFileAtomic("broken.yaml", text));
        EXPECT_TRUE(LoadEndpointsFile("broken.yaml")) << text;
        setenv("TOLVI_ENDPOINTS_FILE", "broken.yaml", 1);
        ResetEndpoints();
        EXPECT_EQ(GetEndpoint(Endpoints::DohResolverHost), "") << text;
    }
    setenv("TOLVI_ENDPOINTS_FILE", "missing.yaml", 1);
    ResetEndpoints();
    EXPECT_EQ(GetEndpoint(Endpoints::ZelquornWebSite), "");
}

} // namespace
