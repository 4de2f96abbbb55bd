// Every test of this program runs with the system resolver replaced by a table, so that no
// lookup can reach the machine's name server, whatever a test forgets to set up.
#include "core/http/http.h"
#include "fakes/table_resolver.h"

#include <gtest/gtest.h>

namespace {

class LoopbackOnly : public testing::Environment {
public:
    void SetUp() override
    {
        tolvi::HttpGlobalInit();
        tolvi::testkit::InstallTableResolver();
    }
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new LoopbackOnly);

} // namespace
