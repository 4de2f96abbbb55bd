#pragma once

// The pipeline's test bench: a page folder of its own per test, the service stand-in with
// recognition fixtures for the pages, settings pointing at it, and sinks that record what the
// pipeline showed.

#include "fakes/testkit.h"
#include "standin.h"
#include "ui/manga/batch/batch_env.h"

#include <gtest/gtest.h>

#include <QRect>

#include <mutex>
#include <string>
#include <vector>

namespace tolvi::batchtest {

struct Recorded {
    std::vector<std::string> toasts;
    std::vector<std::pair<std::string, std::string>> logs; // text, colour
    std::vector<std::pair<std::string, bool>> parts;
    std::vector<std::pair<double, std::string>> progress;
    int ends = 0;
};

class BatchBench : public ::testing::Test {
protected:
    BatchBench();
    ~BatchBench() override;

    // A white page with black bars for the blocks, recognised as `words`.
    std::string AddPage(const std::string& name, const std::vector<std::pair<QRect, std::string>>& blocks,
                        int width = 400, int height = 300);
    // The stand-in routes requested since the last call, sorted.
    std::vector<std::string> TakeRoutes();
    Recorded Seen();
    void ClearSeen();
    std::vector<std::string> LogTexts();
    std::vector<std::string> ToastsContaining(const std::string& part);

    std::string m_folder;
    testkit::LoopbackNet m_net;
    standin::ZelquornStandin m_standin;
    int m_stopAfterPages = -1; // StopRequested after this many pages
    mutable std::mutex m_mutex;
    Recorded m_seen;
    std::vector<std::string> m_routes;
};

} // namespace tolvi::batchtest
