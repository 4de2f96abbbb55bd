#pragma once

// Caiyun translation: a JSON POST to "/v1/translator" with the user's token in "x-authorization".

#include "api/placeholders.h"
#include "core/result.h"

#include <string>
#include <vector>

namespace tolvi::api {

struct CaiyunNLPRequest {
    std::vector<std::string> Source; // "source"
    std::string TransType;           // "trans_type": the system target code, mapped when sent
    std::string RequestId;           // "request_id"
    bool Detect = true;              // "detect"
    WordTable Filter;                // never sent: the fixed translations
};

struct CaiyunNLPResponse {
    std::vector<std::string> target;
    int rc = 0;
    double confidence = 0;
    std::string message;
};

// Translates the request's source lines; failures read "彩云翻译失败: ...".
Result<std::string> CaiyunNLP(const std::string& token, CaiyunNLPRequest request);

} // namespace tolvi::api
