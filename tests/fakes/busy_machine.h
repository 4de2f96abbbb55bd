#pragma once

// A busy loop on every core for as long as the object lives, for tests that must hold on a loaded
// machine: the programs they wait for (window managers, compositors, slow windows) then take
// their time, as on a machine that is building or running a game.
//
//   { tolvi::test::BusyMachine busy; ...the cycles... }

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace tolvi::test {

class BusyMachine {
public:
    BusyMachine()
    {
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
            m_threads.emplace_back([this] {
                volatile unsigned long long n = 0;
                while (!m_stop.load(std::memory_order_relaxed)) {
                    n = n * 6364136223846793005ULL + 1;
                }
            });
        }
    }
    ~BusyMachine()
    {
        m_stop = true;
        for (std::thread& t : m_threads) {
            t.join();
        }
    }
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

} // namespace tolvi::test
