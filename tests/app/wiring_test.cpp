// The program's wiring: once the modules are wired and the windows built, as at start-up, no
// hand-off between them is left without its function (a call to one would do nothing but log).

#include "wiring.h"

#include "ui/windows/create_ui.h"
#include "ui/windows/handoff.h"

#include <gtest/gtest.h>

namespace tolvi {
namespace {

TEST(Wiring, EveryHandOffHasItsFunctionOnceTheWindowsAreBuilt)
{
    WireModules();
    CreateUI();
    EXPECT_EQ(handoff_registry::Unset(), std::vector<std::string>{});
}

} // namespace
} // namespace tolvi
