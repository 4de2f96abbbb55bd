// The local engine clients only ever talk to 127.0.0.1; the table resolver makes sure no lookup of
// these tests can leave the machine anyway.
#include "fakes/table_resolver.h"
#include "utils/ahttp/http.h"

#include <gtest/gtest.h>

namespace {

struct LoopbackOnly : testing::Environment {
    void SetUp() override
    {
        tolvi::HttpGlobalInit();
        tolvi::testkit::InstallTableResolver();
    }
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new LoopbackOnly);

} // namespace
