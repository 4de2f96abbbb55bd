#pragma once

// Youdao text translation: an MD5-signed form POST to "/api".

#include "api/placeholders.h"
#include "core/result.h"

#include <string>

namespace tolvi::api {

// Translates `text` into the system language `target`; failures read "有道翻译失败: ...".
Result<std::string> YoudaoNLP(const std::string& appKey, const std::string& appSecret,
                              const std::string& target, const std::string& text, const WordTable& filter);

} // namespace tolvi::api
