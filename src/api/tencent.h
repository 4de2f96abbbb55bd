#pragma once

// Tencent Cloud machine translation (TMT, API version 2018-03-21, "TextTranslate"), signed with
// TC3-HMAC-SHA256 with the payload signed.

#include "api/client_cache.h"
#include "api/placeholders.h"
#include "core/result.h"

#include <string>

namespace tolvi::api {

// Translates `text` into the system language `target`. Fixed translations are written into the
// source directly. A refusal by the service reads "腾讯翻译失败: <its message>" and keeps the
// cached client (it is not logged); any other failure is logged and drops it.
Result<std::string> TencentNLP(const std::string& secretId, const std::string& secretKey,
                               const std::string& text, const std::string& target, const WordTable& filter);

// The process-wide Tencent Cloud client.
ClientCache& TencentClientCache();

} // namespace tolvi::api
