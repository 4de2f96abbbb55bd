#pragma once

// The account service of these tests: the Zelquorn stand-in on loopback, with a log of every
// request it received, wired into the config-centre table.

#include "core/config/dict_info_config.h"
#include "fakes/testkit.h"
#include "standin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tolvi::test {

class AccountService {
    // First, so that they outlive the server that writes them.
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_requests;

public:
    AccountService()
    {
        EXPECT_FALSE(standin.Start());
        GlobalDictInfoConfig.Set(standin.Table());
    }
    ~AccountService() { GlobalDictInfoConfig.Set({}); }

    // The bodies of the requests to `route` ("/tolvi_user_v2/register"), oldest first.
    std::vector<nlohmann::json> Bodies(const std::string& route)
    {
        std::lock_guard lock(m_mutex);
        std::vector<nlohmann::json> out;
        for (const auto& [path, body] : m_requests) {
            if (path == route) {
                out.push_back(nlohmann::json::parse(body, nullptr, false));
            }
        }
        return out;
    }

    size_t RequestCount()
    {
        std::lock_guard lock(m_mutex);
        return m_requests.size();
    }

    testkit::LoopbackNet net;
    standin::ZelquornStandin standin{{.print = [](const std::string&) {},
                                      .onRequest =
                                          [this](const std::string& path, const std::string& body) {
                                              std::lock_guard lock(m_mutex);
                                              m_requests.emplace_back(path, body);
                                          },
                                      .keepAlive = false,
                                      .useTesseract = false}};
};

} // namespace tolvi::test
