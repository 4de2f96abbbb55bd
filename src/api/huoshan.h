#pragma once

// Volcengine translation ("huoshan"; API "TranslateText", version 2020-06-01, service
// "translate", region "cn-north-1"), signed with the vendor's HMAC-SHA256 scheme.

#include "api/client_cache.h"
#include "api/placeholders.h"
#include "core/result.h"

#include <string>
#include <vector>

namespace tolvi::api {

struct HuoshanNLPRequest {
    std::string TargetLanguage;
    std::vector<std::string> TextList;
};

// Translates `text` (one request line per text line) into the system language `target`; failures
// read "火山翻译失败: ..." and drop the cached client.
Result<std::string> HuoshanNLP(const std::string& accessKeyId, const std::string& secretAccessKey,
                               const std::string& target, const std::string& text, const WordTable& filter);

// The process-wide Volcengine client.
ClientCache& HuoshanClientCache();

} // namespace tolvi::api
