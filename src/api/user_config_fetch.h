#pragma once

// The service side of ReadUserConfig: fetches the user's settings from the account service with
// the token of the local settings, at the get-config URL of the config-centre table.
//
//   if (Error err = ReadUserConfig(api::ServiceUserConfigFetch())) { ... "获取用户配置失败" ... }

#include "core/config/user_config.h"

namespace tolvi::api {

// Reads the URL and the token when it is called, not when it is made.
UserConfigFetch ServiceUserConfigFetch();

} // namespace tolvi::api
