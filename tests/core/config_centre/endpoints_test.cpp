/*
 * Checks how the endpoint table is put together from built-in defaults, the file named by
 * TOLVI_ENDPOINTS_FILE and overrides set at run time. The variable takes effect at ResetEndpoints,
 * so the tests change it first and reset after. A file that is broken or missing has to leave
 * entries empty, so that a test run cannot slip through to public hosts.
 */
#include "core/atomic_file.h"
#include "core/config/endpoints.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace tolvi;

namespace {

// Every test program runs with the loopback endpoints file; these tests change the variable and
// put it back.
class EndpointsTable : public testing::Test {
protected:
    void SetUp() override
    {
        const char* file = std::getenv("TOLVI_ENDPOINTS_FILE");
        // Copied, because a later setenv may invalidate the pointer getenv gave; an unset variable
        // is kept as an empty string.
        m_file = file ? file : "";
    }
    void TearDown() override
    {
        if (m_file.empty()) {
            unsetenv("TOLVI_ENDPOINTS_FILE");
        } else {
            setenv("TOLVI_ENDPOINTS_FILE", m_file.c_str(), 1);
        }
        // Comes after the variable is put back, so the next test starts from the original file.
        ResetEndpoints();
    }

    std::string m_file;
};

TEST_F(EndpointsTable, TheTestsEndpointsFileKeepsEveryEntryOnLoopback)
{
    ASSERT_FALSE(m_file.empty()) << "tests run with TOLVI_ENDPOINTS_FILE";
    ResetEndpoints();
    for (const auto& e : ListEndpoints()) {
        if (e.key == Endpoints::UpdateCaFile) {
            continue; // a trust store, not an address: the system's one reaches nothing
        }
        EXPECT_NE(e.value, e.defaultValue) << e.key << " is missing from " << m_file;
        // The TXT name is a DNS name, so it has no loopback address to look for.
        if (e.key != Endpoints::ConfigCentreTxtName) {
            EXPECT_NE(e.value.find("127.0.0.1:"), std::string::npos) << e.key;
        }
    }
}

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
    EXPECT_EQ(GetEndpoint(Endpoints::SystemResolver), "system");

    // Names two entries only; the TXT name checked below keeps its default.
    ASSERT_FALSE(WriteFileAtomic("endpoints.yaml", "doh_resolver_host: \"localhost:8443\"\n"
                                                   "doh_resolver_ip: 127.0.0.1:8443\n"));
    setenv("TOLVI_ENDPOINTS_FILE", "endpoints.yaml", 1);
    ResetEndpoints();
    EXPECT_EQ(GetEndpoint(Endpoints::DohResolverHost), "localhost:8443");
    EXPECT_EQ(GetEndpoint(Endpoints::DohResolverIP), "127.0.0.1:8443");
    EXPECT_EQ(GetEndpoint(Endpoints::ConfigCentreTxtName), "_dictinfo.zelquorn.example");

    SetEndpointOverride(Endpoints::DohResolverIP, "127.0.0.1:1");
    EXPECT_EQ(GetEndpoint(Endpoints::DohResolverIP), "127.0.0.1:1");
    SetEndpointOverride(Endpoints::DohResolverIP, "");
    EXPECT_EQ(GetEndpoint(Endpoints::DohResolverIP), "223.5.5.5");
}

TEST_F(EndpointsTable, ABrokenFileNeverFallsBackToPublicDefaults)
{
    // A misspelt key, a list in place of a map, and YAML that does not parse.
    for (const char* text : {"doh_resolver_hots: x\n", "[not, a, map]\n", "a: [\n"}) {
        ASSERT_FALSE(WriteFileAtomic("broken.yaml", text));
        EXPECT_TRUE(LoadEndpointsFile("broken.yaml")) << text;
        setenv("TOLVI_ENDPOINTS_FILE", "broken.yaml", 1);
        ResetEndpoints();
        EXPECT_EQ(GetEndpoint(Endpoints::DohResolverHost), "") << text;
    }
    // A file that is not there counts as broken too: the entry is empty, not its default.
    setenv("TOLVI_ENDPOINTS_FILE", "missing.yaml", 1);
    ResetEndpoints();
    EXPECT_EQ(GetEndpoint(Endpoints::ZelquornWebSite), "");
}

} // namespace
