/*
 * Builds the callable that reads the URL and token from the global settings, asks the account
 * service and hands back just the settings text.
 */
#include "api/user_config_fetch.h"

#include "api/zelquorn_account.h"
#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"

namespace tolvi::api {

UserConfigFetch ServiceUserConfigFetch()
{
    return []() -> Result<std::string> {
        const std::string url =
            GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.TolviGetConfig; });
        const std::string token =
            GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.UserToken; });
        Result<TolviGetUserConfigResponse> reply = TolviGetUserConfig(url, token, kUserConfigTypePC);
        if (reply.error) {
            // The reply is another Result type, so the error alone is passed on.
            return reply.error;
        }
        return std::move(reply.value.Result.Config);
    };
}

} // namespace tolvi::api
