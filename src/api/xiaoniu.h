#pragma once

// NiuTrans ("xiaoniu") translation: a form POST to "/NiuTransServer/translation" with the user's
// API key as a form field.

#include "api/placeholders.h"
#include "core/result.h"

#include <string>

namespace tolvi::api {

struct XiaoniuNLPResponse {
    std::string from;
    std::string to;
    std::string tgt_text;
    std::string error_code;
    std::string error_msg;
    std::string src_text;
};

// Translates `text` into the system language `target`; failures read "小牛翻译失败: ...".
Result<std::string> XiaoniuNLP(const std::string& apiKey, const std::string& text, const std::string& target,
                               const WordTable& filter);

} // namespace tolvi::api
