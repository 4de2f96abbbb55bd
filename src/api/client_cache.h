#pragma once

// The process-wide client of a cloud engine: made for one key pair, reused while calls bring the
// same pair, replaced when the pair changes and dropped after the failures the engine names. The
// cache is shared by every task that translates; a call keeps the client it started with even
// when another call replaces or drops it meanwhile.

#include "api/engine_failure.h"
#include "core/result.h"

#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace tolvi::api {

// What a cloud engine's client holds: the key pair and where it sends.
struct CloudClient {
    std::string key;
    std::string secret;
    std::string baseURL; // "https://host[:port]"
    std::string host;    // the Host header, "host[:port]"
};

class ClientCache {
public:
    // The cached client when it was made for this pair; otherwise one made by `make` (a
    // callable returning Result<std::shared_ptr<const CloudClient>>), stored on success.
    template <typename Make>
    Result<std::shared_ptr<const CloudClient>> Acquire(const std::string& key, const std::string& secret,
                                                       Make&& make)
    {
        std::lock_guard lock(m_mutex);
        if (m_client && m_client->key == key && m_client->secret == secret) {
            return m_client;
        }
        Result<std::shared_ptr<const CloudClient>> made = make();
        if (made.Ok()) {
            m_client = made.value;
        }
        return made;
    }

    // Drops the cached client when it is still the one a failed call used.
    void Drop(const std::shared_ptr<const CloudClient>& used)
    {
        std::lock_guard lock(m_mutex);
        if (!used || m_client == used) {
            m_client.reset();
        }
    }

    std::shared_ptr<const CloudClient> Current() const
    {
        std::lock_guard lock(m_mutex);
        return m_client;
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const CloudClient> m_client;
};

// A client for the key pair aimed at the base URL of an endpoints-table entry.
Result<std::shared_ptr<const CloudClient>> MakeCloudClient(std::string_view endpointKey,
                                                           const std::string& key, const std::string& secret);

// One call of a cloud engine whose failures all drop the cached client: takes the client from
// `cache` (made by `make` when needed), runs `call` with it, and on any failure turns the error
// into the engine's line (WithEngineFailure, `source` being the text to translate) and drops the
// client, so that the next call starts afresh.
template <typename Make, typename Call>
Result<std::string> CallCloudEngine(ClientCache& cache, std::string_view prefix, std::string_view source,
                                    const std::string& key, const std::string& secret, Make&& make,
                                    Call&& call,
                                    const std::source_location& where = std::source_location::current())
{
    std::shared_ptr<const CloudClient> used;
    auto result = WithEngineFailure(
        prefix, source,
        [&]() -> Result<std::string> {
            auto client = cache.Acquire(key, secret, make);
            if (client.error) {
                return client.error;
            }
            used = client.value;
            return call(*used);
        },
        {}, where);
    if (result.error) {
        cache.Drop(used);
        result.value.clear();
    }
    return result;
}

} // namespace tolvi::api
