/*
 * Builds an immutable cloud client from a key pair and the base URL found under an endpoint key; a
 * failed lookup passes its error on.
 */
#include "api/client_cache.h"

#include "api/engine_http.h"

namespace tolvi::api {

Result<std::shared_ptr<const CloudClient>> MakeCloudClient(std::string_view endpointKey,
                                                           const std::string& key, const std::string& secret)
{
    auto base = EngineBaseURL(endpointKey);
    if (base.error) {
        return base.error;
    }
    return std::make_shared<const CloudClient>(
        CloudClient{key, secret, base.value, UrlAuthority(base.value)});
}

} // namespace tolvi::api
