#pragma once

// Baidu: general text translation (an MD5-signed GET) and OCR (a form POST with the OAuth2
// access token of the OCR keys).

#include "api/placeholders.h"
#include "core/result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tolvi::api {

struct BaiduGetAccessTokenResponse {
    std::string refresh_token;
    std::int64_t expires_in = 0;
    std::string session_key;
    std::string access_token;
    std::string scope;
    std::string session_secret;
    std::string error_description;
    std::string error;
};

struct BaiduOCRWords {
    std::string words;
};

struct BaiduOCRResponse {
    std::int64_t log_id = 0;
    int words_result_num = 0;
    std::vector<BaiduOCRWords> words_result;
    int error_code = 0;
    std::string error_msg;
};

struct BaiduNLPTransResult {
    std::string src;
    std::string dst;
};

struct BaiduNLPResponse {
    std::string from;
    std::string to;
    std::vector<BaiduNLPTransResult> trans_result;
    std::string error_code;
    std::string error_msg;
};

// The OCR access token for the API key and secret key (client credentials). Failures read
// "百度云获取Token失败: ..."; nothing is logged here, the callers show or log the text.
Result<std::string> BaiduGetAccessToken(const std::string& apiKey, const std::string& secretKey);

// The OCR endpoint: "accurate_basic" with high precision on, "general_basic" otherwise.
Result<std::string> BaiduOCRURL(bool highPrecision);

// Recognises the base64 image `imageBase64` in the system language `language` at `endpointURL`
// (see BaiduOCRURL). The reply is returned as far as it decoded, also with the error set
// ("百度OCR失败: ...").
Result<BaiduOCRResponse> BaiduOCR(const std::string& endpointURL, const std::string& accessToken,
                                  const std::string& imageBase64, const std::string& language);

// Translates `text` into the system language `target`; fixed translations are written into the
// source directly. Failures read "百度翻译失败: ...".
Result<std::string> BaiduNLP(const std::string& appId, const std::string& key, const std::string& target,
                             const std::string& text, const WordTable& filter);

} // namespace tolvi::api
