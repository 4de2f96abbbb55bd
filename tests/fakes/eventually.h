#pragma once

// Waiting for a condition another thread or process brings about: a busy machine may take
// seconds, so tests wait for the condition with a generous limit instead of sleeping a fixed
// time and then asserting.
//
//   ASSERT_TRUE(testkit::Eventually([&] { return server.Requests().size() == 2; }));

#include <chrono>
#include <thread>

namespace tolvi::testkit {

// Polls `condition` until it holds (true) or `limit` has passed (false).
template <typename Condition>
bool Eventually(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace tolvi::testkit
